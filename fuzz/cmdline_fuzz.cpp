// libFuzzer target for the command-line parser. The input is the line as
// GetCommandLineA gives it (up to its first NUL). The run record around the
// parser is filled with a pattern, so that a write past the tail into the
// neighbouring fields (which ASan cannot see inside one record) shows; and
// the result must be one the rules allow:
// - the tail is empty or starts with a space or '/' and is the start (at
//   most 1023 characters) of a piece of the line that runs to its end;
// - nothing after a quoted program path's opening quote without a closing
//   one, and nothing from a line without a space or '/';
// - a silent run has a switch ("-s" after a space or at the start, or "/s",
//   either followed by a space or the end) in its tail, or a /quiet;
// - the tail holds no /dir= or /log= argument; from a line without one it
//   is the end of the line as above;
// - the unattended switches write only their own fields, each terminated
//   inside its buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "driver/cmdline.h"
#include "driver/runstate.h"
#include "sandbox.h"

static void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "cmdline_fuzz: %s\n", what);
  abort();
}

static bool HasSwitch(const std::string& tail) {
  for (size_t i = 0; i + 1 < tail.size(); i++) {
    const bool dash = tail[i] == '-' && (i == 0 || tail[i - 1] == ' ');
    if ((dash || tail[i] == '/') && (tail[i + 1] == 's' || tail[i + 1] == 'S') &&
        (i + 2 == tail.size() || tail[i + 2] == ' '))
      return true;
  }
  return false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SandboxInit("cmdline_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  static RunState run, before;
  memset(&run, 0xA5, sizeof run);
  run.silentMode = SilentOff;
  run.silentFromCommandLine = false;
  run.quiet = false;
  run.commandDestinationGiven = false;
  run.commandDestination[0] = 0;  // as in the zero-filled record
  run.logPath[0] = 0;
  memcpy(&before, &run, sizeof run);

  // An exactly sized copy, so that a read past the terminator is caught.
  char* copy = static_cast<char*>(malloc(line.size() + 1));
  memcpy(copy, line.c_str(), line.size() + 1);
  SandboxArm();
  ParseCommandLine(copy, &run);
  SandboxDisarm();

  // Only the three fields of the command line changed.
  Check(memchr(run.commandTail, 0, sizeof run.commandTail) != nullptr, "tail not terminated");
  memcpy(before.commandTail, run.commandTail, sizeof run.commandTail);
  before.silentMode = run.silentMode;
  before.silentFromCommandLine = run.silentFromCommandLine;
  Check(memcmp(&before, &run, sizeof run) == 0, "a field beside the command line was written");

  const std::string tail = run.commandTail;
  Check(tail.size() <= kPathBuffer - 1, "tail too long");
  char argument[kPathBuffer];
  for (const char* p = tail.c_str(); *p;) {
    while (*p == ' ' || *p == '\t') p++;
    bool cut = false;
    p = NextArgument(p, argument, sizeof argument, &cut);
    Check(FindSwitch(argument) < SwitchDir, "a /dir= or /log= argument left in the tail");
  }
  // The line in lower case without its quotes, which an argument may have
  // anywhere: where none of the switches' names shows, none was found.
  std::string lower;
  for (char c : line)
    if (c != '"') lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  const bool stripped = lower.find("dir=") != std::string::npos || lower.find("log=") != std::string::npos;
  if (!tail.empty() && !stripped) {
    Check(tail[0] == ' ' || tail[0] == '/', "tail starts elsewhere");
    Check(tail.find_first_not_of(' ') != std::string::npos, "blank tail kept");
    bool found = false;
    for (size_t at = 0; at < line.size() && !found; at++)
      found = line.compare(at, tail.size(), tail) == 0 &&
              (tail.size() == kPathBuffer - 1 || at + tail.size() == line.size());
    Check(found, "tail is not the end of the line");
  }
  if (line.find_first_of(" /") == std::string::npos || (line[0] == '"' && line.find('"', 1) == std::string::npos))
    Check(tail.empty() && run.silentMode == SilentOff, "a tail or switch from nothing");
  Check(run.silentMode == SilentOff || run.silentMode == SilentHidden, "silent mode out of range");
  Check(run.silentFromCommandLine == (run.silentMode == SilentHidden), "silent flags disagree");
  if (run.silentMode == SilentHidden && !stripped) Check(HasSwitch(tail), "silent without a switch");

  // The unattended switches over the same line.
  memcpy(&before, &run, sizeof run);
  SandboxArm();
  ParseUnattendedSwitches(copy, &run);
  SandboxDisarm();
  free(copy);
  Check(memchr(run.commandDestination, 0, sizeof run.commandDestination) != nullptr, "destination not terminated");
  Check(memchr(run.logPath, 0, sizeof run.logPath) != nullptr, "log path not terminated");
  memcpy(before.commandDestination, run.commandDestination, sizeof run.commandDestination);
  memcpy(before.logPath, run.logPath, sizeof run.logPath);
  before.quiet = run.quiet;
  before.commandDestinationGiven = run.commandDestinationGiven;
  before.silentMode = run.silentMode;
  before.silentFromCommandLine = run.silentFromCommandLine;
  Check(memcmp(&before, &run, sizeof run) == 0, "a field beside the switches was written");
  if (run.quiet) Check(run.silentMode == SilentHidden && run.silentFromCommandLine, "quiet but not silent");
  if (run.quiet) Check(lower.find("quiet") != std::string::npos, "quiet without /quiet");
  return 0;
}
