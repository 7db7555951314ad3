// The procedures of the extraction dialogs, for the code that runs them
// and for tests that put the dialogs up by themselves.
#pragma once

#include <windows.h>

// REPLACEFILEDLG: creation parameter the existing path; ends with 1 (Yes),
// 2 (No), 3 (Yes to All), 4 (Rename), 5 (Cancel) or 6 (No to All).
INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// RENAMEDLG: creation parameter the path buffer (kAskPathBuffer bytes);
// ends with 1 when the buffer holds the new name, 0 on Cancel.
INT_PTR CALLBACK RenameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// GETPASSWORD1: creation parameter the member name; ends with 1 when
// RunState::password holds what was typed, 0 on Cancel.
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// LICENSEDLG: ends with 1 (accepted, or no licence text) or 0 (declined).
INT_PTR CALLBACK LicenceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
