// SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2-HMAC-SHA1 (RFC 8018),
// the key derivation and the authentication of WinZip AES members
// (zip/winzipaes.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { kSha1DigestSize = 20, kSha1BlockSize = 64 };

struct Sha1 {
  uint32_t h[5];
  uint64_t bytes;  // hashed so far; the block holds the last bytes % 64
  uint8_t block[kSha1BlockSize];
};

void Sha1Init(Sha1* sha);
void Sha1Update(Sha1* sha, const uint8_t* data, size_t length);
// Pads, and writes the 20-byte digest; the record then needs Sha1Init.
void Sha1Final(Sha1* sha, uint8_t* digest);

// HMAC-SHA1: the inner and the outer hash, each already fed its padded key.
struct HmacSha1 {
  Sha1 inner;
  Sha1 outer;
};

void HmacSha1Init(HmacSha1* mac, const uint8_t* key, size_t keyLength);
void HmacSha1Update(HmacSha1* mac, const uint8_t* data, size_t length);
// Writes the 20-byte code; the record then needs HmacSha1Init.
void HmacSha1Final(HmacSha1* mac, uint8_t* code);

// PBKDF2 with HMAC-SHA1 as the pseudo-random function: outLength bytes of
// key from the password and the salt.
void Pbkdf2HmacSha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                    uint32_t iterations, uint8_t* out, size_t outLength);
