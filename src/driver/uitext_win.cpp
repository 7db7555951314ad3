#include <windows.h>
// (after windows.h)
#include <shlobj.h>

#include "driver/runstate.h"
#include "driver/uitext.h"
#include "fs/unicode.h"

INT_PTR RunDialog(const char* templateName, HWND owner, DLGPROC procedure, LPARAM parameter) {
  HINSTANCE instance = static_cast<HINSTANCE>(gRun.instance);
  WideChar wideName[64];
  if (NamesInUtf8() && AnsiToWide(templateName, wideName, 64))
    return DialogBoxParamW(instance, wideName, owner, procedure, parameter);
  return DialogBoxParamA(instance, templateName, owner, procedure, parameter);
}

void SetWindowName(HWND window, const char* text) {
  WideChar wide[kPathBuffer];
  if (NamesInUtf8() && Utf8ToWide(text, wide, kPathBuffer))
    SetWindowTextW(window, wide);
  else
    SetWindowTextA(window, text);
}

void SetItemName(HWND dialog, int id, const char* text) { SetWindowName(GetDlgItem(dialog, id), text); }

void GetItemName(HWND dialog, int id, char* out, size_t capacity) {
  const int units = static_cast<int>(capacity < size_t{kPathBuffer} ? capacity : size_t{kPathBuffer});
  if (!NamesInUtf8()) {
    if (!GetDlgItemTextA(dialog, id, out, units)) out[0] = 0;
    return;
  }
  WideChar wide[kPathBuffer];
  if (!GetDlgItemTextW(dialog, id, wide, units)) wide[0] = 0;
  NameTextFromSystem("", wide[0] ? wide : nullptr, out, capacity);
}

int NameMessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
  WideChar wideText[2 * kPathBuffer];
  WideChar wideCaption[kPathBuffer];
  if (NamesInUtf8() && Utf8ToWide(text, wideText, 2 * kPathBuffer) && Utf8ToWide(caption, wideCaption, kPathBuffer))
    return MessageBoxW(owner, wideText, wideCaption, flags);
  return MessageBoxA(owner, text, caption, flags);
}

void* ShellFunction(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("shell32.dll"), name));
}

bool ItemListPath(const void* list, char* out) {
  // Both calls write at most MAX_PATH characters; out has more room than that.
  typedef BOOL(WINAPI * PathFn)(const void*, void*);
  const bool wide = NamesInUtf8();
  PathFn pathOf = wide ? reinterpret_cast<PathFn>(ShellFunction("SHGetPathFromIDListW"))
                       : reinterpret_cast<PathFn>(SHGetPathFromIDListA);
  WideChar widePath[MAX_PATH];
  if (!pathOf || !pathOf(list, wide ? static_cast<void*>(widePath) : out)) {
    out[0] = 0;
    return false;
  }
  if (wide) NameTextFromSystem("", widePath, out, kPathBuffer);
  return true;
}
