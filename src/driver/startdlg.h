#pragma once

#include <windows.h>

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Shows the start dialog, without owner, until it ends.
void RunStartDialog();

// Replaces the template's plain pane by a rich-edit control of the same place
// and id (a Unicode one on NT); the log pane tests make theirs with it too.
void SwapInRichEdit(HWND dialog);

// Shows the side picture in the dialog's control of that id, scaled with
// halftoning to the control's height where that differs from its own: the
// module is DPI-aware, so the dialogs grow with their font at a high DPI
// and the system no longer stretches the picture with them.
void ShowSideBitmap(HWND dialog, int id);
