// The module's engine run and the engine observer of the user interface:
// what the engine tells and asks goes to the calls of src/driver/ui.h and
// src/dialogs/questions.h, which the module implements on the start
// dialog's log pane and its dialogs and the host tests with their recording
// doubles.
#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "zip/engine.h"

static bool uiMemberStarted(const EngineObserver*, const MemberReport* member) {
  return ReportMemberStart(member->name);
}

static void uiMemberFinished(const EngineObserver*, const MemberReport*) {}

// An error line's failure class is the exit code of that class.
static_assert(+FailureUnreadable == +ExitFatalFileError && +FailureCrc == +ExitCrcError &&
                  +FailureDamaged == +ExitDamaged && +FailureWrite == +ExitWriteFailed &&
                  +FailurePassword == +ExitPassword && +FailureSkipped == +ExitSkipped &&
                  +FailureCannotCreate == +ExitCannotCreate,
              "engine failures are exit codes");

static void uiLogLine(const EngineObserver*, bool isError, int failure, const char* line) {
  // Passed as an argument: a '%' in a member name is not a directive. An
  // empty line (a message translated to nothing) is not shown.
  if (isError)
    LogError(line[0] ? "%s" : "", line);
  else
    LogInfo("%s", line);
  if (failure != FailureNone) RaiseExitCode(failure);
}

static OverwriteAnswer uiAskOverwrite(const EngineObserver*, char* path, uint64_t newSize, uint32_t newStamp) {
  return AskOverwrite(path, newSize, newStamp);
}

static bool uiAskPassword(const EngineObserver*, const char* name, char* buffer, int capacity) {
  return AskPassword(name, buffer, capacity);
}

const EngineObserver gUiObserver = {uiMemberStarted, uiMemberFinished, uiLogLine, uiAskOverwrite, uiAskPassword};

Engine gEngine;

void runEngine(const char* archivePath) {
  // The engine's address is hidden from the optimiser. Seen as a constant,
  // link-time optimisation folds it into every function of the engine, so
  // that each access to a part becomes an absolute address: on i686 a
  // relocation of 2 bytes each (650 of them) and a 4-byte operand where a
  // register and a short offset would do.
  Engine* engine = &gEngine;
  __asm__("" : "+r"(engine));
  RunEngine(engine, archivePath, &gUiObserver, OutputToFiles);
}
