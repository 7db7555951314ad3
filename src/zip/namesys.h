// The operating-system calls behind output names: folder creation, the name
// validity test, the attribute query, the current folder's full path and the
// volume label. Paths and the label are name text (fs/unicode.h): the
// Windows back end takes the wide calls for UTF-8 name text, the ANSI calls
// otherwise; the POSIX back end takes the bytes as they are. One
// implementation per back end (win32/namesys_win.cpp, posix/namesys_posix.cpp).
#pragma once

#include <stdint.h>

// Creates one folder; false when the system refuses.
bool NameSysMakeFolder(const char* path);

// False only when the system rejects the path as a name: a character it does
// not allow, or a path too long. A path that merely does not exist, cannot be
// opened or names a folder is a valid name.
bool NameSysIsValidName(const char* path);

// The attribute word of a file or folder (fs/fileops.h), kInvalidAttributes
// when there is none of that name.
uint32_t NameSysAttributes(const char* path);

// The full path of the current folder into buffer (capacity bytes, name
// text). Returns its length; 0 when the system cannot tell; more than
// capacity - 1 when it does not fit (buffer then holds nothing usable).
unsigned NameSysCurrentFolder(char* buffer, unsigned capacity);

// Sets the label of the volume whose root is given ("c:\"); false on failure.
bool NameSysSetVolumeLabel(const char* root, const char* label);
