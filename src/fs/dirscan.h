// The directory scanner: the entries of one folder whose names match a
// wildcard pattern, one at a time. Folders that match are listed, never
// entered; "." and ".." are never listed. On the NT family the search uses
// the wide API, so that names outside the ANSI code page are found too, and
// such entries carry their wide path.
#pragma once

#include <stdint.h>

#include "fs/fileops.h"
#include "fs/prims.h"

struct FoundEntry {
  char path[kPathBuffer];          // the pattern's folder part and the name
  WideChar widePath[kPathBuffer];  // the same in UTF-16; empty for printable ASCII
  uint64_t size;
  uint32_t attributes;
  uint32_t dosStamp;  // modified, as MS-DOS date (high word) and time
  bool isFolder;
  TimeParts modified;  // local times
  TimeParts created;
  TimeParts accessed;
  char shortName[kPathBuffer];  // the 8.3 alias, empty when there is none
  FileTime creationTime;        // as the system reports them (UTC)
  FileTime accessTime;
  FileTime writeTime;
};

class DirScanner {
 public:
  DirScanner();
  ~DirScanner();
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;

  // A folder part (may be empty, relative, or a drive such as "C:") and a
  // name pattern with '*' and '?'. A pattern that does not fit the path
  // buffers lists nothing. The next Next starts a new search.
  void SetMask(const char* pattern);
  // Fills the next entry; false at the end (or when nothing matches, the
  // folder is missing, or the search fails).
  bool Next(FoundEntry* entry);

 private:
  bool SearchWide(FoundEntry* entry);
  bool SearchAnsi(FoundEntry* entry);
  bool Advance(void* findData, bool wide);

  char mask_[kPathBuffer];
  WideChar wideMask_[kPathBuffer];
  bool restart_;
  intptr_t search_;  // the find handle, or -1
};
