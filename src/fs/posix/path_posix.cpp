// Full paths for the host build: a relative name is joined to the current
// folder as it is, without resolving "." or ".." or links.
#include <unistd.h>

#include "fs/path.h"

static bool JoinWithCurrentFolder(const char* name, char* full) {
  if (name[0] == 0) return false;  // as GetFullPathNameA of an empty name
  if (name[0] == '/') {
    if (StrLength(name) >= kPathBuffer) return false;
    StrCopy(full, name);
    return true;
  }
  if (!getcwd(full, kPathBuffer)) return false;
  const size_t folder = StrLength(full);
  const bool slash = folder > 0 && full[folder - 1] == '/';
  if (folder + (slash ? 0 : 1) + StrLength(name) >= kPathBuffer) return false;
  if (!slash) full[folder] = '/', full[folder + 1] = 0;
  StrAppend(full, name);
  return true;
}

void PathFull(const char* name, char* out) {
  char full[kPathBuffer];
  if (JoinWithCurrentFolder(name, full)) {
    StrCopyFit(out, full, kPathBuffer);
  } else if (out != name) {
    StrCopyFit(out, name, kPathBuffer);
  }
}
