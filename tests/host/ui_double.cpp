#include "host/ui_double.h"

#include <stdarg.h>
#include <stdio.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "lang/messages.h"

LogSink gLogSink;

std::vector<LoggedLine>& LoggedLines() {
  static std::vector<LoggedLine> lines;
  return lines;
}

void ResetUi() {
  LoggedLines().clear();
  InitRunState();
}

std::string LogTranscript() {
  std::string out;
  for (const LoggedLine& l : LoggedLines()) out += (l.isError ? "E:" : "I:") + l.text + "\n";
  return out;
}

static void Append(bool isError, const char* format, va_list args) {
  char line[1024];
  StrFormatV(line, format, args);
  LoggedLines().push_back({isError, line});
  if (gLogSink) gLogSink(isError, line);
}

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Append(false, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  if (!format[0]) return;
  va_list args;
  va_start(args, format);
  Append(true, format, args);
  va_end(args);
  gRun.errorCount++;
}

void ReportFileError(const char* format, ...) {
  if (gRun.cancelState != CancelNone || !format[0]) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogError("%s", text);
}

bool ReportMemberStart(const char* name) {
  LogInfo(MessageText(MsgExtracting), name);
  return gRun.cancelState == CancelNone;
}

void ShowProgress(uint32_t, uint32_t) {}
void PumpOneMessage() {}
void FatalFinale() { gRun.finishedWithErrors = true; }
