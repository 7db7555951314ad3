// mksfx's AES encryption of members, as WinZip's AE-x description lays it
// out: the salt and the 2-byte password verifier in front of the data, the
// data encrypted by AES in counter mode with a little-endian counter that
// starts at 1, and the first 10 bytes of HMAC-SHA1 over the encrypted data
// after it. The keys come from PBKDF2-HMAC-SHA1 (1,000 iterations) over the
// password's UTF-8 bytes and the salt. OpenSSL's libcrypto does the work.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct AesWriterState;

struct AesWriter {
  AesWriterState* state = nullptr;
};

enum : uint32_t {
  kAesStrength256 = 3,
  kAesHeaderSize256 = 16 + 2,  // salt and password verifier
};

// Starts a member: a fresh random salt, the keys; the salt and verifier go
// to header (kAesHeaderSize256 bytes). false when libcrypto fails.
bool AesStart(AesWriter* writer, const std::string& passwordUtf8, uint8_t* header);
// Encrypts the member's next bytes in place.
void AesEncrypt(AesWriter* writer, uint8_t* data, size_t length);
// The authentication code of what was encrypted (10 bytes); the keys are
// wiped and the writer can start again.
void AesFinish(AesWriter* writer, uint8_t* code);
void AesRelease(AesWriter* writer);
