// The module's engine run and the engine observer of the user interface:
// what the engine tells and asks goes to the calls of src/driver/ui.h and
// src/dialogs/questions.h, which the module implements on the start
// dialog's log pane and its dialogs and the host tests with their recording
// doubles.
#include "driver/engineui.h"

#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/threads.h"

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

static void uiLogLine(const EngineObserver*, bool isError, int, const char* line) {
  // Passed as an argument: a '%' in a member name is not a directive. An
  // empty line (a message translated to nothing) is not shown.
  if (isError)
    LogError(line[0] ? "%s" : "", line);
  else
    LogInfo("%s", line);
}

static OverwriteAnswer uiAskOverwrite(const EngineObserver*, char* path, uint64_t newSize, uint32_t newStamp) {
  return AskOverwrite(path, newSize, newStamp);
}

static const char* uiAskPassword(const EngineObserver*, const char* name) { return AskPassword(name); }

static void uiShowProgress(const EngineObserver*, uint64_t done, uint64_t total) { ShowProgress(done, total); }

static void uiPumpMessage(const EngineObserver*) { PumpOneMessage(); }

static bool uiCancelled(const EngineObserver*) { return gRun.cancelState != CancelNone; }

const EngineObserver gUiObserver = {uiMemberStarted, uiMemberFinished, uiLogLine,     uiAskOverwrite,
                                    uiAskPassword,   uiShowProgress,   uiPumpMessage, uiCancelled};

EngineOutcome ExtractArchive(Engine* parts, const char* archivePath) {
  // The parts' address is hidden from the optimiser. Seen as a constant (the
  // module's static record), link-time optimisation folds it into every
  // function of the engine, so that each access to a part becomes an
  // absolute address: on i686 a relocation of 2 bytes each (650 of them) and
  // a 4-byte operand where a register and a short offset would do.
  __asm__("" : "+r"(parts));
  const int32_t threads = gRun.threads > 0 ? gRun.threads : RawProcessorCount();
  const EngineContext context = {parts, archivePath, &gUiObserver, OutputToFiles, threads};
  const EngineOutcome outcome = RunEngine(&context);
  if (outcome.failure != FailureNone) RaiseExitCode(outcome.failure);
  // The password's owner wipes it: nothing after the engine needs it.
  WipeSecret(gRun.password, sizeof gRun.password);
  return outcome;
}
