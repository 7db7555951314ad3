// The user interface of the file layer (src/driver/ui.h) on the console, for
// mksfx list and mksfx test: log lines go to stdout, error lines to stderr
// (UTF-8: the engine runs with UTF-8 name text), and errors are counted. The engine itself reports
// through the observer in reader.cpp.
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "checkers.h"
#include "common.h"
#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/prims.h"
#include "fs/unicode.h"
#include "reader.h"

LogSink gLogSink;

void PrintLogLine(bool isError, const char* line) {
  // A line about another process's member still counts for the member in
  // work here, whose check it spoils; it is printed and totalled there.
  if (isError) gRun.errorCount++;
  if (!ClaimLine(CurrentMemberIndex())) return;
  if (isError) {
    gReadReport.ownedErrors++;
    if (!gReadReport.memberOpen) gReadReport.outsideErrors++;
  }
  ClearProgressLine();
  if (isError && gReadReport.workers > 1) {
    // A checking process's standard output is its pipe to the parent,
    // which sends the line on to standard error in its place.
    printf("%c  error: %s\n", kErrorMark, line);
  } else if (isError) {
    fflush(stdout);  // the error after the member lines before it, where both go to one file
    fprintf(stderr, "  error: %s\n", line);
  } else {
    fprintf(gReadReport.json ? stderr : stdout, "  %s\n", line);  // stdout holds the JSON document alone
  }
  if (gLogSink) gLogSink(isError, line);
}

void LogInfo(const char* format, ...) {
  char line[4096];
  char converted[kPathBuffer];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, LogFormat(format, converted), args);
  va_end(args);
  PrintLogLine(false, line);
}

static void CountedError(const char* format, va_list args) {
  if (!format[0]) return;
  char line[4096];
  char converted[kPathBuffer];
  vsnprintf(line, sizeof line, LogFormat(format, converted), args);
  PrintLogLine(true, line);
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

void ShowProgress(uint64_t, uint64_t) {}
void PumpOneMessage() {}
void ShowEndOfRunNotice() {}

void FatalFinale() {
  fflush(stdout);
  fprintf(stderr, "  error: the file could not be read to its end\n");
  _exit(1);
}

void FormatByteCount(uint64_t value, char* output) {
  snprintf(output, kByteCountBuffer, "%llu", static_cast<unsigned long long>(value));
}
