// The launcher of the Setup and Presetup programs: the command's value gets
// the program's own command-line tail, is split into file and parameters and
// is handed to the shell; Presetup (and Setup in temporary-folder mode) is
// waited for.
//
// The text work is kept apart from the shell calls: AppendCommandTail,
// SplitProgramCommand, IsInfFile and LaunchPauseMs are pure and build on
// every platform (launchsplit.cpp); LaunchScriptProgram lives in
// launch_win.cpp.
#pragma once

#include <stddef.h>

// The value buffer the script executor hands to the launcher.
enum { kCommandBuffer = 4096 };

// Appends the tail to the command (capacity bytes in all): one space first
// unless the tail is empty or starts with a space. A tail that does not fit
// whole is cut at a character boundary; returns false when it was cut (or
// nothing of it fit).
bool AppendCommandTail(char* command, size_t capacity, const char* tail);

// Where the split left the file and the parameters. Both point into the
// command, except that file is one past the command's opening quote.
struct ProgramSplit {
  char* file;
  char* parameters;  // null when there are none
};

// Splits the command in place into file and parameters:
//   - an opening double quote is skipped; at a double quote the next one is
//     turned into a space and the scan goes on there (no further quote: the
//     rest is the file, no parameters);
//   - a space ends the file (it becomes the terminator), the parameters are
//     what follows it;
//   - a character followed by '/' starts the parameters at that '/'; the
//     file is not cut and keeps the '/' and the rest;
//   - the end of the text ends the file.
// Afterwards the command itself reads as the file part as written, with its
// opening quote if it had one.
void SplitProgramCommand(char* command, ProgramSplit* out);

// True when the file's extension (last '.' of its name part) is ".inf",
// ignoring case: such a file is started with the verb "Install".
bool IsInfFile(const char* file);

// The pause after the program was started (or waited for), in ms: none for
// an ".exe"; otherwise 7000 in temporary-folder mode without wait, else 200
// with wait and 1000 without.
unsigned LaunchPauseMs(const char* file, bool wait, bool tempMode);

// Starts the command (capacity bytes, edited in place) through the shell.
// wait: Presetup (wait for it; skip a file that does not exist, with or
// without ".exe"). Setup passes false and is then waited for only in
// temporary-folder mode. A program that cannot be started is an error line
// and exit code 8; a Setup program waited for in temporary-folder mode
// passes a nonzero exit code of its own on to the run.
void LaunchScriptProgram(char* command, size_t capacity, bool wait);
