// Runs the ZIP engine over an archive and extracts it into a destination
// folder, as the start dialog's Install does (the driver's ExtractArchive,
// with parts of its own), without the dialog. The one
// source is built twice: natively (build/host/engine_runner: the POSIX back
// end under AddressSanitizer and UndefinedBehaviorSanitizer, with the
// recording doubles of the user-interface calls) and with mingw
// (build/win64/engine_runner.exe: the Win32 back end, run under wine64), so
// that the same archive tables run against both back ends.
//
//   engine_runner [-u] [-c CODEPAGE] [-p PASSWORD] [-y | -n] [-t N] [-d FOLDER] ARCHIVE
//
//   -u  name text in UTF-8, as on the NT family (the host's default is the
//       ANSI rules of the 9x family; engine_runner.exe on NT always has it)
//   -c  the ANSI code page the run expects: the host build simulates it
//       (1252 or 932); engine_runner.exe only checks that the system has it
//       (under wine, LANG=ja_JP.UTF-8 gives 932) and ends with 65 if not
//   -p  the password, as if typed in the password dialog
//   -y  replace every existing file (the script's Overwrite=1)
//   -n  skip every existing file (Overwrite=2); without -y or -n every
//       replace question is answered No on the host
//   -t  members decoded at once, as the module's /threads=N (default 1,
//       one after another; 0 one per processor)
//   -d  the destination folder, made the current folder for the run
//
// engine_runner.exe may leave out ARCHIVE: it then reads the archive
// appended to its own file, as the module does.
//
// Every log line is printed, errors as "E:line" and the rest as "I:line";
// then "errors: N", "result: N" and "exit code: N". The process ends with
// the run's exit code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/prims.h"
#include "fs/unicode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include "fs/host.h"
#include "host/ui_double.h"
#endif

static const char kUsage[] =
    "usage: engine_runner [-u] [-c CODEPAGE] [-p PASSWORD] [-y | -n] [-t N] [-d FOLDER] ARCHIVE\n";

static void PrintLine(bool isError, const char* line) {
  printf("%s%s\n", isError ? "E:" : "I:", line);
  fflush(stdout);
}

#ifdef _WIN32
static void StartRun() {
  InitRunState();
  InitLeadByteTable();
  gRun.instance = GetModuleHandleA(nullptr);  // the string table is linked in
}

// This program's own file, which may carry an archive.
static const char* OwnFile() {
  static char self[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? nullptr : self;
}

static bool EnterFolder(const char* folder) { return SetCurrentDirectoryA(folder) != FALSE; }

static void ChooseUtf8() {}  // the family decides

// The archive's path as the engine takes it: name text.
static const char* ArchiveName(const char* ansi) {
  static char name[kPathBuffer];
  NameTextFromSystem(ansi, nullptr, name, sizeof name);
  return name;
}

static bool UseCodePage(int codePage) { return GetACP() == static_cast<UINT>(codePage); }
#else
static void StartRun() {
  ResetUi();
  // A password question that still comes (none given, or after a wrong
  // one) is cancelled, as nobody is there to type.
  Questions().passwordCancels = true;
}

// The host has no archive of its own: ARCHIVE is required.
static const char* OwnFile() { return nullptr; }

static bool EnterFolder(const char* folder) { return chdir(folder) == 0; }

static void ChooseUtf8() { HostSetNamesInUtf8(true); }

// Host paths are bytes, taken as they are in either mode.
static const char* ArchiveName(const char* path) { return path; }

static bool UseCodePage(int codePage) {
  if (codePage != 1252 && codePage != 932) return false;
  HostSetCodePage(codePage);
  return true;
}
#endif

int main(int argc, char** argv) {
  StartRun();
  gLogSink = PrintLine;

  const char* destination = nullptr;
  const char* archive = nullptr;
  gRun.threads = 1;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-u")) {
      ChooseUtf8();
    } else if (!strcmp(argv[i], "-c") && i + 1 < argc) {
      const int codePage = atoi(argv[++i]);
      if (!UseCodePage(codePage)) {
        fprintf(stderr, "engine_runner: the run needs the ANSI code page %d\n", codePage);
        return 65;
      }
    } else if (!strcmp(argv[i], "-p") && i + 1 < argc) {
      StrCopyFit(gRun.password, argv[++i], sizeof gRun.password);
    } else if (!strcmp(argv[i], "-y")) {
      gRun.overwriteAll = true;
    } else if (!strcmp(argv[i], "-n")) {
      gRun.skipAll = true;
    } else if (!strcmp(argv[i], "-t") && i + 1 < argc) {
      gRun.threads = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-d") && i + 1 < argc) {
      destination = argv[++i];
    } else if (argv[i][0] == '-' || archive) {
      fputs(kUsage, stderr);
      return 64;
    } else {
      archive = argv[i];
    }
  }
  if (!archive) archive = OwnFile();
  if (!archive) {
    fputs(kUsage, stderr);
    return 64;
  }
  if (destination && !EnterFolder(destination)) {
    fprintf(stderr, "engine_runner: cannot enter %s\n", destination);
    return 66;
  }

  Engine* parts = static_cast<Engine*>(MemAlloc(sizeof(Engine)));
  if (!parts) return 67;
  const EngineOutcome outcome = ExtractArchive(parts, ArchiveName(archive));
  MemFree(parts);

  printf("errors: %d\n", gRun.errorCount);
  printf("result: %ld\n", static_cast<long>(outcome.result));
  printf("exit code: %ld\n", static_cast<long>(gRun.exitCode));
  fflush(stdout);
  return static_cast<int>(gRun.exitCode);
}
