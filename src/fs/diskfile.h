// A file whose read, seek and close failures end the run (exit code 2).
#pragma once

#include <stdint.h>

#include "fs/prims.h"

enum SeekMethod { SeekFromStart = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };

class DiskFile {
 public:
  DiskFile();
  virtual ~DiskFile();
  bool Open(const char* name, const WideChar* wideName, bool forWriting, bool shareWriting);
  int64_t Read(void* buffer, int64_t count);
  bool Seek(int method, int64_t distance);
  int64_t Tell();
  bool Close();
  bool IsOpen() const { return handle != kNoHandle; }

  static const intptr_t kNoHandle;
  intptr_t handle;
  bool reportErrors;
  char name[kPathBuffer];
  WideChar wideName[kPathBuffer];
};

// Closes every registered DiskFile without reports; used by FatalExit only.
bool CloseAllFiles();

enum { kOpenFileSlots = 256 };
struct OpenFileTable {
  DiskFile* slots[kOpenFileSlots];
  int closingAll;
};
extern OpenFileTable gOpenFiles;
