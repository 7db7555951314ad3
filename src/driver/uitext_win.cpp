/*
 * Implements the name-text window calls. Each one asks NamesInUtf8 and tries to convert its text
 * to UTF-16, then calls the wide or the ANSI Win32 entry through a single function-pointer type.
 * When the conversion fails, the ANSI entry gets the original text instead.
 */
#include <windows.h>
// (after windows.h)
#include <shlobj.h>

#include "driver/runstate.h"
#include "driver/uitext.h"
#include "fs/unicode.h"

// Each pair of calls below takes the same parameters, texts wide or ANSI:
// one call goes through the entry the texts are for.
INT_PTR RunDialog(const char* templateName, HWND owner, DLGPROC procedure, LPARAM parameter) {
  typedef INT_PTR(WINAPI * DialogFn)(HINSTANCE, const void*, HWND, DLGPROC, LPARAM);
  WideChar wideName[64];
  // The template name is ANSI, not name text. A name that does not fit 64 units is passed to the
  // ANSI call.
  const bool asWide = NamesInUtf8() && AnsiToWide(templateName, wideName, 64);
  DialogFn run = asWide ? reinterpret_cast<DialogFn>(DialogBoxParamW) : reinterpret_cast<DialogFn>(DialogBoxParamA);
  return run(static_cast<HINSTANCE>(gRun.instance), asWide ? static_cast<const void*>(wideName) : templateName, owner,
             procedure, parameter);
}

void SetWindowName(HWND window, const char* text) {
  typedef BOOL(WINAPI * SetTextFn)(HWND, const void*);
  WideChar wide[kPathBuffer];
  const bool asWide = NamesInUtf8() && Utf8ToWide(text, wide, kPathBuffer);
  SetTextFn set = asWide ? reinterpret_cast<SetTextFn>(SetWindowTextW) : reinterpret_cast<SetTextFn>(SetWindowTextA);
  set(window, asWide ? static_cast<const void*>(wide) : text);
}

void SetItemName(HWND dialog, int id, const char* text) { SetWindowName(GetDlgItem(dialog, id), text); }

void GetItemName(HWND dialog, int id, char* out, size_t capacity) {
  // Reads are capped at kPathBuffer because wideText holds no more than that. The ANSI call writes
  // straight into out.
  const int units = static_cast<int>(capacity < size_t{kPathBuffer} ? capacity : size_t{kPathBuffer});
  typedef UINT(WINAPI * GetTextFn)(HWND, int, void*, int);
  const bool wide = NamesInUtf8();
  GetTextFn get = wide ? reinterpret_cast<GetTextFn>(GetDlgItemTextW) : reinterpret_cast<GetTextFn>(GetDlgItemTextA);
  WideChar wideText[kPathBuffer];
  // A zero result covers both a failed read and an empty control, and either one empties both
  // buffers.
  if (!get(dialog, id, wide ? static_cast<void*>(wideText) : out, units)) out[0] = 0, wideText[0] = 0;
  // An empty control passes no wide text, so the conversion works only from the empty ANSI string.
  if (wide) NameTextFromSystem("", wideText[0] ? wideText : nullptr, out, capacity);
}

int NameMessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
  typedef int(WINAPI * BoxFn)(HWND, const void*, const void*, UINT);
  WideChar wideText[2 * kPathBuffer];
  WideChar wideCaption[kPathBuffer];
  // The text gets twice the path room. The wide call is used only when both the text and the
  // caption convert.
  const bool asWide =
      NamesInUtf8() && Utf8ToWide(text, wideText, 2 * kPathBuffer) && Utf8ToWide(caption, wideCaption, kPathBuffer);
  BoxFn box = asWide ? reinterpret_cast<BoxFn>(MessageBoxW) : reinterpret_cast<BoxFn>(MessageBoxA);
  return box(owner, asWide ? static_cast<const void*>(wideText) : text,
             asWide ? static_cast<const void*>(wideCaption) : caption, flags);
}

void* ShellFunction(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("shell32.dll"), name));
}

bool ItemListPath(const void* list, char* out) {
  // Both calls write at most MAX_PATH characters; out has more room than that.
  typedef BOOL(WINAPI * PathFn)(const void*, void*);
  const bool wide = NamesInUtf8();
  // Only the wide entry is looked up at run time. A missing entry leaves pathOf null, and the call
  // returns false.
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
