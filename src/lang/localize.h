// Relabelling, rescaling and mirroring of dialogs from the message table.
#pragma once

#include <windows.h>

// Called first by every dialog procedure, for every message, with its
// template name. While the dialog is created (WM_SETFONT, before its
// controls exist) it turns on right-to-left layout when the message table
// asks for it; on WM_INITDIALOG it runs LocalizeDialog. Other messages are
// left alone, and the procedure handles every message as if the hook had not
// run.
void LocalizeHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const char* templateName);

// Translates the caption and every non-empty control text (at most the
// first 512 child windows) by the dialog-kind keys of the template name, and
// resizes the dialog and moves its controls when the message block holds a
// size entry for it.
void LocalizeDialog(HWND dialog, const char* templateName);
