// The WinZip AES member cipher: key derivation, counter mode and the
// authentication code (zip/winzipaes.h).
#include "zip/winzipaes.h"

#include "fs/prims.h"

int WinZipAesSaltSize(int strength) { return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0; }

bool WinZipAesSetup(WinZipAes* cipher, const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                    int strength, const uint8_t* verifier) {
  const int saltSize = WinZipAesSaltSize(strength);
  // The key is twice the salt. For strength 3 the salt is 16 and the key 32, so PBKDF2 yields 32 +
  // 32 + 2 = 66 bytes.
  const int keySize = 2 * saltSize;
  uint8_t keys[2 * kWinZipAesMaxKeySize + kAesPasswordVerifierSize];
  Pbkdf2HmacSha1(password, passwordLength, salt, static_cast<size_t>(saltSize), kWinZipAesIterations, keys,
                 static_cast<size_t>(2 * keySize + kAesPasswordVerifierSize));
  // The first keySize bytes key the counter mode, the next keySize bytes the HMAC, and the two
  // after them are the verifier.
  AesCtrInit(&cipher->ctr, keys, keySize);
  HmacSha1Init(&cipher->mac, keys + keySize, static_cast<size_t>(keySize));
  // The check must come before the wipe, which zeroes the derived verifier along with the keys.
  const bool matches = keys[2 * keySize] == verifier[0] && keys[2 * keySize + 1] == verifier[1];
  WipeSecret(keys, sizeof keys);
  return matches;
}

void WinZipAesDecrypt(WinZipAes* cipher, uint8_t* data, size_t length) {
  // The HMAC covers the encrypted bytes, so it must see them before decryption overwrites them in
  // place.
  HmacSha1Update(&cipher->mac, data, length);
  AesCtrApply(&cipher->ctr, data, length);
}

bool WinZipAesCheckCode(WinZipAes* cipher, const uint8_t* code) {
  uint8_t mac[kSha1DigestSize];
  HmacSha1Final(&cipher->mac, mac);
  uint8_t difference = 0;
  // Only the first 10 of the digest's 20 bytes are compared. OR-ing the XORs visits every byte
  // whatever the first mismatch.
  for (int i = 0; i < kAesAuthenticationCodeSize; i++) difference |= mac[i] ^ code[i];
  WipeSecret(mac, sizeof mac);
  return difference == 0;
}

void WinZipAesWipe(WinZipAes* cipher) { WipeSecret(cipher, sizeof *cipher); }
