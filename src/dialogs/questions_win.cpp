// The engine's questions. The replace and password dialogs are not built
// yet: until they are, the flags of the run answer the replace question, an
// open question is answered No (the existing file is kept), and the password
// is the one a console test program put into the run record.
#include <windows.h>

#include "dialogs/questions.h"
#include "driver/runstate.h"

void AskOverwrite(char* answer, char* path, uint32_t, uint32_t) {
  if (gRun.overwriteAll) {
    SetFileAttributesA(path, 0);
    *answer = 'Y';
  } else {
    *answer = 'N';
  }
}

bool AskPassword(const char*, char* buffer, int capacity) {
  StrCopyFit(buffer, gRun.password, static_cast<size_t>(capacity));
  return buffer[0] != 0;
}
