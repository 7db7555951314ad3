// The log pane, progress bar, pump and end-of-run notices on a real start
// dialog: STARTDLG from this program's own resources, its text pane swapped
// for a rich-edit control as the start dialog does at initialisation.
//
// LogPaneGui needs a display; without one no dialog can be created and those
// tests are skipped. With SFX_SHOW_MS set to a number of milliseconds, the
// error notice stays on the screen that long before the test answers it,
// for a screenshot from outside (import -window root).
#include <windows.h>
// commctrl.h and richedit.h need the types of windows.h.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <richedit.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "driver/runstate.h"
#include "driver/startdlg.h"
#include "driver/ui.h"
#include "fs/win32/syslib_win.h"
#include "lang/messages.h"
#include "resource.h"
#include "viewer/viewer.h"
#include "win/dialogs_robot.h"

namespace {

enum { kAppCount = WM_APP + 1 };

// What the stand-in start dialog procedure saw.
struct Seen {
  int appMessages;
  int installCommands;
  std::string installLabelAtInstall;
};
Seen gSeen;

// The parts of the start dialog's procedure the log pane relies on: Install
// with fatalPending closes the dialog, Cancel stops a run or closes.
INT_PTR CALLBACK StandInProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case kAppCount:
      gSeen.appMessages++;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        gSeen.installCommands++;
        char label[64] = "";
        GetDlgItemTextA(dialog, IDOK, label, sizeof label);
        gSeen.installLabelAtInstall = label;
        if (gRun.fatalPending) {
          gRun.cancelState = CancelClosed;
          DestroyWindow(dialog);
        }
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        gRun.cancelState = gRun.extracting ? CancelRequested : CancelClosed;
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

void LoadControlLibraries() {
  static bool done = false;
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  LoadSystemLibrary("riched20.dll");
  LoadSystemLibrary("riched32.dll");
}

std::string WindowText(HWND window) {
  std::vector<char> text(GetWindowTextLengthA(window) + 1);
  GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  return text.data();
}

void PumpPending() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

class LogPaneGui : public testing::Test {
 protected:
  void SetUp() override { Create(true); }

  void Create(bool richEdit) {
    InitRunState();
    gRun.instance = GetModuleHandleA(nullptr);
    gSeen = Seen();
    LoadControlLibraries();
    dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_START, nullptr, StandInProc, 0);
    if (!dialog_) GTEST_SKIP() << "no dialog could be created (no display?), error " << GetLastError();
    if (richEdit) {
      // The start dialog's own swap: a Unicode rich edit on NT.
      SwapInRichEdit(dialog_);
      ASSERT_EQ(robot::ClassOf(Pane()), "RichEdit20W") << "no rich-edit control, error " << GetLastError();
    }
    gRun.startDialog = dialog_;
    SetDlgItemTextA(dialog_, IDC_START_PANE, "The descriptive text of the archive");
    ShowWindow(dialog_, SW_SHOWNORMAL);  // as the start dialog's initialisation does
    PumpPending();
  }

  void TearDown() override {
    FlushLogPane();  // no line of this test waits for the next one's pane
    if (dialog_ && IsWindow(dialog_)) DestroyWindow(dialog_);
    PumpPending();
    gRun.startDialog = nullptr;
  }

  HWND Pane() { return GetDlgItem(dialog_, IDC_START_PANE); }
  // The pane once the lines waiting in their batch are in.
  std::string PaneText() {
    FlushLogPane();
    return WindowText(Pane());
  }

  // The character format common to a range of the pane.
  CHARFORMATA FormatOf(LONG start, LONG end) {
    CHARRANGE range = {start, end};
    SendMessageA(Pane(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATA format = {};
    format.cbSize = sizeof format;
    SendMessageA(Pane(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
  }

  // The pane is a Unicode rich edit, which fills the range with wide text.
  std::string TextRange(LONG start, LONG end) {
    std::vector<wchar_t> buffer(end - start + 1);
    TEXTRANGEW range = {{start, end}, buffer.data()};
    SendMessageW(Pane(), EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    std::vector<char> text(buffer.size() * 3);
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), -1, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    return text.data();
  }

  HWND dialog_ = nullptr;
};

TEST_F(LogPaneGui, LinesReplaceTheDescriptiveTextAndErrorsAreBoldDarkRed) {
  // The descriptive text as the viewer leaves it: a host window of its own
  // over the hidden pane (a plain child window stands in for the browser's).
  HtmlViewer viewer = {};
  viewer.host = CreateWindowExA(0, "STATIC", "browser", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, dialog_, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(viewer.host, nullptr);
  const HWND host = viewer.host;
  ShowWindow(Pane(), SW_HIDE);
  gRun.startViewer = &viewer;
  ASSERT_EQ(PaneText(), "The descriptive text of the archive");

  LogInfo(MessageText(MsgExtracting), "docs\\readme.txt");
  EXPECT_TRUE(gRun.logActive);
  EXPECT_EQ(viewer.host, nullptr);
  EXPECT_FALSE(IsWindow(host));
  EXPECT_TRUE(IsWindowVisible(Pane()));
  gRun.startViewer = nullptr;
  EXPECT_EQ(PaneText(), "Extracting docs\\readme.txt\r\n");
  LogError(MessageText(MsgCrcFailed), "bin\\tool.exe");
  LogInfo("%d of %d", 2, 3);
  EXPECT_EQ(PaneText(), "Extracting docs\\readme.txt\r\nCRC failed in bin\\tool.exe\r\n2 of 3\r\n");
  EXPECT_EQ(gRun.errorCount, 1);

  // Character positions: the text as the pane counts it. A rich edit 2.0
  // keeps each line end as one paragraph mark (CR) where the text it gives
  // has CR LF.
  std::string text;
  for (char c : PaneText())
    if (c != '\n') text += c;
  const LONG errorStart = static_cast<LONG>(text.find("CRC"));
  const LONG errorEnd = static_cast<LONG>(text.find("\r", errorStart));
  const LONG lastStart = static_cast<LONG>(text.find("2 of 3"));
  ASSERT_EQ(TextRange(errorStart, errorEnd), "CRC failed in bin\\tool.exe");
  ASSERT_EQ(TextRange(lastStart, lastStart + 6), "2 of 3");

  const CHARFORMATA error = FormatOf(errorStart, errorEnd);
  EXPECT_TRUE(error.dwMask & CFM_BOLD);
  EXPECT_TRUE(error.dwMask & CFM_COLOR);
  EXPECT_TRUE(error.dwEffects & CFE_BOLD);
  EXPECT_FALSE(error.dwEffects & CFE_AUTOCOLOR);
  EXPECT_EQ(error.crTextColor, static_cast<COLORREF>(0x0000A0));

  // The line break after the error line (one paragraph end) and the line
  // after it: normal.
  struct Range {
    LONG start, end;
  } normalRanges[] = {{errorEnd, errorEnd + 1}, {lastStart, lastStart + 6}};
  for (const Range& r : normalRanges) {
    SCOPED_TRACE(r.start);
    const CHARFORMATA normal = FormatOf(r.start, r.end);
    EXPECT_TRUE(normal.dwMask & CFM_BOLD);
    EXPECT_FALSE(normal.dwEffects & CFE_BOLD);
    EXPECT_TRUE(normal.dwEffects & CFE_AUTOCOLOR);
  }
  const CHARFORMATA first = FormatOf(0, 10);
  EXPECT_FALSE(first.dwEffects & CFE_BOLD);
  EXPECT_TRUE(first.dwEffects & CFE_AUTOCOLOR);
}

// Lines of name text (UTF-8 on NT) beyond the ANSI code page: the pane
// shows them whole, and the sink gets them as they are.
TEST_F(LogPaneGui, GreekNamesInLinesAndErrors) {
  std::vector<std::string> sunk;
  static std::vector<std::string>* gSunk;
  gSunk = &sunk;
  gLogSink = [](bool, const char* line) { gSunk->push_back(line); };
  LogInfo(MessageText(MsgExtracting), "έγγραφα\\σημείωμα.txt");
  LogError(MessageText(MsgCrcFailed), "Ωμέγα.bin");
  gLogSink = nullptr;
  FlushLogPane();
  EXPECT_EQ(robot::WideText(Pane()), "Extracting έγγραφα\\σημείωμα.txt\r\nCRC failed in Ωμέγα.bin\r\n");
  EXPECT_EQ(sunk, (std::vector<std::string>{"Extracting έγγραφα\\σημείωμα.txt", "CRC failed in Ωμέγα.bin"}));
  robot::Shot(dialog_, "logpane-greek");
}

// Lines wait in a batch and go into the pane together; a timer puts them
// in when nothing else does, from whatever loop serves the thread's
// messages (a modal dialog's, a message box's).
TEST_F(LogPaneGui, WaitingLinesReachThePaneByTheTimer) {
  LogInfo("first");
  LogError("second");
  LogInfo("third");
  const DWORD start = GetTickCount();
  while (WindowText(Pane()) != "first\r\nsecond\r\nthird\r\n" && GetTickCount() - start < 5000) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      Sleep(5);
    }
  }
  EXPECT_EQ(WindowText(Pane()), "first\r\nsecond\r\nthird\r\n");
}

TEST_F(LogPaneGui, ErrorReports) {
  LogError("");  // an empty format: nothing written, nothing counted
  EXPECT_EQ(PaneText(), "The descriptive text of the archive");
  EXPECT_EQ(gRun.errorCount, 0);
  EXPECT_FALSE(gRun.logActive);

  SetLastError(ERROR_ACCESS_DENIED);
  ReportFileError(MessageText(MsgReadError), "C:\\50%d off.exe");  // '%' in the name stays text
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ReportFileError(MessageText(MsgSeekError), "C:\\setup.exe");  // message without text
  EXPECT_EQ(PaneText(), "Read error in the file C:\\50%d off.exe\r\n");
  EXPECT_EQ(gRun.errorCount, 1);

  // After a cancel file errors go unreported.
  gRun.cancelState = CancelRequested;
  ReportFileError(MessageText(MsgCloseError));
  EXPECT_EQ(PaneText(), "Read error in the file C:\\50%d off.exe\r\n");
  EXPECT_EQ(gRun.errorCount, 1);
}

TEST_F(LogPaneGui, MemberStartPumpsOneMessageAndSeesCancel) {
  PostMessageA(dialog_, kAppCount, 0, 0);
  PostMessageA(dialog_, kAppCount, 0, 0);
  EXPECT_TRUE(ReportMemberStart("a.txt"));
  EXPECT_EQ(gSeen.appMessages, 1);  // one message per call
  EXPECT_EQ(PaneText(), "Extracting a.txt\r\n");
  PumpOneMessage();
  EXPECT_EQ(gSeen.appMessages, 2);
  PumpOneMessage();  // an empty queue: returns at once

  // Cancel during the extraction is seen by the next member.
  gRun.extracting = true;
  PostMessageA(dialog_, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(ReportMemberStart("b.txt"));
  EXPECT_EQ(gRun.cancelState, CancelRequested);
  EXPECT_EQ(PaneText(), "Extracting a.txt\r\nExtracting b.txt\r\n");
}

TEST_F(LogPaneGui, ProgressBar) {
  struct Case {
    uint64_t done, total;
    LRESULT position;
  } cases[] = {{1000000, 2000000, 50}, {5, 3, 100}, {2000000, 100, 100}, {1, 4, 25}, {6ull << 30, 8ull << 30, 75}};
  for (const Case& c : cases) {
    ShowProgress(c.done, c.total);
    EXPECT_EQ(SendDlgItemMessageA(dialog_, IDC_START_PROGRESS, PBM_GETPOS, 0, 0), c.position)
        << c.done << "/" << c.total;
  }
}

// Answers the error notice from inside its modal loop: a thread timer finds
// the message box owned by the dialog, records it and presses OK.
struct Notice {
  HWND owner;
  bool seen;
  DWORD firstSeen;
  DWORD holdMs;
  std::string caption;
  std::vector<std::string> texts;
};
Notice gNotice;

BOOL CALLBACK CollectText(HWND child, LPARAM) {
  gNotice.texts.push_back(WindowText(child));
  return TRUE;
}

BOOL CALLBACK FindNotice(HWND window, LPARAM found) {
  char name[16] = "";
  GetClassNameA(window, name, sizeof name);
  if (window != gNotice.owner && GetWindow(window, GW_OWNER) == gNotice.owner && lstrcmpA(name, "#32770") == 0) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK AnswerNotice(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindNotice, reinterpret_cast<LPARAM>(&box));
  if (!box) return;
  if (!gNotice.seen) {
    gNotice.seen = true;
    gNotice.firstSeen = GetTickCount();
    gNotice.caption = WindowText(box);
    EnumChildWindows(box, CollectText, 0);
  }
  if (GetTickCount() - gNotice.firstSeen >= gNotice.holdMs) PostMessageA(box, WM_COMMAND, IDOK, 0);
}

TEST_F(LogPaneGui, EndOfRunNoticeByExitCode) {
  char hold[32];
  const DWORD n = GetEnvironmentVariableA("SFX_SHOW_MS", hold, sizeof hold);
  struct Case {
    int exitCode;
    int message;
  } cases[] = {{9, MsgFilesNotCreated},   {3, MsgFilesCorrupt},      {0, MsgErrorsEncountered},
               {1, MsgErrorsEncountered}, {2, MsgErrorsEncountered}, {255, MsgErrorsEncountered}};
  LogInfo(MessageText(MsgExtracting), "a.txt");
  LogError(MessageText(MsgCannotCreate), "a.txt");
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    gRun.exitCode = c.exitCode;
    gRun.finishedWithErrors = false;
    SetDlgItemTextA(dialog_, IDOK, "Install");
    gNotice = Notice();
    gNotice.owner = dialog_;
    // Only the first notice stays up for a screenshot.
    gNotice.holdMs = first && n > 0 && n < sizeof hold ? static_cast<DWORD>(atoi(hold)) : 0;
    first = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerNotice);
    ShowEndOfRunNotice();
    KillTimer(nullptr, timer);
    EXPECT_TRUE(gNotice.seen);
    EXPECT_EQ(gNotice.caption, "Error");
    const std::string expected = MessageText(c.message);
    bool found = false;
    for (const std::string& t : gNotice.texts) found |= t == expected;
    EXPECT_TRUE(found) << "the box shows no text \"" << expected << "\"";
    EXPECT_TRUE(gRun.finishedWithErrors);
    char label[32] = "";
    GetDlgItemTextA(dialog_, IDOK, label, sizeof label);
    EXPECT_STREQ(label, "Close");
    EXPECT_TRUE(IsWindow(dialog_));  // the dialog stays open
  }
}

TEST_F(LogPaneGui, FatalFinaleWaitsForCloseUnlessThereIsNothingToRead) {
  struct Case {
    const char* name;
    int scriptLength;
    bool logged;
    bool closesByItself;
  } cases[] = {
      {"no script, nothing logged", 0, false, true},
      {"something logged", 0, true, false},
      {"a script", 12, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    Create(true);
    ASSERT_FALSE(HasFatalFailure());
    ShowWindow(dialog_, SW_HIDE);  // as in silent mode
    gRun.extracting = true;
    gRun.scriptLength = c.scriptLength;
    if (c.logged) LogError(MessageText(MsgReadError), "C:\\setup.exe");
    // The user's answer is already queued; the finale pumps until it comes.
    if (!c.closesByItself) PostMessageA(dialog_, WM_COMMAND, IDCANCEL, 0);
    FatalFinale();
    EXPECT_EQ(gRun.cancelState, CancelClosed);
    EXPECT_TRUE(gRun.finishedWithErrors);
    EXPECT_TRUE(gRun.fatalPending);
    EXPECT_FALSE(gRun.extracting);
    if (c.closesByItself) {
      EXPECT_EQ(gSeen.installCommands, 1);
      EXPECT_EQ(gSeen.installLabelAtInstall, "Close");
      EXPECT_FALSE(IsWindow(dialog_));
    } else {
      EXPECT_EQ(gSeen.installCommands, 0);
      EXPECT_TRUE(IsWindowVisible(dialog_));  // shown also when silent mode kept it hidden
      char label[32] = "";
      GetDlgItemTextA(dialog_, IDOK, label, sizeof label);
      EXPECT_STREQ(label, "Close");
    }
    gRun.scriptLength = 0;
  }
}

TEST_F(LogPaneGui, PlainEditPaneGetsTheLinesWithoutFormat) {
  TearDown();
  Create(false);  // no rich-edit control could be made: the template's edit stays
  ASSERT_FALSE(HasFatalFailure());
  LogInfo("first");
  LogError("second %s", "line");
  EXPECT_EQ(PaneText(), "first\r\nsecond line\r\n");
  EXPECT_EQ(gRun.errorCount, 1);
}

// Without a start dialog the reports still count and reach the log sink of
// console tools; nothing else happens.
std::vector<std::string> gSunk;

TEST(LogPane, WithoutDialogOnlyCounts) {
  InitRunState();
  gSunk.clear();
  gLogSink = [](bool isError, const char* line) { gSunk.push_back(std::string(isError ? "E:" : "I:") + line); };
  LogInfo("info %d", 1);
  LogError("error %s", "x");
  LogError("");
  ReportFileError("file %s", "y");
  ShowProgress(1, 2);
  EXPECT_TRUE(ReportMemberStart("m"));
  gLogSink = nullptr;
  EXPECT_EQ(gRun.errorCount, 2);
  EXPECT_FALSE(gRun.logActive);
  EXPECT_EQ(gSunk, (std::vector<std::string>{"I:info 1", "E:error x", "E:file y", "I:Extracting m"}));
}

// With /quiet the pane is never shown and gets no line (under Wine each
// line would cost the rich edit control kilobytes); the lines still count
// and reach the sink.
TEST_F(LogPaneGui, QuietRunLeavesThePaneAsItWas) {
  gRun.quiet = true;
  gSunk.clear();
  gLogSink = [](bool isError, const char* line) { gSunk.push_back(std::string(isError ? "E:" : "I:") + line); };
  LogInfo("first");
  LogError("second %s", "line");
  EXPECT_TRUE(ReportMemberStart("m"));
  gLogSink = nullptr;
  EXPECT_EQ(PaneText(), "The descriptive text of the archive");
  EXPECT_FALSE(gRun.logActive);
  EXPECT_EQ(gRun.errorCount, 1);
  EXPECT_EQ(gSunk, (std::vector<std::string>{"I:first", "E:second line", "I:Extracting m"}));
}

}  // namespace
