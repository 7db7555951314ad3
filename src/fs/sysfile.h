// The handful of OS file calls under DiskFile, one implementation per back
// end (win32/sysfile_win.cpp, posix/sysfile_posix.cpp). Each returns false
// on failure; the caller decides whether that ends the run.
#pragma once

#include <stdint.h>

#include "fs/prims.h"

// Opens an existing file for reading (and writing), sharing reads (and
// writes); the wide name is used by the NT family when it is non-empty.
bool SysFileOpen(const char* name, const WideChar* wideName, bool forWriting, bool shareWriting, intptr_t* handle);
bool SysFileRead(intptr_t handle, void* buffer, uint32_t count, uint32_t* done);
bool SysFileSeek(intptr_t handle, int method, int64_t distance, int64_t* position);
bool SysFileClose(intptr_t handle);
extern const intptr_t kSysNoHandle;

// Looks a path (name text, fs/unicode.h) up in its folder (find-first):
// false when it is not found, else whether it is a folder and its size.
bool SysFindEntry(const char* path, bool* isFolder, uint64_t* size);
