// File-system operations that choose between the ANSI and the wide API, and
// the conversion of file times for the directory scanner.
//
// Every operation takes a name twice: as ANSI text (always given) and as
// UTF-16 text (null or empty: none). The wide form of the API is used only
// on the NT family and only when a wide name is given; the 9x family has
// nothing but the ANSI forms. The pure arithmetic lives in fileops.cpp and
// builds everywhere; the system calls are in win32/fileops_win.cpp.
#pragma once

#include <stdint.h>

#include "fs/prims.h"

// 0 on the 9x family, else the NT major version (cached after the first call).
int NtMajorVersion();

// MakeFolder results.
enum {
  kFolderCreated = 0,
  kFolderFailed = 1,        // any other failure, an existing folder included
  kFolderParentMissing = 2  // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
};

// Creates one folder and then gives it the attribute word (callers pass 0).
int MakeFolder(const char* name, const WideChar* wideName, uint32_t attributes);

// Creates every prefix of the path that ends before a backslash, shortest
// first, ignoring their results, then (unless parentsOnly, or the path ends
// in a separator) the whole path. Returns the result of the last MakeFolder
// (kFolderCreated when none was made). Only backslashes split the path.
int MakeFolderPath(const char* path, const WideChar* widePath, bool parentsOnly);

// True when the attribute query succeeds (file or folder).
bool FileExists(const char* name, const WideChar* wideName);
// The attribute word of a file or folder, 0xFFFFFFFF when it is absent.
uint32_t GetAttributes(const char* name, const WideChar* wideName);
bool SetAttributes(const char* name, const WideChar* wideName, uint32_t attributes);

enum : uint32_t {
  kInvalidAttributes = 0xFFFFFFFFu,  // what a failed attribute query returns
  kAttributeDirectory = 0x10         // FILE_ATTRIBUTE_DIRECTORY
};
bool IsFolderAttributes(uint32_t attributes);

// A broken-down local time. All fields start at 0 (so a new one has year 0);
// FileTimeToParts fills them.
struct TimeParts {
  int32_t year = 0;      // four digits
  int32_t month = 0;     // 1..12
  int32_t day = 0;       // 1..31
  int32_t hour = 0;      // 0..23
  int32_t minute = 0;    // 0..59
  int32_t second = 0;    // 0..59
  int32_t fraction = 0;  // below the second, in 100 ns units (0..9,999,999)
  int32_t weekday = 0;   // 0 = Sunday
  int32_t yearDay = 0;   // 0 = 1 January
};

// A file time as the system keeps it: 100 ns units since 1601-01-01 UTC,
// laid out as FILETIME (low part first).
struct FileTime {
  uint32_t lowPart;
  uint32_t highPart;
};

// Fills all nine fields from a UTC file time, in local time.
TimeParts* FileTimeToParts(const FileTime* time, TimeParts* parts);

// MS-DOS date in the high 16 bits, MS-DOS time in the low 16 bits. Years
// before 1980 are not guarded.
uint32_t PartsToDosStamp(const TimeParts* parts);

// Gregorian rule.
bool IsLeapYear(int32_t year);

// Day of the year counted from 0 for 1 January.
int32_t YearDayOf(int32_t year, int32_t month, int32_t day);
