// The Delete command at stage 2: files and whole folder trees that match the
// pattern, in the destination folder. A file that cannot be deleted (in use)
// is renamed out of the way and, on the NT family, deleted at the next
// reboot.
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "fs/dirscan.h"
#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/unicode.h"
#include "script/scriptsys.h"
#include "script/stages.h"

// The whole tree through the shell, silently and without questions.
static void RemoveFolderTree(const char* path) {
  char list[kPathBuffer + 1];  // the shell takes a list ended by two NULs
  StrCopyFit(list, path, kPathBuffer);
  list[StrLength(list) + 1] = 0;
  SHFILEOPSTRUCTA operation;
  MemFill(&operation, 0, sizeof operation);
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationA(&operation);
}

// "name.0.tmp", "name.1.tmp", ...: the first that does not exist.
static void RenameForReboot(const char* path) {
  enum { kSuffixRoom = 16 };  // ".", ten digits, ".tmp" and the terminator
  // A name too long for its suffix is left alone: a cut name would never
  // change with the number.
  if (StrLength(path) + kSuffixRoom > kPathBuffer) return;
  char renamed[kPathBuffer];
  for (int n = 0; n < 0x7FFFFFFF; n++) {
    StrFormat(renamed, "%s.%d.tmp", path, n);
    if (GetFileAttributesA(renamed) == INVALID_FILE_ATTRIBUTES) break;
  }
  if (MoveFileA(path, renamed) && NtMajorVersion() != 0) MoveFileExA(renamed, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void DeleteMatching(const char* pattern, const char* value) {
  // The pattern is name text; the scanner and these calls take ANSI names.
  // A pattern the code page cannot spell exactly is left alone: its
  // substitute characters would be wildcards.
  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
  NameTextToSystem(pattern, ansi, wide);
  if (!ansi[0]) return;
  DirScanner scanner;
  scanner.SetMask(ansi);
  FoundEntry entry;
  while (scanner.Next(&entry)) {
    SetFileAttributesA(entry.path, 0);
    // NT 4's shell cannot be trusted to delete a tree; there the folder
    // goes the way of a file in use.
    if (entry.isFolder && NtMajorVersion() != 4) {
      // With the destination at a drive or share root, a wildcard could
      // reach the system's own folders: stop at the first folder.
      char current[kPathBuffer];
      if (!QueryCurrentFolder(current)) current[0] = 0;
      if (IsRootFolder(current) && PathHasWildcards(value, nullptr)) return;
      RemoveFolderTree(entry.path);
    }
    if (GetFileAttributesA(entry.path) == INVALID_FILE_ATTRIBUTES) continue;
    if (DeleteFileA(entry.path)) continue;
    RenameForReboot(entry.path);
  }
}
