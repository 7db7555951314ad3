// The start dialog: the program's main window. Its initialisation reads the
// setup script and runs the early stages, Install runs the later stages
// around the ZIP engine, and Cancel stops or ends the run.
#include <richedit.h>
#include <shlobj.h>

#include "dialogs/licence.h"
#include "driver/engineui.h"
#include "driver/runstate.h"
#include "driver/startdlg.h"
#include "driver/ui.h"
#include "driver/uitext.h"
#include "fs/fileops.h"
#include "fs/unicode.h"
#include "lang/localize.h"
#include "lang/messages.h"
#include "resource.h"
#include "script/savepath.h"
#include "script/scriptread.h"
#include "script/scriptsys.h"
#include "script/stages.h"
#include "viewer/viewer.h"

// The module's engine parts (a static record, zero-filled at load: the
// window alone is 64 KB).
static Engine gEngine;

enum {
  kRichEditStyle = 0x50a10844,  // child, visible, border, vscroll, tabstop, read-only, auto vscroll, multi-line
  kRichEditLimit = 0x400000,
  kBrowseFlags = 0x41,  // BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE
  kAutoCompleteFileSystem = 0x10,
};

void EnableControl(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE); }

// The folder as name text (kPathBuffer bytes). On NT the wide forms of the
// shell's calls, which take the same structure with wide texts.
bool BrowseForFolder(HWND owner, const char* title, char* path) {
  typedef LPITEMIDLIST(WINAPI * BrowseFn)(BROWSEINFOA*);
  const bool wide = NamesInUtf8();
  BrowseFn browse = wide ? reinterpret_cast<BrowseFn>(ShellFunction("SHBrowseForFolderW")) : SHBrowseForFolderA;
  IMalloc* allocator = nullptr;
  if (!browse || FAILED(SHGetMalloc(&allocator)) || !allocator) return false;
  // Room for MAX_PATH wide characters, which the calls write at most.
  WideChar displayName[MAX_PATH];
  WideChar wideTitle[kPathBuffer];
  BROWSEINFOA info;
  MemFill(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = reinterpret_cast<char*>(displayName);
  info.lpszTitle = title;
  if (wide && AnsiToWide(title, wideTitle, kPathBuffer)) info.lpszTitle = reinterpret_cast<char*>(wideTitle);
  info.ulFlags = kBrowseFlags;
  LPITEMIDLIST list = browse(&info);
  if (!list) {
    allocator->Release();
    return false;
  }
  const bool ok = ItemListPath(list, path);
  allocator->Free(list);
  allocator->Release();
  return ok;
}

void EnableAutoComplete(HWND window) {
  typedef HRESULT(WINAPI * AutoCompleteFn)(HWND, DWORD);
  static struct {
    bool looked;
    AutoCompleteFn function;
  } gAutoComplete;
  if (NtMajorVersion() < 5) return;
  if (!gAutoComplete.looked) {
    gAutoComplete.looked = true;
    // Only a shlwapi that the process already holds: nothing is loaded here.
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi)
      gAutoComplete.function =
          reinterpret_cast<AutoCompleteFn>(reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (!gAutoComplete.function) return;
  char className[80];
  if (!GetClassNameA(window, className, sizeof className) || StrCompareNoCase(className, "EDIT") != 0)
    window = FindWindowExA(window, nullptr, "EDIT", nullptr);
  if (window) gAutoComplete.function(window, kAutoCompleteFileSystem);
}

// The template's plain edit control becomes a rich-edit control of the same
// place and id, so that the log can show bold red error lines. On NT a
// Unicode one (rich edit 1.0 holds ANSI text only), for lines of name text.
void SwapInRichEdit(HWND dialog) {
  HWND old = GetDlgItem(dialog, IDC_START_PANE);
  if (!old) return;
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  SetMenu(old, nullptr);  // for a child window this sets its id: detach IDC_START_PANE
  HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_PANE));
  HINSTANCE instance = static_cast<HINSTANCE>(gRun.instance);
  // The wide call first on NT, then the ANSI one; the wide one takes the
  // same parameters with wide texts (L"" is an empty text to both).
  typedef HWND(WINAPI * CreateFn)(DWORD, const void*, const void*, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                  void*);
  HWND pane = nullptr;
  for (int wide = NamesInUtf8() ? 1 : 0; !pane && wide >= 0; wide--) {
    CreateFn create = wide ? reinterpret_cast<CreateFn>(CreateWindowExW) : reinterpret_cast<CreateFn>(CreateWindowExA);
    pane = create(0, wide ? static_cast<const void*>(L"RichEdit20W") : "RichEdit", L"", kRichEditStyle, r.left, r.top,
                  r.right - r.left + 1, r.bottom - r.top + 1, dialog, id, instance, nullptr);
  }
  if (!pane) {
    SetMenu(old, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_PANE)));
    return;
  }
  SetWindowPos(pane, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  const LRESULT font = SendMessageA(dialog, WM_GETFONT, 0, 0);
  if (font) SendMessageA(pane, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  SendMessageA(pane, EM_EXLIMITTEXT, 0, kRichEditLimit);
}

// The pane's own procedure, under PaneProc.
static WNDPROC gPaneDefault;

// The dialog manager selects the whole text of a control that says
// DLGC_HASSETSEL whenever it gives it the focus: by Tab, and on every
// activation of the dialog, such as when the end-of-run notice closes. The
// log would then stand highlighted; without the flag the caret stays where
// the log left it, at the end.
// A Unicode pane keeps a Unicode procedure, so that its text is never
// passed through the ANSI code page.
static LRESULT CALLBACK PaneProc(HWND pane, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result =
      (IsWindowUnicode(pane) ? CallWindowProcW : CallWindowProcA)(gPaneDefault, pane, message, wParam, lParam);
  return message == WM_GETDLGCODE ? result & ~static_cast<LRESULT>(DLGC_HASSETSEL) : result;
}

static void SubclassPane(HWND dialog) {
  HWND pane = GetDlgItem(dialog, IDC_START_PANE);
  if (!pane) return;
  const bool wide = IsWindowUnicode(pane);
  gPaneDefault = reinterpret_cast<WNDPROC>((wide ? GetWindowLongPtrW : GetWindowLongPtrA)(pane, GWLP_WNDPROC));
  (wide ? SetWindowLongPtrW : SetWindowLongPtrA)(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaneProc));
}

static void ShowPaneText(HWND dialog, const char* text) {
  if (gRun.startViewer)
    gRun.startViewer->ShowText(static_cast<HINSTANCE>(gRun.instance), GetDlgItem(dialog, IDC_START_PANE), text);
  else
    SetDlgItemTextA(dialog, IDC_START_PANE, text);
}

static INT_PTR OnInitDialog(HWND dialog) {
  gRun.startDialog = dialog;
  if (gRun.appIcon) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(gRun.appIcon));
  if (gRun.smallIcon) SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(gRun.smallIcon));
  ShowSideBitmap(dialog, IDC_START_SIDE);
  SwapInRichEdit(dialog);
  SubclassPane(dialog);

  char folder[kPathBuffer];
  QueryCurrentFolder(folder);
  SetItemName(dialog, IDC_START_DESTINATION, folder);
  EnableAutoComplete(GetDlgItem(dialog, IDC_START_DESTINATION));
  gRun.logActive = false;

  ReadArchiveComment(gRun.modulePath, &gRun.script, &gRun.scriptLength);
  if (gRun.scriptLength > 0) RunScriptStage(StageScriptRead, dialog);

  if (!gRun.logActive) {
    // Six string-table pieces, each after one space: at most 6 * 256 bytes.
    char text[6 * 256 + 8];
    text[0] = 0;
    for (int id = MsgHelp0; id <= MsgHelp5; id++) {
      StrAppend(text, " ");
      StrAppend(text, MessageText(id));
    }
    if (gRun.silentMode == SilentOff) ShowPaneText(dialog, text);
  }

  if (gRun.scriptLength > 0) {
    RunScriptStage(StageTexts, dialog);
    if (gRun.collectedText) {
      if (gRun.silentMode == SilentOff) ShowPaneText(dialog, gRun.collectedText);
      MemFree(gRun.collectedText);
      gRun.collectedText = nullptr;
    }
    if (gRun.silentMode != SilentHidden && RunLicenceDialog(dialog) == 0) {
      gRun.cancelState = CancelRequested;
      EndDialog(dialog, 1);
      return TRUE;
    }
    RunScriptStage(StageLicenceAccepted, dialog);
  }

  // The command line's destination wins over the script's, a remembered and
  // a temporary one.
  if (gRun.commandDestinationGiven) SetItemName(dialog, IDC_START_DESTINATION, gRun.commandDestination);
  if (gRun.silentMode == SilentAutoStart) EnableControl(dialog, IDC_START_DESTINATION, false);
  if (gRun.tempMode) {
    EnableControl(dialog, IDC_START_BROWSE, false);
    EnableControl(dialog, IDC_START_DESTINATION, false);
  }
  // The template is not visible: mode 1 extracts right here, unseen, and
  // ends the dialog unless errors keep it (the dialog manager shows it when
  // its queue first runs empty). Every other mode shows it now, so that
  // modes 2 and 3 extract in view.
  if (gRun.silentMode == SilentHidden && gRun.cancelState == CancelNone) {
    SendMessageA(dialog, WM_COMMAND, IDC_START_INSTALL, 0);
    return TRUE;
  }
  ShowWindow(dialog, SW_SHOWNORMAL);
  if (gRun.silentMode != SilentOff && gRun.cancelState == CancelNone)
    PostMessageA(dialog, WM_COMMAND, IDC_START_INSTALL, 0);
  return TRUE;
}

static void OnInstall(HWND dialog) {
  char destination[kPathBuffer];
  GetItemName(dialog, IDC_START_DESTINATION, destination, sizeof destination);
  if (gRun.finishedWithErrors) {
    // The button reads "Close" by now.
    if (gRun.fatalPending) gRun.cancelState = CancelClosed;
    EndDialog(dialog, 1);
    return;
  }
  HWND pane = GetDlgItem(dialog, IDC_START_PANE);
  FlushLogPane();  // the lines of the script's first stages, before the pane is cleared
  if (gRun.errorCount == 0 && pane) {
    SendMessageA(pane, EM_SETSEL, 0, -1);
    SendMessageA(pane, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
  }
  if (pane) SetFocus(pane);

  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
  // The wide calls only for a folder the code page cannot spell: for every
  // other one the ANSI calls and their limits stay as they were.
  NameTextToSystem(destination, ansi, wide);
  const bool needsWide = !ansi[0] && wide[0];
  MakeFolderPath(ansi, needsWide ? wide : nullptr, false);
  if (!(needsWide ? SetCurrentDirectoryW(wide) : SetCurrentDirectoryA(ansi))) {
    // The destination (up to 1023 bytes) and a message of up to 255 (twice
    // that as UTF-8).
    char text[kPathBuffer + 512 + 8];
    char reason[kPathBuffer];
    char caption[kPathBuffer];
    char* p = text;
    *p++ = '"';
    p = StrCopy(p, destination);
    *p++ = '"';
    *p++ = '\n';
    StrCopy(p, LogFormat(MessageText(MsgNotAccessible), reason));
    RaiseExitCode(ExitDestinationInaccessible);
    if (!gRun.quiet) NameMessageBox(dialog, text, LogFormat(MessageText(MsgError), caption), MB_ICONEXCLAMATION);
    p[-1] = ' ';  // one line in the log: counted, and in the run's log file
    LogError("%s", text);
    EndDialog(dialog, 0);
    return;
  }
  SaveRememberedDestination(destination);

  gRun.extracting = true;
  EnableControl(dialog, IDC_START_BROWSE, false);
  EnableControl(dialog, IDC_START_DESTINATION, false);
  EnableControl(dialog, IDC_START_INSTALL, false);
  RunScriptStage(StageBeforeExtract, dialog);
  RunScriptStage(StageDelete, dialog);
  ExtractArchive(&gEngine, gRun.modulePath);
  FlushLogPane();  // the programs started next may be waited for without a message loop
  RunScriptStage(StageAfterExtract, dialog);
  EnableControl(dialog, IDC_START_INSTALL, true);
  gRun.extracting = false;
  // Unattended, nobody could read the notice: the exit code tells.
  if (gRun.errorCount > 0 && !gRun.quiet)
    ShowEndOfRunNotice();
  else
    EndDialog(dialog, 1);
}

static void OnCancel(HWND dialog) {
  if (gRun.extracting) gRun.cancelState = CancelRequested;
  if (!gRun.extracting || gRun.errorCount == 0) {
    gRun.cancelState = CancelClosed;
    EndDialog(dialog, 0);
  }
}

static void OnBrowse(HWND dialog) {
  char folder[kPathBuffer];
  if (BrowseForFolder(dialog, MessageText(MsgSelectDestination), folder))
    SetItemName(dialog, IDC_START_DESTINATION, folder);
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  LocalizeHook(dialog, message, wParam, lParam, IDD_START);
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_START_INSTALL:
          OnInstall(dialog);
          return TRUE;
        case IDC_START_CANCEL:
          OnCancel(dialog);
          return TRUE;
        case IDC_START_BROWSE:
          OnBrowse(dialog);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

void RunStartDialog() { RunDialog(IDD_START, nullptr, StartDialogProc, 0); }
