// The replace question: REPLACEFILEDLG compares the existing file with the
// archive's member (icon, size, date and time) and offers Yes, Yes to All,
// Rename, No, No to All and Cancel; Rename asks for the new name in
// RENAMEDLG.
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "dialogs/dialogprocs.h"
#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "driver/uitext.h"
#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/unicode.h"
#include "lang/localize.h"
#include "lang/messages.h"
#include "resource.h"

enum {
  // REPLACEFILEDLG results
  kResultYes = 1,
  kResultNo = 2,
  kResultYesToAll = 3,
  kResultRename = 4,
  kResultCancel = 5,
  kResultNoToAll = 6,
  kResultUnasked = 7,  // replaced without a question
  kStampText = 50,     // a formatted date or time
};

// What the dialogs of one question share, and the thousands separator,
// which is asked for once per run.
static struct {
  uint64_t newSize;
  uint32_t newStamp;
  char* renamePath;   // RENAMEDLG's buffer while it is open
  char thousands[2];  // one character and a zero; empty until asked for
  char decimal[2];    // "."
} gQuestion;

void FormatByteCount(uint64_t value, char* output) {
  if (!gQuestion.thousands[0]) {
    char info[100];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, info, sizeof info) > 0) gQuestion.thousands[0] = info[0];
  }
  gQuestion.decimal[0] = '.';
  // The system's formatting knows no 64-bit directive: the digits are made
  // here, from the last one back.
  char spelled[kByteCountBuffer];
  char* digits = spelled + sizeof spelled - 1;
  *digits = 0;
  do {
    *--digits = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  NUMBERFMTA format;
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = gQuestion.decimal;
  format.lpThousandSep = gQuestion.thousands;
  format.NegativeOrder = 0;
  output[0] = 0;
  // Plain digits when the system cannot format them. (Some systems give
  // nothing at all for 0 when leading zeros are off.)
  if (!GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, output, kByteCountBuffer) || !output[0])
    StrCopyFit(output, digits, kByteCountBuffer);
}

// "modified on <date> <time>" in the user's short date format and time
// format without seconds.
static void ShowStamp(HWND dialog, int id, const SYSTEMTIME* time) {
  char date[kStampText], clock[kStampText];
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, time, nullptr, date, sizeof date)) date[0] = 0;
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, time, nullptr, clock, sizeof clock)) clock[0] = 0;
  char text[256 + 2 * kStampText + 8];
  StrFormat(text, "%s %s %s", MessageText(MsgModifiedOn), date, clock);
  SetDlgItemTextA(dialog, id, text);
}

// "<size> bytes".
static void ShowSize(HWND dialog, int id, uint64_t size) {
  char number[kByteCountBuffer];
  FormatByteCount(size, number);
  char text[kByteCountBuffer + 256 + 4];
  StrFormat(text, "%s %s", number, MessageText(MsgBytes));
  SetDlgItemTextA(dialog, id, text);
}

// The path is name text; the existing file is looked up by its wide name
// on NT (the shell's SHGetFileInfoW takes the same structure with a wide
// display name, of which only the icon is used here).
static void OnReplaceInit(HWND dialog, const char* path) {
  char shown[kPathBuffer];
  StrCopyFit(shown, path, sizeof shown);
  PathSlashesToBackslashes(shown, nullptr, 0);
  SetItemName(dialog, IDC_REPLACE_PATH, shown);

  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
  NameTextToSystem(path, ansi, wide);
  // Each pair of calls takes the same parameters, with wide or ANSI texts.
  typedef DWORD_PTR(WINAPI * FileInfoFn)(const void*, DWORD, void*, UINT, UINT);
  FileInfoFn fileInfo = wide[0] ? reinterpret_cast<FileInfoFn>(ShellFunction("SHGetFileInfoW")) : nullptr;
  const bool wideInfo = fileInfo != nullptr;
  if (!wideInfo) fileInfo = reinterpret_cast<FileInfoFn>(SHGetFileInfoA);
  SHFILEINFOW info;
  MemFill(&info, 0, sizeof info);
  fileInfo(wideInfo ? static_cast<const void*>(wide) : ansi, 0, &info, wideInfo ? sizeof info : sizeof(SHFILEINFOA),
           SHGFI_ICON);
  if (info.hIcon)
    SendDlgItemMessageA(dialog, IDC_REPLACE_EXISTING_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  // The fields used here lie at the same places in both forms.
  WIN32_FIND_DATAW found;
  typedef HANDLE(WINAPI * FindFn)(const void*, void*);
  FindFn find = wide[0] ? reinterpret_cast<FindFn>(FindFirstFileW) : reinterpret_cast<FindFn>(FindFirstFileA);
  HANDLE search = find(wide[0] ? static_cast<const void*>(wide) : ansi, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);

  FILETIME local;
  SYSTEMTIME time;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time))
    ShowStamp(dialog, IDC_REPLACE_EXISTING_DATE, &time);
  const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!isFolder)
    ShowSize(dialog, IDC_REPLACE_EXISTING_SIZE,
             (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);

  // The member has no icon of its own: it shows the existing file's.
  if (info.hIcon)
    SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  // The member's stamp is local time already.
  FILETIME stamp;
  if (DosDateTimeToFileTime(static_cast<WORD>(gQuestion.newStamp >> 16), static_cast<WORD>(gQuestion.newStamp & 0xFFFF),
                            &stamp) &&
      FileTimeToSystemTime(&stamp, &time))
    ShowStamp(dialog, IDC_REPLACE_NEW_DATE, &time);
  if (!(isFolder && gQuestion.newSize == 0)) ShowSize(dialog, IDC_REPLACE_NEW_SIZE, gQuestion.newSize);
}

// The answer buttons; 0 for anything else.
static int ReplaceResultOf(int id) {
  switch (id) {
    case IDC_REPLACE_YES:
      return kResultYes;
    case IDC_REPLACE_NO:
      return kResultNo;
    case IDC_REPLACE_YES_TO_ALL:
      return kResultYesToAll;
    case IDC_REPLACE_RENAME:
      return kResultRename;
    case IDC_REPLACE_CANCEL:
    case IDCANCEL:  // Esc and the close box
      return kResultCancel;
    case IDC_REPLACE_NO_TO_ALL:
      return kResultNoToAll;
  }
  return 0;
}

INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  LocalizeHook(dialog, message, wParam, lParam, IDD_REPLACE);
  if (message == WM_INITDIALOG) {
    OnReplaceInit(dialog, reinterpret_cast<const char*>(lParam));
    return TRUE;
  }
  if (message == WM_COMMAND) {
    const int result = ReplaceResultOf(LOWORD(wParam));
    if (!result) return FALSE;
    // Both icon controls show the one icon.
    SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, 0, 0);
    HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_EXISTING_ICON, STM_SETICON, 0, 0));
    if (icon) DestroyIcon(icon);
    EndDialog(dialog, result);
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK RenameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  LocalizeHook(dialog, message, wParam, lParam, IDD_RENAME);
  if (message == WM_INITDIALOG) {
    gQuestion.renamePath = reinterpret_cast<char*>(lParam);
    SetItemName(dialog, IDC_RENAME_OLD, gQuestion.renamePath);
    SetItemName(dialog, IDC_RENAME_NEW, gQuestion.renamePath);
    // No more than the path buffer takes back.
    SendDlgItemMessageA(dialog, IDC_RENAME_NEW, EM_LIMITTEXT, kAskPathBuffer - 1, 0);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    if (LOWORD(wParam) == IDOK) {
      // A name whose UTF-8 form does not fit the buffer comes back empty,
      // and the engine asks again.
      GetItemName(dialog, IDC_RENAME_NEW, gQuestion.renamePath, kAskPathBuffer);
      EndDialog(dialog, 1);
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      EndDialog(dialog, 0);
      return TRUE;
    }
  }
  return FALSE;
}

OverwriteAnswer AskOverwrite(char* path, uint64_t newSize, uint32_t newStamp) {
  gQuestion.newSize = newSize;
  gQuestion.newStamp = newStamp;
  HWND owner = static_cast<HWND>(gRun.startDialog);
  for (;;) {
    INT_PTR result;
    if (gRun.overwriteAll)
      result = kResultYes;
    else if (gRun.skipAll)
      result = kResultNo;
    else if (gRun.quiet)
      // Nobody to ask: the script chose nothing, so the file is replaced
      // (and the engine logs it).
      result = kResultUnasked;
    else
      result = RunDialog(IDD_REPLACE, owner, ReplaceDialogProc, reinterpret_cast<LPARAM>(path));

    switch (result) {
      case kResultYesToAll:
        gRun.overwriteAll = true;
        [[fallthrough]];
      case kResultYes:
      case kResultUnasked:
        // Read-only, hidden and system files can then be written over.
        {
          char ansi[kPathBuffer];
          WideChar wide[kPathBuffer];
          NameTextToSystem(path, ansi, wide);
          SetAttributes(ansi, wide, 0);
        }
        static_assert(OverwriteYes == 0 && OverwriteYesUnasked == 1, "the answer is the comparison");
        return static_cast<OverwriteAnswer>(result == kResultUnasked);
      case kResultNoToAll:
        gRun.skipAll = true;
        [[fallthrough]];
      case kResultNo:
        return OverwriteNo;
      case kResultRename:
        // Cancel in the rename dialog puts the question again. A rename
        // dialog that cannot be created (-1) leaves the path as it was, so
        // the engine meets the same file and asks again.
        if (RunDialog(IDD_RENAME, owner, RenameDialogProc, reinterpret_cast<LPARAM>(path)) != 0) {
          return OverwriteRename;
        }
        continue;
      case kResultCancel:
        gRun.cancelState = CancelRequested;
        return OverwriteCancel;
      default:
        // The dialog could not be created. Asking again would fail the same
        // way for ever: the existing file is kept and the log says so.
        LogError(MessageText(MsgSkipping), path);
        return OverwriteNo;
    }
  }
}
