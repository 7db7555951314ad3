// The native twin of engine_runner.exe: runs the ZIP engine of the host
// build (ASan, UBSan) over an archive and extracts it into a destination
// folder, so that the same archive tables run against both back ends.
//
//   engine_runner_host [-p PASSWORD] [-y | -n] [-d FOLDER] ARCHIVE
//
//   -p  the password, as if typed in the password dialog
//   -y  replace every existing file (the script's Overwrite=1)
//   -n  skip every existing file (Overwrite=2); without -y or -n every
//       replace question is answered No
//   -d  the destination folder, made the current folder for the run
//
// Every log line is printed, errors as "E:line" and the rest as "I:line";
// then "errors: N", "result: N" and "exit code: N". The process ends with
// the run's exit code.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "driver/runstate.h"
#include "fs/prims.h"
#include "host/ui_double.h"
#include "zip/engine.h"

int main(int argc, char** argv) {
  ResetUi();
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
    } else if (argv[i][0] == '-' || archive) {
      fprintf(stderr, "usage: engine_runner_host [-p PASSWORD] [-y | -n] [-d FOLDER] ARCHIVE\n");
      return 64;
    } else {
      archive = argv[i];
    }
  }
  if (!archive) {
    fprintf(stderr, "usage: engine_runner_host [-p PASSWORD] [-y | -n] [-d FOLDER] ARCHIVE\n");
    return 64;
  }
  if (destination && chdir(destination) != 0) {
    fprintf(stderr, "engine_runner_host: cannot enter %s\n", destination);
    return 66;
  }
  // A password question that still comes (none given, or after a wrong
  // one) is cancelled, as nobody is there to type.
  Questions().passwordCancels = true;

  runEngine(archive);

  for (const LoggedLine& line : LoggedLines()) printf("%s%s\n", line.isError ? "E:" : "I:", line.text.c_str());
  printf("errors: %d\n", gRun.errorCount);
  printf("result: %ld\n", static_cast<long>(gEngine.lastResult));
  printf("exit code: %ld\n", static_cast<long>(gRun.exitCode));
  return static_cast<int>(gRun.exitCode);
}
