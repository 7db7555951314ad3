// Runs the ZIP engine over an archive appended to this program's own file
// (or to the file named last) and extracts it into a destination folder, as
// the start dialog's Install does, without the dialog:
//
//   engine_runner [-p PASSWORD] [-y | -n] [-d FOLDER] [FILE]
//
//   -p  the password, as if typed in the password dialog
//   -y  replace every existing file (the script's Overwrite=1)
//   -n  skip every existing file (Overwrite=2)
//   -d  the destination folder, made the current folder for the run
//
// Every log line is printed, errors as "E:line" and the rest as "I:line";
// then "errors: N", "result: N" and "exit code: N". The process ends with
// the run's exit code.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "zip/engine.h"

static void PrintLine(bool isError, const char* line) {
  printf("%s%s\n", isError ? "E:" : "I:", line);
  fflush(stdout);
}

int main(int argc, char** argv) {
  InitRunState();
  InitLeadByteTable();
  gRun.instance = GetModuleHandleA(nullptr);  // the string table is linked in
  gLogSink = PrintLine;

  const char* destination = nullptr;
  const char* archive = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-p") && i + 1 < argc) {
      StrCopyFit(gRun.password, argv[++i], sizeof gRun.password);
    } else if (!strcmp(argv[i], "-y")) {
      gRun.overwriteAll = true;
    } else if (!strcmp(argv[i], "-n")) {
      gRun.skipAll = true;
    } else if (!strcmp(argv[i], "-d") && i + 1 < argc) {
      destination = argv[++i];
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: engine_runner [-p PASSWORD] [-y | -n] [-d FOLDER] [FILE]\n");
      return 64;
    } else {
      archive = argv[i];
    }
  }

  char self[MAX_PATH + 1];
  if (!archive) {
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 65;
    archive = self;
  }
  if (destination && !SetCurrentDirectoryA(destination)) {
    fprintf(stderr, "engine_runner: cannot enter %s\n", destination);
    return 66;
  }

  runEngine(archive);
  SecureZeroMemory(gRun.password, sizeof gRun.password);

  printf("errors: %d\n", gRun.errorCount);
  printf("result: %ld\n", static_cast<long>(gEngine.lastResult));
  printf("exit code: %ld\n", static_cast<long>(gRun.exitCode));
  fflush(stdout);
  return gRun.exitCode;
}
