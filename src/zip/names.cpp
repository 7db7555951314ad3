// Output names: a member's name (APPNOTE 4.4.17: a relative path with '/'
// as separator) becomes a path below the current folder, which the start
// dialog made the destination folder. The folders on the way are created as
// the name is walked; an existing output file brings the replace question.
// '\' separates too: Windows tools wrote it for years (PowerShell 5.1's
// Compress-Archive, .NET Framework's ZipFile before 4.6.1), whatever host
// they recorded. Names are walked by characters (NextChar), so the trail
// byte of a double-byte character that equals '\' separates nothing.
//
// The path is built twice side by side. The virtual path receives every
// component; the real path receives a component only while the virtual path
// is a name that the system accepts, so a component with a character that
// the system refuses keeps itself and everything after it out of the real
// path (the separators still go in). The real path is the output path.
#include "zip/names.h"

#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/unicode.h"
#include "lang/messages.h"
#include "zip/engineresult.h"
#include "zip/extract.h"
#include "zip/member.h"
#include "zip/namesys.h"
#include "zip/observer.h"

enum {
  kFullPathLimit = 260,                // the current folder's path when a volume label needs its drive
  kMaxVirtualPath = kMemberNameChars,  // characters
};
// The replace question hands a new name back in the engine's name buffer.
static_assert(static_cast<int>(kAskPathBuffer) <= static_cast<int>(kMemberNameBuffer),
              "the rename answer fits the name buffer");

// Steps one character of name text: UTF-8 is stepped byte by byte, since no
// byte of a multi-byte sequence is below 128; a lead byte of the ANSI code
// page takes its trail byte, which may equal '\' or '/', with it.
static const char* nextNameChar(const char* p) { return NamesInUtf8() ? p + 1 : NextChar(p); }
static char* nextNameChar(char* p) { return const_cast<char*>(nextNameChar(static_cast<const char*>(p))); }

// The bytes that the first `chars` characters of name text take.
static size_t nameTextBytes(const char* text, size_t chars) {
  const char* p = text;
  for (size_t n = 0; *p && n < chars; n++) {
    if (NamesInUtf8())
      Utf8Next(&p);
    else
      p++;
  }
  return static_cast<size_t>(p - text);
}

static size_t nameTextChars(const char* text) {
  size_t n = 0;
  for (const char* p = text; *p; n++) p += nameTextBytes(p, 1);
  return n;
}

static bool isAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void ReleasePathBuffers(NameMapper* mapper) {
  MemFree(mapper->virtualPath);
  MemFree(mapper->realPath);
  mapper->virtualPath = nullptr;
  mapper->realPath = nullptr;
  mapper->virtualEnd = nullptr;
  mapper->realEnd = nullptr;
}

// Appends at most `limit` bytes of text at *end, never past the buffer's
// capacity (name length + 1). Returns false when anything was left out.
static bool appendPart(const NameMapper* mapper, char* buffer, char** end, const char* text, size_t limit) {
  const size_t capacity = static_cast<size_t>(mapper->nameLength) + 1;
  size_t used = static_cast<size_t>(*end - buffer);
  bool whole = true;
  for (size_t i = 0; text[i]; i++) {
    if (i >= limit || used + 1 >= capacity) {
      whole = false;
      break;
    }
    buffer[used++] = text[i];
  }
  buffer[used] = 0;
  *end = buffer + used;
  return whole;
}

static bool appendAll(const NameMapper* mapper, char* buffer, char** end, const char* text) {
  return appendPart(mapper, buffer, end, text, static_cast<size_t>(-1));
}

bool IsValidName(const char* path) { return NameSysIsValidName(path); }

bool PathExists(const char* path) { return NameSysAttributes(path) != kInvalidAttributes; }

// init: the two path buffers, and for a volume label the drive it belongs to.
static int initPaths(NameMapper* mapper, const char* rootPrefix) {
  const size_t capacity = static_cast<size_t>(mapper->nameLength) + 1;
  mapper->virtualPath = static_cast<char*>(MemAlloc(capacity));
  mapper->realPath = static_cast<char*>(MemAlloc(capacity));
  if (!mapper->virtualPath || !mapper->realPath) {
    ReleasePathBuffers(mapper);
    return EnginePathMemory;
  }
  mapper->virtualPath[0] = 0;
  mapper->virtualEnd = mapper->virtualPath;

  if (mapper->member->flags & kMemberVolumeLabel) {
    int letter;
    if (mapper->rooted && rootPrefix && rootPrefix[1] == ':') {
      letter = static_cast<uint8_t>(rootPrefix[0]);
    } else {
      char full[kFullPathLimit];
      const unsigned length = NameSysCurrentFolder(full, sizeof full);
      if (length >= sizeof full) {
        // The caller then takes the label for a file name; nothing of this
        // mapping is kept.
        ReleasePathBuffers(mapper);
        return EngineWarning;
      }
      letter = length ? static_cast<uint8_t>(full[0]) : 0;
    }
    letter = CharLowerOem(letter);
    mapper->driveNumber = letter - 0x60;
    if (letter < 'a') {
      ReleasePathBuffers(mapper);
      return EngineNoDrive;
    }
  } else if (mapper->rooted && rootPrefix) {
    appendAll(mapper, mapper->virtualPath, &mapper->virtualEnd, rootPrefix);
  }

  mapper->realPath[0] = 0;
  mapper->realEnd = mapper->realPath;
  appendAll(mapper, mapper->realPath, &mapper->realEnd, mapper->virtualPath);
  return EngineOk;
}

// addFolder: one folder component, created when absent.
static int addFolder(NameMapper* mapper, const char* component) {
  appendAll(mapper, mapper->virtualPath, &mapper->virtualEnd, component);
  if (IsValidName(mapper->virtualPath)) appendAll(mapper, mapper->realPath, &mapper->realEnd, component);

  const uint32_t attributes = NameSysAttributes(mapper->realPath);
  if (attributes == kInvalidAttributes) {
    if (!NameSysMakeFolder(mapper->realPath)) {
      EngineLogError(mapper->log, FailureCannotCreate, MsgCannotCreateFolder, mapper->realPath);
      ReleasePathBuffers(mapper);
      return EngineSevere;
    }
    mapper->folderCreated = 1;
  } else if (!IsFolderAttributes(attributes)) {
    // A file stands where the folder should be.
    EngineLogError(mapper->log, FailureCannotCreate, MsgCannotCreateFolder, mapper->realPath);
    ReleasePathBuffers(mapper);
    return EngineSevere;
  }
  appendAll(mapper, mapper->virtualPath, &mapper->virtualEnd, "/");
  appendAll(mapper, mapper->realPath, &mapper->realEnd, "/");
  return EngineOk;
}

// addName: the last component. The virtual path is held to 259 characters;
// the real path gets the whole component while the name is valid.
static int addName(NameMapper* mapper, const char* component) {
  const size_t used = nameTextChars(mapper->virtualPath);
  const size_t room = used < kMaxVirtualPath ? nameTextBytes(component, kMaxVirtualPath - used) : 0;
  const int result =
      appendPart(mapper, mapper->virtualPath, &mapper->virtualEnd, component, room) ? EngineOk : EngineWarning;
  if ((mapper->member->flags & kMemberVolumeLabel) || IsValidName(mapper->virtualPath))
    appendAll(mapper, mapper->realPath, &mapper->realEnd, component);
  return result;
}

int BuildPath(NameMapper* mapper, int request, char* text) {
  switch (request) {
    case kPathInit:
      return initPaths(mapper, text);
    case kPathAddFolder:
      return addFolder(mapper, text);
    case kPathAddName:
      return addName(mapper, text);
    case kPathFinish:
      StrCopyFit(text, mapper->realPath ? mapper->realPath : "", kMemberNameBuffer);
      ReleasePathBuffers(mapper);
      return EngineOk;
    default:
      return EngineBadRequest;
  }
}

bool IsFolderMemberName(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; p = nextNameChar(p)) last = p;
  return IsPathSeparator(*last);
}

int MapOutputName(NameMapper* mapper, char* name, int newName) {
  mapper->folderCreated = 0;
  mapper->rooted = 0;
  mapper->nameLength = static_cast<int32_t>(StrLength(name));

  char prefix[4] = {0, 0, 0, 0};
  const char* rest = name;
  if (newName) {
    // A name typed by the user may use either separator and may be rooted:
    // "\dir", "/dir", "c:\dir", "c:dir".
    for (char* p = name; *p; p = nextNameChar(p))
      if (*p == '\\') *p = '/';
    if (name[0] == '/') {
      mapper->rooted = 1;
      prefix[0] = '/';
    } else if (isAsciiLetter(static_cast<uint8_t>(name[0])) && name[1] == ':') {
      mapper->rooted = 1;
      prefix[0] = name[0];
      prefix[1] = ':';
      if (name[2] == '/') prefix[2] = '/';
    }
    rest = name + StrLength(prefix);
  }

  int result = BuildPath(mapper, kPathInit, mapper->rooted ? prefix : nullptr);
  if (result != EngineOk) return result;

  char component[kMemberNameBuffer];
  size_t used = 0;
  for (const char* p = rest; *p;) {
    const char* next = nextNameChar(p);
    if (IsPathSeparator(*p)) {
      component[used] = 0;
      used = 0;
      result = BuildPath(mapper, kPathAddFolder, component);
      if (result > EngineWarning) return result;
    } else {
      for (; p < next && used + 1 < sizeof component; p++) component[used++] = *p;
    }
    p = next;
  }
  component[used] = 0;

  if (IsFolderMemberName(name)) {
    // A folder member: its folders are all it asks for.
    BuildPath(mapper, kPathFinish, name);
    return mapper->folderCreated ? EngineFolderMade : EngineDamaged;
  }
  if (used == 0) {
    ReleasePathBuffers(mapper);
    return EngineSevere;
  }
  BuildPath(mapper, kPathAddName, component);
  BuildPath(mapper, kPathFinish, name);

  if (mapper->member->flags & kMemberVolumeLabel) {
    const char root[4] = {static_cast<char>(mapper->driveNumber + 0x60), ':', '\\', 0};
    return NameSysSetVolumeLabel(root, name) ? EngineDamaged : EngineSevere;
  }
  return EngineOk;
}

// A component that the system could read as the parent folder: "..", and
// since Windows drops trailing dots and spaces from names, any run of dots
// and spaces holding two dots or more.
static bool isParentComponent(const char* start, const char* end) {
  int dots = 0;
  for (const char* p = start; p < end; p++) {
    if (*p == '.')
      dots++;
    else if (*p != ' ')
      return false;
  }
  return dots >= 2;
}

// A component that Windows opens as a device rather than a file: CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, in any case, also with an
// extension ("nul.txt") or trailing spaces ("con "). Windows takes a
// superscript one, two or three (U+00B9, U+00B2, U+00B3) for a port's
// number as well: "COM\xC2\xB9" in UTF-8, or an ANSI byte that stands for
// one (0xB9 in code page 1252). Writing a member there would send its data
// to a console, a port or a printer.
static bool isDeviceComponent(const char* start, const char* end, bool utf8) {
  const char* stem = start;
  while (stem < end && *stem != '.') stem++;
  while (stem > start && stem[-1] == ' ') stem--;
  char base[8];
  const size_t length = static_cast<size_t>(stem - start);
  if (length < 3 || length > 7) return false;
  for (size_t i = 0; i < length; i++) base[i] = static_cast<char>(CharUpperOem(static_cast<uint8_t>(start[i])));
  base[length] = 0;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (StrSame(base, device) == 0) return true;
  if (StrSameN(base, "COM", 3) != 0 && StrSameN(base, "LPT", 3) != 0) return false;
  // The port's number: one character after the three letters. In UTF-8,
  // U+0080..U+00BF are 0xC2 and the code's own byte; in ANSI text the
  // superscripts stand at the same bytes (code pages 1252 and 1254 to 1258;
  // elsewhere those bytes are letters, and "COM" with one is skipped too).
  const char* digit = start + 3;
  int32_t c = static_cast<uint8_t>(*digit++);
  if (utf8 && c == 0xC2) c = static_cast<uint8_t>(*digit++);
  return digit == stem && ((c >= '1' && c <= '9') || (c | 1) == 0xB3 || c == 0xB9);
}

// UTF-8 text with the look-alikes of '/', '\\', ':' and '.' replaced by
// those characters.
static void foldLookAlikes(const char* name, char* folded, size_t capacity) {
  static const struct {
    int32_t code;
    char ascii;
  } kLookAlikes[] = {{0xFF0F, '/'}, {0x2215, '/'}, {0xFF3C, '\\'}, {0xA5, '\\'}, {0xFF1A, ':'}, {0xFF0E, '.'}};
  size_t used = 0;
  for (const char* p = name; *p && used + 4 < capacity;) {
    const char* start = p;
    const int32_t c = Utf8Next(&p);
    char ascii = 0;
    for (const auto& l : kLookAlikes)
      if (c == l.code) ascii = l.ascii;
    if (ascii)
      folded[used++] = ascii;
    else
      while (start < p) folded[used++] = *start++;
  }
  folded[used] = 0;
}

bool IsUnsafeMemberName(const char* name) { return IsUnsafeName(name, NamesInUtf8()); }

bool IsUnsafeName(const char* text, bool utf8) {
  char folded[kMemberNameBuffer + 4];  // folding never lengthens the name
  const char* name = text;
  if (utf8) {
    foldLookAlikes(text, folded, sizeof folded);
    name = folded;
  }
  // Both separators count: the system reads '\' as one even though the
  // archive format does not. Double-byte characters are stepped over whole,
  // so that a trail byte equal to '\' is not taken for a separator.
  if (name[0] == '/' || name[0] == '\\') return true;
  const char* start = name;
  for (const char* p = name;;) {
    if (*p == 0 || *p == '/' || *p == '\\') {
      if (isParentComponent(start, p) || isDeviceComponent(start, p, utf8)) return true;
      if (*p == 0) return false;
      start = ++p;
      continue;
    }
    // A drive ("c:", "c:x") or an alternate data stream ("a.txt:s").
    if (*p == ':') return true;
    p = utf8 ? p + 1 : NextChar(p);
  }
}

int SettleOutputPath(NameMapper* mapper, char* name, const MemberReport* member, int outputMode, int* result) {
  mapper->member = member->info;
  mapper->replacing = false;
  if (IsUnsafeMemberName(name)) {
    EngineLogError(mapper->log, FailureSkipped, MsgSkipping, name);
    RaiseResult(result, EngineDamaged);
    return kStepNextMember;
  }
  if (outputMode != OutputToFiles) {
    // Nothing is written: a folder or a volume label has nothing to check.
    const bool label = (mapper->member->flags & kMemberVolumeLabel) != 0;
    return outputMode == OutputChecked && !IsFolderMemberName(name) && !label ? kStepExtract : kStepNextMember;
  }
  const uint32_t stamp = (static_cast<uint32_t>(member->local->date) << 16) | member->local->time;
  int newName = 0;
  for (;;) {
    const int mapped = MapOutputName(mapper, name, newName);
    if (mapped == EngineFolderMade || mapped == EngineNoDrive || mapped == EngineDamaged) return kStepNextMember;
    if (mapped > EngineDamaged) {
      // A folder that cannot be made has had its line.
      if (mapped == EnginePathMemory) EngineLogError(mapper->log, FailureWrite, MsgNoMemory);
      RaiseResult(result, EngineDamaged);
      return kStepNextMember;
    }
    if (!PathExists(name)) return kStepExtract;

    for (;;) {
      char copy[kMemberNameBuffer];
      StrCopyFit(copy, name, sizeof copy);
      const OverwriteAnswer answer =
          mapper->log->observer->askOverwrite(mapper->log->observer, copy, member->local->uncompressedSize, stamp);
      if (answer <= OverwriteYesUnasked) {
        if (answer == OverwriteYesUnasked) EngineLogInfo(mapper->log, MsgReplacing, name);
        mapper->replacing = true;
        return kStepExtract;
      }
      if (answer == OverwriteNo) return kStepNextMember;
      if (answer == OverwriteCancel) return kStepStop;
      if (!copy[0]) continue;  // renamed to an empty name: ask again
      StrCopyFit(name, copy, kMemberNameBuffer);
      newName = 1;
      break;
    }
  }
}
