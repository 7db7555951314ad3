// DEFLATE decoder (RFC 1951).
//
// Input comes from the caller's source (for a ZIP member the member byte
// reader, so the member's size limit and its decryption are already
// applied). Output goes into the caller's 32768-byte window, which is also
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
  kDistanceSymbols = 32,     // 3.2.5/3.2.6: 0..29 distances, 30/31 unused
  kCodeLengthSymbols = 19,   // 3.2.7: code length alphabet 0..18
  kFirstLengthSymbol = 257,  // symbols below it are literals and end of block
  kEndOfBlockSymbol = 256,
  kMaxMatchLength = 258,
  kWindowMask = kInflateWindowSize - 1,
};

// RFC 1951 3.2.7: the order in which the code length code lengths are sent.
static const uint8_t kCodeLengthOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// RFC 1951 3.2.5: base lengths and extra bits of the length symbols 257..285;
// 286 and 287 take part in the fixed code (3.2.6) but never occur in valid
// data, so their extra bits say "invalid".
static constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                           35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
static constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                           3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// RFC 1951 3.2.5: base distances and extra bits of the distance codes 0..29;
// codes 30 and 31 may be given lengths in a dynamic header (3.2.7) but stand
// for no distance.
static constexpr uint16_t kDistanceBase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
static constexpr uint8_t kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

static_assert(sizeof kCodeLengthOrder == kCodeLengthSymbols, "one entry per code length symbol");
static_assert(sizeof kLengthBase / sizeof kLengthBase[0] == kLiteralSymbols - kFirstLengthSymbol,
              "one length base per length symbol 257..287");
static_assert(sizeof kLengthExtra == kLiteralSymbols - kFirstLengthSymbol, "one length extra per symbol 257..287");
static_assert(sizeof kDistanceBase / sizeof kDistanceBase[0] == kDistanceSymbols, "one base per distance code");
static_assert(sizeof kDistanceExtra == kDistanceSymbols, "one extra per distance code");

// Each base follows the range of the one before it (3.2.5); symbol 285 is
// the single exception, 258 with no extra bits.
static constexpr bool rangesTile(const uint16_t* base, const uint8_t* extra, int count) {
  for (int i = 0; i + 1 < count; i++)
    if (base[i] + (1 << extra[i]) != base[i + 1]) return false;
  return true;
}
static_assert(rangesTile(kLengthBase, kLengthExtra, 28) && kLengthBase[28] == 258 && kLengthExtra[28] == 0,
              "length bases of RFC 1951 3.2.5");
static_assert(rangesTile(kDistanceBase, kDistanceExtra, 30) && kDistanceBase[29] + (1 << 13) - 1 == 32768,
              "distance bases of RFC 1951 3.2.5");
static_assert(kMaxMatchLength == 258 && kInflateWindowSize == 32768, "RFC 1951 3.2.5 limits");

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

static uint32_t reverseBits(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; i++, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

static HuffmanEntry makeEntry(uint32_t operation, uint32_t bits, uint32_t value) {
  HuffmanEntry e;
  e.operation = static_cast<uint8_t>(operation);
  e.bits = static_cast<uint8_t>(bits);
  e.value = static_cast<uint16_t>(value);
  return e;
}

void freeHuffmanTable(HuffmanEntry* table) {
  if (table) MemFree(table);
}

HuffmanBuildResult buildHuffmanTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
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
  const HuffmanEntry invalid = makeEntry(kOpInvalid, m, 0);
  for (uint32_t i = 0; i < rootSize; i++) t[i] = invalid;

  uint32_t nextSub = rootSize;
  uint32_t currentSub = 0;
  uint32_t currentPrefix = 0xFFFFFFFFu;
  uint32_t nextCode[kMaxCodeLength + 1];
  for (uint32_t len = 1; len <= kMaxCodeLength; len++) nextCode[len] = firstCode[len];
  for (uint32_t i = 0; i < used; i++) {
    const uint32_t v = sorted[i];
    const uint32_t len = lengths[v];
    HuffmanEntry e;
    if (v < s)
      e = makeEntry(v < kEndOfBlockSymbol ? kOpLiteral : kOpEndOfBlock, 0, v);
    else
      e = makeEntry(extra[v - s], 0, base[v - s]);
    const uint32_t c = nextCode[len]++;
    const uint32_t reversed = reverseBits(c, len);
    if (len <= m) {
      e.bits = static_cast<uint8_t>(len);
      for (uint32_t k = reversed; k < rootSize; k += 1u << len) t[k] = e;
      continue;
    }
    const uint32_t prefix = c >> (len - m);
    if (prefix != currentPrefix) {
      currentPrefix = prefix;
      currentSub = nextSub;
      nextSub += 1u << subBits;
      const HuffmanEntry subInvalid = makeEntry(kOpInvalid, subBits, 0);
      for (uint32_t k = 0; k < (1u << subBits); k++) t[currentSub + k] = subInvalid;
      t[reversed & (rootSize - 1)] = makeEntry(kOpLinkBase + subBits, m, currentSub);
    }
    e.bits = static_cast<uint8_t>(len - m);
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

// Decodes one code with a table: the final slot in *out (its bits dropped),
// or false when the data ends inside the code.
static bool decodeSymbol(Inflater* z, InflateSource* in, const HuffmanEntry* table, uint32_t lookupBits,
                         HuffmanEntry* out) {
  fetchBits(z, in, lookupBits);
  HuffmanEntry e = table[peekBits(z, lookupBits)];
  if (e.operation > kOpLinkBase && e.operation != kOpInvalid) {
    const uint32_t subBits = e.operation - kOpLinkBase;
    if (e.bits > z->bitCount) return false;
    dropBits(z, e.bits);
    fetchBits(z, in, subBits);
    e = table[e.value + peekBits(z, subBits)];
  }
  if (e.bits > z->bitCount) return false;
  dropBits(z, e.bits);
  *out = e;
  return true;
}

// ---- window output ---------------------------------------------------------

static inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

static inline void store64(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }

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
// The bulk of a block. It works on a 64-bit bit buffer refilled eight bytes
// at a time straight from the source's bytes at hand, and writes into the
// window without bound checks, as long as a whole step fits: enough input
// for two refills, room for two literals and a longest match before the
// window's end.

enum {
  // The fast loop starts a step only with this many input bytes at hand: two
  // refills of eight bytes, the first of which takes at most seven.
  kFastInput = 16,
  // ... and only while two literals and a longest match, plus the word that
  // a match copy may write past its end, fit before the window's end.
  kFastWindowLimit = kInflateWindowSize - 2 - kMaxMatchLength - 8,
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

// After a refill the buffer holds 56 to 63 bits: enough for two literals and
// a length (15 + 15 + 15 + 5 bits), and after a second refill for a distance
// (15 + 13 bits). The bits above the count are the input's next bits, so
// OR-ing a refill over them changes nothing.
__attribute__((always_inline)) static inline void refill(uint64_t& bits, uint32_t& count, const uint8_t*& in) {
  bits |= load64(in) << count;
  in += (63 - count) >> 3;
  count |= 56;
}

__attribute__((always_inline)) static inline void drop(uint64_t& bits, uint32_t& count, uint32_t n) {
  bits >>= n;
  count -= n;
}

// Runs while the fast conditions hold; the state is back in the inflater
// and the source when it returns.
static FastExit decodeFast(Inflater* z, InflateSource* source, InflateSink* out, const CodeTables& t) {
  const HuffmanEntry* const literals = t.literals;
  const HuffmanEntry* const distances = t.distances;
  const uint64_t literalMask = (static_cast<uint64_t>(1) << t.literalBits) - 1;
  const uint64_t distanceMask = (static_cast<uint64_t>(1) << t.distanceBits) - 1;
  uint8_t* const window = z->window;
  uint64_t bits = z->bitBuffer;
  uint32_t count = z->bitCount;
  uint32_t position = z->windowPosition;
  const uint8_t* in = source->pointer;
  const uint8_t* const inEnd = in + source->count;
  const uint8_t* const inLimit = inEnd - kFastInput;
  FastExit exit = kFastMore;
  do {
    refill(bits, count, in);
    HuffmanEntry e = literals[bits & literalMask];
    if (e.operation == kOpLiteral) {
      drop(bits, count, e.bits);
      window[position++] = static_cast<uint8_t>(e.value);
      e = literals[bits & literalMask];
      if (e.operation == kOpLiteral) {
        drop(bits, count, e.bits);
        window[position++] = static_cast<uint8_t>(e.value);
        e = literals[bits & literalMask];
        if (e.operation == kOpLiteral) {
          drop(bits, count, e.bits);
          window[position++] = static_cast<uint8_t>(e.value);
          continue;
        }
      }
    }
    if (e.operation > kOpLiteral) {
      if (e.operation == kOpInvalid) {
        exit = kFastInvalid;
        break;
      }
      const uint32_t subBits = e.operation - kOpLinkBase;
      const uint32_t sub = e.value;
      drop(bits, count, e.bits);
      e = literals[sub + (bits & ((1u << subBits) - 1))];
      if (e.operation == kOpLiteral) {
        drop(bits, count, e.bits);
        window[position++] = static_cast<uint8_t>(e.value);
        continue;
      }
      if (e.operation == kOpInvalid) {
        exit = kFastInvalid;
        break;
      }
    }
    drop(bits, count, e.bits);
    if (e.operation == kOpEndOfBlock) {
      exit = kFastEndOfBlock;
      break;
    }
    const uint32_t length = e.value + static_cast<uint32_t>(bits & ((1u << e.operation) - 1));
    drop(bits, count, e.operation);

    if (count < kMaxCodeLength + kOpMaxExtraBits) refill(bits, count, in);
    HuffmanEntry d = distances[bits & distanceMask];
    if (d.operation > kOpMaxExtraBits) {
      if (d.operation == kOpInvalid) {
        exit = kFastInvalid;
        break;
      }
      const uint32_t subBits = d.operation - kOpLinkBase;
      const uint32_t sub = d.value;
      drop(bits, count, d.bits);
      d = distances[sub + (bits & ((1u << subBits) - 1))];
      if (d.operation == kOpInvalid) {
        exit = kFastInvalid;
        break;
      }
    }
    drop(bits, count, d.bits);
    const uint32_t distance = d.value + static_cast<uint32_t>(bits & ((1u << d.operation) - 1));
    drop(bits, count, d.operation);

    const uint32_t from = (position - distance) & kWindowMask;
    if (from + length + 8 > kInflateWindowSize) {
      // The source runs over the window's end: the careful copy.
      z->windowPosition = position;
      if (copyMatch(z, out, distance, length)) {
        position = z->windowPosition;
        exit = kFastStopped;
        break;
      }
      position = z->windowPosition;
      continue;
    }
    // Neither the source nor the destination, nor the word written past
    // the destination's end, leaves the window. That word is history the
    // next matches may still reach (at distances near 32768), so it is
    // put back afterwards.
    uint8_t* dst = window + position;
    const uint8_t* src = window + from;
    uint8_t* const end = dst + length;
    const uint64_t after = load64(end);
    if (distance >= 8) {
      do {
        store64(dst, load64(src));
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (distance == 1) {
      const uint64_t run = static_cast<uint64_t>(*src) * 0x0101010101010101ull;
      do {
        store64(dst, run);
        dst += 8;
      } while (dst < end);
    } else {
      do *dst++ = *src++;
      while (dst < end);
    }
    store64(end, after);
    position += length;
  } while (in <= inLimit && position <= kFastWindowLimit);
  // Back to the byte-wise state: exactly count bits held, none above.
  z->bitBuffer = bits & ((static_cast<uint64_t>(1) << count) - 1);
  z->bitCount = count;
  z->windowPosition = position;
  source->count = static_cast<int32_t>(inEnd - in);
  source->pointer = const_cast<uint8_t*>(in);
  return exit;
}

// ---- literal/length and distance codes: the careful path -------------------

enum CarefulStep { kStepMore = 0, kStepEndOfBlock = 1, kStepInvalid = 2, kStepStopped = 3 };

// One symbol with byte-wise input and every check: near the end of the
// input at hand or of the window, where the fast loop cannot run.
static CarefulStep decodeCareful(Inflater* z, InflateSource* in, InflateSink* out, const CodeTables& t) {
  HuffmanEntry e;
  if (!decodeSymbol(z, in, t.literals, static_cast<uint32_t>(t.literalBits), &e)) return kStepInvalid;
  if (e.operation == kOpLiteral) return putByte(z, out, e.value) ? kStepStopped : kStepMore;
  if (e.operation == kOpEndOfBlock) return kStepEndOfBlock;
  if (e.operation == kOpInvalid || !needBits(z, in, e.operation)) return kStepInvalid;
  const uint32_t length = e.value + takeBits(z, e.operation);
  if (!decodeSymbol(z, in, t.distances, static_cast<uint32_t>(t.distanceBits), &e)) return kStepInvalid;
  if (e.operation == kOpInvalid || !needBits(z, in, e.operation)) return kStepInvalid;
  return copyMatch(z, out, e.value + takeBits(z, e.operation), length) ? kStepStopped : kStepMore;
}

static const HuffmanEntry kNoDistances[1] = {{kOpInvalid, 0, 0}};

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
      const FastExit exit = decodeFast(z, in, out, t);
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
// first such block and kept until InflateRelease.
static InflateResult inflateFixed(Inflater* z, InflateSource* in, InflateSink* out) {
  if (!z->fixedLiterals) {
    uint8_t lengths[kLiteralSymbols];
    for (int v = 0; v < kLiteralSymbols; v++) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    int32_t bits = kFixedLiteralLookupBits;
    HuffmanEntry* table = nullptr;
    HuffmanBuildResult built =
        buildHuffmanTable(lengths, kLiteralSymbols, kFirstLengthSymbol, kLengthBase, kLengthExtra, &bits, &table);
    if (built != kHuffmanComplete) {
      freeHuffmanTable(table);
      return tableFailure(built);
    }
    z->fixedLiterals = table;
    z->fixedLiteralBits = bits;

    // Thirty codes of five bits: 30 and 31 are the two missing codes.
    for (int v = 0; v < 30; v++) lengths[v] = 5;
    bits = kFixedDistanceLookupBits;
    built = buildHuffmanTable(lengths, 30, 0, kDistanceBase, kDistanceExtra, &bits, &table);
    if (built > kHuffmanIncomplete) {
      InflateRelease(z);
      return tableFailure(built);
    }
    z->fixedDistances = table;
    z->fixedDistanceBits = bits;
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
    const uint32_t symbol = e.value;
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

  HuffmanEntry* literals = nullptr;
  int32_t literalBits = kLiteralLookupBits;
  HuffmanBuildResult built =
      buildHuffmanTable(lengths, literalCount, kFirstLengthSymbol, kLengthBase, kLengthExtra, &literalBits, &literals);
  if (literalBits == 0) built = kHuffmanIncomplete;  // not even an end of block
  if (built != kHuffmanComplete) {
    freeHuffmanTable(literals);
    return tableFailure(built);
  }

  // An incomplete distance set is allowed (a single distance code is sent
  // with one bit); none at all only when there are no length codes either.
  HuffmanEntry* distances = nullptr;
  int32_t distanceBits = kDistanceLookupBits;
  built = buildHuffmanTable(lengths + literalCount, distanceCount, 0, kDistanceBase, kDistanceExtra, &distanceBits,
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
