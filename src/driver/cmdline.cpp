#include "driver/cmdline.h"

#include "driver/runstate.h"

void ParseCommandLine(const char* line, RunState* run) {
  run->commandTail[0] = 0;
  const char* p = line;
  if (*p == '"') {
    // A quoted program path: the tail can only start after its closing quote.
    p = StrFindChar(p + 1, '"');
    if (!p) return;
  }
  // The tail starts at the first space or slash and keeps that character, so
  // "setup.exe/s" is as silent as "setup.exe /s".
  while (*p && *p != ' ' && *p != '/') p++;
  if (!*p) return;
  StrCopyFit(run->commandTail, p, sizeof run->commandTail);

  const char* tail = run->commandTail;
  bool nonBlank = false;
  int quotes = 0;
  for (const char* c = tail; *c; c++) {
    if (*c != ' ') nonBlank = true;
    if (*c == '"') quotes++;
    if (quotes & 1) continue;
    const bool dashSwitch = *c == '-' && (c == tail || c[-1] == ' ');
    if ((dashSwitch || *c == '/') && (c[1] == 's' || c[1] == 'S') && (c[2] == 0 || c[2] == ' ')) {
      run->silentMode = SilentHidden;
      run->silentFromCommandLine = true;
      break;
    }
  }
  if (!nonBlank) run->commandTail[0] = 0;
}
