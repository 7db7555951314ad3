// Text work of the shortcut maker: the place letter, the split of the source
// field into target and arguments, and the link folder and path. The only
// system call is the existence test of the file layer.
#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/prims.h"
#include "fs/unicode.h"
#include "script/shortcut.h"

int ShortcutPlaceCsidl(const char* place) {
  switch (CharUpperOem(static_cast<unsigned char>(place[0]))) {
    case 'P':
      return kCsidlPrograms;
    case 'S':
      return kCsidlStartMenu;
    case 'T':
      return kCsidlStartup;
    default:
      return kCsidlDesktopDirectory;
  }
}

// Copies [begin, end) into dest (kPathBuffer bytes), cut to whole characters.
static void CopySpan(char* dest, const char* begin, const char* end) {
  const char* stop = begin;
  while (stop < end && *stop) {
    const char* next = NextChar(stop);
    if (next - begin > kPathBuffer - 1) break;
    stop = next;
  }
  MemCopy(dest, begin, static_cast<size_t>(stop - begin));
  dest[stop - begin] = 0;
}

static const char* TextEnd(const char* s) { return s + StrLength(s); }

// The source is name text (a script value).
static bool NameExists(const char* name) {
  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
  NameTextToSystem(name, ansi, wide);
  return FileExists(ansi, wide);
}

void SplitShortcutSource(const char* source, char* target, char* arguments) {
  arguments[0] = 0;
  if (source[0] == '"') {
    const char* start = source + 1;
    // The closing quote is looked for from the target's second character.
    const char* close = start[0] ? DbcsFindChar(NextChar(start), '"') : nullptr;
    if (!close) {
      CopySpan(target, start, TextEnd(start));
      return;
    }
    CopySpan(target, start, close);
    CopySpan(arguments, close + 1, TextEnd(close + 1));
    return;
  }
  if (NameExists(source)) {
    CopySpan(target, source, TextEnd(source));
    return;
  }
  // Find the last space or '/' before which the text names a file. Only the
  // first kPathBuffer - 1 bytes can name one; the scan covers those.
  char work[kPathBuffer];
  CopySpan(work, source, TextEnd(source));
  char* cut = nullptr;
  for (char* p = work; *p; p = NextChar(p)) {
    if (*p != ' ' && *p != '/') continue;
    const char separator = *p;
    *p = 0;
    const bool exists = NameExists(work);
    *p = separator;
    if (!exists) continue;
    cut = p;
    const char* rest = source + (p - work);
    if (separator == ' ')
      while (*rest == ' ') rest++;
    CopySpan(arguments, rest, TextEnd(rest));
  }
  if (cut) *cut = 0;
  StrCopy(target, work);
}

// Appends src to dest (kPathBuffer bytes); false when it does not fit whole.
static bool AppendWhole(char* dest, const char* src) {
  const size_t used = StrLength(dest);
  const size_t length = StrLength(src);
  if (used + length > kPathBuffer - 1) return false;
  MemCopy(dest + used, src, length + 1);
  return true;
}

// The last character, not the last byte, is tested: in a double-byte code
// page a trail byte may equal the backslash.
static bool AppendBackslashFit(char* path) {
  if (path[0] && *PathLastChar(path) == '\\') return true;
  return AppendWhole(path, "\\");
}

bool BuildShortcutPaths(const char* specialFolder, const char* subfolder, const char* name, const char* source,
                        char* folder, char* linkPath) {
  // A cut name would save a link under a name nobody asked for; the link is
  // left out instead.
  folder[0] = 0;
  linkPath[0] = 0;
  bool fits = AppendWhole(folder, specialFolder) && AppendBackslashFit(folder);
  if (fits && subfolder[0]) fits = AppendWhole(folder, subfolder) && AppendBackslashFit(folder);
  if (fits) fits = AppendWhole(linkPath, folder) && AppendWhole(linkPath, PathNamePart(name[0] ? name : source));
  if (fits) {
    const char* extension = PathExtension(linkPath);
    if (!extension || StrCompareNoCase(extension, ".lnk") != 0) fits = AppendWhole(linkPath, ".lnk");
  }
  if (!fits) {
    folder[0] = 0;
    linkPath[0] = 0;
  }
  return fits;
}
