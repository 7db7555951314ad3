#pragma once

#include <windows.h>

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Shows the start dialog, without owner, until it ends.
void RunStartDialog();

// Replaces the template's plain pane by a rich-edit control of the same place
// and id (a Unicode one on NT); the log pane tests make theirs with it too.
void SwapInRichEdit(HWND dialog);
