#pragma once

#include <windows.h>

// Runs the licence dialog owned by the start dialog; 0 when the user
// declined.
INT_PTR RunLicenceDialog(HWND owner);
