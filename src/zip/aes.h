// AES (FIPS-197), the forward cipher only, and the counter mode of WinZip AES
// members (zip/winzipaes.h): keys of 128, 192 and 256 bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { kAesBlockSize = 16, kAesMaxRounds = 14 };

// One key's cipher. Words hold four bytes of a column, the first byte in the
// low bits. The table is made by AesSetKey with the round keys, so that the
// module keeps no table in its file and no state outside this record.
struct Aes {
  // Per byte x: the column that MixColumns makes of S(x) in the first row,
  // 2·S(x), S(x), S(x), 3·S(x); rotated by 8, 16 and 24 bits it is the
  // column of the other rows, and its second byte is S(x) itself.
  uint32_t table[256];
  // In memory the round keys' bytes stand in the order of the key's, as
  // the processor's AES instructions take them.
  uint32_t roundKeys[4 * (kAesMaxRounds + 1)];
  int32_t rounds;        // 10, 12 or 14
  int32_t instructions;  // 1: blocks go through the processor's AES instructions
};

// keyBytes: 16, 24 or 32. Chooses the AES instructions (AES-NI) where the
// processor has them and the system saves the XMM registers.
void AesSetKey(Aes* aes, const uint8_t* key, int keyBytes);
// Encrypts one block; in and out may be the same.
void AesEncryptBlock(const Aes* aes, const uint8_t* in, uint8_t* out);

// Counter mode as WinZip AES members use it: the counter block is a 16-byte
// little-endian integer, 1 for the first block of key stream. Encrypting and
// decrypting are the same XOR.
struct AesCtr {
  Aes aes;
  uint8_t counter[kAesBlockSize];  // of the next key-stream block
  uint8_t stream[kAesBlockSize];
  uint32_t streamUsed;  // bytes of stream used; 16 when none is left
};

void AesCtrInit(AesCtr* ctr, const uint8_t* key, int keyBytes);
// XORs the key stream's next length bytes into data; the place in the key
// stream carries over to the next call.
void AesCtrApply(AesCtr* ctr, uint8_t* data, size_t length);
