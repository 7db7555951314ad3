// Stand-ins for engine parts that are being written: each goes when its real
// definition arrives in walk.cpp, names.cpp, extract.cpp, inflate.cpp or
// crypt.cpp.
#include "zip/engine.h"

// ---- names.cpp
int mapOutputName(int) { return 3; }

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

// ---- crypt.cpp
int preparePassword() { return 1; }
void initKeys(const char*) {}
void updateKeys(uint8_t) {}
uint8_t decryptByte() { return 0; }
int defaultPasswordHook(EngineState*, int* counter, char* password, char*, const char*, int) {
  *counter = *counter == 0 ? 2 : *counter - 1;
  if (password) password[0] = 0;
  return -2;
}

// ---- walk.cpp (walkCentralDirectory itself is there already)
int readCentralRecord() { return 51; }
int acceptMember() { return 0; }
int readLocalRecord() { return 51; }
int readVariableField(uint32_t, int) { return 0; }
