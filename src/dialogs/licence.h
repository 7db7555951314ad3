#pragma once

#include <windows.h>

// Runs the licence dialog LICENSEDLG owned by the start dialog: the licence
// stage of the script fills it, and without a licence text it closes at
// once as accepted. 0 when the user declined.
INT_PTR RunLicenceDialog(HWND owner);

// Shows the side picture in the dialog's control of that id (the start
// dialog's and the licence dialog's), scaled with halftoning to the
// control's height where that differs from its own: the module is
// DPI-aware, so the dialogs grow with their font at a high DPI and the
// system no longer stretches the picture with them.
void ShowSideBitmap(HWND dialog, int id);
