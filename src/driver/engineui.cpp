// The module's engine run and the engine observer of the user interface:
// what the engine tells and asks goes to the calls of src/driver/ui.h and
// src/dialogs/questions.h, which the module implements on the start
// dialog's log pane and its dialogs and the host tests with their recording
// doubles.
#include "dialogs/questions.h"
#include "driver/ui.h"
#include "zip/engine.h"

static bool uiMemberStarted(EngineObserver*, const MemberReport* member) { return ReportMemberStart(member->name); }

static void uiMemberFinished(EngineObserver*, const MemberReport*) {}

static void uiLogLine(EngineObserver*, bool isError, const char* line) {
  // Passed as an argument: a '%' in a member name is not a directive.
  if (isError)
    LogError("%s", line);
  else
    LogInfo("%s", line);
}

static OverwriteAnswer uiAskOverwrite(EngineObserver*, char* path, uint64_t newSize, uint32_t newStamp) {
  return AskOverwrite(path, newSize, newStamp);
}

static bool uiAskPassword(EngineObserver*, const char* name, char* buffer, int capacity) {
  return AskPassword(name, buffer, capacity);
}

EngineObserver gUiObserver = {uiMemberStarted, uiMemberFinished, uiLogLine, uiAskOverwrite, uiAskPassword};

Engine gEngine;

void runEngine(const char* archivePath) { RunEngine(&gEngine, archivePath, &gUiObserver, OutputToFiles); }
