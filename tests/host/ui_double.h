// Test doubles for the user-interface calls of the host build: every log
// line is recorded so that tests can check what a run reported.
#pragma once

#include <string>
#include <vector>

struct LoggedLine {
  bool isError;
  std::string text;
};

std::vector<LoggedLine>& LoggedLines();
// Clears the recorded lines and the run record (gRun) before a test.
void ResetUi();
// Lines of the recorded log, errors marked with a leading "E:", infos "I:".
std::string LogTranscript();
