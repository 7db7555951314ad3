// The name mapper: a member's name (APPNOTE 4.4.17) becomes a path below the
// current folder; the folders on the way are created, and an existing
// output file brings the replace question.
#pragma once

#include <stdint.h>

struct EngineLog;
struct MemberInfo;
struct MemberReport;

struct NameMapper {
  char* virtualPath;
  char* realPath;
  char* virtualEnd;
  char* realEnd;
  int32_t folderCreated;
  int32_t rooted;
  int32_t nameLength;
  int32_t driveNumber;
  const MemberInfo* member;  // the member being mapped (its volume label flag)
  EngineLog* log;
  bool replacing;  // the path settled last held a file, which the answer lets go
};

// Maps the name in place (name: kMemberNameBuffer bytes), splitting it at
// '/' and '\'; the output path has '/' only. newName: 0 the member's own
// name, 1 a name from the rename dialog (which may also be rooted).
int MapOutputName(NameMapper* mapper, char* name, int newName);
// A folder member: a name whose last character is '/' or '\'.
bool IsFolderMemberName(const char* name);
// Requests of the path builder: init (text: the root prefix or null), addFolder
// and addName (text: the component), finish (text: the name buffer, which
// receives the real path). Unknown requests give EngineBadRequest.
enum BuildPathRequest { kPathInit = 0, kPathAddFolder = 1, kPathAddName = 2, kPathFinish = 3 };
int BuildPath(NameMapper* mapper, int request, char* text);
void ReleasePathBuffers(NameMapper* mapper);
// Paths here are name text (fs/unicode.h).
bool IsValidName(const char* path);  // false only for a name the system rejects
bool PathExists(const char* path);   // a file or a folder of that name
// True when a member's own name (name text) could lead out of the current
// folder: a ".." component (with '/' or '\' as separators), a root at its
// start, a ':', or a component Windows opens as a device (CON, NUL, COM1,
// "lpt1.txt", ...).
bool IsUnsafeMemberName(const char* name);
// The same test on ANSI text (utf8 false) or on UTF-8 text, in which the
// characters that Windows or a code-page conversion may turn into '/', '\',
// ':' or '.' count as those: U+FF0F fullwidth solidus and U+2215 division
// slash, U+FF3C fullwidth reverse solidus and U+00A5 yen sign (byte 0x5C in
// code page 932), U+FF1A fullwidth colon, U+FF0E fullwidth full stop.
bool IsUnsafeName(const char* name, bool utf8);
// The replace step of the engine: checks and maps the member's name (in
// place) and settles an existing output path with the replace question.
// outputMode: an OutputMode. Raises *result; returns what the walk does
// next (a WalkStep, zip/member.h).
int SettleOutputPath(NameMapper* mapper, char* name, const MemberReport* member, int outputMode, int* result);
