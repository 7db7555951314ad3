// Relabelling, rescaling and mirroring of dialogs from the message table.
#pragma once

#include <windows.h>

// Called first by every dialog procedure with its template name; acts on the
// initialisation message.
void LocalizeHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const char* templateName);
