// CRC-32 of the ZIP format (APPNOTE 4.4.7): the reflected polynomial
// 0xEDB88320, all ones before the first byte, complemented at the end.
//
// Three ways to the same value. The 256-entry table is made at the first
// call that needs it, from the polynomial (2,048 shift steps, a few
// microseconds) rather than stored, as it would take 1 KB of the module's
// file; the traditional decryption steps its keys through it, and short runs
// go through it byte by byte. Long runs fold sixteen bytes at a time with
// carry-less multiplication (PCLMULQDQ) where the processor has it and the
// system saves the XMM registers, and otherwise take sixteen bytes at a time
// through fifteen further tables derived from the first (slicing by
// sixteen). Which one is decided once, at the first long run.
#include "zip/crc32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define CRC_FOLDING 1
#endif

enum : uint32_t { kCrcPolynomial = 0xEDB88320u };

// The register after byte n: eight steps of the bitwise rule.
static constexpr uint32_t crcOfByte(uint32_t n) {
  uint32_t c = n;
  for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
  return c;
}
// Two entries of the table APPNOTE and every implementation print.
static_assert(crcOfByte(1) == 0x77073096u && crcOfByte(255) == 0x2D02EF8Du, "CRC table of 0xEDB88320");

// Whoever finds the table unmade marks it and makes it; a caller that finds
// it being made by another thread waits the few microseconds that takes.
enum { kTableNone = 0, kTableMaking = 1, kTableMade = 2 };
static uint32_t gTable[256];
static int gTableState;

__attribute__((noinline)) static void makeTable() {
  int expected = kTableNone;
  if (__atomic_compare_exchange_n(&gTableState, &expected, kTableMaking, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
    for (uint32_t n = 0; n < 256; n++) gTable[n] = crcOfByte(n);
    __atomic_store_n(&gTableState, kTableMade, __ATOMIC_RELEASE);
    return;
  }
  while (__atomic_load_n(&gTableState, __ATOMIC_ACQUIRE) != kTableMade) {
  }
}

const uint32_t* CrcTable() {
  if (__atomic_load_n(&gTableState, __ATOMIC_ACQUIRE) != kTableMade) makeTable();
  return gTable;
}

// The register form: not complemented on the way in or out.
static uint32_t bytewise(uint32_t c, const uint8_t* data, size_t length) {
  const uint32_t* table = CrcTable();
  while (length--) c = table[(c ^ *data++) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t Crc32Bytewise(uint32_t crc, const uint8_t* data, size_t length) { return ~bytewise(~crc, data, length); }

// ---- slicing by sixteen -------------------------------------------------------

// slice[k][n]: the CRC register after byte n followed by k zero bytes. Made
// from the first table at the first long run that needs them; they are not
// part of the image. Whoever makes them marks it first; a run that finds them
// still being made goes byte by byte, so threads never wait or race.
enum { kSlices = 16 };
enum { kSlicesNone = 0, kSlicesMaking = 1, kSlicesMade = 2 };
static uint32_t gSlices[kSlices][256];
static int gSlicesState;

static bool slicesReady() {
  if (__atomic_load_n(&gSlicesState, __ATOMIC_ACQUIRE) == kSlicesMade) return true;
  int expected = kSlicesNone;
  if (!__atomic_compare_exchange_n(&gSlicesState, &expected, kSlicesMaking, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
    return false;
  const uint32_t* table = CrcTable();
  for (int n = 0; n < 256; n++) gSlices[0][n] = table[n];
  for (int k = 1; k < kSlices; k++)
    for (int n = 0; n < 256; n++) {
      const uint32_t prev = gSlices[k - 1][n];
      gSlices[k][n] = (prev >> 8) ^ table[prev & 0xFF];
    }
  __atomic_store_n(&gSlicesState, kSlicesMade, __ATOMIC_RELEASE);
  return true;
}

static inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Crc32Sliced(uint32_t crc, const uint8_t* data, size_t length) {
  uint32_t c = ~crc;
  if (length >= 16 && slicesReady()) {
    // The register and the next sixteen bytes are combined through sixteen
    // tables instead of sixteen table steps.
    const uint32_t(*t)[256] = gSlices;
    for (; length >= 16; data += 16, length -= 16) {
      const uint32_t a = loadLe32(data) ^ c;
      const uint32_t b = loadLe32(data + 4);
      const uint32_t d = loadLe32(data + 8);
      const uint32_t e = loadLe32(data + 12);
      c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
          t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^
          t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^ t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^
          t[0][e >> 24];
    }
  }
  return ~bytewise(c, data, length);
}

// ---- folding by carry-less multiplication --------------------------------------
//
// The message is a polynomial over GF(2), and the CRC register after it is
// the message times x^32 modulo the polynomial P. A 16-byte block A followed
// by N more bits stands for A(x) x^N, and modulo P that is the same as
// A_hi(x) (x^(N+64) mod P) + A_lo(x) (x^N mod P), where A_hi holds A's first
// 64 bits and A_lo its last 64: two carry-less products of at most 96 bits,
// which are added (XOR) to the block N bits further on. Folding every block
// into the one after it leaves one block with the message's remainder; its
// register comes from the table. The register itself is added to the first
// four bytes, as the byte-wise rule adds it to each byte in turn.
//
// Bits are reflected: bit 0 of a byte is its highest power. A 64-bit half
// read from memory has x^63 at bit 0, a constant of degree below 32 stored
// as its reflected 32 bits in the upper half has x^0 at bit 63, and their
// product has x^126 at bit 0, one power short of where the block N bits on
// keeps it. So each constant carries one power less: x^(N+63) and x^(N-1).

// x^n mod P in the register's reflected form, in the upper half of 64 bits.
static constexpr uint64_t powerModP(uint32_t n) {
  uint32_t r = 0x80000000u;  // x^0
  for (uint32_t i = 0; i < n; i++) r = (r & 1) ? (r >> 1) ^ kCrcPolynomial : r >> 1;
  return static_cast<uint64_t>(r) << 32;
}

#if CRC_FOLDING

enum { kFoldLanes = 4 };  // four blocks in flight hide the multiplier's latency
static constexpr uint64_t kFold4First = powerModP(128 * kFoldLanes + 63), kFold4Last = powerModP(128 * kFoldLanes - 1);
static constexpr uint64_t kFold1First = powerModP(128 + 63), kFold1Last = powerModP(128 - 1);

#define CRC_FOLD_TARGET __attribute__((target("sse2,pclmul")))

// A, moved N bits on by the constants of N, added to the block there.
CRC_FOLD_TARGET static inline __m128i fold(__m128i a, __m128i constants, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(a, constants, 0x00);  // A_hi, low halves
  const __m128i last = _mm_clmulepi64_si128(a, constants, 0x11);   // A_lo, high halves
  return _mm_xor_si128(_mm_xor_si128(first, last), next);
}

CRC_FOLD_TARGET static inline __m128i block(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Needs at least 64 bytes.
CRC_FOLD_TARGET static uint32_t folded(uint32_t c, const uint8_t* data, size_t length) {
  __m128i x0 = _mm_xor_si128(block(data), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = block(data + 16), x2 = block(data + 32), x3 = block(data + 48);
  data += 64;
  length -= 64;
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4Last), static_cast<long long>(kFold4First));
  for (; length >= 64; data += 64, length -= 64) {
    x0 = fold(x0, k4, block(data));
    x1 = fold(x1, k4, block(data + 16));
    x2 = fold(x2, k4, block(data + 32));
    x3 = fold(x3, k4, block(data + 48));
  }
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Last), static_cast<long long>(kFold1First));
  __m128i x = fold(fold(fold(x0, k1, x1), k1, x2), k1, x3);
  for (; length >= 16; data += 16, length -= 16) x = fold(x, k1, block(data));
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return bytewise(bytewise(0, rest, 16), data, length);
}

static bool foldingUsable() {
  unsigned a, b, c, d;
  // CPUID leaf 1: EDX bit 26 SSE2, ECX bit 1 PCLMULQDQ. __get_cpuid also
  // answers no on a processor without CPUID.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & (1u << 26)) || !(c & (1u << 1))) return false;
  return CrcVectorStateSaved();
}

#else

static uint32_t folded(uint32_t c, const uint8_t* data, size_t length) { return ~Crc32Sliced(~c, data, length); }
static bool foldingUsable() { return false; }

#endif

enum { kPathUnknown = 0, kPathSliced = 1, kPathFolded = 2 };
static int gPath;

bool Crc32FoldingAvailable() {
  int path = __atomic_load_n(&gPath, __ATOMIC_RELAXED);
  if (path == kPathUnknown) {
    path = foldingUsable() ? kPathFolded : kPathSliced;
    __atomic_store_n(&gPath, path, __ATOMIC_RELAXED);
  }
  return path == kPathFolded;
}

uint32_t Crc32Folded(uint32_t crc, const uint8_t* data, size_t length) {
  if (length < 64) return Crc32Bytewise(crc, data, length);
  return ~folded(~crc, data, length);
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t length) {
  // Short runs (names, headers) never build the sliced tables.
  if (length < 64) return Crc32Bytewise(crc, data, length);
  if (Crc32FoldingAvailable()) return ~folded(~crc, data, length);
  if (length < 256) return Crc32Bytewise(crc, data, length);
  return Crc32Sliced(crc, data, length);
}
