// Stand-ins for engine parts that are being written: each goes when its real
// definition arrives in walk.cpp, names.cpp, extract.cpp, inflate.cpp or
// crypt.cpp.
#include "zip/engine.h"

// ---- extract.cpp
int extractMember() { return 2; }
int nextMemberByte() { return -1; }
void limitInput() {}
void restoreInput() {}
int flushOutput(const uint8_t*, uint32_t) { return 0; }
int openOutput() { return 1; }
void closeOutput() {}
static const uint32_t kNoTable[256] = {};
const uint32_t* crcTable() { return kNoTable; }
uint32_t crc32Update(uint32_t crc, const uint8_t*, size_t) { return crc; }

// ---- inflate.cpp
int inflateMember() { return 1; }
void releaseFixedTables() {}

