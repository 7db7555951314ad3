// Traditional PKWARE encryption (APPNOTE 6.1): the cipher.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
  kEncryptionHeaderSize = 12,  // APPNOTE 6.1.6
};

// The three keys (APPNOTE 6.1.5). The password itself stays with whoever
// asked for it (EngineObserver::askPassword).
struct Cipher {
  uint32_t keys[3];
  int32_t noMoreAsking;  // no password, or an empty one, did not fit: no more questions
};

void CipherInit(Cipher* cipher, const char* password);
void CipherUpdate(Cipher* cipher, uint8_t plain);
uint8_t CipherStreamByte(const Cipher* cipher);
// Decrypts count bytes in place (APPNOTE 6.1.6), stepping the keys with
// each plaintext byte.
void CipherDecrypt(Cipher* cipher, uint8_t* data, int32_t count);
// Encrypts count bytes in place, stepping the keys with each plaintext byte.
void CipherEncrypt(Cipher* cipher, uint8_t* data, size_t count);

// Wipes the keys, which decrypt as well as the password they came from.
void ForgetPassword(Cipher* cipher);
