// The log pane of the start dialog (control 103), the progress bar (104) and
// the one-message pump through which long work keeps the dialog alive.
#include <windows.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "lang/messages.h"
#include "script/tempmode.h"

LogSink gLogSink;

enum { kPaneId = 103, kProgressId = 104, kPbmSetPos = WM_USER + 2 };

static void AppendLogLine(bool isError, const char* text) {
  if (gLogSink) gLogSink(isError, text);
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  if (!dialog) return;
  HWND pane = GetDlgItem(dialog, kPaneId);
  if (!pane) return;
  if (!gRun.logActive) {
    ShowWindow(pane, SW_SHOW);
    SendMessageA(pane, EM_SETSEL, 0, -1);
    SendMessageA(pane, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
    gRun.logActive = true;
  }
  SendMessageA(pane, EM_SETSEL, 100000000, 100000000);
  SendMessageA(pane, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
  SendMessageA(pane, EM_SETSEL, 100000000, 100000000);
  SendMessageA(pane, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
}

void LogInfo(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  StrFormatV(line, format, args);
  va_end(args);
  AppendLogLine(false, line);
}

static void LogErrorV(const char* format, va_list args) {
  if (!format[0]) return;
  char line[1024];
  StrFormatV(line, format, args);
  AppendLogLine(true, line);
  gRun.errorCount++;
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogErrorV(format, args);
  va_end(args);
}

void ReportFileError(const char* format, ...) {
  if (gRun.cancelState != CancelNone || !format[0]) return;
  const DWORD saved = GetLastError();
  char text[4096];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  LogError("%s", text);
  if (saved) SetLastError(saved);
}

bool ReportMemberStart(const char* name) {
  LogInfo(MessageText(MsgExtracting), name);
  PumpOneMessage();
  return gRun.cancelState == CancelNone;
}

void ShowProgress(uint32_t done, uint32_t total) {
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  if (dialog) SendDlgItemMessageA(dialog, kProgressId, kPbmSetPos, ProgressPercent(done, total), 0);
}

void PumpOneMessage() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    GetMessageA(&msg, nullptr, 0, 0);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void FatalFinale() {
  gRun.finishedWithErrors = true;
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  if (dialog) SetDlgItemTextA(dialog, IDOK, MessageText(MsgClose));
  gRun.extracting = false;
  gRun.fatalPending = true;
  if (dialog) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (gRun.scriptLength == 0 && !gRun.logActive) SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    // Block on the queue rather than spin: the wait ends when Close or
    // Cancel sets CancelClosed.
    while (gRun.cancelState != CancelClosed) {
      if (!IsWindow(dialog)) break;
      MSG msg;
      if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
      PumpOneMessage();
    }
  }
  if (gRun.tempMode) RemoveTempFolder();
}
