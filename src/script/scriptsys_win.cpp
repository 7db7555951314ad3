// The script commands' calls into the dialogs, the registry and the shell.
// Script values and the paths given and taken here are name text: on NT the
// wide calls, so that a folder outside the ANSI code page (a destination,
// the temporary folder under a user's profile) passes whole.
#include <windows.h>

#include "driver/uitext.h"
#include "fs/unicode.h"
#include "resource.h"
#include "script/launch.h"
#include "script/scriptsys.h"
#include "script/shortcut.h"

static const char kRememberedKey[] = "Software\\Pellix SFX";
static const char kVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

void SetDialogCaption(void* dialog, const char* text) {
  if (dialog) SetWindowName(static_cast<HWND>(dialog), text);
}

void SetDestinationBox(void* dialog, const char* text) {
  if (dialog) SetItemName(static_cast<HWND>(dialog), IDC_START_DESTINATION, text);
}

void AddDestinationChoice(void* dialog, const char* text) {
  if (!dialog) return;
  WideChar wide[kPathBuffer];
  const bool asWide = NamesInUtf8() && Utf8ToWide(text, wide, kPathBuffer);
  (asWide ? SendDlgItemMessageW : SendDlgItemMessageA)(
      static_cast<HWND>(dialog), IDC_START_DESTINATION, CB_ADDSTRING, 0,
      asWide ? reinterpret_cast<LPARAM>(wide) : reinterpret_cast<LPARAM>(text));
}

void EndStartDialog(void* dialog) {
  if (dialog) EndDialog(static_cast<HWND>(dialog), 0);
}

bool AskYesNo(void* dialog, const char* message, const char* title) {
  return NameMessageBox(static_cast<HWND>(dialog), message, title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// A string value of at most kPathBuffer bytes (units on NT), as name text.
// Stored data need not end with a terminator, so one more is kept for it.
static bool ReadStringValue(HKEY root, const char* keyName, const char* valueName, char* out) {
  out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(root, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  WideChar data[kPathBuffer + 1];
  WideChar wideName[kPathBuffer];
  char ansiName[kPathBuffer];
  NameTextToSystem(valueName, ansiName, wideName);
  // The wide call has the parameters of the ANSI one, with a wide name; both
  // count the data in bytes.
  typedef LONG(WINAPI * QueryFn)(HKEY, const void*, DWORD*, DWORD*, BYTE*, DWORD*);
  const bool wide = NamesInUtf8();
  QueryFn query = wide ? reinterpret_cast<QueryFn>(RegQueryValueExW) : reinterpret_cast<QueryFn>(RegQueryValueExA);
  DWORD size = wide ? sizeof data - sizeof data[0] : DWORD{kPathBuffer};
  const LONG result = query(key, wide ? static_cast<const void*>(wideName) : valueName, nullptr, nullptr,
                            reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  // On failure the size may be the one the value would need.
  if (result != ERROR_SUCCESS) return false;
  // The ANSI terminator falls inside or after the wide one.
  reinterpret_cast<char*>(data)[size] = 0;
  if (wide) data[size / sizeof data[0]] = 0;
  NameTextFromSystem(reinterpret_cast<char*>(data), data, out, kPathBuffer);
  return true;
}

bool ReadProgramFilesDir(char* out) { return ReadStringValue(HKEY_LOCAL_MACHINE, kVersionKey, "ProgramFilesDir", out); }

bool ReadRememberedValue(const char* valueName, char* out) {
  return ReadStringValue(HKEY_CURRENT_USER, kRememberedKey, valueName, out);
}

void WriteRememberedValue(const char* valueName, const char* text) {
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRememberedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return;
  char ansi[kPathBuffer];
  WideChar wideName[kPathBuffer];
  WideChar wideText[kPathBuffer];
  NameTextToSystem(valueName, ansi, wideName);
  NameTextToSystem(text, ansi, wideText);
  typedef LONG(WINAPI * SetFn)(HKEY, const void*, DWORD, DWORD, const BYTE*, DWORD);
  const bool wide = NamesInUtf8();
  SetFn set = wide ? reinterpret_cast<SetFn>(RegSetValueExW) : reinterpret_cast<SetFn>(RegSetValueExA);
  set(key, wide ? static_cast<const void*>(wideName) : valueName, 0, REG_SZ,
      wide ? reinterpret_cast<const BYTE*>(wideText) : reinterpret_cast<const BYTE*>(text),
      static_cast<DWORD>(wide ? (WideLength(wideText) + 1) * sizeof wideText[0] : StrLength(text) + 1));
  RegCloseKey(key);
}

// Both calls return the length without the terminator when the text fits,
// and the size they would need when it does not.
typedef DWORD(WINAPI* FolderFnA)(DWORD, char*);
typedef DWORD(WINAPI* FolderFnW)(DWORD, wchar_t*);
static bool QueryFolder(FolderFnA ansiCall, FolderFnW wideCall, char* out) {
  WideChar wide[kPathBuffer];
  const bool asWide = NamesInUtf8();
  const DWORD length = asWide ? wideCall(kPathBuffer, wide) : ansiCall(kPathBuffer, out);
  if (length == 0 || length >= kPathBuffer) {
    out[0] = 0;
    return false;
  }
  if (asWide) NameTextFromSystem("", wide, out, kPathBuffer);
  return out[0] != 0;
}

bool QueryCurrentFolder(char* out) { return QueryFolder(GetCurrentDirectoryA, GetCurrentDirectoryW, out); }

bool QueryTempFolder(char* out) { return QueryFolder(GetTempPathA, GetTempPathW, out); }

void StartScriptProgram(char* command, size_t capacity, bool wait) { LaunchScriptProgram(command, capacity, wait); }

void MakeScriptShortcut(char (*fields)[kScriptBuffer]) {
  CreateScriptShortcut(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}
