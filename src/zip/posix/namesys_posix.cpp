// Host back end of the name calls. POSIX names hold every byte but '/' and
// zero, so the only invalid name is one too long; the host has no drive
// letters and no volume labels. Name text is taken as it is, UTF-8 or not.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fileops.h"
#include "fs/prims.h"
#include "zip/namesys.h"

bool NameSysMakeFolder(const char* path) { return mkdir(path, 0755) == 0; }

bool NameSysIsValidName(const char* path) {
  // Non-blocking, so that a FIFO of that name cannot hold the test up.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != ENAMETOOLONG;
}

uint32_t NameSysAttributes(const char* path) { return GetAttributes(path, nullptr); }

unsigned NameSysCurrentFolder(char* buffer, unsigned capacity) {
  if (getcwd(buffer, capacity)) return static_cast<unsigned>(StrLength(buffer));
  return errno == ERANGE ? capacity + 1 : 0;
}

bool NameSysSetVolumeLabel(const char*, const char*) { return false; }
