// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1. One loop over the 80 steps, with
// the message schedule in a ring of 16 words; every copy of a key or of a
// value made from it is wiped before it goes out of use.
#include "zip/sha1.h"

#include "fs/prims.h"

static uint32_t rotateLeft(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// FIPS 180-4 6.1.2: one 64-byte block into the hash value.
static void compress(Sha1* sha, const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; t++)
    w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | static_cast<uint32_t>(block[4 * t + 1]) << 16 |
           static_cast<uint32_t>(block[4 * t + 2]) << 8 | block[4 * t + 3];
  uint32_t a = sha->h[0], b = sha->h[1], c = sha->h[2], d = sha->h[3], e = sha->h[4];
  for (int t = 0; t < 80; t++) {
    if (t >= 16) w[t & 15] = rotateLeft(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t next = rotateLeft(a, 5) + f + e + k + w[t & 15];
    e = d;
    d = c;
    c = rotateLeft(b, 30);
    b = a;
    a = next;
  }
  sha->h[0] += a;
  sha->h[1] += b;
  sha->h[2] += c;
  sha->h[3] += d;
  sha->h[4] += e;
  WipeSecret(w, sizeof w);
}

void Sha1Init(Sha1* sha) {
  sha->h[0] = 0x67452301;
  sha->h[1] = 0xEFCDAB89;
  sha->h[2] = 0x98BADCFE;
  sha->h[3] = 0x10325476;
  sha->h[4] = 0xC3D2E1F0;
  sha->bytes = 0;
}

void Sha1Update(Sha1* sha, const uint8_t* data, size_t length) {
  while (length > 0) {
    const uint32_t used = static_cast<uint32_t>(sha->bytes) & (kSha1BlockSize - 1);
    if (used == 0 && length >= kSha1BlockSize) {  // whole blocks straight from the data
      compress(sha, data);
      data += kSha1BlockSize;
      length -= kSha1BlockSize;
      sha->bytes += kSha1BlockSize;
      continue;
    }
    sha->block[used] = *data++;
    length--;
    sha->bytes++;
    if (used == kSha1BlockSize - 1) compress(sha, sha->block);
  }
}

// FIPS 180-4 5.1.1: a one bit, zeros up to 56 bytes of the block, and the
// message's length in bits, big-endian.
void Sha1Final(Sha1* sha, uint8_t* digest) {
  const uint64_t bits = sha->bytes << 3;
  uint8_t pad = 0x80;
  Sha1Update(sha, &pad, 1);
  pad = 0;
  while ((sha->bytes & (kSha1BlockSize - 1)) != kSha1BlockSize - 8) Sha1Update(sha, &pad, 1);
  uint8_t length[8];
  for (int i = 0; i < 8; i++) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha1Update(sha, length, 8);
  for (int i = 0; i < kSha1DigestSize; i++) digest[i] = static_cast<uint8_t>(sha->h[i / 4] >> (24 - 8 * (i % 4)));
  WipeSecret(sha, sizeof *sha);
}

// RFC 2104: a key longer than the block is hashed first; the inner hash
// starts with the key XOR 0x36 bytes, the outer with the key XOR 0x5C.
void HmacSha1Init(HmacSha1* mac, const uint8_t* key, size_t keyLength) {
  uint8_t pad[kSha1BlockSize];
  MemFill(pad, 0, sizeof pad);
  if (keyLength > kSha1BlockSize) {
    Sha1Init(&mac->inner);
    Sha1Update(&mac->inner, key, keyLength);
    Sha1Final(&mac->inner, pad);
  } else {
    MemCopy(pad, key, keyLength);
  }
  for (int i = 0; i < kSha1BlockSize; i++) pad[i] ^= 0x36;
  Sha1Init(&mac->inner);
  Sha1Update(&mac->inner, pad, sizeof pad);
  for (int i = 0; i < kSha1BlockSize; i++) pad[i] ^= 0x36 ^ 0x5C;
  Sha1Init(&mac->outer);
  Sha1Update(&mac->outer, pad, sizeof pad);
  WipeSecret(pad, sizeof pad);
}

void HmacSha1Update(HmacSha1* mac, const uint8_t* data, size_t length) { Sha1Update(&mac->inner, data, length); }

void HmacSha1Final(HmacSha1* mac, uint8_t* code) {
  uint8_t inner[kSha1DigestSize];
  Sha1Final(&mac->inner, inner);
  Sha1Update(&mac->outer, inner, sizeof inner);
  Sha1Final(&mac->outer, code);
  WipeSecret(inner, sizeof inner);
}

// RFC 8018 5.2: block i of the key is U1 ^ U2 ^ ... ^ Uc, where U1 is the
// HMAC of the salt and i (big-endian), and each further U the HMAC of the
// one before. The HMAC keyed with the password is made once and copied for
// each U.
void Pbkdf2HmacSha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                    uint32_t iterations, uint8_t* out, size_t outLength) {
  HmacSha1 keyed, mac;
  uint8_t u[kSha1DigestSize], sum[kSha1DigestSize];
  HmacSha1Init(&keyed, password, passwordLength);
  for (uint32_t block = 1; outLength > 0; block++) {
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    mac = keyed;
    HmacSha1Update(&mac, salt, saltLength);
    HmacSha1Update(&mac, index, sizeof index);
    HmacSha1Final(&mac, u);
    MemCopy(sum, u, sizeof u);
    for (uint32_t i = 1; i < iterations; i++) {
      mac = keyed;
      HmacSha1Update(&mac, u, sizeof u);
      HmacSha1Final(&mac, u);
      for (int k = 0; k < kSha1DigestSize; k++) sum[k] ^= u[k];
    }
    const size_t take = outLength < sizeof sum ? outLength : sizeof sum;
    MemCopy(out, sum, take);
    out += take;
    outLength -= take;
  }
  WipeSecret(&keyed, sizeof keyed);
  WipeSecret(u, sizeof u);
  WipeSecret(sum, sizeof sum);
}
