// Traditional PKWARE encryption (APPNOTE 6.1): three 32-bit keys stepped by
// every plaintext byte, and a keystream byte per data byte. The password
// step of a member (its 12-byte encryption header) is member input's
// (extract.cpp).
#include "zip/crypt.h"

#include "fs/prims.h"
#include "zip/crc32.h"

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

void ForgetPassword(Cipher* cipher) { WipeSecret(cipher->keys, sizeof cipher->keys); }
