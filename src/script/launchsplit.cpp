// Text work of the setup program launcher: the command tail, the split into
// file and parameters, the verb and the pause. No system calls here.
#include "fs/path.h"
#include "fs/prims.h"
#include "script/launch.h"

bool AppendCommandTail(char* command, size_t capacity, const char* tail) {
  if (tail[0] == 0) return true;
  const size_t used = StrLength(command);
  if (used + 1 >= capacity) return false;
  const bool needSpace = tail[0] != ' ';
  size_t room = capacity - 1 - used;  // bytes left before the terminator
  if (needSpace) {
    if (room < 2) return false;  // not even the space and one character
    room--;
  }
  // Only whole characters are taken, so that a cut never leaves a lone lead
  // byte at the end of the command.
  const char* end = tail;
  while (*end) {
    const char* next = NextChar(end);
    if (static_cast<size_t>(next - tail) > room) break;
    end = next;
  }
  if (end == tail) return false;
  char* out = command + used;
  if (needSpace) *out++ = ' ';
  MemCopy(out, tail, static_cast<size_t>(end - tail));
  out[end - tail] = 0;
  return *end == 0;
}

void SplitProgramCommand(char* command, ProgramSplit* out) {
  out->file = command[0] == '"' ? command + 1 : command;
  out->parameters = nullptr;
  char* p = command;
  while (*p) {
    if (*p == '"') {
      char* close = DbcsFindChar(p + 1, '"');
      if (!close) return;  // an unclosed quote: the rest is the file
      *close = ' ';        // the closing quote ends the file as a space would
      p = close;
      continue;
    }
    if (*p == ' ') {
      *p = 0;
      out->parameters = p + 1;
      return;
    }
    char* next = NextChar(p);
    if (*next == '/') {
      // "setup.exe/s": the switch is passed on, but the file keeps it too.
      out->parameters = next;
      return;
    }
    p = next;
  }
}

static bool HasExtension(const char* file, const char* extension) {
  const char* dot = PathExtension(file);
  return dot && StrCompareNoCase(dot, extension) == 0;
}

bool IsInfFile(const char* file) { return HasExtension(file, ".inf"); }

unsigned LaunchPauseMs(const char* file, bool wait, bool tempMode) {
  if (HasExtension(file, ".exe")) return 0;
  // A document or an installation file is handed to another program, which
  // may still be reading it when the run goes on (or removes the folder).
  if (tempMode && !wait) return 7000;
  return wait ? 200 : 1000;
}
