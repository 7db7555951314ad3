#pragma once

#include <windows.h>

// Runs the licence dialog LICENSEDLG owned by the start dialog: the licence
// stage of the script fills it, and without a licence text it closes at
// once as accepted. 0 when the user declined.
INT_PTR RunLicenceDialog(HWND owner);
