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

// Scripted answers for the engine's questions. Each replace question takes
// the next letter of overwriteAnswers: 'Y' Yes, 'N' No, 'A' Yes to All, 'L'
// No to All, 'C' Cancel, 'R' Rename (to the next of newNames); any other
// letter stands for a question that could not be put. When the letters are
// used up the answer is No. The password question, while RunState::password is empty, counts the
// dialog and "types" typedPassword into it, or cancels.
struct ScriptedQuestions {
  std::string overwriteAnswers;
  std::vector<std::string> newNames;
  std::vector<std::string> askedPaths;  // every path the replace question saw
  std::string typedPassword;
  int passwordAsked = 0;
  bool passwordCancels = false;
};
ScriptedQuestions& Questions();

// Messages pumped through PumpOneMessage (tests reset it themselves).
extern int gPumpedMessages;
