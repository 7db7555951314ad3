// AES (FIPS-197), the forward cipher, and counter mode. Compact rather than
// unrolled: one table of 256 columns made with each key, and a loop over
// the rounds; or, where the processor has them and the system saves the XMM
// registers (the question the CRC's folding path asks too), the AES
// instructions with the same round keys.
#include "zip/aes.h"

#include "zip/crc32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <wmmintrin.h>
#define AES_INSTRUCTIONS 1
#endif

// Multiplication by x in GF(2^8), modulo x^8 + x^4 + x^3 + x + 1.
static uint32_t timesX(uint32_t b) { return ((b << 1) ^ ((b & 0x80) ? 0x1B : 0)) & 0xFF; }

// n is 0, 8, 16 or 24.
static uint32_t rotateLeft(uint32_t v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }

static uint32_t subByte(const Aes* aes, uint32_t b) { return (aes->table[b & 0xFF] >> 8) & 0xFF; }

static uint32_t subWord(const Aes* aes, uint32_t w) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= subByte(aes, w >> shift) << shift;
  return out;
}

// The table's entry for a byte whose S-box value is s.
static uint32_t columnOf(uint32_t s) { return timesX(s) | s << 8 | s << 16 | (timesX(s) ^ s) << 24; }

// The S-box (FIPS-197 5.1.1): the inverse in GF(2^8), then the affine
// transform. p runs through the powers of 3, which generate every non-zero
// element, and q through the powers of its inverse 0xF6, so that q is
// always the inverse of p.
static void makeTable(Aes* aes) {
  uint32_t p = 1, q = 1;
  do {
    p ^= timesX(p);
    q ^= q << 1;  // these four steps multiply q by 0xF6
    q ^= q << 2;
    q ^= q << 4;
    q &= 0xFF;
    if (q & 0x80) q ^= 0x09;
    // The affine transform: q and its rotations by 1 to 4 bits, and 0x63.
    uint32_t s = q, r = q;
    for (int k = 0; k < 4; k++) {
      r = ((r << 1) | (r >> 7)) & 0xFF;
      s ^= r;
    }
    aes->table[p] = columnOf(s ^ 0x63);
  } while (p != 1);
  aes->table[0] = columnOf(0x63);  // 0 has no inverse; the transform of 0
}

static uint32_t load32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

#if AES_INSTRUCTIONS
__attribute__((target("sse2,aes"))) static void encryptByInstructions(const Aes* aes, const uint8_t* in, uint8_t* out) {
  const __m128i* key = reinterpret_cast<const __m128i*>(aes->roundKeys);
  __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_loadu_si128(key));
  for (int round = 1; round < aes->rounds; round++) s = _mm_aesenc_si128(s, _mm_loadu_si128(key + round));
  s = _mm_aesenclast_si128(s, _mm_loadu_si128(key + aes->rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

static bool instructionsUsable() {
  unsigned a, b, c, d;
  // CPUID leaf 1: EDX bit 26 SSE2, ECX bit 25 AES. __get_cpuid also
  // answers no on a processor without CPUID.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & (1u << 26)) || !(c & (1u << 25))) return false;
  return CrcVectorStateSaved();
}
#endif

// Key expansion (FIPS-197 5.2).
void AesSetKey(Aes* aes, const uint8_t* key, int keyBytes) {
#if AES_INSTRUCTIONS
  aes->instructions = instructionsUsable();
#else
  aes->instructions = 0;
#endif
  makeTable(aes);
  const int nk = keyBytes / 4;
  aes->rounds = nk + 6;
  uint32_t* w = aes->roundKeys;
  for (int i = 0; i < nk; i++) w[i] = load32(key + 4 * i);
  uint32_t rcon = 1;
  for (int i = nk; i < 4 * (aes->rounds + 1); i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = subWord(aes, rotateLeft(t, 24)) ^ rcon;  // RotWord: the first byte last
      rcon = timesX(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(aes, t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

// FIPS-197 5.1: the state is four columns; ShiftRows takes row r of column
// c from column c + r. A round's new column is the sum of the four table
// columns of its rows, rotated to their row, and the round key; the last
// round has no MixColumns and takes the S-box bytes alone.
void AesEncryptBlock(const Aes* aes, const uint8_t* in, uint8_t* out) {
#if AES_INSTRUCTIONS
  if (aes->instructions) return encryptByInstructions(aes, in, out);
#endif
  const uint32_t* table = aes->table;
  const uint32_t* key = aes->roundKeys;
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; c++) s[c] = load32(in + 4 * c) ^ key[c];
  for (int round = 1; round < aes->rounds; round++) {
    key += 4;
    for (int c = 0; c < 4; c++) {
      t[c] = key[c] ^ table[s[c] & 0xFF] ^ rotateLeft(table[(s[(c + 1) & 3] >> 8) & 0xFF], 8) ^
             rotateLeft(table[(s[(c + 2) & 3] >> 16) & 0xFF], 16) ^ rotateLeft(table[s[(c + 3) & 3] >> 24], 24);
    }
    for (int c = 0; c < 4; c++) s[c] = t[c];
  }
  key += 4;
  for (int c = 0; c < 4; c++) {
    uint32_t column = key[c];
    for (int r = 0; r < 4; r++) column ^= subByte(aes, s[(c + r) & 3] >> (8 * r)) << (8 * r);
    for (int r = 0; r < 4; r++) out[4 * c + r] = static_cast<uint8_t>(column >> (8 * r));
  }
}

void AesCtrInit(AesCtr* ctr, const uint8_t* key, int keyBytes) {
  AesSetKey(&ctr->aes, key, keyBytes);
  for (int i = 0; i < kAesBlockSize; i++) ctr->counter[i] = i == 0;
  ctr->streamUsed = kAesBlockSize;
}

void AesCtrApply(AesCtr* ctr, uint8_t* data, size_t length) {
  uint32_t used = ctr->streamUsed;
  for (size_t i = 0; i < length; i++) {
    if (used == kAesBlockSize) {
      AesEncryptBlock(&ctr->aes, ctr->counter, ctr->stream);
      for (int k = 0; k < kAesBlockSize && ++ctr->counter[k] == 0; k++) {
      }
      used = 0;
    }
    data[i] ^= ctr->stream[used++];
  }
  ctr->streamUsed = used;
}
