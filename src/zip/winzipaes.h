// WinZip AES members (AE-1 and AE-2): compression method 99, the real method
// and the key strength in extra field 0x9901. The member's data is
//
//   salt (8, 12 or 16 bytes for strength 1, 2, 3: AES-128, -192, -256)
//   password verifier (2 bytes)
//   the encrypted data
//   authentication code (10 bytes)
//
// PBKDF2-HMAC-SHA1 of the password and the salt, 1000 iterations, gives
// 2 * key length + 2 bytes: the AES key, the HMAC-SHA1 key and the verifier.
// The data is encrypted by AES in counter mode, the counter block a 16-byte
// little-endian integer that is 1 for the first block; the code is the first
// 10 bytes of the HMAC-SHA1 of the encrypted data. AE-2 stores no CRC.
//
// The password's bytes: UTF-8. 7-Zip (tried with 7-Zip 26.02 for Linux, in
// the C.UTF-8 and ja_JP.UTF-8 locales) derives the key from the UTF-8 form
// and refuses the same password's Windows-1252 or OEM 850 bytes; its ZIP
// writer refuses to encrypt with a password that is not all ASCII. bsdtar
// takes the password's bytes as the terminal gives them, UTF-8 in a UTF-8
// locale. WinZip's documentation gives UTF-8 for the AES passwords of its
// later versions. The ANSI and OEM forms that traditional encryption tries
// (zip/crypt.h) do not apply here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zip/aes.h"
#include "zip/sha1.h"
#include "zip/zipformat.h"

enum {
  kWinZipAesIterations = 1000,
  kWinZipAesMaxSaltSize = 16,
  kWinZipAesMaxKeySize = 32,
};

// The cipher of one member: the counter mode, whose place in the key stream
// carries from one piece of data to the next, and the HMAC over the
// encrypted data.
struct WinZipAes {
  AesCtr ctr;
  HmacSha1 mac;
};

// The salt's length for key strength 1, 2 or 3, or 0 for any other strength.
int WinZipAesSaltSize(int strength);
// Derives the keys from the password (its bytes, UTF-8: see above) and the
// salt, and readies the cipher for the member's first data byte. Returns
// whether the verifier derived matches the stored one: when not, the
// password is wrong. When it does, the password is right but for one wrong
// password in 65,536, which the authentication code then refuses. strength
// must be 1, 2 or 3.
bool WinZipAesSetup(WinZipAes* cipher, const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                    int strength, const uint8_t* verifier);
// Decrypts the next length bytes of the member's encrypted data in place,
// first adding them to the HMAC.
void WinZipAesDecrypt(WinZipAes* cipher, uint8_t* data, size_t length);
// After the last data: whether the stored 10-byte code is the HMAC's, in a
// time that does not depend on where they differ. The cipher then needs
// WinZipAesSetup.
bool WinZipAesCheckCode(WinZipAes* cipher, const uint8_t* code);
// Overwrites the keys and all state with zeros.
void WinZipAesWipe(WinZipAes* cipher);
