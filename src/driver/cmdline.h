#pragma once

struct RunState;

// Splits the command line into the program path and the tail handed to the
// setup programs, and finds the silent switch (-s or /s) in the tail.
void ParseCommandLine(const char* line, RunState* run);
