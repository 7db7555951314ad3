// Loads the message table from this program's own file, as the module does
// at start-up, and prints the texts of the given message ids and the
// right-to-left decision:
//
//   msgprobe <id>...
//     <id>=<text>     one line per id; backslash, control characters and
//                     bytes above 0x7e written as \\ \n \r \t \xNN
//     rightToLeft=<0|1>
//
// The English defaults come from the string table linked into this program
// (the module's resources); a message block appended to a copy of the
// program translates them.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "driver/runstate.h"
#include "lang/messages.h"
#include "lang/msgtable.h"

static void PrintEscaped(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p == '\\')
      fputs("\\\\", stdout);
    else if (*p == '\n')
      fputs("\\n", stdout);
    else if (*p == '\r')
      fputs("\\r", stdout);
    else if (*p == '\t')
      fputs("\\t", stdout);
    else if (*p < 0x20 || *p > 0x7e)
      printf("\\x%02x", *p);
    else
      putchar(*p);
  }
}

int main(int argc, char** argv) {
  InitRunState();
  gRun.instance = GetModuleHandleA(nullptr);
  if (!GetModuleFileNameA(nullptr, gRun.modulePath, sizeof gRun.modulePath)) {
    fprintf(stderr, "msgprobe: no module path\n");
    return 2;
  }
  LoadMessageTable(gRun.modulePath);
  for (int i = 1; i < argc; i++) {
    const int id = atoi(argv[i]);
    printf("%d=", id);
    PrintEscaped(MessageText(id));
    putchar('\n');
  }
  printf("rightToLeft=%d\n", gMessageTable.rightToLeft ? 1 : 0);
  return 0;
}
