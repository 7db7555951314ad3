#include "script/stages.h"

#include "driver/runstate.h"

void RunScriptStage(int stage, void* dialog) {
  (void)stage;
  (void)dialog;
  if (gRun.scriptLength == 0) return;
}
