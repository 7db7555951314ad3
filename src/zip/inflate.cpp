// DEFLATE decoder (RFC 1951).
//
// Input comes from the caller's source (for a ZIP member the member byte
// reader, so the member's size limit and its decryption are already
// applied). Output goes into the caller's 65536-byte window, which is also
// the history that back-references copy from; every time it fills, and at
// the end of every block, what is new in it goes to the sink.
//
// Decoding is table-driven. A lookup of the low bits of the bit buffer in the
// first level of a table decides most codes at once; longer codes take one
// further lookup in a sub-table. The bulk of a block runs in a fast loop that
// works on a 64-bit bit buffer refilled eight bytes at a time straight from
// the input buffer, and that writes into the window without bound checks as
// long as a whole match still fits before its end. Near the end of the input
// buffer or of the window, one symbol at a time is decoded with byte-wise
// input and the checks in place.
#include "zip/inflate.h"

#include "fs/prims.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit buffer is refilled with little-endian loads");

// ---- constant tables ---------------------------------------------------------

enum {
  kMaxCodeLength = 15,       // RFC 1951 3.2.7: code lengths 0..15
  kLiteralSymbols = 288,     // 3.2.5/3.2.6: 0..255 literals, 256 end of block, 257..285 lengths, 286/287 unused
  kDistanceSymbols = 32,     // 3.2.5/3.2.6: 0..29 distances, 30/31 unused (Deflate64: used)
  kCodeLengthSymbols = 19,   // 3.2.7: code length alphabet 0..18
  kFirstLengthSymbol = 257,  // symbols below it are literals and end of block
  kEndOfBlockSymbol = 256,
  kMaxExtraBits = 14,   // Deflate64's distance codes 30 and 31 (DEFLATE: 13, codes 26..29)
  kLongLengthBase = 3,  // Deflate64's length symbol 285: 3..65538
  kLongLengthExtraBits = 16,
  kNoValue = 99,  // extra bits of a symbol without meaning
  kWindowMask = kInflateWindowSize - 1,
};

// RFC 1951 3.2.7: the order in which the code length code lengths are sent.
static const uint8_t kCodeLengthOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// RFC 1951 3.2.5: base lengths of the length symbols 257..285. Deflate64's
// 285 is kLongLengthBase instead, with kLongLengthExtraBits.
static constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                           35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};

// RFC 1951 3.2.5: base distances of the distance codes 0..31. Codes 30 and
// 31 may be given lengths in a DEFLATE header (3.2.7) but stand for no
// distance; in Deflate64 they reach 32769..65536.
static constexpr uint16_t kDistanceBase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};

// The extra bits of the length symbols 257..287 and of the distance codes
// 0..31 (3.2.5), which set the two methods apart. Length symbols 286 and 287
// take part in the fixed code (3.2.6) but never occur in valid data, so
// their extra bits say "no value", as do those of DEFLATE's distance codes
// 30 and 31.
struct MethodExtra {
  uint8_t length[kLiteralSymbols - kFirstLengthSymbol];
  uint8_t distance[kDistanceSymbols];
};
static constexpr MethodExtra kMethodExtra[2] = {
    // DEFLATE
    {{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, kNoValue, kNoValue},
     {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,        6,
      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, kNoValue, kNoValue}},
    // Deflate64
    {{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, kNoValue, kNoValue},
     {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14}}};
static constexpr const MethodExtra& kDeflate = kMethodExtra[0];
static constexpr const MethodExtra& kDeflate64 = kMethodExtra[1];

static_assert(sizeof kCodeLengthOrder == kCodeLengthSymbols, "one entry per code length symbol");
static_assert(sizeof kLengthBase / sizeof kLengthBase[0] == kLiteralSymbols - kFirstLengthSymbol,
              "one length base per length symbol 257..287");
static_assert(sizeof kDistanceBase / sizeof kDistanceBase[0] == kDistanceSymbols, "one base per distance code");

// Each base follows the range of the one before it (3.2.5); symbol 285 is
// the exception.
static constexpr bool rangesTile(const uint16_t* base, const uint8_t* extra, int count) {
  for (int i = 0; i + 1 < count; i++)
    if (base[i] + (1 << extra[i]) != base[i + 1]) return false;
  return true;
}
// The two methods' extra bits agree up to the count-th.
static constexpr bool agree(const uint8_t* a, const uint8_t* b, int count) {
  for (int i = 0; i < count; i++)
    if (a[i] != b[i]) return false;
  return true;
}
static_assert(rangesTile(kLengthBase, kDeflate.length, 28) && kLengthBase[28] == 258 && kDeflate.length[28] == 0,
              "length bases of RFC 1951 3.2.5");
static_assert(agree(kDeflate.length, kDeflate64.length, 28) && kDeflate64.length[28] == kLongLengthExtraBits &&
                  kLongLengthBase == 3 && kLongLengthBase + (1 << kLongLengthExtraBits) - 1 == 65538,
              "Deflate64's lengths: DEFLATE's but 285, which stands for 3..65538");
static_assert(rangesTile(kDistanceBase, kDeflate64.distance, 32) &&
                  kDistanceBase[31] + (1 << kDeflate64.distance[31]) - 1 == kInflateWindowSize,
              "distance bases of RFC 1951 3.2.5 and Deflate64's codes 30 and 31, reaching the whole window");
static_assert(agree(kDeflate.distance, kDeflate64.distance, 30) &&
                  kDistanceBase[29] + (1 << kDeflate.distance[29]) - 1 == kInflateMaxDistance,
              "DEFLATE's distances: Deflate64's up to code 29, reaching 32768");
static_assert(kDeflate.distance[30] == kNoValue && kDeflate.distance[31] == kNoValue &&
                  kDeflate.length[29] == kNoValue && kDeflate.length[30] == kNoValue &&
                  kDeflate64.length[29] == kNoValue && kDeflate64.length[30] == kNoValue,
              "symbols without meaning");
static_assert(kMaxExtraBits < kLongLengthExtraBits && kLongLengthExtraBits < kNoValue,
              "extra bits tell distances and lengths, the long length, and the symbols without meaning apart");
static_assert(kInflateMaxDistance == 32768, "RFC 1951 3.2.5 limits");
static_assert(kInflateWindowSize >= 2 * kInflateMaxDistance && (kInflateWindowSize & (kInflateWindowSize - 1)) == 0,
              "a window of a power of two with a free half ahead of the write position");

enum {
  // First-level index bits. Larger than the longest common codes so that
  // nearly every literal, length and distance is decided by one lookup.
  kLiteralLookupBits = 11,
  kDistanceLookupBits = 8,
  kCodeLengthLookupBits = 7,  // code length codes are at most 7 bits
  kFixedLiteralLookupBits = 9,
  kFixedDistanceLookupBits = 5,
};

// ---- lookup tables ---------------------------------------------------------

// One slot of a lookup table, a 32-bit word. A table is one allocation:
// 2^bits first-level slots, then its sub-tables.
//   bits 0..5    the bits the slot consumes at its level: the code's bits
//                there, and for a length or distance its extra bits too
//   bit 6, 7     a literal byte or simple symbol; a link to a sub-table
//   bits 8..12   the code's bits at this level alone; for a link, the index
//                bits of its sub-table
//   bit 13, 14   end of block; invalid (a code no symbol has, or a symbol
//                without meaning)
//   bit 15       a length with more extra bits than the fast loop takes
//                along with its code (Deflate64's symbol 285)
//   bits 16..31  the literal byte or simple symbol, the length or distance
//                base, or for a link the index of the sub-table's first slot
// The fields sit where a shift by the slot itself (x86 shifts take the count
// modulo the width) or by the slot moved 8 or 16 bits down needs no mask.
typedef uint32_t HuffmanEntry;
enum : uint32_t {
  kEntryLiteral = 1u << 6,
  kEntryLink = 1u << 7,
  kEntryEndOfBlock = 1u << 13,
  kEntryInvalid = 1u << 14,
  kEntryLongLength = 1u << 15,
  kEntrySpecial = kEntryLink | kEntryEndOfBlock | kEntryInvalid | kEntryLongLength,
};

// buildHuffmanTable results.
enum HuffmanBuildResult {
  kHuffmanComplete = 0,
  kHuffmanIncomplete = 1,  // codes missing (a single code of one bit counts as complete)
  kHuffmanOversubscribed = 2,
  kHuffmanNoMemory = 3,
};

static uint32_t reverseBits(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; i++, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// A slot of the layout in inflate.h.
static HuffmanEntry makeEntry(uint32_t kind, uint32_t codeBits, uint32_t extraBits, uint32_t value) {
  return kind | (value << 16) | (codeBits << 8) | (codeBits + extraBits);
}

static inline uint32_t entryConsumed(HuffmanEntry e) { return e & 0x3F; }
static inline uint32_t entryCodeBits(HuffmanEntry e) { return (e >> 8) & 0x1F; }
static inline uint32_t entryValue(HuffmanEntry e) { return e >> 16; }

static void freeHuffmanTable(HuffmanEntry* table) {
  if (table) MemFree(table);
}

// Builds the lookup table for n code lengths (0: symbol unused). Symbols
// below s are simple (below 256 literals, otherwise end of block); symbol v
// from s on takes base[v - s] and extra[v - s] (kNoValue: invalid symbol;
// more than kMaxExtraBits: Deflate64's long length, whose base is fixed).
// *lookupBits: requested first-level index bits in, the bits used out (0 for
// an empty set, whose table is null). The table is freed with
// freeHuffmanTable.
static HuffmanBuildResult buildHuffmanTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                                            const uint8_t* extra, int32_t* lookupBits, HuffmanEntry** table) {
  *table = nullptr;
  uint32_t count[kMaxCodeLength + 1];
  for (uint32_t len = 0; len <= kMaxCodeLength; len++) count[len] = 0;
  for (uint32_t v = 0; v < n; v++) count[lengths[v]]++;
  if (count[0] == n) {
    *lookupBits = 0;
    return kHuffmanComplete;
  }
  uint32_t shortest = 1;
  while (count[shortest] == 0) shortest++;
  uint32_t longest = kMaxCodeLength;
  while (count[longest] == 0) longest--;

  // Kraft test: the codes of each length take their share of the code space;
  // what is left after the longest length is the number of missing codes.
  int32_t left = 1 << shortest;
  for (uint32_t len = shortest; len <= longest; len++) {
    left -= static_cast<int32_t>(count[len]);
    if (left < 0) return kHuffmanOversubscribed;
    if (len < longest) left <<= 1;
  }

  uint32_t m = static_cast<uint32_t>(*lookupBits);
  if (m < shortest) m = shortest;
  if (m > longest) m = longest;
  const uint32_t subBits = longest - m;  // index bits of every sub-table

  // RFC 1951 3.2.2: the first code of each length; codes of one length are
  // consecutive in symbol order. Sorting the symbols by length (stable) puts
  // them in code order.
  uint32_t firstCode[kMaxCodeLength + 2];
  uint32_t offset[kMaxCodeLength + 2];
  uint32_t code = 0;
  firstCode[0] = 0;
  offset[1] = 0;
  for (uint32_t len = 1; len <= kMaxCodeLength; len++) {
    code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
    firstCode[len] = code;
    offset[len + 1] = offset[len] + count[len];
  }
  uint16_t sorted[kLiteralSymbols];
  const uint32_t used = n - count[0];
  for (uint32_t v = 0; v < n; v++)
    if (lengths[v]) sorted[offset[lengths[v]]++] = static_cast<uint16_t>(v);
  // offset[len] now points past the symbols of length len.

  // Codes longer than the first level share a sub-table when their first m
  // bits agree; in code order such codes are adjacent.
  uint32_t subTables = 0;
  if (subBits) {
    uint32_t next = 0;
    uint32_t lastPrefix = 0xFFFFFFFFu;
    for (uint32_t i = offset[m]; i < used; i++) {
      const uint32_t len = lengths[sorted[i]];
      if (i == offset[m] || len != lengths[sorted[i - 1]]) next = firstCode[len];
      const uint32_t prefix = next++ >> (len - m);
      if (prefix != lastPrefix) subTables++;
      lastPrefix = prefix;
    }
  }
  const uint32_t rootSize = 1u << m;
  const uint32_t total = rootSize + (subTables << subBits);
  HuffmanEntry* t = static_cast<HuffmanEntry*>(MemAlloc(total * sizeof(HuffmanEntry)));
  if (!t) return kHuffmanNoMemory;

  // Slots no code reaches stay invalid: the missing codes of an incomplete set.
  const HuffmanEntry invalid = makeEntry(kEntryInvalid, m, 0, 0);
  for (uint32_t i = 0; i < rootSize; i++) t[i] = invalid;

  uint32_t nextSub = rootSize;
  uint32_t currentSub = 0;
  uint32_t currentPrefix = 0xFFFFFFFFu;
  uint32_t nextCode[kMaxCodeLength + 1];
  for (uint32_t len = 1; len <= kMaxCodeLength; len++) nextCode[len] = firstCode[len];
  for (uint32_t i = 0; i < used; i++) {
    const uint32_t v = sorted[i];
    const uint32_t len = lengths[v];
    // The kind, value and extra bits; the code's bits at its level follow.
    uint32_t kind, value = 0, extraBits = 0;
    if (v < s) {
      kind = v < kEndOfBlockSymbol ? kEntryLiteral : kEntryEndOfBlock;
      value = v;
    } else if (extra[v - s] > kLongLengthExtraBits) {
      kind = kEntryInvalid;
    } else {
      kind = 0;
      value = base[v - s];
      extraBits = extra[v - s];
      if (extraBits > kMaxExtraBits) {
        kind = kEntryLongLength;
        value = kLongLengthBase;
      }
    }
    const uint32_t c = nextCode[len]++;
    const uint32_t reversed = reverseBits(c, len);
    if (len <= m) {
      const HuffmanEntry e = makeEntry(kind, len, extraBits, value);
      for (uint32_t k = reversed; k < rootSize; k += 1u << len) t[k] = e;
      continue;
    }
    const uint32_t prefix = c >> (len - m);
    if (prefix != currentPrefix) {
      currentPrefix = prefix;
      currentSub = nextSub;
      nextSub += 1u << subBits;
      const HuffmanEntry subInvalid = makeEntry(kEntryInvalid, subBits, 0, 0);
      for (uint32_t k = 0; k < (1u << subBits); k++) t[currentSub + k] = subInvalid;
      // A link consumes the first-level bits and names the sub-table's index bits.
      t[reversed & (rootSize - 1)] = kEntryLink | (currentSub << 16) | (subBits << 8) | m;
    }
    const HuffmanEntry e = makeEntry(kind, len - m, extraBits, value);
    for (uint32_t k = reversed >> m; k < (1u << subBits); k += 1u << (len - m)) t[currentSub + k] = e;
  }

  *lookupBits = static_cast<int32_t>(m);
  *table = t;
  return (left > 0 && longest > 1) ? kHuffmanIncomplete : kHuffmanComplete;
}

void InflateRelease(Inflater* z) {
  freeHuffmanTable(z->fixedLiterals);
  z->fixedLiterals = nullptr;
  freeHuffmanTable(z->fixedDistances);
  z->fixedDistances = nullptr;
}

// The table builder's failures as the decoder reports them.
static InflateResult tableFailure(HuffmanBuildResult built) {
  if (built == kHuffmanNoMemory) return InflateNoMemory;
  return built == kHuffmanOversubscribed ? InflateBadBlock : InflateBadData;
}

// ---- bit input, one byte at a time -----------------------------------------
// Bits are taken from the least significant end (RFC 1951 3.1.1). The bits
// of the buffer above the count are always zero here.

static bool needBits(Inflater* z, InflateSource* in, uint32_t n) {
  while (z->bitCount < n) {
    const int c = InflateSourceByte(in);
    if (c < 0) return false;
    z->bitBuffer |= static_cast<uint64_t>(c) << z->bitCount;
    z->bitCount += 8;
  }
  return true;
}

// As needBits, but the end of the data is no failure: a code shorter than
// the lookup width may be the last thing in the data.
static void fetchBits(Inflater* z, InflateSource* in, uint32_t n) {
  while (z->bitCount < n) {
    const int c = InflateSourceByte(in);
    if (c < 0) return;
    z->bitBuffer |= static_cast<uint64_t>(c) << z->bitCount;
    z->bitCount += 8;
  }
}

static uint32_t peekBits(const Inflater* z, uint32_t n) {
  return static_cast<uint32_t>(z->bitBuffer & ((static_cast<uint64_t>(1) << n) - 1));
}

static void dropBits(Inflater* z, uint32_t n) {
  z->bitBuffer >>= n;
  z->bitCount -= n;
}

static uint32_t takeBits(Inflater* z, uint32_t n) {
  const uint32_t v = peekBits(z, n);
  dropBits(z, n);
  return v;
}

// Decodes one code with a table: the final slot in *out, the code's bits
// dropped (a length's or distance's extra bits are still to be taken), or
// false when the data ends inside the code.
static bool decodeSymbol(Inflater* z, InflateSource* in, const HuffmanEntry* table, uint32_t lookupBits,
                         HuffmanEntry* out) {
  fetchBits(z, in, lookupBits);
  HuffmanEntry e = table[peekBits(z, lookupBits)];
  if (e & kEntryLink) {
    if (entryConsumed(e) > z->bitCount) return false;
    dropBits(z, entryConsumed(e));
    const uint32_t subBits = entryCodeBits(e);
    fetchBits(z, in, subBits);
    e = table[entryValue(e) + peekBits(z, subBits)];
  }
  if (entryCodeBits(e) > z->bitCount) return false;
  dropBits(z, entryCodeBits(e));
  *out = e;
  return true;
}

// ---- window output ---------------------------------------------------------

// Inlined always: under -Os, with more callers, GCC has made them calls,
// one for each word of a match copy on i686.
__attribute__((always_inline)) static inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) static inline void store64(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }

// Copies n bytes upward with the meaning of a byte-by-byte copy. Whole words
// are moved when no word reads a byte that this copy still has to write:
// when the source lies above the destination or at least a word below it.
static void copyForward(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (src > dst || dst - src >= 8) {
    for (; n >= 8; n -= 8, dst += 8, src += 8) store64(dst, load64(src));
  }
  for (; n; n--) *dst++ = *src++;
}

// Hands what is new in the window to the sink; a full window starts over.
// Returns the sink's answer: nonzero to stop.
static int flushNew(Inflater* z, InflateSink* out, InflateFlushPoint point) {
  const uint32_t from = z->flushedTo;
  const int stop = out->flush(out, z->window + from, z->windowPosition - from, point);
  if (point == InflateWindowFull) z->windowPosition = 0;
  z->flushedTo = z->windowPosition;
  return stop;
}

// The window position moved on; at the window's end it is flushed.
static int advanced(Inflater* z, InflateSink* out) {
  return z->windowPosition == kInflateWindowSize ? flushNew(z, out, InflateWindowFull) : 0;
}

static int putByte(Inflater* z, InflateSink* out, uint32_t value) {
  z->window[z->windowPosition++] = static_cast<uint8_t>(value);
  return advanced(z, out);
}

// Copies a match through the window, wrapping at its end, where it is
// flushed. Pieces end where the source or the destination reaches the end.
static int copyMatch(Inflater* z, InflateSink* out, uint32_t distance, uint32_t length) {
  uint8_t* const window = z->window;
  uint32_t source = z->windowPosition - distance;
  do {
    source &= kWindowMask;
    const uint32_t position = z->windowPosition;
    uint32_t piece = kInflateWindowSize - (source > position ? source : position);
    if (piece > length) piece = length;
    copyForward(window + position, window + source, piece);
    length -= piece;
    source += piece;
    z->windowPosition = position + piece;
    if (advanced(z, out)) return 1;
  } while (length);
  return 0;
}

// ---- literal/length and distance codes: the fast loop ----------------------
//
// The bulk of a block. The bit buffer is a machine word (64 bits on x86-64,
// 32 on i686), refilled a whole word at a time straight from the source's
// bytes at hand with no branch per byte. A slot gives a length's or
// distance's base and extra bits together, so that code and extra bits go
// in one step; a 64-bit word holds up to three literals, or two and a
// length, per refill. The loop runs while a whole step fits: enough input
// for every refill of a step and room for three literals before the window's
// end. A match is copied by whole words when its source and destination, and
// the words written past its end, lie inside the window, and otherwise by
// the careful copy, which wraps and flushes.
//
// Deflate64 runs the same loop with two differences. Its length symbol 285
// has 16 extra bits, more than a refill holds along with the codes before
// it: they come after a refill of their own. And its distances reach the
// whole window, so that the bytes past a match's end are history a later
// distance may still reach: every match takes the careful copy, which
// writes the match exactly. (Keeping those bytes across the whole-word copy
// ran Deflate64 about twice as fast but cost each DEFLATE match two more
// tests.)

enum {
  // Input for a step: three refills of a 64-bit word (the second only for
  // Deflate64's long length), the first two taking at most seven bytes; or
  // four of a 32-bit word, taking at most three each.
  kFastInput = 24,
  // A match copy moves whole words and may write up to 15 bytes past its
  // end (and read as far past its source's).
  kCopyOverrun = 16,
  // Room for three literals before the window's end, which the careful path
  // alone reaches (and flushes); a match that does not fit takes the careful
  // copy.
  kFastWindowLimit = kInflateWindowSize - 4,
  kMaxLengthBits = kMaxCodeLength + 5,                // a length code and its extra bits (not a long length)
  kMaxDistanceBits = kMaxCodeLength + kMaxExtraBits,  // a distance code and its extra bits
};

enum FastExit { kFastMore = 0, kFastEndOfBlock = 1, kFastInvalid = 2, kFastStopped = 3 };

struct CodeTables {
  const HuffmanEntry* literals;
  const HuffmanEntry* distances;
  int32_t literalBits;
  int32_t distanceBits;
};

static inline bool fastConditions(const Inflater* z, const InflateSource* in) {
  return in->count >= kFastInput && z->windowPosition <= kFastWindowLimit;
}

// Fills the word to at least its width less 8 bits. The bits above the count
// are always the input's next bits (or zero), so OR-ing the loaded word over
// them changes nothing; the pointer moves on by the whole bytes taken.
template <typename Word>
__attribute__((always_inline)) static inline void refill(Word& bits, uint32_t& count, const uint8_t*& in) {
  enum { kBits = sizeof(Word) * 8 };
  Word w;
  __builtin_memcpy(&w, in, sizeof w);
  bits |= w << count;
  in += (kBits - 1 - count) >> 3;
  count |= kBits - 8;
}

template <typename Word>
__attribute__((always_inline)) static inline void drop(Word& bits, uint32_t& count, uint32_t n) {
  bits >>= n;
  count -= n;
}

// Drops the bits a slot consumes. The count is below the word's width, so
// the shift's mask costs nothing.
template <typename Word>
__attribute__((always_inline)) static inline void dropEntry(Word& bits, uint32_t& count, HuffmanEntry e) {
  bits >>= e & (sizeof(Word) * 8 - 1);
  count -= entryConsumed(e);
}

// A slot's extra bits: those above its code's bits among the bits it consumes.
template <typename Word>
__attribute__((always_inline)) static inline uint32_t extraBitsOf(Word saved, HuffmanEntry e) {
  return (static_cast<uint32_t>(saved) & ((1u << (e & 31)) - 1)) >> entryCodeBits(e);
}

// Copies a match whose source and destination, and the words written past
// the destination's end, lie inside the window. The words past the end land
// in the half of the window that no DEFLATE distance reaches
// (kInflateWindowSize), and the output overwrites them next. Deflate64's
// matches never come here.
__attribute__((always_inline)) static inline void copyInWindow(uint8_t* dst, const uint8_t* src, uint32_t distance,
                                                               uint32_t length) {
  uint8_t* const end = dst + length;
  if (distance >= 8) {
    // Each word read lies wholly before the word being written.
    do {
      store64(dst, load64(src));
      store64(dst + 8, load64(src + 8));
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (distance == 1) {
    const uint64_t run = static_cast<uint64_t>(*src) * 0x0101010101010101ull;
    do {
      store64(dst, run);
      store64(dst + 8, run);
      dst += 16;
    } while (dst < end);
  } else {
    // The output repeats with the period of the distance: once the first
    // stride bytes (a multiple of the distance, at least a word) are written
    // byte by byte, words come from a stride back.
    static const uint8_t kStride[8] = {0, 0, 8, 9, 8, 10, 12, 14};
    const uint32_t stride = kStride[distance];
    uint8_t* const bytewiseEnd = length < stride ? end : dst + stride;
    do *dst++ = *src++;
    while (dst < bytewiseEnd);
    for (; dst < end; dst += 8) store64(dst, load64(dst - stride));
  }
}

// Runs while the fast conditions hold; the state is back in the inflater
// and the source when it returns. Kept out of line: inlined into its caller
// the loop shares the registers with the careful path around it and spills
// more of its pointers and masks to the stack (about 5% slower on x86-64).
template <typename Word>
__attribute__((noinline)) static FastExit decodeFast(Inflater* z, InflateSource* source, InflateSink* out,
                                                     const CodeTables& t) {
  // A 64-bit word takes three literal/length codes per refill (three
  // literals, or two and a length with its extra bits) and a distance code
  // with its extra bits after at most one more; a 32-bit word one of each,
  // and the distance's extra bits after a refill of their own.
  constexpr bool kWide = sizeof(Word) >= 8;
  static_assert(!kWide || 2 * kMaxCodeLength + kMaxLengthBits <= 56, "a refill holds three literal/length codes");
  static_assert(kWide || kMaxLengthBits <= 24, "a refill holds a literal/length code and its extra bits");
  static_assert(kWide || (kMaxCodeLength <= 24 && kMaxExtraBits <= 24), "a refill holds a distance code or extra");
  static_assert(kMaxDistanceBits <= 56, "a 64-bit refill holds a distance code and its extra bits");
  static_assert(kLongLengthExtraBits <= 24, "a refill holds a long length's extra bits");
  const HuffmanEntry* const literals = t.literals;
  const HuffmanEntry* const distances = t.distances;
  const Word literalMask = (static_cast<Word>(1) << t.literalBits) - 1;
  const Word distanceMask = (static_cast<Word>(1) << t.distanceBits) - 1;
  uint8_t* const window = z->window;
  Word bits = static_cast<Word>(z->bitBuffer);
  uint32_t count = z->bitCount;
  uint32_t position = z->windowPosition;
  const uint8_t* in = source->pointer;
  const uint8_t* const inEnd = in + source->count;
  const uint8_t* const inLimit = inEnd - kFastInput;
  const uint32_t literalBits = static_cast<uint32_t>(t.literalBits);
  const uint32_t distanceBits = static_cast<uint32_t>(t.distanceBits);
  // Up to where a match, with the words written past its end, is copied by
  // whole words; for Deflate64 nowhere: its matches take the careful copy.
  const uint32_t copyLimit = z->deflate64 ? 0 : kInflateWindowSize - kCopyOverrun;
  FastExit exit = kFastMore;
  // The slot of the next literal/length code is looked up before the refill
  // that starts each step, and again after it only when the bits held were
  // too few to index the table: the lookup need not wait for the refill.
  HuffmanEntry e = literals[bits & literalMask];
  do {
    const uint32_t held = count;
    refill(bits, count, in);
    if (held < literalBits) e = literals[bits & literalMask];
    if (e & kEntryLiteral) {
      dropEntry(bits, count, e);
      window[position++] = static_cast<uint8_t>(e >> 16);
      if (!kWide) continue;
      e = literals[bits & literalMask];
      if (e & kEntryLiteral) {
        dropEntry(bits, count, e);
        window[position++] = static_cast<uint8_t>(e >> 16);
        e = literals[bits & literalMask];
        if (e & kEntryLiteral) {
          dropEntry(bits, count, e);
          window[position++] = static_cast<uint8_t>(e >> 16);
          continue;
        }
      }
    }
    Word saved;
    uint32_t length;
    if (__builtin_expect(e & kEntrySpecial, 0)) {
      if (e & kEntryLink) {
        dropEntry(bits, count, e);
        e = literals[entryValue(e) + (bits & ((1u << entryCodeBits(e)) - 1))];
        if (e & kEntryLiteral) {
          dropEntry(bits, count, e);
          window[position++] = static_cast<uint8_t>(e >> 16);
          continue;
        }
      }
      if (e & kEntryEndOfBlock) {
        dropEntry(bits, count, e);
        exit = kFastEndOfBlock;
        break;
      }
      if (e & kEntryInvalid) {
        exit = kFastInvalid;
        break;
      }
      if (e & kEntryLongLength) {
        // The code's bits, a refill, then the extra bits.
        drop(bits, count, entryCodeBits(e));
        refill(bits, count, in);
        length = entryValue(e) + static_cast<uint32_t>(bits & ((1u << kLongLengthExtraBits) - 1));
        drop(bits, count, kLongLengthExtraBits);
        goto lengthTaken;
      }
    }
    saved = bits;
    dropEntry(bits, count, e);
    length = entryValue(e) + extraBitsOf(saved, e);
  lengthTaken:

    // The same for the distance code.
    HuffmanEntry d = distances[bits & distanceMask];
    if (kWide || count < kMaxCodeLength) {
      const uint32_t held = count;
      refill(bits, count, in);
      if (held < distanceBits) d = distances[bits & distanceMask];
    }
    if (__builtin_expect(d & kEntrySpecial, 0)) {
      if (!(d & kEntryLink)) {
        exit = kFastInvalid;
        break;
      }
      dropEntry(bits, count, d);
      d = distances[entryValue(d) + (bits & ((1u << entryCodeBits(d)) - 1))];
      if (d & kEntryInvalid) {
        exit = kFastInvalid;
        break;
      }
    }
    uint32_t distance;
    if (kWide) {
      saved = bits;
      dropEntry(bits, count, d);
      distance = entryValue(d) + extraBitsOf(saved, d);
    } else {
      drop(bits, count, entryCodeBits(d));
      if (count < kMaxExtraBits) refill(bits, count, in);
      const uint32_t extra = entryConsumed(d) - entryCodeBits(d);
      distance = entryValue(d) + static_cast<uint32_t>(bits & ((1u << extra) - 1));
      drop(bits, count, extra);
    }

    const uint32_t from = (position - distance) & kWindowMask;
    if ((from > position ? from : position) + length > copyLimit) {
      // The source or the destination runs over the window's end (or comes
      // too near it for the words written past the end), or the method is
      // Deflate64: the careful copy.
      z->windowPosition = position;
      if (copyMatch(z, out, distance, length)) {
        position = z->windowPosition;
        exit = kFastStopped;
        break;
      }
      position = z->windowPosition;
      continue;
    }
    copyInWindow(window + position, window + from, distance, length);
    position += length;
  } while ((e = literals[bits & literalMask], in <= inLimit && position <= kFastWindowLimit));
  // Back to the byte-wise state: exactly count bits held, none above.
  z->bitBuffer = bits & ((static_cast<Word>(1) << count) - 1);
  z->bitCount = count;
  z->windowPosition = position;
  source->count = static_cast<int32_t>(inEnd - in);
  source->pointer = const_cast<uint8_t*>(in);
  return exit;
}

// ---- literal/length and distance codes: the careful path -------------------

enum CarefulStep { kStepMore = 0, kStepEndOfBlock = 1, kStepInvalid = 2, kStepStopped = 3 };

// A length's or distance's value: its base and extra bits.
static bool takeValue(Inflater* z, InflateSource* in, HuffmanEntry e, uint32_t* value) {
  const uint32_t extra = entryConsumed(e) - entryCodeBits(e);
  if (!needBits(z, in, extra)) return false;
  *value = entryValue(e) + takeBits(z, extra);
  return true;
}

// One symbol with byte-wise input and every check: near the end of the
// input at hand or of the window, where the fast loop cannot run.
static CarefulStep decodeCareful(Inflater* z, InflateSource* in, InflateSink* out, const CodeTables& t) {
  HuffmanEntry e;
  if (!decodeSymbol(z, in, t.literals, static_cast<uint32_t>(t.literalBits), &e)) return kStepInvalid;
  if (e & kEntryLiteral) return putByte(z, out, entryValue(e)) ? kStepStopped : kStepMore;
  if (e & kEntryEndOfBlock) return kStepEndOfBlock;
  uint32_t length, distance;
  if ((e & kEntryInvalid) || !takeValue(z, in, e, &length)) return kStepInvalid;
  if (!decodeSymbol(z, in, t.distances, static_cast<uint32_t>(t.distanceBits), &e)) return kStepInvalid;
  if ((e & kEntryInvalid) || !takeValue(z, in, e, &distance)) return kStepInvalid;
  return copyMatch(z, out, distance, length) ? kStepStopped : kStepMore;
}

static const HuffmanEntry kNoDistances[1] = {kEntryInvalid};

// The machine word of the fast loop's bit buffer.
typedef uintptr_t BitWord;

#if !defined(_WIN32)
static bool gNarrowWord;
void InflateUseNarrowWord(bool narrow) { gNarrowWord = narrow; }
#endif

static FastExit decodeFastLoop(Inflater* z, InflateSource* in, InflateSink* out, const CodeTables& t) {
#if !defined(_WIN32)
  if (gNarrowWord) return decodeFast<uint32_t>(z, in, out, t);
#endif
  return decodeFast<BitWord>(z, in, out, t);
}

// Decodes literal/length and distance codes up to the end of the block. A
// null distance table (a block without length codes) makes any distance
// invalid.
static InflateResult decodeCodes(Inflater* z, InflateSource* in, InflateSink* out, CodeTables t) {
  if (!t.distances) {
    t.distances = kNoDistances;
    t.distanceBits = 0;
  }
  for (;;) {
    if (fastConditions(z, in)) {
      const FastExit exit = decodeFastLoop(z, in, out, t);
      if (exit == kFastEndOfBlock) return InflateOk;
      if (exit == kFastInvalid) return InflateBadData;
      if (exit == kFastStopped) return InflateStopped;
    }
    const CarefulStep step = decodeCareful(z, in, out, t);
    if (step == kStepEndOfBlock) return InflateOk;
    if (step == kStepInvalid) return InflateBadData;
    if (step == kStepStopped) return InflateStopped;
  }
}

// ---- blocks ----------------------------------------------------------------

// RFC 1951 3.2.4: a stored block.
static InflateResult inflateStored(Inflater* z, InflateSource* in, InflateSink* out) {
  dropBits(z, z->bitCount & 7);
  if (!needBits(z, in, 16)) return InflateBadData;
  uint32_t length = takeBits(z, 16);
  if (!needBits(z, in, 16)) return InflateBadData;
  if (length != (~peekBits(z, 16) & 0xFFFF)) return InflateBadData;
  dropBits(z, 16);

  // Whole bytes still held in the bit buffer come first, then the input.
  for (; length && z->bitCount >= 8; length--)
    if (putByte(z, out, takeBits(z, 8))) return InflateStopped;
  while (length) {
    if (in->count <= 0) {
      const int c = InflateSourceByte(in);
      if (c < 0) return InflateBadData;
      if (putByte(z, out, static_cast<uint32_t>(c))) return InflateStopped;
      length--;
      continue;
    }
    uint32_t piece = static_cast<uint32_t>(in->count);
    if (piece > length) piece = length;
    const uint32_t room = kInflateWindowSize - z->windowPosition;
    if (piece > room) piece = room;
    copyForward(z->window + z->windowPosition, in->pointer, piece);
    in->pointer += piece;
    in->count -= static_cast<int32_t>(piece);
    length -= piece;
    z->windowPosition += piece;
    if (advanced(z, out)) return InflateStopped;
  }
  return InflateOk;
}

// RFC 1951 3.2.6: a block with the fixed codes, whose tables are built at the
// first such block and kept until InflateRelease, or until a block of the
// other method (their length symbol 285 and distance codes 30 and 31 differ).
static InflateResult inflateFixed(Inflater* z, InflateSource* in, InflateSink* out) {
  if (!z->fixedLiterals || z->fixedDeflate64 != z->deflate64) {
    InflateRelease(z);
    const MethodExtra& extra = kMethodExtra[z->deflate64];
    uint8_t lengths[kLiteralSymbols];
    for (int v = 0; v < kLiteralSymbols; v++) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    int32_t bits = kFixedLiteralLookupBits;
    HuffmanEntry* table = nullptr;
    HuffmanBuildResult built =
        buildHuffmanTable(lengths, kLiteralSymbols, kFirstLengthSymbol, kLengthBase, extra.length, &bits, &table);
    if (built != kHuffmanComplete) {
      freeHuffmanTable(table);
      return tableFailure(built);
    }
    z->fixedLiterals = table;
    z->fixedLiteralBits = bits;

    // 32 codes of five bits; in DEFLATE, 30 and 31 stand for no distance.
    for (int v = 0; v < kDistanceSymbols; v++) lengths[v] = 5;
    bits = kFixedDistanceLookupBits;
    built = buildHuffmanTable(lengths, kDistanceSymbols, 0, kDistanceBase, extra.distance, &bits, &table);
    if (built != kHuffmanComplete) {
      InflateRelease(z);
      return tableFailure(built);
    }
    z->fixedDistances = table;
    z->fixedDistanceBits = bits;
    z->fixedDeflate64 = z->deflate64;
  }
  const InflateResult result =
      decodeCodes(z, in, out, {z->fixedLiterals, z->fixedDistances, z->fixedLiteralBits, z->fixedDistanceBits});
  return result == InflateStopped ? result : result == InflateOk ? InflateOk : InflateBadData;
}

// The code lengths of a dynamic block's literal/length and distance codes
// (3.2.7), sent with the code length code: 0 when they are read, or why not.
static InflateResult readCodeLengths(Inflater* z, InflateSource* in, uint8_t* lengths, uint32_t total) {
  if (!needBits(z, in, 4)) return InflateBadData;
  const uint32_t codeLengthCount = 4 + takeBits(z, 4);  // HCLEN

  uint8_t codeLengthLengths[kCodeLengthSymbols];
  for (int i = 0; i < kCodeLengthSymbols; i++) codeLengthLengths[i] = 0;
  for (uint32_t i = 0; i < codeLengthCount; i++) {
    if (!needBits(z, in, 3)) return InflateBadData;
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(takeBits(z, 3));
  }
  HuffmanEntry* codeLengthTable = nullptr;
  int32_t codeLengthBits = kCodeLengthLookupBits;
  HuffmanBuildResult built = buildHuffmanTable(codeLengthLengths, kCodeLengthSymbols, kCodeLengthSymbols, nullptr,
                                               nullptr, &codeLengthBits, &codeLengthTable);
  if (codeLengthBits == 0) built = kHuffmanIncomplete;  // no code length codes at all
  if (built != kHuffmanComplete) {
    freeHuffmanTable(codeLengthTable);
    return tableFailure(built);
  }

  // The literal/length and distance code lengths form one sequence; a repeat
  // may run from one into the other.
  InflateResult result = InflateOk;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < total;) {
    HuffmanEntry e;
    if (!decodeSymbol(z, in, codeLengthTable, static_cast<uint32_t>(codeLengthBits), &e)) {
      result = InflateBadData;
      break;
    }
    if (e & kEntryInvalid) {  // the missing code of a single one-bit code
      result = InflateBadData;
      break;
    }
    const uint32_t symbol = entryValue(e);
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      previous = symbol;
      continue;
    }
    uint32_t repeat;
    uint32_t value = 0;
    bool ok;
    if (symbol == 16) {  // copy the previous length 3..6 times
      ok = needBits(z, in, 2);
      repeat = ok ? 3 + takeBits(z, 2) : 0;
      value = previous;
    } else if (symbol == 17) {  // 3..10 zeros
      ok = needBits(z, in, 3);
      repeat = ok ? 3 + takeBits(z, 3) : 0;
    } else {  // 18: 11..138 zeros
      ok = needBits(z, in, 7);
      repeat = ok ? 11 + takeBits(z, 7) : 0;
    }
    if (!ok || i + repeat > total) {
      result = InflateBadData;
      break;
    }
    if (symbol != 16) previous = 0;
    while (repeat--) lengths[i++] = static_cast<uint8_t>(value);
  }
  freeHuffmanTable(codeLengthTable);
  return result;
}

// RFC 1951 3.2.7: a block with codes given in its header.
static InflateResult inflateDynamic(Inflater* z, InflateSource* in, InflateSink* out) {
  if (!needBits(z, in, 5)) return InflateBadData;
  const uint32_t literalCount = kFirstLengthSymbol + takeBits(z, 5);  // HLIT: at most 288
  if (!needBits(z, in, 5)) return InflateBadData;
  const uint32_t distanceCount = 1 + takeBits(z, 5);  // HDIST: at most 32

  uint8_t lengths[kLiteralSymbols + kDistanceSymbols];
  const InflateResult read = readCodeLengths(z, in, lengths, literalCount + distanceCount);
  if (read != InflateOk) return read;

  const MethodExtra& extra = kMethodExtra[z->deflate64];
  HuffmanEntry* literals = nullptr;
  int32_t literalBits = kLiteralLookupBits;
  HuffmanBuildResult built =
      buildHuffmanTable(lengths, literalCount, kFirstLengthSymbol, kLengthBase, extra.length, &literalBits, &literals);
  if (literalBits == 0) built = kHuffmanIncomplete;  // not even an end of block
  if (built != kHuffmanComplete) {
    freeHuffmanTable(literals);
    return tableFailure(built);
  }

  // An incomplete distance set is allowed (a single distance code is sent
  // with one bit); none at all only when there are no length codes either.
  HuffmanEntry* distances = nullptr;
  int32_t distanceBits = kDistanceLookupBits;
  built = buildHuffmanTable(lengths + literalCount, distanceCount, 0, kDistanceBase, extra.distance, &distanceBits,
                            &distances);
  if (distanceBits == 0 && literalCount > kFirstLengthSymbol) {
    freeHuffmanTable(literals);
    return InflateBadData;
  }
  if (built > kHuffmanIncomplete) {
    freeHuffmanTable(literals);
    return tableFailure(built);
  }

  const InflateResult result = decodeCodes(z, in, out, {literals, distances, literalBits, distanceBits});
  freeHuffmanTable(literals);
  freeHuffmanTable(distances);
  return result == InflateStopped ? result : result == InflateOk ? InflateOk : InflateBadData;
}

// Decodes one block; *finalBlock receives its BFINAL bit.
static InflateResult inflateBlock(Inflater* z, InflateSource* in, InflateSink* out, int* finalBlock) {
  if (!needBits(z, in, 1)) return InflateBadData;
  *finalBlock = static_cast<int>(takeBits(z, 1));  // 3.2.3 BFINAL
  if (!needBits(z, in, 2)) return InflateBadData;
  switch (takeBits(z, 2)) {  // 3.2.3 BTYPE
    case 0:
      return inflateStored(z, in, out);
    case 1:
      return inflateFixed(z, in, out);
    case 2:
      return inflateDynamic(z, in, out);
    default:
      return InflateBadBlock;
  }
}

// ---- streams -----------------------------------------------------------------

InflateResult Inflate(Inflater* z, InflateSource* in, InflateSink* out) {
  z->windowPosition = 0;
  z->flushedTo = 0;
  z->bitBuffer = 0;
  z->bitCount = 0;
  int finalBlock = 0;
  do {
    const InflateResult result = inflateBlock(z, in, out, &finalBlock);
    if (result != InflateOk) return result;
    if (flushNew(z, out, InflateBlockEnd)) return InflateStopped;
  } while (!finalBlock);
  return InflateOk;
}
