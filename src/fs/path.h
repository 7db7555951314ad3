// Path and name utilities shared by the setup script, the launcher, the
// shortcut maker, the folder creator, the directory scanner and the replace
// dialog.
//
// They work on ANSI paths in the 1024-byte buffers of prims.h (two of them on
// wide paths too), never allocate, and return pointers into the text they are
// given. The scanning ones step over double-byte characters with NextChar so
// that a trail byte equal to a backslash or a dot is never taken for one.
#pragma once

#include <stddef.h>

#include "fs/prims.h"

// Backslash or forward slash.
bool IsPathSeparator(int c);
// The colon of a drive prefix ("C:"); the letter is not looked at.
bool IsDriveColon(int c);

// Start of the name part: after the last separator, else after "X:" when the
// first character is a single byte, else the whole path.
char* PathNamePart(const char* path);
WideChar* WidePathNamePart(const WideChar* path);

// Start of the last character; an empty path yields its terminator.
char* PathLastChar(const char* path);

// The last dot of the name part, or null when the name part has none.
char* PathExtension(const char* path);

// Cuts the name part off in place; a root keeps its separator
// ("C:\name" -> "C:\", "\name" -> "\", "dir\name" -> "dir", "name" -> "").
void PathRemoveName(char* path);

// True when the name holds '*' or '?'. A non-empty wide name is tested in
// place of the ANSI one; either may be null.
bool PathHasWildcards(const char* name, const WideChar* wideName);

// Turns forward slashes into backslashes. With no destination (or the source
// itself) the source is converted in place; otherwise the source is copied
// into the destination first, and a destination of capacity bytes that cannot
// hold the source and its terminator is left empty. Returns the text that
// was converted.
char* PathSlashesToBackslashes(char* source, char* dest, size_t capacity);

// A letter (ASCII, either case) followed by a colon.
bool PathHasDriveLetter(const char* path);

// Writes the root of the path into out (kPathBuffer bytes): "c:\" for a
// drive path (the letter as written), "\\server\share\" for a share path
// ("\\server\share" when it ends there), else the empty string.
void PathRoot(const char* path, char* out);

// The full path of name (relative to the current folder) into out
// (kPathBuffer bytes, may be the same buffer as name). When the system
// cannot make it, or it would not fit, out receives the name unchanged.
void PathFull(const char* name, char* out);

// As PathFull, for a name in name text (fs/unicode.h): on the NT family
// through the wide call. Windows only.
void PathFullName(const char* name, char* out);
