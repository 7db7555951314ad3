#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/diskfile.h"

void sfx::FatalExit(int code) {
  RaiseExitCode(code);
  CloseAllFiles();
  FatalFinale();
  // The fatal code itself, not the accumulated one: an earlier 3 or 9 is
  // replaced by the fact that the run could not be completed.
  ProcessExit(code);
}
