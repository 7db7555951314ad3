// Started by the launcher tests: a program that runs for a while.
//   sleeper <marker file> <milliseconds> [window title]
//   sleeper <marker file> event:<name> [window title]
// With a window title it first waits (up to 10 s) for that top-level window
// to be hidden. Then it sleeps, or waits (up to 60 s) for the named event,
// and last writes the marker file: "hidden=1" when it saw the window hidden,
// else "hidden=0". The marker is written under another name and renamed, so
// a reader that sees it sees all of it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int hidden = 0;
  if (argc > 3) {
    for (int i = 0; i < 1000 && !hidden; i++) {
      HWND window = FindWindowA(nullptr, argv[3]);
      if (window && !IsWindowVisible(window))
        hidden = 1;
      else
        Sleep(10);
    }
  }
  if (strncmp(argv[2], "event:", 6) == 0) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[2] + 6);
    if (!event) return 3;
    WaitForSingleObject(event, 60000);
    CloseHandle(event);
  } else {
    Sleep(static_cast<DWORD>(atoi(argv[2])));
  }
  const std::string partial = std::string(argv[1]) + ".part";
  FILE* f = fopen(partial.c_str(), "wb");
  if (!f) return 4;
  fprintf(f, "hidden=%d\n", hidden);
  fclose(f);
  return MoveFileExA(partial.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
