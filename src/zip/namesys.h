// The operating-system calls behind output names: folder creation, the name
// validity test, the current folder's full path and the volume label. One
// implementation per back end (win32/namesys_win.cpp, posix/namesys_posix.cpp).
#pragma once

// Creates one folder; false when the system refuses.
bool NameSysMakeFolder(const char* path);

// False only when the system rejects the path as a name: a character it does
// not allow, or a path too long. A path that merely does not exist, cannot be
// opened or names a folder is a valid name.
bool NameSysIsValidName(const char* path);

// The full path of the current folder into buffer (capacity bytes). Returns
// its length; 0 when the system cannot tell; more than capacity - 1 when it
// does not fit (buffer then holds nothing usable).
unsigned NameSysCurrentFolder(char* buffer, unsigned capacity);

// Sets the label of the volume whose root is given ("c:\"); false on failure.
bool NameSysSetVolumeLabel(const char* root, const char* label);
