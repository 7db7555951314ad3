// mksfx build: the module file, an optional message block, then a ZIP
// archive (APPNOTE 4.3.6) whose comment is the setup script.
#pragma once

#include <string>
#include <vector>

struct BuildOptions {
  std::string output;
  std::string module;  // default: zipsfx32.exe beside mksfx
  std::string script;
  std::string messages;
  std::string passwordFile;
  std::string zip;  // an existing archive taken as it is, instead of paths
  int level = 6;    // 0 stores
  bool levelGiven = false;
  bool offsetsFromFile = true;  // false: offsets count from the archive's start
  int codePage = 1252;
  std::vector<std::string> paths;
};

// Exit code: 0 made, 1 refused (the output is not there, or as it was).
int RunBuild(const BuildOptions& options);
