// The run's fatal path, as a failed read, seek or close of the one file the
// run cannot do without (the module's own file, read for its message table)
// takes it:
//   fatalfile read|seek|close FILE
// The message table reports the failure (host tests make its reads fail);
// this reports it for FILE as the driver's start-up does. Every log line is
// printed; the process must end with exit code 2 through the fatal path,
// although code 3 was raised first.
#include <stdio.h>
#include <windows.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "lang/messages.h"

static void Print(bool isError, const char* line) {
  printf("%s%s\n", isError ? "error: " : "", line);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  InitRunState();
  InitLeadByteTable();
  gRun.instance = GetModuleHandleA(nullptr);  // the string table is linked in
  gLogSink = Print;
  RaiseExitCode(ExitCrcError);
  if (!lstrcmpA(argv[1], "read")) FatalFileError(MsgReadError, argv[2]);
  if (!lstrcmpA(argv[1], "seek")) FatalFileError(MsgSeekError, argv[2]);
  if (!lstrcmpA(argv[1], "close")) FatalFileError(MsgCloseError, argv[2]);
  printf("returned\n");
  return 0;
}
