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
  int64_t modified;     // seconds since 1970-01-01 00:00 UTC (--mtime and SOURCE_DATE_EPOCH applied)
  uint16_t time, date;  // the same as an MS-DOS time in UTC
  uint8_t attributes;
};

// Where the output goes, so that the walk can tell when the installer would
// be written into a folder it packs (and so become a member of the next
// build) or over one of the files it reads.
struct OutputPlace {
  std::string path;              // as given with -o
  bool exists = false;           // a file is there now
  dev_t dev = 0, folderDev = 0;  // the file's, and its folder's, device and inode
  ino_t ino = 0, folderIno = 0;
  bool folderKnown = false;  // the folder exists
  bool reported = false;     // the problem was told once
};

struct Walker {
  const BuildOptions* options;
  std::vector<Entry> entries;
  OutputPlace* output = nullptr;               // null: no output (script --check)
  std::vector<std::string> above;              // the folders the walk is in, for loops
  std::vector<std::pair<dev_t, ino_t>> loops;  // folders a loop led back to, told once each
  std::vector<std::string> problems;           // every input the module could not take, one line each
};

// The output's place for a walk (a folder that is not there yet is no
// input's: the build then fails when it creates the file).
void FindOutputPlace(const std::string& output, OutputPlace* place);

// A PATH names a file or a folder that goes into the archive under its own
// name; a PATH that ends in "/" (or "/.") gives the folder's contents.
// False, with every problem in w->problems, for inputs the module could not
// take: the walk goes on past a bad name, so that all are reported at once.
bool CollectEntries(Walker* w);

// Whether --exclude leaves out the member of this name (UTF-8, '/' between
// folders, no '/' at its end): a pattern without '/' matches the name's
// last part, one with '/' the whole name from its start; '*' and '?' match
// within a part (fnmatch with FNM_PATHNAME). A pattern that ends in '/'
// matches folders only. Nothing below a folder left out is walked.
bool Excluded(const BuildOptions& o, const std::string& name, bool folder);

// Why a name part would not install under its own name: Windows drops its
// trailing dots and spaces ("lone." would install as "lone", "dir " as
// "dir"); empty when it ends in neither.
std::string TrailingDropped(const std::string& part);

// Why the module would skip a member of this name (UTF-8, '/' or '\\'
// between folders): a device name, a name that could lead out of the
// destination, a look-alike of a separator, dot or colon; empty when it
// would not.
std::string UnsafeNameReason(const std::string& name);

// Every entry's name against the others (names Windows takes for one file)
// and against the path limit below; the problems added to w->problems.
void CheckNames(Walker* w);

// Installed paths must fit Windows' MAX_PATH (260, terminator included;
// 248 for a folder, which leaves room for an 8.3 name) below a destination
// of up to this many characters and a backslash.
enum { kDestinationRoom = 60 };
