/*
 * Windows backend: default texts come from the module's string table, and a dialog resource named
 * "RTL" switches layout to right to left.
 */
#include <windows.h>

#include "driver/runstate.h"
#include "lang/msgtext_backend.h"

void LoadDefaultText(int id, char* buffer, int capacity) {
  LoadStringA(static_cast<HINSTANCE>(gRun.instance), static_cast<UINT>(id), buffer, capacity);
}

bool HasRightToLeftResource() { return FindResourceA(GetModuleHandleA(nullptr), "RTL", RT_DIALOG) != nullptr; }
