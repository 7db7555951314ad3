// Host back end of the file-system operations. The host has no wide API and
// no DOS attributes: wide names are ignored, a folder reads as 0x10, a file
// as archive (0x20) plus read-only (0x01) when its owner cannot write it.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fileops.h"

int NtMajorVersion() { return 0; }

int MakeFolder(const char* name, const WideChar*, uint32_t attributes) {
  if (mkdir(name, 0755) != 0) return errno == ENOENT ? 2 : 1;
  SetAttributes(name, nullptr, attributes);
  return 0;
}

uint32_t GetAttributes(const char* name, const WideChar*) {
  struct stat st;
  if (stat(name, &st) != 0) return 0xFFFFFFFFu;
  if (S_ISDIR(st.st_mode)) return 0x10;
  return 0x20u | ((st.st_mode & S_IWUSR) ? 0u : 0x01u);
}

bool FileExists(const char* name, const WideChar* wideName) { return GetAttributes(name, wideName) != 0xFFFFFFFFu; }

bool SetAttributes(const char* name, const WideChar*, uint32_t attributes) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  const mode_t mode = (attributes & 0x01) ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
  return chmod(name, mode) == 0;
}
