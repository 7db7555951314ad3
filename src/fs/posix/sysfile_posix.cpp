/*
 * Host back end of the DiskFile calls over POSIX descriptors: the handle is the descriptor itself,
 * kept in the intptr_t that the Windows build fills with a HANDLE. The wide name and the share
 * flag are ignored, and seeks use the same 0..2 method numbering as RawSeek.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/sysfile.h"

// A descriptor is never negative, so -1 cannot be mistaken for an open file.
const intptr_t kSysNoHandle = -1;

bool SysFileOpen(const char* name, const WideChar*, bool forWriting, bool, intptr_t* handle) {
  if (!name) return false;
  const int fd = open(name, (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  *handle = fd;
  return true;
}

// Short reads are looped over so that done matches one whole read; on an error done still holds
// the bytes read before it.
bool SysFileRead(intptr_t handle, void* buffer, uint32_t count, uint32_t* done) {
  uint32_t got = 0;
  while (got < count) {
    const ssize_t n = read(static_cast<int>(handle), static_cast<char*>(buffer) + got, count - got);
    if (n < 0) {
      *done = got;
      return false;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  *done = got;
  return true;
}

bool SysFileSeek(intptr_t handle, int method, int64_t distance, int64_t* position) {
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (method < 0 || method > 2) return false;
  const off_t r = lseek(static_cast<int>(handle), distance, kWhence[method]);
  if (r < 0) return false;
  *position = r;
  return true;
}

bool SysFileClose(intptr_t handle) { return close(static_cast<int>(handle)) == 0; }

bool SysFindEntry(const char* path, bool* isFolder, uint64_t* size) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *isFolder = S_ISDIR(st.st_mode);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}
