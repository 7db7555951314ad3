// The script commands' calls into the dialogs, the registry and the shell.
#include <windows.h>

#include "resource.h"
#include "script/launch.h"
#include "script/scriptsys.h"
#include "script/shortcut.h"

static const char kRememberedKey[] = "Software\\Pellix SFX";
static const char kVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

void SetDialogCaption(void* dialog, const char* text) {
  if (dialog) SetWindowTextA(static_cast<HWND>(dialog), text);
}

void SetDestinationBox(void* dialog, const char* text) {
  if (dialog) SetDlgItemTextA(static_cast<HWND>(dialog), IDC_START_DESTINATION, text);
}

void AddDestinationChoice(void* dialog, const char* text) {
  if (dialog)
    SendDlgItemMessageA(static_cast<HWND>(dialog), IDC_START_DESTINATION, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(text));
}

void EndStartDialog(void* dialog) {
  if (dialog) EndDialog(static_cast<HWND>(dialog), 0);
}

bool AskYesNo(void* dialog, const char* message, const char* title) {
  return MessageBoxA(static_cast<HWND>(dialog), message, title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// A string value of at most kPathBuffer bytes. Stored data need not end
// with a terminator, so one more byte is kept for it.
static bool ReadStringValue(HKEY root, const char* keyName, const char* valueName, char* out) {
  out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(root, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char data[kPathBuffer + 1];
  DWORD size = kPathBuffer;
  const LONG result = RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  data[size < DWORD{kPathBuffer} ? size : DWORD{kPathBuffer}] = 0;
  StrCopyFit(out, data, kPathBuffer);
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
  RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(StrLength(text) + 1));
  RegCloseKey(key);
}

// Both calls return the length without the terminator when the text fits,
// and the size they would need when it does not.
bool QueryCurrentFolder(char* out) {
  const DWORD length = GetCurrentDirectoryA(kPathBuffer, out);
  if (length == 0 || length >= kPathBuffer) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool QueryTempFolder(char* out) {
  const DWORD length = GetTempPathA(kPathBuffer, out);
  if (length == 0 || length >= kPathBuffer) {
    out[0] = 0;
    return false;
  }
  return true;
}

void StartScriptProgram(char* command, size_t capacity, bool wait) { LaunchScriptProgram(command, capacity, wait); }

void MakeScriptShortcut(char (*fields)[kScriptBuffer]) {
  CreateScriptShortcut(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}
