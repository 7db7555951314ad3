// The host systems (Linux) save the vector registers of every process.
#include "zip/crc32.h"

bool CrcVectorStateSaved() { return true; }
