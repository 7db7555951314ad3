// Makes a DiskFile operation fail for real and lets the fatal path run:
//   diskfile_fatal read|seek|close FILE
// The file's handle is closed behind the object's back, so the next call
// fails in the system. Every log line is printed; the process must end with
// exit code 2 through the fatal path, although code 3 was raised first.
#include <stdio.h>
#include <windows.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/diskfile.h"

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
  DiskFile file;
  if (!file.Open(argv[2], nullptr, false, true)) return 65;
  CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  char buffer[16];
  if (!lstrcmpA(argv[1], "read")) file.Read(buffer, sizeof buffer);
  if (!lstrcmpA(argv[1], "seek")) file.Seek(SeekFromStart, 5);
  if (!lstrcmpA(argv[1], "close")) file.Close();
  printf("returned\n");
  return 0;
}
