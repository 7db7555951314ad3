#include "driver/runstate.h"

RunState gRun;

void InitRunState() {
  MemFill(&gRun, 0, sizeof gRun);
  gRun.tempPrefix = "KivSFX";
}

// 1 and 255 only replace success, 2 replaces success or 1; the codes that
// name a damaged or unwritable member (3, 9) always win.
void RaiseExitCode(int code) {
  switch (code) {
    case ExitDestinationInaccessible:
    case ExitCancelled:
      if (gRun.exitCode == 0) gRun.exitCode = code;
      break;
    case ExitFatalFileError:
      if (gRun.exitCode == 0 || gRun.exitCode == 1) gRun.exitCode = code;
      break;
    default:
      gRun.exitCode = code;
      break;
  }
}
