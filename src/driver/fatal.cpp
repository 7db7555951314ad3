// The one fatal exit of the run: a file the run cannot do without could not
// be read, positioned or closed.
#include "driver/driver.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "lang/messages.h"
#include "lang/msgtable.h"

void sfx::FatalExit(int code) {
  RaiseExitCode(code);
  FatalFinale();
  // The fatal code itself, not the accumulated one: an earlier 3 or 9 is
  // replaced by the fact that the run could not be completed.
  ProcessExit(code);
}

void FatalFileError(int messageId, const char* name) {
  ReportFileError(MessageText(messageId), name);
  sfx::FatalExit(ExitFatalFileError);
}

void LoadModuleMessages(const char* modulePath) {
  const int failed = LoadMessageTable(modulePath);
  if (failed) FatalFileError(failed, modulePath);
}
