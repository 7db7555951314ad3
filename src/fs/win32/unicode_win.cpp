// Win32 side of name text: UTF-8 wherever the wide calls exist.
#include "fs/fileops.h"
#include "fs/unicode.h"

bool NamesInUtf8() { return NtMajorVersion() != 0; }
