#pragma once

#include <stddef.h>

struct RunState;

// Splits the command line into the program path and the tail handed to the
// setup programs, and finds the silent switch (-s or /s) in the tail. The
// /dir=, /log= and /threads= arguments are taken out of the tail.
void ParseCommandLine(const char* line, RunState* run);

// The unattended switches of the tail, each a whole argument, '/' or '-'
// first, any case, quotes around the value or the whole argument:
//   /quiet      silent, nothing shown or asked (RunState::quiet)
//   /dir=PATH   the destination, over the script's and a remembered one
//   /log=FILE   every log line appended to FILE in UTF-8
//   /threads=N  members decoded at once (RunState::threads)
// The line is name text: on NT the wide command line as UTF-8, so that
// values outside the ANSI code page survive.
void ParseUnattendedSwitches(const char* line, RunState* run);

enum CommandSwitch { SwitchNone, SwitchQuiet, SwitchDir, SwitchLog, SwitchThreads };
// Which switch an argument (quotes removed) is.
int FindSwitch(const char* argument);
// Reads the argument at p into text (capacity bytes), without its quotes:
// spaces and tabs end it outside double quotes. One that does not fit is
// cut, and *cut set. Returns where the argument ends.
const char* NextArgument(const char* p, char* text, size_t capacity, bool* cut);
