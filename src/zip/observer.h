// What the engine tells and asks whoever runs it: members started and
// finished, log lines, and the questions (replace an existing file, the
// password). The module's observer is the start dialog's log pane and its
// dialogs (src/driver/engineui.cpp, through src/driver/ui.h); mksfx list and
// test have their own.
#pragma once

#include <stdint.h>

#include "dialogs/questions.h"

struct LocalRecord;
struct MemberInfo;

// The member in work as the walk holds it.
struct MemberReport {
  const char* name;          // the member's name (its output path once mapped)
  const LocalRecord* local;  // its local header
  const MemberInfo* info;    // what the central record said
  int32_t index;             // 0 for the archive's first member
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
  // The replace question (src/dialogs/questions.h, AskOverwrite).
  OverwriteAnswer (*askOverwrite)(const EngineObserver* self, char* path, uint64_t newSize, uint32_t newStamp);
  // The password question (AskPassword): true with a non-empty password.
  bool (*askPassword)(const EngineObserver* self, const char* name, char* buffer, int capacity);
};

// Formats a line and hands it to the observer. The format is a message text
// (ANSI) and its %s arguments are name text (fs/unicode.h); so is the line.
// An empty format (a message whose translation is empty) gives an empty
// line, which the observer does not show but counts by its failure, the
// line's EngineFailure.
void EngineLogError(const EngineObserver* observer, int failure, const char* format, ...);
void EngineLogInfo(const EngineObserver* observer, const char* format, ...);
// An error line holding just a name (name text), the line before the message
// about that member or file.
void EngineLogErrorName(const EngineObserver* observer, const char* name);
