/*
 * Replaces the host build's user-interface calls with recording doubles. Each log call formats
 * into the shared LoggedLines() list and also forwards to gLogSink when one is set. Questions are
 * answered from the scripted Questions() record. ResetUi clears both and reinitialises gRun, so it
 * must run before each test. Errors raise gRun.errorCount, and cancel answers set
 * gRun.cancelState, which then silences ReportFileError.
 */
#include "host/ui_double.h"

#include <stdarg.h>
#include <stdio.h>

#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "lang/messages.h"

LogSink gLogSink;

std::vector<LoggedLine>& LoggedLines() {
  static std::vector<LoggedLine> lines;
  return lines;
}

ScriptedQuestions& Questions() {
  static ScriptedQuestions questions;
  return questions;
}

void ResetUi() {
  LoggedLines().clear();
  // A fresh ScriptedQuestions is assigned to the same static object, so counters and queues reset
  // while references from Questions() stay valid.
  Questions() = ScriptedQuestions();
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
  // An empty format neither logs a line nor counts an error.
  if (!format[0]) return;
  va_list args;
  va_start(args, format);
  Append(true, format, args);
  va_end(args);
  gRun.errorCount++;
}

void ReportFileError(const char* format, ...) {
  // Once cancelState leaves CancelNone, file errors are dropped. The text is formatted here and
  // passed to LogError as a plain "%s" argument.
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

void ShowProgress(uint64_t, uint64_t) {}
int gPumpedMessages;
void PumpOneMessage() { gPumpedMessages++; }
void FatalFinale() { gRun.finishedWithErrors = true; }

OverwriteAnswer AskOverwrite(char* path, uint64_t, uint32_t) {
  ScriptedQuestions& q = Questions();
  q.askedPaths.push_back(path);
  if (gRun.overwriteAll) return OverwriteYes;
  // overwriteAll is checked first, so it wins over skipAll. An exhausted script answers No.
  if (gRun.skipAll || q.overwriteAnswers.empty()) return OverwriteNo;
  const char letter = q.overwriteAnswers[0];
  q.overwriteAnswers.erase(0, 1);
  switch (letter) {
    case 'A':  // Yes to All
      gRun.overwriteAll = true;
      [[fallthrough]];
    case 'Y':
      return OverwriteYes;
    case 'L':  // No to All
      gRun.skipAll = true;
      [[fallthrough]];
    case 'N':
      return OverwriteNo;
    case 'C':
      gRun.cancelState = CancelRequested;
      return OverwriteCancel;
    case 'R':
      if (!q.newNames.empty()) {
        StrCopyFit(path, q.newNames.front().c_str(), kAskPathBuffer);
        q.newNames.erase(q.newNames.begin());
      }
      return OverwriteRename;
  }
  // Any other letter: the question could not be put, as when the dialog
  // cannot be created.
  LogError(MessageText(MsgSkipping), path);
  return OverwriteNo;
}

const char* AskPassword(const char*) {
  ScriptedQuestions& q = Questions();
  // Only an empty password prompts a question. A password set beforehand, as by -p, is returned
  // without counting. An empty typedPassword still returns nullptr.
  if (!gRun.password[0]) {
    q.passwordAsked++;
    if (q.passwordCancels) {
      gRun.cancelState = CancelRequested;
      return nullptr;
    }
    StrCopyFit(gRun.password, q.typedPassword.c_str(), sizeof gRun.password);
  }
  return gRun.password[0] ? gRun.password : nullptr;
}
