// mksfx script --check: the setup script read as the module reads it
// (src/script: keywords, blocks, fields), with what would not do what its
// writer meant reported by line. mksfx build prints the same findings as
// warnings.
#pragma once

#include <string>
#include <vector>

struct ScriptCheckOptions {
  std::string script;
  std::vector<std::string> paths;  // as build takes them: their names for Setup, Presetup and Shortcut
  std::vector<std::string> excludes;
  int codePage = 1252;
};

// The findings ("line N: ...") in a script (UTF-8 text). members: the
// archive's names, '/' between folders (folders end in '/'); null: unknown,
// the targets are not checked.
std::vector<std::string> CheckScript(const std::string& text, const std::vector<std::string>* members);

// The first Path line (its number; 0: none) whose folder lies under
// Program Files: named so (C:\Program Files\..., %ProgramFiles%\...) or
// given as a relative name, which the installer puts there (*relative
// true). *value: the line's value.
int PathUnderProgramFiles(const std::string& text, std::string* value, bool* relative);

// Exit code: 0 no finding, 1 findings or an unreadable script.
int RunScriptCheck(const ScriptCheckOptions& options);
