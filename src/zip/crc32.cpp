// CRC-32 of the ZIP format (APPNOTE 4.4.7): the reflected polynomial
// 0xEDB88320, all ones before the first byte, complemented at the end.
//
// Three ways to the same value. The 256-entry table is a constant of the
// image (printed once by tools/gen_crc_table.py; the static_assert below
// checks every entry against the polynomial), and the traditional decryption
// steps its keys through it; short runs go through it byte by byte. Long runs
// fold sixteen bytes at a time with carry-less multiplication (PCLMULQDQ)
// where the processor has it and the system saves the XMM registers, and
// otherwise take sixteen bytes at a time through fifteen further tables
// derived from the first (slicing by sixteen). Which one is decided once, at
// the first long run.
#include "zip/crc32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define CRC_FOLDING 1
#endif

static constexpr uint32_t kCrcTable[256] = {
    0x00000000u, 0x77073096u, 0xEE0E612Cu, 0x990951BAu, 0x076DC419u, 0x706AF48Fu, 0xE963A535u, 0x9E6495A3u, 0x0EDB8832u,
    0x79DCB8A4u, 0xE0D5E91Eu, 0x97D2D988u, 0x09B64C2Bu, 0x7EB17CBDu, 0xE7B82D07u, 0x90BF1D91u, 0x1DB71064u, 0x6AB020F2u,
    0xF3B97148u, 0x84BE41DEu, 0x1ADAD47Du, 0x6DDDE4EBu, 0xF4D4B551u, 0x83D385C7u, 0x136C9856u, 0x646BA8C0u, 0xFD62F97Au,
    0x8A65C9ECu, 0x14015C4Fu, 0x63066CD9u, 0xFA0F3D63u, 0x8D080DF5u, 0x3B6E20C8u, 0x4C69105Eu, 0xD56041E4u, 0xA2677172u,
    0x3C03E4D1u, 0x4B04D447u, 0xD20D85FDu, 0xA50AB56Bu, 0x35B5A8FAu, 0x42B2986Cu, 0xDBBBC9D6u, 0xACBCF940u, 0x32D86CE3u,
    0x45DF5C75u, 0xDCD60DCFu, 0xABD13D59u, 0x26D930ACu, 0x51DE003Au, 0xC8D75180u, 0xBFD06116u, 0x21B4F4B5u, 0x56B3C423u,
    0xCFBA9599u, 0xB8BDA50Fu, 0x2802B89Eu, 0x5F058808u, 0xC60CD9B2u, 0xB10BE924u, 0x2F6F7C87u, 0x58684C11u, 0xC1611DABu,
    0xB6662D3Du, 0x76DC4190u, 0x01DB7106u, 0x98D220BCu, 0xEFD5102Au, 0x71B18589u, 0x06B6B51Fu, 0x9FBFE4A5u, 0xE8B8D433u,
    0x7807C9A2u, 0x0F00F934u, 0x9609A88Eu, 0xE10E9818u, 0x7F6A0DBBu, 0x086D3D2Du, 0x91646C97u, 0xE6635C01u, 0x6B6B51F4u,
    0x1C6C6162u, 0x856530D8u, 0xF262004Eu, 0x6C0695EDu, 0x1B01A57Bu, 0x8208F4C1u, 0xF50FC457u, 0x65B0D9C6u, 0x12B7E950u,
    0x8BBEB8EAu, 0xFCB9887Cu, 0x62DD1DDFu, 0x15DA2D49u, 0x8CD37CF3u, 0xFBD44C65u, 0x4DB26158u, 0x3AB551CEu, 0xA3BC0074u,
    0xD4BB30E2u, 0x4ADFA541u, 0x3DD895D7u, 0xA4D1C46Du, 0xD3D6F4FBu, 0x4369E96Au, 0x346ED9FCu, 0xAD678846u, 0xDA60B8D0u,
    0x44042D73u, 0x33031DE5u, 0xAA0A4C5Fu, 0xDD0D7CC9u, 0x5005713Cu, 0x270241AAu, 0xBE0B1010u, 0xC90C2086u, 0x5768B525u,
    0x206F85B3u, 0xB966D409u, 0xCE61E49Fu, 0x5EDEF90Eu, 0x29D9C998u, 0xB0D09822u, 0xC7D7A8B4u, 0x59B33D17u, 0x2EB40D81u,
    0xB7BD5C3Bu, 0xC0BA6CADu, 0xEDB88320u, 0x9ABFB3B6u, 0x03B6E20Cu, 0x74B1D29Au, 0xEAD54739u, 0x9DD277AFu, 0x04DB2615u,
    0x73DC1683u, 0xE3630B12u, 0x94643B84u, 0x0D6D6A3Eu, 0x7A6A5AA8u, 0xE40ECF0Bu, 0x9309FF9Du, 0x0A00AE27u, 0x7D079EB1u,
    0xF00F9344u, 0x8708A3D2u, 0x1E01F268u, 0x6906C2FEu, 0xF762575Du, 0x806567CBu, 0x196C3671u, 0x6E6B06E7u, 0xFED41B76u,
    0x89D32BE0u, 0x10DA7A5Au, 0x67DD4ACCu, 0xF9B9DF6Fu, 0x8EBEEFF9u, 0x17B7BE43u, 0x60B08ED5u, 0xD6D6A3E8u, 0xA1D1937Eu,
    0x38D8C2C4u, 0x4FDFF252u, 0xD1BB67F1u, 0xA6BC5767u, 0x3FB506DDu, 0x48B2364Bu, 0xD80D2BDAu, 0xAF0A1B4Cu, 0x36034AF6u,
    0x41047A60u, 0xDF60EFC3u, 0xA867DF55u, 0x316E8EEFu, 0x4669BE79u, 0xCB61B38Cu, 0xBC66831Au, 0x256FD2A0u, 0x5268E236u,
    0xCC0C7795u, 0xBB0B4703u, 0x220216B9u, 0x5505262Fu, 0xC5BA3BBEu, 0xB2BD0B28u, 0x2BB45A92u, 0x5CB36A04u, 0xC2D7FFA7u,
    0xB5D0CF31u, 0x2CD99E8Bu, 0x5BDEAE1Du, 0x9B64C2B0u, 0xEC63F226u, 0x756AA39Cu, 0x026D930Au, 0x9C0906A9u, 0xEB0E363Fu,
    0x72076785u, 0x05005713u, 0x95BF4A82u, 0xE2B87A14u, 0x7BB12BAEu, 0x0CB61B38u, 0x92D28E9Bu, 0xE5D5BE0Du, 0x7CDCEFB7u,
    0x0BDBDF21u, 0x86D3D2D4u, 0xF1D4E242u, 0x68DDB3F8u, 0x1FDA836Eu, 0x81BE16CDu, 0xF6B9265Bu, 0x6FB077E1u, 0x18B74777u,
    0x88085AE6u, 0xFF0F6A70u, 0x66063BCAu, 0x11010B5Cu, 0x8F659EFFu, 0xF862AE69u, 0x616BFFD3u, 0x166CCF45u, 0xA00AE278u,
    0xD70DD2EEu, 0x4E048354u, 0x3903B3C2u, 0xA7672661u, 0xD06016F7u, 0x4969474Du, 0x3E6E77DBu, 0xAED16A4Au, 0xD9D65ADCu,
    0x40DF0B66u, 0x37D83BF0u, 0xA9BCAE53u, 0xDEBB9EC5u, 0x47B2CF7Fu, 0x30B5FFE9u, 0xBDBDF21Cu, 0xCABAC28Au, 0x53B39330u,
    0x24B4A3A6u, 0xBAD03605u, 0xCDD70693u, 0x54DE5729u, 0x23D967BFu, 0xB3667A2Eu, 0xC4614AB8u, 0x5D681B02u, 0x2A6F2B94u,
    0xB40BBE37u, 0xC30C8EA1u, 0x5A05DF1Bu, 0x2D02EF8Du,
};

enum : uint32_t { kCrcPolynomial = 0xEDB88320u };

static constexpr uint32_t crcOfByte(uint32_t n) {
  uint32_t c = n;
  for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
  return c;
}

static constexpr bool tableMatchesPolynomial() {
  for (uint32_t n = 0; n < 256; n++)
    if (kCrcTable[n] != crcOfByte(n)) return false;
  return true;
}
static_assert(sizeof kCrcTable / sizeof kCrcTable[0] == 256, "one entry per byte value");
static_assert(tableMatchesPolynomial(), "CRC table differs from the polynomial 0xEDB88320");

const uint32_t* crcTable() { return kCrcTable; }

// The register form: not complemented on the way in or out.
static uint32_t bytewise(uint32_t c, const uint8_t* data, size_t length) {
  while (length--) c = kCrcTable[(c ^ *data++) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t crc32Bytewise(uint32_t crc, const uint8_t* data, size_t length) { return ~bytewise(~crc, data, length); }

// ---- slicing by sixteen -------------------------------------------------------

// slice[k][n]: the CRC register after byte n followed by k zero bytes. Made
// from the constant table at the first long run that needs them; they are not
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
  for (int n = 0; n < 256; n++) gSlices[0][n] = kCrcTable[n];
  for (int k = 1; k < kSlices; k++)
    for (int n = 0; n < 256; n++) {
      const uint32_t prev = gSlices[k - 1][n];
      gSlices[k][n] = (prev >> 8) ^ kCrcTable[prev & 0xFF];
    }
  __atomic_store_n(&gSlicesState, kSlicesMade, __ATOMIC_RELEASE);
  return true;
}

static inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t crc32Sliced(uint32_t crc, const uint8_t* data, size_t length) {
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
  return crcVectorStateSaved();
}

#else

static uint32_t folded(uint32_t c, const uint8_t* data, size_t length) { return ~crc32Sliced(~c, data, length); }
static bool foldingUsable() { return false; }

#endif

enum { kPathUnknown = 0, kPathSliced = 1, kPathFolded = 2 };
static int gPath;

bool crc32FoldingAvailable() {
  int path = __atomic_load_n(&gPath, __ATOMIC_RELAXED);
  if (path == kPathUnknown) {
    path = foldingUsable() ? kPathFolded : kPathSliced;
    __atomic_store_n(&gPath, path, __ATOMIC_RELAXED);
  }
  return path == kPathFolded;
}

uint32_t crc32Folded(uint32_t crc, const uint8_t* data, size_t length) {
  if (length < 64) return crc32Bytewise(crc, data, length);
  return ~folded(~crc, data, length);
}

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length) {
  // Short runs (names, headers) never build the sliced tables.
  if (length < 64) return crc32Bytewise(crc, data, length);
  if (crc32FoldingAvailable()) return ~folded(~crc, data, length);
  if (length < 256) return crc32Bytewise(crc, data, length);
  return crc32Sliced(crc, data, length);
}
