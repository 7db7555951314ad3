// What the engine tells and asks whoever runs it: members started and
// finished, log lines, the questions (replace an existing file, the
// password), the progress, the user interface's messages between pieces of
// data, and whether the run was cancelled. The module's observer is the
// start dialog's log pane and its dialogs (src/driver/engineui.cpp); mksfx
// list and test have their own (tools/mksfx/reader.cpp).
#pragma once

#include <stdint.h>

#include "zip/member.h"

enum {
  // The replace question's path buffer: 259 characters and a zero.
  kAskPathBuffer = 260,
};

// The answer to the replace question.
enum OverwriteAnswer {
  OverwriteYes,  // write over the file; its attributes are already cleared
  // The same, without a question (an unattended run): the engine logs
  // "Replacing", in its member's place among the lines.
  OverwriteYesUnasked,
  OverwriteNo,      // skip the member
  OverwriteRename,  // the path now holds a new name
  OverwriteCancel,  // the run is cancelled
};

struct EngineObserver {
  // The member's local header is read and its turn begins; false stops the
  // run (Cancel).
  bool (*memberStarted)(const EngineObserver* self, const MemberReport* member);
  // The turn of a started member is over, whatever came of it.
  void (*memberFinished)(const EngineObserver* self, const MemberReport* member);
  // A log line, formatted; an error line counts as an error of the run, and
  // failure (EngineFailure) says what class of failure it reports.
  void (*logLine)(const EngineObserver* self, bool isError, int failure, const char* line);
  // The replace question for an existing output path (kAskPathBuffer
  // bytes, which receive a new name for OverwriteRename). newStamp holds the
  // member's MS-DOS date (high 16 bits) and time.
  OverwriteAnswer (*askOverwrite)(const EngineObserver* self, char* path, uint64_t newSize, uint32_t newStamp);
  // The password for the encrypted member of that name: the observer asks
  // for it (once per run, as it decides) and keeps it, and wipes it when it
  // is no longer needed; the engine keeps no copy. Null or empty: none.
  const char* (*askPassword)(const EngineObserver* self, const char* name);
  // The run's progress in archive bytes.
  void (*showProgress)(const EngineObserver* self, uint64_t done, uint64_t total);
  // Between pieces of a member's data: one message of the user interface
  // is handled, so that its window stays alive and Cancel can be pressed.
  void (*pumpMessage)(const EngineObserver* self);
  // Whether the run was cancelled (Cancel, or Cancel in a question).
  bool (*cancelled)(const EngineObserver* self);
};

// The run's side of the observer, which every part reports through: the
// caller's observer, and the class of failure the run's error lines add
// up to.
struct MemberRecord;

struct EngineLog {
  const EngineObserver* observer;
  // The exit code the error lines add up to (an EngineFailure), by the
  // module's rule: FailureUnreadable only where there is no other yet,
  // every other failure in place of the one before.
  int32_t failure;
  // While a member is prepared for a worker, and in the worker, its lines
  // go to its record, and their failures count only when they are told, in
  // member order (zip/workers.h): the run's failure is left as it stands.
  MemberRecord* record;
};

// Adds a failure (an EngineFailure) to the run's by the rule above.
void EngineRaiseFailure(EngineLog* log, int failure);

// Formats a line and hands it to the observer. The format is the text of the
// message (a MessageId, lang/messages.h: ANSI) and its %s arguments are name
// text (fs/unicode.h); so is the line. An empty text (a message whose
// translation is empty) gives an empty line, which the observer does not
// show but counts by its failure, the line's EngineFailure, which the log
// adds to the run's.
void EngineLogError(EngineLog* log, int failure, int message, ...);
void EngineLogInfo(EngineLog* log, int message, ...);
// An error line holding just a name (name text), the line before the message
// about that member or file.
void EngineLogErrorName(EngineLog* log, const char* name);

inline bool EngineCancelled(const EngineLog* log) { return log->observer->cancelled(log->observer); }
inline void EnginePumpMessage(const EngineLog* log) { log->observer->pumpMessage(log->observer); }
