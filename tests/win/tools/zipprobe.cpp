// Runs the ZIP engine over a file and prints what its archive locator found:
// the log lines (errors prefixed "error: "), where the end of central
// directory record is, the prefix length, the member count, the central
// directory's place and size, the comment length and the run's result.
//
//   zipprobe <file>
//
// The exit code is 0 whenever the probe ran, whatever the archive's state:
// the result is in the output.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "driver/ui.h"

static void PrintLogLine(bool isError, const char* line) {
  printf("%s%s\n", isError ? "error: " : "", line);
  fflush(stdout);
}

// The message texts are in the module's string table; this program has no
// string table of its own, so it takes the one of the module built beside it.
static HMODULE LoadModuleTexts() {
  char path[MAX_PATH + 32];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  char* name = strrchr(path, '\\');
  name = name ? name + 1 : path;
  strcpy(name, sizeof(void*) == 8 ? "zipsfx64.exe" : "zipsfx32.exe");
  return LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zipprobe <file>\n");
    return 2;
  }
  InitRunState();
  InitLeadByteTable();
  HMODULE texts = LoadModuleTexts();
  if (!texts) fprintf(stderr, "zipprobe: no module beside the probe: error lines will be empty and not shown\n");
  gRun.instance = texts ? texts : GetModuleHandleA(nullptr);
  gLogSink = PrintLogLine;

  Engine* parts = static_cast<Engine*>(MemAlloc(sizeof(Engine)));
  if (!parts) return 3;
  const EngineOutcome outcome = ExtractArchive(parts, argv[1]);
  MemFree(parts);
  const ArchiveLocation& location = outcome.location;

  printf("end record offset: %ld\n", static_cast<long>(location.endOffset));
  printf("expected end record offset: %ld\n", static_cast<long>(location.expectedEndOffset));
  printf("prefix length: %ld\n", static_cast<long>(location.prefixLength));
  printf("members: %u\n", static_cast<unsigned>(location.end.totalEntries));
  printf("central directory offset: %lu\n", static_cast<unsigned long>(location.end.centralOffset));
  printf("central directory size: %lu\n", static_cast<unsigned long>(location.end.centralSize));
  printf("comment length: %u\n", static_cast<unsigned>(location.end.commentLength));
  printf("errors: %d\n", gRun.errorCount);
  printf("result: %ld\n", static_cast<long>(outcome.result));
  if (texts) FreeLibrary(texts);
  return 0;
}
