// Traditional PKWARE encryption (APPNOTE 6.1): three 32-bit keys stepped by
// every plaintext byte, a keystream byte per data byte, and a 12-byte
// encryption header at the start of the member's data whose last byte,
// decrypted, checks the password.
//
// The password is asked for once per run. A password typed on one code page
// may have been stored on another, so each one is tried as typed, converted
// to the OEM code page and converted from it.
#include "dialogs/questions.h"
#include "zip/engine.h"

enum {
  kEncryptionHeaderSize = 12,  // APPNOTE 6.1.6
  kKeyMultiplier = 134775813,  // APPNOTE 6.1.5 update_keys
};

// APPNOTE 6.1.5: the initial keys.
static const uint32_t kInitialKeys[3] = {0x12345678u, 0x23456789u, 0x34567890u};

void updateKeys(uint8_t plain) {
  const uint32_t* table = crcTable();
  uint32_t* keys = gEngine.keys;
  keys[0] = table[(keys[0] ^ plain) & 0xFF] ^ (keys[0] >> 8);
  keys[1] = (keys[1] + (keys[0] & 0xFF)) * kKeyMultiplier + 1;
  keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8);
}

void initKeys(const char* password) {
  for (int i = 0; i < 3; i++) gEngine.keys[i] = kInitialKeys[i];
  for (const char* p = password; *p; p++) updateKeys(static_cast<uint8_t>(*p));
}

uint8_t decryptByte() {
  const uint32_t t = (gEngine.keys[2] & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// The byte the decrypted header must end with (APPNOTE 6.1.6): the high byte
// of the CRC, or of the DOS time when the CRC was not known before the data
// was written (data descriptor).
static uint8_t checkByte() {
  if (gEngine.member->flags & kMemberDataDescriptor) return static_cast<uint8_t>(gEngine.local.time >> 8);
  return static_cast<uint8_t>(gEngine.local.crc >> 24);
}

// 0 when the password fits the header; then the member's data already in the
// input buffer is decrypted in place, and the keys stand ready for the rest.
int testPassword(const uint8_t* header, const char* password) {
  initKeys(password);
  uint8_t last = 0;
  for (int i = 0; i < kEncryptionHeaderSize; i++) {
    last = static_cast<uint8_t>(header[i] ^ decryptByte());
    updateKeys(last);
  }
  if (last != checkByte()) return -1;

  ArchiveReader& reader = gEngine.reader;
  int32_t held = reader.count < gEngine.compressedLeft ? reader.count : gEngine.compressedLeft;
  for (uint8_t* p = reader.pointer; held > 0; held--, p++) {
    *p = static_cast<uint8_t>(*p ^ decryptByte());
    updateKeys(*p);
  }
  return 0;
}

int tryPasswordForms(const uint8_t* header) {
  const char* password = gEngine.passwordBuffer;
  if (testPassword(header, password) == 0) return 0;

  const size_t size = StrLength(password) + 1;
  char* copy = static_cast<char*>(MemAlloc(size));
  if (!copy) return -1;
  AnsiTextToOem(password, copy);
  int result = testPassword(header, copy);
  if (result != 0) {
    OemTextToAnsi(password, copy);
    result = testPassword(header, copy);
  }
  WipeSecret(copy, size);
  MemFree(copy);
  return result;
}

void forgetPassword() {
  if (!gEngine.passwordBuffer) return;
  WipeSecret(gEngine.passwordBuffer, kPasswordBufferSize);
  MemFree(gEngine.passwordBuffer);
  gEngine.passwordBuffer = nullptr;
}

int preparePassword() {
  // The header is read with the member's decryption off: its bytes are
  // decrypted only on a copy, once per password tried.
  MemberInfo* member = gEngine.member;
  member->flags = static_cast<uint8_t>(member->flags & ~kMemberEncrypted);
  uint8_t header[kEncryptionHeaderSize];
  int got = 0;
  limitInput();
  for (; got < kEncryptionHeaderSize; got++) {
    const int c = memberByte();
    if (c < 0) break;
    header[got] = static_cast<uint8_t>(c);
  }
  restoreInput();
  member->flags = static_cast<uint8_t>(member->flags | kMemberEncrypted);
  // Data shorter than its own encryption header: no password can fit.
  if (got < kEncryptionHeaderSize) return EngineDamaged;

  if (gEngine.passwordBuffer) {
    if (tryPasswordForms(header) == 0) return EngineOk;
    if (gEngine.noMoreAsking) return EngineWarning;
  } else {
    gEngine.passwordBuffer = static_cast<char*>(MemAlloc(kPasswordBufferSize));
    if (!gEngine.passwordBuffer) return EnginePasswordMemory;
    MemFill(gEngine.passwordBuffer, 0, kPasswordBufferSize);
  }

  int counter = 0;
  const int asked = gEngine.passwordHook(&gEngine, &counter, gEngine.passwordBuffer, gEngine.name, gEngine.reader.path,
                                         kPasswordBufferSize);
  if (asked == EnginePasswordMemory) {
    forgetPassword();
    return EnginePasswordMemory;
  }
  if (asked != 0) MemFill(gEngine.passwordBuffer, 0, kPasswordBufferSize);
  if (tryPasswordForms(header) == 0) return EngineOk;
  // An empty password that does not fit ends the asking for this run.
  if (asked == -2) gEngine.noMoreAsking = 1;
  return EngineWarning;
}

int defaultPasswordHook(EngineState*, int* counter, char* password, char* name, const char*, int size) {
  *counter = *counter == 0 ? 2 : *counter - 1;
  return AskPassword(name, password, size) && password[0] ? 0 : -2;
}
