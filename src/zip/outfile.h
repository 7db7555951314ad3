// The operating-system calls that finish an extracted file: the conversion of
// the member's MS-DOS date and time (APPNOTE 4.4.6, local time) to a file
// time, the reopening that sets the file's times, its attributes, and the
// deletion of a file that must not stay. One implementation per back end
// (win32/outfile_win.cpp, posix/outfile_posix.cpp). Paths are name text
// (fs/unicode.h), as RawOpen takes them for the file's creation.
#pragma once

#include <stdint.h>

#include "fs/fileops.h"

// The DOS date and time as a file time, still in local time; false when the
// system refuses them (no such day, hour or minute).
bool OutDosToFileTime(uint16_t date, uint16_t time, FileTime* local);
// Local file time to UTC; false when the system cannot convert it.
bool OutLocalToUtc(const FileTime* local, FileTime* utc);

// Opens an existing file for writing, sharing writes, so that its times can
// be set; false when it cannot be opened.
bool OutReopen(const char* path, intptr_t* handle);
// Sets last access and last write time to the given time; the creation time
// stays as it is.
bool OutSetTimes(intptr_t handle, const FileTime* time);
void OutClose(intptr_t handle);

// Sets the attribute byte of a file (0: none; read-only 0x01 makes it
// unwritable).
bool OutSetAttributes(const char* path, uint32_t attributes);
bool OutDelete(const char* path);
