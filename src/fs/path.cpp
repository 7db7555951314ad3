// Path and name utilities; the system's full-path query lives in the back
// ends (win32/path_win.cpp, posix/path_posix.cpp).
#include "fs/path.h"

bool IsPathSeparator(int c) { return c == '\\' || c == '/'; }

bool IsDriveColon(int c) { return c == ':'; }

char* PathNamePart(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p; p = NextChar(p))
    if (IsPathSeparator(*p)) name = p + 1;
  if (name) return const_cast<char*>(name);
  // "C:name": the colon only counts after a single-byte first character, so
  // a double-byte character whose trail byte is ':' is not a drive.
  if (path[0] && IsDriveColon(path[1]) && NextChar(path) == path + 1) return const_cast<char*>(path + 2);
  return const_cast<char*>(path);
}

WideChar* WidePathNamePart(const WideChar* path) {
  for (size_t n = WideLength(path); n > 0; n--)
    if (IsPathSeparator(path[n - 1])) return const_cast<WideChar*>(path + n);
  if (path[0] && IsDriveColon(path[1])) return const_cast<WideChar*>(path + 2);
  return const_cast<WideChar*>(path);
}

char* PathLastChar(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; p = NextChar(p)) last = p;
  return const_cast<char*>(last);
}

char* PathExtension(const char* path) {
  const char* name = PathNamePart(path);
  return gLeadBytes.multiByte ? DbcsFindLastChar(name, '.') : StrFindLastChar(name, '.');
}

void PathRemoveName(char* path) {
  char* name = PathNamePart(path);
  const ptrdiff_t offset = name - path;
  if (offset < 2 || (IsDriveColon(path[1]) && offset < 4))
    *name = 0;  // "name" -> "", "\name" -> "\", "C:\name" -> "C:\", "C:name" -> "C:"
  else
    name[-1] = 0;  // the separator before the name
}

bool PathHasWildcards(const char* name, const WideChar* wideName) {
  static const WideChar kWideWildcards[] = {'*', '?', 0};
  if (wideName && wideName[0]) return WideFindAnyOf(wideName, kWideWildcards) != nullptr;
  if (name) return StrFindAnyOf(name, "*?") != nullptr;
  return false;
}

char* PathSlashesToBackslashes(char* source, char* dest, size_t capacity) {
  if (dest && dest != source) {
    if (capacity > StrLength(source)) {
      StrCopy(dest, source);
    } else {
      if (capacity > 0) dest[0] = 0;
      return dest;
    }
  }
  char* out = dest ? dest : source;
  for (const char* p = source; *p; p = NextChar(p))
    if (*p == '/') out[p - source] = '\\';
  return out;
}

bool PathHasDriveLetter(const char* path) {
  // The letter is tested first, so an empty path never has its second byte read.
  const int letter = CharUpperOem(static_cast<uint8_t>(path[0]));
  return letter >= 'A' && letter <= 'Z' && IsDriveColon(path[1]);
}

void PathRoot(const char* path, char* out) {
  out[0] = 0;
  if (PathHasDriveLetter(path)) {
    StrFormat(out, "%c:\\", path[0]);
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* serverEnd = StrFindChar(path + 2, '\\');
  if (!serverEnd) return;  // "\\server" alone has no root
  const char* shareEnd = StrFindChar(serverEnd + 1, '\\');
  const size_t length = shareEnd ? static_cast<size_t>(shareEnd - path) + 1 : StrLength(path);
  const size_t capacity = kPathBuffer;
  StrCopyFit(out, path, length < capacity ? length + 1 : capacity);
}
