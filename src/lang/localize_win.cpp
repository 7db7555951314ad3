#include "lang/localize.h"

// The dialogs keep their English template texts until the localization of
// dialogs is built.
void LocalizeHook(HWND, UINT, WPARAM, LPARAM, const char*) {}
