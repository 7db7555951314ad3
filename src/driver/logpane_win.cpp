// The log pane of the start dialog, the progress bar,
// the one-message pump through which long work keeps the dialog alive, and
// the notices at the end of a run.
#include <windows.h>
// richedit.h needs the types of windows.h.
#include <richedit.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/unicode.h"
#include "lang/messages.h"
#include "resource.h"
#include "script/tempmode.h"
#include "viewer/viewer.h"

LogSink gLogSink;

enum {
  kPbmSetPos = WM_USER + 2,
  kCaretEnd = 100000000,  // beyond any text: the caret goes to the end
  kErrorColour = 0x0000A0,
};

// Sets the format of the selection: the pane's default format, not bold,
// or for an error line bold and dark red.
static void SetSelectionFormat(HWND pane, bool isError, CHARFORMATA* format) {
  format->dwMask = CFM_BOLD;
  if (isError) {
    format->dwMask |= CFM_COLOR;
    format->dwEffects = (format->dwEffects | CFE_BOLD) & ~static_cast<DWORD>(CFE_AUTOCOLOR);
    format->crTextColor = kErrorColour;
  }
  SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(format));
}

// Lines reach the pane in batches. Appending one line costs the rich edit
// control a layout and a redraw, which over thousands of members took
// longer than extracting them; a batch is one insertion and one redraw.
// Normal lines wait in the batch (name text, CR LF between them). The batch
// goes into the pane before an error line (which goes in at once, in its
// own format), when it is full, when its first line has waited kLogBatchMs
// (checked at each new line, and by a timer, which also fires in the loops
// of modal dialogs and message boxes), and whenever the run needs the pane
// complete (FlushLogPane).
enum { kLogBatchChars = 16384, kLogBatchMs = 50, kLogTimerId = 0x4C47 };

struct LogBatch {
  char text[kLogBatchChars];
  WideChar wide[kLogBatchChars];  // the text as UTF-16 for a Unicode pane
  unsigned length;
  DWORD firstTick;  // when the batch's first line came
};
static LogBatch gBatch;

// Inserts lines at the end of the pane, then a line break: the lines in the
// kind's format, the break always in the normal one, so that an error's
// bold and colour end with its line.
static void InsertLines(HWND pane, bool isError, const char* text) {
  SendMessageA(pane, EM_SETSEL, kCaretEnd, kCaretEnd);
  // On the plain edit control (no rich edit could be made) the format
  // messages do nothing and the lines come without bold or colour.
  CHARFORMATA format;
  MemFill(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  SendMessageA(pane, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  SetSelectionFormat(pane, isError, &format);
  // Name text goes in through the wide message on NT, where the pane is a
  // Unicode window.
  const bool asWide = NamesInUtf8() && Utf8ToWide(text, gBatch.wide, kLogBatchChars);
  (asWide ? SendMessageW : SendMessageA)(
      pane, EM_REPLACESEL, 0, asWide ? reinterpret_cast<LPARAM>(gBatch.wide) : reinterpret_cast<LPARAM>(text));
  SendMessageA(pane, EM_SETSEL, kCaretEnd, kCaretEnd);
  if (isError) {
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~static_cast<DWORD>(CFE_BOLD);
    SendMessageA(pane, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(pane, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
}

void FlushLogPane() {
  if (gBatch.length == 0) return;
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  HWND pane = dialog ? GetDlgItem(dialog, IDC_START_PANE) : nullptr;
  if (pane) InsertLines(pane, false, gBatch.text);
  if (dialog) KillTimer(dialog, kLogTimerId);
  gBatch.length = 0;
  gBatch.text[0] = 0;
}

static void CALLBACK OnLogTimer(HWND dialog, UINT, UINT_PTR, DWORD) {
  // The pane may be long gone with its dialog: only the current one counts.
  if (dialog == static_cast<HWND>(gRun.startDialog)) FlushLogPane();
}

static void AppendLogLine(bool isError, const char* text) {
  if (gLogSink) gLogSink(isError, text);
  WriteRunLog(isError, text);
  // With /quiet the pane is never shown, so it gets no lines: they would
  // only cost memory. Under Wine the rich edit control keeps a run with
  // shaping data for every change of script in a line (each separator,
  // digit or dot of a path), kilobytes a line, tens of megabytes over
  // thousands of members.
  HWND dialog = gRun.quiet ? nullptr : static_cast<HWND>(gRun.startDialog);
  HWND pane = dialog ? GetDlgItem(dialog, IDC_START_PANE) : nullptr;
  if (!pane) return;
  if (!gRun.logActive) {
    // The browser view of the descriptive text covers the pane: remove it.
    if (gRun.startViewer) gRun.startViewer->CloseHost();
    ShowWindow(pane, SW_SHOW);
    SendMessageA(pane, EM_SETSEL, 0, -1);
    SendMessageA(pane, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
    gRun.logActive = true;
  }
  // The line, a CR LF before it, and the terminating zero.
  const unsigned needed = StrLength(text) + 3;
  if (isError || gBatch.length + needed > kLogBatchChars) FlushLogPane();
  if (isError || needed > kLogBatchChars) {
    InsertLines(pane, isError, text);
    return;
  }
  if (gBatch.length == 0) {
    gBatch.firstTick = GetTickCount();
    SetTimer(dialog, kLogTimerId, kLogBatchMs, OnLogTimer);
  }
  char* end = gBatch.text + gBatch.length;
  if (gBatch.length) end = StrCopy(end, "\r\n");
  end = StrCopy(end, text);
  gBatch.length = static_cast<unsigned>(end - gBatch.text);
  if (GetTickCount() - gBatch.firstTick >= kLogBatchMs) FlushLogPane();
}

// The formats are ANSI message texts, the arguments name text: LogFormat
// gives the format in name text first.
void LogInfo(const char* format, ...) {
  char line[1024];  // wvsprintfA writes at most 1024 bytes
  char converted[kPathBuffer];
  va_list args;
  va_start(args, format);
  StrFormatV(line, LogFormat(format, converted), args);
  va_end(args);
  AppendLogLine(false, line);
}

void LogError(const char* format, ...) {
  if (!format[0]) return;
  char line[1024];
  char converted[kPathBuffer];
  va_list args;
  va_start(args, format);
  StrFormatV(line, LogFormat(format, converted), args);
  va_end(args);
  AppendLogLine(true, line);
  gRun.errorCount++;
}

void ReportFileError(const char* format, ...) {
  // After a cancel the run ends quietly; a message without text (a failed
  // seek) writes nothing either.
  if (gRun.cancelState != CancelNone || !format[0]) return;
  const DWORD saved = GetLastError();
  char text[4096];
  char converted[kPathBuffer];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, LogFormat(format, converted), args);
  va_end(args);
  // Passed as an argument: a '%' in a file name is not a directive.
  LogError("%s", text);
  if (saved) SetLastError(saved);
}

bool ReportMemberStart(const char* name) {
  LogInfo(MessageText(MsgExtracting), name);
  PumpOneMessage();
  return gRun.cancelState == CancelNone;
}

// The bar moves only when its position changes: each move is a redraw, and
// the engine reports after every block of every member.
void ShowProgress(uint64_t done, uint64_t total) {
  static HWND shownIn;
  static int shown;
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  const int percent = ProgressPercent(done, total);
  if (!dialog || (dialog == shownIn && percent == shown)) return;
  shownIn = dialog;
  shown = percent;
  SendDlgItemMessageA(dialog, IDC_START_PROGRESS, kPbmSetPos, percent, 0);
}

// One message at most, never waiting: not through the dialog manager, so a
// click reaches its button while keyboard navigation rests.
void PumpOneMessage() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    GetMessageA(&msg, nullptr, 0, 0);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ShowEndOfRunNotice() {
  FlushLogPane();
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  gRun.finishedWithErrors = true;
  if (dialog) SetDlgItemTextA(dialog, IDOK, MessageText(MsgClose));
  const int id = gRun.exitCode == ExitCannotCreate ? MsgFilesNotCreated
                 : gRun.exitCode == ExitCrcError   ? MsgFilesCorrupt
                                                   : MsgErrorsEncountered;
  // Both texts are taken before the box: each may be a translation in
  // MessageText's rotating buffers.
  const char* text = MessageText(id);
  const char* caption = MessageText(MsgError);
  MessageBoxA(dialog, text, caption, MB_ICONEXCLAMATION);
}

void FatalFinale() {
  FlushLogPane();
  gRun.finishedWithErrors = true;
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  if (dialog) SetDlgItemTextA(dialog, IDOK, MessageText(MsgClose));
  gRun.extracting = false;
  gRun.fatalPending = true;
  if (dialog && !gRun.quiet) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    // Nothing for the user to read: the Install handler sees fatalPending
    // and closes the dialog at once.
    if (gRun.scriptLength == 0 && !gRun.logActive) SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    // Block on the queue rather than spin; the wait ends when Close or
    // Cancel sets CancelClosed (or the dialog is gone).
    while (gRun.cancelState != CancelClosed && IsWindow(dialog)) {
      MSG msg;
      if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
      PumpOneMessage();
    }
  }
  if (gRun.tempMode) RemoveTempFolder();
  EndRunLog(ExitFatalFileError);
}
