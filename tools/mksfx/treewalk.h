// mksfx's tree walk: the PATHs given to build, walked in sorted order into
// the archive's entries, with names kept as UTF-8 (or converted to the code
// page with --codepage) and checked against what Windows and the module
// accept.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct BuildOptions;

struct Entry {
  std::string diskPath;
  std::string name;  // UTF-8 or code-page bytes, '/' separators, folders end in '/'
  bool folder;
  uint64_t size;
  uint16_t time, date;
  uint8_t attributes;
};

struct Walker {
  const BuildOptions* options;
  std::vector<Entry> entries;
  std::vector<std::pair<dev_t, ino_t>> skip;  // the output file itself, when it lies in a packed folder
  std::vector<std::string> problems;          // every input the module could not take, one line each
};

// A PATH names a file or a folder that goes into the archive under its own
// name; a PATH that ends in "/" (or "/.") gives the folder's contents.
// False, with every problem in w->problems, for inputs the module could not
// take: the walk goes on past a bad name, so that all are reported at once.
bool CollectEntries(Walker* w);

// Every entry's name against the others (names Windows takes for one file)
// and against the path limit below; the problems added to w->problems.
void CheckNames(Walker* w);

// Installed paths must fit Windows' MAX_PATH (260, terminator included;
// 248 for a folder, which leaves room for an 8.3 name) below a destination
// of up to this many characters and a backslash.
enum { kDestinationRoom = 60 };
