#include "driver/cmdline.h"

#include <stdint.h>

#include "driver/runstate.h"

// Where the tail of a command line starts: at the first space or slash after
// the program path, that character included, so that "setup.exe/s" is as
// silent as "setup.exe /s". Null when there is none.
static const char* TailOf(const char* line) {
  const char* p = line;
  if (*p == '"') {
    // A quoted program path: the tail can only start after its closing quote.
    p = StrFindChar(p + 1, '"');
    if (!p) return nullptr;
  }
  while (*p && *p != ' ' && *p != '/') p++;
  return *p ? p : nullptr;
}

void ParseCommandLine(const char* line, RunState* run) {
  run->commandTail[0] = 0;
  const char* p = TailOf(line);
  if (!p) return;
  StrCopyFit(run->commandTail, p, sizeof run->commandTail);

  char* tail = run->commandTail;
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
  if (!nonBlank) {
    tail[0] = 0;
    return;
  }
  // The destination and the log are this program's own: the programs the
  // tail is handed to get neither. Everything else stays as it was given.
  char text[kPathBuffer];
  for (char* at = tail; *at;) {
    char* start = at;
    while (*start == ' ' || *start == '\t') start++;
    bool cut = false;
    char* end = const_cast<char*>(NextArgument(start, text, sizeof text, &cut));
    if (FindSwitch(text) >= SwitchDir) {
      // Out with the blanks in front of it; moved left, byte by byte.
      char* to = at;
      while ((*to++ = *end++) != 0) {
      }
      continue;
    }
    at = end;
  }
  for (const char* c = tail; *c; c++)
    if (*c != ' ' && *c != '\t') return;
  tail[0] = 0;
}

const char* NextArgument(const char* p, char* text, size_t capacity, bool* cut) {
  size_t length = 0;
  bool quoted = false;
  for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (length + 1 < capacity)
      text[length++] = *p;
    else
      *cut = true;
  }
  text[length] = 0;
  return p;
}

// True when text starts with the four characters packed in word (the
// first in the lowest byte), letters in any case. The names live in the
// code as numbers rather than as strings in the module's data, where every
// byte counts against a section's 512.
static bool StartsWithWord(const char* text, uint32_t word) {
  for (int i = 0; i < 4; i++, word >>= 8) {
    const int c = text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i];
    if (c != static_cast<int>(word & 0xFF)) return false;
  }
  return true;
}

int FindSwitch(const char* argument) {
  if (argument[0] != '/' && argument[0] != '-') return SwitchNone;
  const char* name = argument + 1;
  if (StartsWithWord(name, 0x65697571) && (name[4] | 0x20) == 't' && !name[5]) return SwitchQuiet;     // "quiet"
  if (StartsWithWord(name, 0x3D726964)) return SwitchDir;                                              // "dir="
  if (StartsWithWord(name, 0x3D676F6C)) return SwitchLog;                                              // "log="
  if (StartsWithWord(name, 0x65726874) && StartsWithWord(name + 4, 0x3D736461)) return SwitchThreads;  // "threads="
  return SwitchNone;
}

void ParseUnattendedSwitches(const char* line, RunState* run) {
  const char* p = TailOf(line);
  if (!p) return;
  char text[kPathBuffer + 5];
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    bool cut = false;
    p = NextArgument(p, text, sizeof text, &cut);
    // A value cut to fit would name another folder or file: none is taken.
    if (cut) text[5] = 0;
    // Not a switch statement: its jump table would cost the module more.
    const int kind = FindSwitch(text);
    if (kind == SwitchQuiet) {
      run->quiet = true;
      run->silentMode = SilentHidden;
      run->silentFromCommandLine = true;
    } else if (kind == SwitchDir) {
      // Given, even when empty or too long: the destination is then
      // refused as not accessible rather than replaced by another.
      run->commandDestinationGiven = true;
      StrCopy(run->commandDestination, text + 5);
    } else if (kind == SwitchLog) {
      StrCopy(run->logPath, text + 5);
    } else if (kind == SwitchThreads) {
      run->threads = static_cast<int32_t>(ParseUnsigned(text + 9));
    }
  }
}
