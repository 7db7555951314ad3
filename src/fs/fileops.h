// File-system operations that choose between the ANSI and the wide API.
#pragma once

#include <stdint.h>

#include "fs/prims.h"

// 0 on the 9x family, else the NT major version (cached after the first call).
int NtMajorVersion();
