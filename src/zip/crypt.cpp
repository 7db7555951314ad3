// Traditional PKWARE encryption (APPNOTE 6.1): three 32-bit keys stepped by
// every plaintext byte, a keystream byte per data byte, and a 12-byte
// encryption header at the start of the member's data whose last byte,
// decrypted, checks the password.
//
// The password comes from the observer, which asks for it once per run and
// keeps it. A password typed on one code page may have been stored on
// another, so each one is tried as typed, converted to the OEM code page
// and converted from it.
#include "zip/crypt.h"

#include "fs/prims.h"
#include "zip/crc32.h"
#include "zip/engineresult.h"
#include "zip/extract.h"
#include "zip/observer.h"
#include "zip/walk.h"

enum {
  kKeyMultiplier = 134775813,  // APPNOTE 6.1.5 update_keys
};

// APPNOTE 6.1.5 update_keys, with the CRC table passed in: the loops below
// fetch it once.
static inline void updateKeys(uint32_t* keys, const uint32_t* table, uint8_t plain) {
  keys[0] = table[(keys[0] ^ plain) & 0xFF] ^ (keys[0] >> 8);
  keys[1] = (keys[1] + (keys[0] & 0xFF)) * kKeyMultiplier + 1;
  keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8);
}

void CipherUpdate(Cipher* cipher, uint8_t plain) { updateKeys(cipher->keys, CrcTable(), plain); }

void CipherInit(Cipher* cipher, const char* password) {
  // APPNOTE 6.1.5: the initial keys.
  cipher->keys[0] = 0x12345678u;
  cipher->keys[1] = 0x23456789u;
  cipher->keys[2] = 0x34567890u;
  for (const char* p = password; *p; p++) CipherUpdate(cipher, static_cast<uint8_t>(*p));
}

uint8_t CipherStreamByte(const Cipher* cipher) {
  const uint32_t t = (cipher->keys[2] & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void CipherDecrypt(Cipher* cipher, uint8_t* data, int32_t count) {
  const uint32_t* table = CrcTable();
  for (int32_t i = 0; i < count; i++) {
    const uint8_t plain = static_cast<uint8_t>(data[i] ^ CipherStreamByte(cipher));
    updateKeys(cipher->keys, table, plain);
    data[i] = plain;
  }
}

void CipherEncrypt(Cipher* cipher, uint8_t* data, size_t count) {
  const uint32_t* table = CrcTable();
  for (size_t i = 0; i < count; i++) {
    const uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ CipherStreamByte(cipher));
    updateKeys(cipher->keys, table, plain);
  }
}

// The byte the decrypted header must end with (APPNOTE 6.1.6): the high byte
// of the CRC, or of the DOS time when the CRC was not known before the data
// was written (data descriptor).
static uint8_t checkByte(const MemberReport* member) {
  if (member->info->flags & kMemberDataDescriptor) return static_cast<uint8_t>(member->local->time >> 8);
  return static_cast<uint8_t>(member->local->crc >> 24);
}

int TestPassword(Cipher* cipher, MemberInput* input, const MemberReport* member, const uint8_t* header,
                 const char* password) {
  CipherInit(cipher, password);
  uint8_t last = 0;
  for (int i = 0; i < kEncryptionHeaderSize; i++) {
    last = static_cast<uint8_t>(header[i] ^ CipherStreamByte(cipher));
    CipherUpdate(cipher, last);
  }
  if (last != checkByte(member)) return -1;

  const ArchiveReader* reader = input->reader;
  const int32_t held = reader->count < input->compressedLeft ? reader->count : input->compressedLeft;
  if (held > 0) CipherDecrypt(cipher, reader->pointer, held);
  return 0;
}

int TryPasswordForms(Cipher* cipher, MemberInput* input, const MemberReport* member, const uint8_t* header,
                     const char* password) {
  if (TestPassword(cipher, input, member, header, password) == 0) return 0;

  const size_t size = StrLength(password) + 1;
  char* copy = static_cast<char*>(MemAlloc(size));
  if (!copy) return -1;
  AnsiTextToOem(password, copy);
  int result = TestPassword(cipher, input, member, header, copy);
  if (result != 0) {
    OemTextToAnsi(password, copy);
    result = TestPassword(cipher, input, member, header, copy);
  }
  WipeSecret(copy, size);
  MemFree(copy);
  return result;
}

void ForgetPassword(Cipher* cipher) { WipeSecret(cipher->keys, sizeof cipher->keys); }

int PreparePassword(Cipher* cipher, MemberInput* input, const MemberReport* member, EngineLog* log) {
  // The header is read with the member's decryption off: its bytes are
  // decrypted only on a copy, once per password tried.
  input->cipher = nullptr;
  uint8_t header[kEncryptionHeaderSize];
  int got = 0;
  LimitInput(input);
  for (; got < kEncryptionHeaderSize; got++) {
    const int c = MemberByte(input);
    if (c < 0) break;
    header[got] = static_cast<uint8_t>(c);
  }
  RestoreInput(input);
  // Data shorter than its own encryption header: no password can fit.
  if (got < kEncryptionHeaderSize) return EngineDamaged;

  // After no password, or an empty one, that did not fit, the empty one is
  // tried without asking again.
  const char* password = "";
  if (!cipher->noMoreAsking) {
    const EngineObserver* observer = log->observer;
    const char* given = observer->askPassword(observer, member->name);
    if (given) password = given;
  }
  if (TryPasswordForms(cipher, input, member, header, password) == 0) return EngineOk;
  // An empty password that does not fit ends the asking for this run.
  if (!password[0]) cipher->noMoreAsking = 1;
  return EngineWarning;
}
