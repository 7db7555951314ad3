// The engine's user interface (src/driver/ui.h, src/dialogs/questions.h) on
// the console, for mksfx list and mksfx test: log lines go to stdout (in
// UTF-8: the engine's lines hold member names in the code page), errors are
// counted, the password comes from the password file, and the replace
// question is never put (nothing is written).
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "common.h"
#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/prims.h"
#include "reader.h"

LogSink gLogSink;

static void Print(bool isError, const char* format, va_list args) {
  const bool inMember = SettleMember();
  if (isError && !inMember) gReadReport.outsideErrors++;
  char line[4096];
  vsnprintf(line, sizeof line, format, args);
  printf("%s%s\n", isError ? "  error: " : "  ", CodePageToUtf8(line, gReadReport.codePage).c_str());
  if (gLogSink) gLogSink(isError, line);
}

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(false, format, args);
  va_end(args);
}

static void CountedError(const char* format, va_list args) {
  if (!format[0]) return;
  Print(true, format, args);
  gRun.errorCount++;
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  CountedError(format, args);
  va_end(args);
}

// The file layer's lines: counted like the engine's, since list and test
// report every failure in the exit code.
void ReportFileError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  CountedError(format, args);
  va_end(args);
}

bool ReportMemberStart(const char* name) {
  StartMember(name);
  return gRun.cancelState == CancelNone;
}

void ShowProgress(uint32_t, uint32_t) {}
void PumpOneMessage() {}
void ShowEndOfRunNotice() {}

void FatalFinale() {
  printf("  error: the file could not be read to its end\n");
  fflush(stdout);
  _exit(1);
}

OverwriteAnswer AskOverwrite(char*, uint32_t, uint32_t) { return OverwriteNo; }

bool AskPassword(const char*, char* buffer, int capacity) {
  StrCopyFit(buffer, gReadReport.password, static_cast<size_t>(capacity));
  return buffer[0] != 0;
}

void FormatByteCount(uint32_t value, char* output) { snprintf(output, kByteCountBuffer, "%u", value); }
