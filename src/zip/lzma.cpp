// LZMA decoder.
//
// The stream is a sequence of bits, each decoded by a range decoder against
// an adaptive probability (an 11-bit estimate that the bit is 0, moved 1/32
// of the way toward each bit seen). Groups of bits form bit trees: a value of
// n bits is decoded most significant bit first, each bit with the
// probability at the node the bits before it reached (node 1 the root, node
// 2m + b the child of m); distance bits below the slot are decoded least
// significant bit first over the same kind of tree. Bits of a distance above
// its low four come without probability ("direct bits").
//
// Each step decodes a literal byte, a match (length and distance), a repeat
// of one of the last four distances with a length, or a single byte at the
// last distance ("short repeat"). A state of 0..11 remembers the kinds of the
// last few steps and selects the probabilities of the next one.
//
// Output goes into the dictionary buffer, a circle the size of the dictionary
// (or of the whole output when that is smaller) and a few bytes, rounded up
// to 4 KB, so that the buffer position's low bits are the output position's,
// which the literal and position contexts need. The buffer is flushed to the
// sink each time it fills and at the end. Most matches are copied a word at
// a time, the last word running into the few bytes beyond the dictionary.
#include "zip/lzma.h"

#include "fs/prims.h"

enum : uint32_t {
  kModelBits = 11,  // probabilities are 11-bit fractions
  kModelTotal = 1u << kModelBits,
  kMoveBits = 5,                // each bit moves its probability by 1/32 of the distance
  kTopValue = 1u << 24,         // the range is kept at or above this
  kStates = 12,                 // 0..6 after a literal, 7..11 after a match or repeat
  kFirstMatchState = 7,         // literals after a match are coded against the match byte
  kPositionStatesMax = 1 << 4,  // pb is at most 4
  kMatchMinLength = 2,
  kDistanceSlotBits = 6,
  kLengthStates = 4,   // distance slots are coded by the length: 2, 3, 4, 5 and more
  kEndSlotModel = 14,  // slots from here take direct bits and the four align bits
  kAlignBits = 4,
  kFullDistances = 1 << (kEndSlotModel >> 1),  // 128: distances below are coded whole with probabilities
  kLiteralCoderSize = 0x300,                   // a plain tree of 256 nodes and two more for matched literals
  kWindowUnit = 4096,                          // buffer sizes are multiples of this
  // The buffer holds this many bytes more than a distance reaches, where a
  // match copied by words may write past its end.
  kOverrun = 8,
  kEndMarker = 0xFFFFFFFFu,

  // The length coder: a choice between lengths 0..7 (a three-bit tree per
  // position state), 8..15 (the same) and 16..271 (one eight-bit tree).
  kLengthChoice = 0,
  kLengthChoice2 = 1,
  kLengthLow = 2,
  kLengthMid = kLengthLow + (kPositionStatesMax << 3),
  kLengthHigh = kLengthMid + (kPositionStatesMax << 3),
  kLengthCoderSize = kLengthHigh + 256,

  // The probabilities of one stream, in one array.
  kIsMatch = 0,  // by state and position state
  kIsRep0Long = kIsMatch + kStates * kPositionStatesMax,
  kIsRep = kIsRep0Long + kStates * kPositionStatesMax,  // by state
  kIsRepG0 = kIsRep + kStates,
  kIsRepG1 = kIsRepG0 + kStates,
  kIsRepG2 = kIsRepG1 + kStates,
  kDistanceSlot = kIsRepG2 + kStates,  // a six-bit tree per length state
  // The reverse trees of the slots 4..13 share one array; the tree of a slot
  // with base distance b starts at b - slot, its node 1 one further.
  kSpecialDistance = kDistanceSlot + (kLengthStates << kDistanceSlotBits),
  kAlign = kSpecialDistance + 1 + kFullDistances - kEndSlotModel,
  kMatchLength = kAlign + (1 << kAlignBits),
  kRepLength = kMatchLength + kLengthCoderSize,
  kLiteral = kRepLength + kLengthCoderSize,  // 0x300 per literal context
};

static_assert(kLiteral == 1847, "the fixed probabilities before the literal coders");
static_assert(kOverrun >= sizeof(uintptr_t), "a copied word ends within the overrun");
static_assert(kLzmaMinDictionary % kWindowUnit == 0 && kLzmaMaxDictionary % kWindowUnit == 0,
              "buffer limits are whole units");

// The state after a literal, by the state before it.
static const uint8_t kStateAfterLiteral[kStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

// ---- range decoder -----------------------------------------------------------

// The decoder's registers. Its address is never taken outside the functions
// that decode bits, so that the compiler may keep it in registers where they
// are inlined.
struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  InflateSource* source;
  uint32_t ended;  // the input ended; zeros were read in its place
};

static inline uint32_t readByte(RangeDecoder* rc) {
  const int c = InflateSourceByte(rc->source);
  if (c >= 0) return static_cast<uint32_t>(c);
  rc->ended = 1;
  return 0;
}

static inline void normalize(RangeDecoder* rc) {
  if (rc->range < kTopValue) {
    rc->range <<= 8;
    rc->code = (rc->code << 8) | readByte(rc);
  }
}

static inline uint32_t decodeBit(RangeDecoder* rc, uint16_t* probability) {
  const uint32_t p = *probability;
  const uint32_t bound = (rc->range >> kModelBits) * p;
  uint32_t bit;
  if (rc->code < bound) {
    rc->range = bound;
    *probability = static_cast<uint16_t>(p + ((kModelTotal - p) >> kMoveBits));
    bit = 0;
  } else {
    rc->range -= bound;
    rc->code -= bound;
    *probability = static_cast<uint16_t>(p - (p >> kMoveBits));
    bit = 1;
  }
  normalize(rc);
  return bit;
}

// Goes down a bit tree from node m until the node reaches limit (a power of
// two): the value below that top bit.
static uint32_t decodeTree(RangeDecoder* rc, uint16_t* probabilities, uint32_t m, uint32_t limit) {
  do m = (m << 1) | decodeBit(rc, probabilities + m);
  while (m < limit);
  return m - limit;
}

// A value of `bits` bits over a tree, least significant bit first.
static uint32_t decodeReverse(RangeDecoder* rc, uint16_t* probabilities, uint32_t bits) {
  uint32_t m = 1, value = 0;
  for (uint32_t i = 0; i < bits; i++) {
    const uint32_t bit = decodeBit(rc, probabilities + m);
    m = (m << 1) | bit;
    value |= bit << i;
  }
  return value;
}

// Bits of even odds, most significant first: halving the range decides each.
static uint32_t decodeDirect(RangeDecoder* rc, uint32_t bits) {
  uint32_t value = 0;
  do {
    rc->range >>= 1;
    const uint32_t bit = rc->code >= rc->range;
    rc->code -= rc->range & (0 - bit);  // without a branch: these bits are unpredictable
    value = (value << 1) | bit;
    normalize(rc);
  } while (--bits);
  return value;
}

// A match length less kMatchMinLength: 0..271.
static uint32_t decodeLength(RangeDecoder* rc, uint16_t* coder, uint32_t positionState) {
  uint16_t* tree = coder + kLengthLow + (positionState << 3);
  uint32_t limit = 1 << 3, base = 0;
  if (decodeBit(rc, coder + kLengthChoice)) {
    tree += kLengthMid - kLengthLow;
    base = 8;
    if (decodeBit(rc, coder + kLengthChoice2)) {
      tree = coder + kLengthHigh;
      limit = 256;
      base = 16;
    }
  }
  return base + decodeTree(rc, tree, 1, limit);
}

// A match distance less one (kEndMarker: the end marker), for a match of
// the length (less kMatchMinLength).
static uint32_t decodeDistance(RangeDecoder* rc, uint16_t* probabilities, uint32_t length) {
  const uint32_t lengthState = length < kLengthStates - 1 ? length : kLengthStates - 1;
  const uint32_t slot =
      decodeTree(rc, probabilities + kDistanceSlot + (lengthState << kDistanceSlotBits), 1, 1 << kDistanceSlotBits);
  if (slot < 4) return slot;
  const uint32_t bits = (slot >> 1) - 1;
  const uint32_t distance = (2 | (slot & 1)) << bits;
  if (slot < kEndSlotModel)
    return distance + decodeReverse(rc, probabilities + kSpecialDistance + distance - slot, bits);
  return distance + (decodeDirect(rc, bits - kAlignBits) << kAlignBits) +
         decodeReverse(rc, probabilities + kAlign, kAlignBits);
}

// ---- dictionary buffer -------------------------------------------------------

struct Window {
  uint8_t* buffer;
  uint32_t capacity;  // a multiple of kWindowUnit
  uint32_t position;  // where the next byte goes; what is before has not been flushed
  uint32_t filled;    // how far back a distance may reach: the bytes written, up to reach
  uint32_t reach;     // the dictionary size, at most capacity - kOverrun
  InflateSink* sink;
  uint32_t flushedTo;  // what is before it has gone to the sink (this lap)
};

// Output goes to the sink at least every this many bytes (as a block end),
// so that a caller shows progress and heeds Cancel while a dictionary larger
// than the member fills: flushing only when the buffer wraps, a 60 MB
// member would say nothing until its end.
enum : uint32_t { kLzmaFlushSpan = 1u << 16 };

// The bytes written since the last flush, to the sink. Nonzero: stop.
static int flushNew(Window* w, InflateFlushPoint point) {
  const uint32_t from = w->flushedTo;
  w->flushedTo = w->position;
  return w->sink->flush(w->sink, w->buffer + from, w->position - from, point);
}

// The byte `distance` back (1..filled).
static inline uint32_t byteBack(const Window* w, uint32_t distance) {
  uint32_t from = w->position - distance;
  if (w->position < distance) from += w->capacity;
  return w->buffer[from];
}

// The buffer filled: it goes to the sink and starts over. Nonzero: stop.
static int wrap(Window* w) {
  const int stop = flushNew(w, InflateWindowFull);
  w->position = 0;
  w->flushedTo = 0;
  return stop;
}

static int putByte(Window* w, uint32_t value) {
  w->buffer[w->position] = static_cast<uint8_t>(value);
  if (w->filled < w->reach) w->filled++;
  return ++w->position == w->capacity ? wrap(w) : 0;
}

// Copies length bytes from distance back (1..filled), as byte by byte (a
// distance shorter than the length repeats).
static int copyMatch(Window* w, uint32_t distance, uint32_t length) {
  const uint32_t capacity = w->capacity;
  uint32_t from = w->position - distance;
  if (w->position < distance) from += capacity;
  w->filled = w->filled + length < w->reach ? w->filled + length : w->reach;
  uint8_t* to = w->buffer + w->position;
  const uint8_t* source = w->buffer + from;
  // Most matches: whole words, as no word reads a byte this copy has still
  // to write, the last word running up to kOverrun bytes past the match
  // into bytes beyond any distance's reach.
  if (distance >= sizeof(uintptr_t) && (from > w->position ? from : w->position) + length + kOverrun <= capacity) {
    w->position += length;
    for (uint32_t i = 0; i < length; i += sizeof(uintptr_t)) {
      uintptr_t word;
      __builtin_memcpy(&word, source + i, sizeof word);
      __builtin_memcpy(to + i, &word, sizeof word);
    }
    return 0;
  }
  // Near the end of the buffer, or repeating: byte by byte, wrapping where
  // the source or the destination reaches the end.
  do {
    *to++ = *source++;
    if (++from == capacity) {
      from = 0;
      source = w->buffer;
    }
    if (++w->position == capacity) {
      to = w->buffer;
      if (wrap(w)) return 1;
    }
  } while (--length);
  return 0;
}

// ---- buffers ----------------------------------------------------------------

// A block of at least need elements of unit bytes: the one held when it is
// large enough, otherwise a new one (*count receives its elements); null when
// it cannot be allocated.
__attribute__((noinline)) static void* reserve(void* block, uint32_t* count, uint32_t need, uint32_t unit) {
  if (*count >= need) return block;
  if (block) MemFree(block);
  block = MemAlloc(static_cast<size_t>(need) * unit);
  *count = block ? need : 0;
  return block;
}

void LzmaRelease(LzmaDecoder* d) {
  if (d->dictionary) MemFree(d->dictionary);
  if (d->probabilities) MemFree(d->probabilities);
  d->dictionary = nullptr;
  d->probabilities = nullptr;
  d->dictionaryCapacity = 0;
  d->probabilityCount = 0;
}

// ---- streams -----------------------------------------------------------------

LzmaResult LzmaDecodeRaw(LzmaDecoder* d, const uint8_t* properties, InflateSource* source, InflateSink* sink,
                         uint64_t size, bool endMarker) {
  uint32_t p = properties[0];
  if (p >= 9 * 5 * 5) return LzmaBadProperties;
  const uint32_t lc = p % 9;
  p /= 9;
  const uint32_t lpMask = (1u << (p % 5)) - 1;
  const uint32_t pbMask = (1u << (p / 5)) - 1;
  uint32_t dictionary =
      properties[1] | properties[2] << 8 | properties[3] << 16 | static_cast<uint32_t>(properties[4]) << 24;
  if (dictionary < kLzmaMinDictionary) dictionary = kLzmaMinDictionary;

  // The buffer holds the dictionary, or the whole output when that is less,
  // and the bytes a copy by words may write past a match.
  uint32_t need = dictionary;
  if (size < need) need = size < kLzmaMinDictionary ? kLzmaMinDictionary : static_cast<uint32_t>(size);
  if (need > kLzmaMaxDictionary) return LzmaNoMemory;
  need = (need + kOverrun + kWindowUnit - 1) & ~(kWindowUnit - 1);
  const uint32_t count = kLiteral + (kLiteralCoderSize << (lc + p % 5));
  if (d->admit && !d->admit(d, need + count * 2)) return LzmaNoMemory;
  d->dictionary = static_cast<uint8_t*>(reserve(d->dictionary, &d->dictionaryCapacity, need, 1));
  d->probabilities = static_cast<uint16_t*>(reserve(d->probabilities, &d->probabilityCount, count, 2));
  if (!d->dictionary || !d->probabilities) return LzmaNoMemory;
  uint16_t* const probabilities = d->probabilities;
  for (uint32_t i = 0; i < count; i++) probabilities[i] = kModelTotal / 2;

  Window w = {d->dictionary, d->dictionaryCapacity, 0, 0, 0, sink, 0};
  w.reach = w.capacity - kOverrun < dictionary ? w.capacity - kOverrun : dictionary;
  RangeDecoder rc = {0xFFFFFFFFu, 0, source, 0};
  LzmaResult result = LzmaOk;
  // The coder starts with a zero byte, then the first four bytes of the
  // code; the zero is the top byte before the last one comes in.
  for (int i = 0; i < 5; i++) {
    if (rc.code >> 24) result = LzmaBadData;
    rc.code = (rc.code << 8) | readByte(&rc);
  }

  uint64_t remaining = size;
  uint32_t state = 0;
  uint32_t rep[4] = {0, 0, 0, 0};  // the last four distances less one
  while (result == LzmaOk) {
    if (rc.ended) {
      result = LzmaBadData;
      break;
    }
    // Without an end marker the stream ends with the size, the code at zero
    // (an unknown size is never reached).
    if (remaining == 0 && !endMarker && rc.code == 0) break;
    if (w.position - w.flushedTo >= kLzmaFlushSpan && flushNew(&w, InflateBlockEnd)) {
      result = LzmaStopped;
      break;
    }
    const uint32_t positionState = w.position & pbMask;
    if (!decodeBit(&rc, probabilities + kIsMatch + state * kPositionStatesMax + positionState)) {
      if (remaining == 0) {
        result = LzmaTooLong;
        break;
      }
      // The literal's context: the low bits of its position and the high
      // bits of the byte before it.
      const uint32_t previous = w.filled ? byteBack(&w, 1) : 0;
      uint16_t* const coder =
          probabilities + kLiteral + kLiteralCoderSize * (((w.position & lpMask) << lc) + (previous >> (8 - lc)));
      uint32_t symbol = 1;
      if (state >= kFirstMatchState) {
        // After a match, the byte at the last distance guides the bits as
        // long as they agree with it.
        uint32_t matchByte = byteBack(&w, rep[0] + 1);
        do {
          const uint32_t matchBit = (matchByte >> 7) & 1;
          matchByte <<= 1;
          const uint32_t bit = decodeBit(&rc, coder + ((1 + matchBit) << 8) + symbol);
          symbol = (symbol << 1) | bit;
          if (bit != matchBit) break;
        } while (symbol < 0x100);
      }
      if (symbol < 0x100) symbol = decodeTree(&rc, coder, symbol, 0x100);
      state = kStateAfterLiteral[state];
      remaining--;
      if (putByte(&w, symbol)) result = LzmaStopped;
      continue;
    }

    // A match or a repeat: a distance (less one), the number of the last
    // distances to move down, and a length.
    uint32_t distance = 0, index = 3, length = 0;
    const uint32_t repeat = decodeBit(&rc, probabilities + kIsRep + state);
    if (repeat) {
      // Which of the last four distances; the first may be a short repeat.
      index = 0;
      if (!decodeBit(&rc, probabilities + kIsRepG0 + state)) {
        if (!decodeBit(&rc, probabilities + kIsRep0Long + state * kPositionStatesMax + positionState)) length = 1;
      } else {
        index = 1;
        if (decodeBit(&rc, probabilities + kIsRepG1 + state))
          index = 2 + decodeBit(&rc, probabilities + kIsRepG2 + state);
      }
      distance = rep[index];
      state = state < kFirstMatchState ? (length ? 9 : 8) : 11;
    } else {
      state = state < kFirstMatchState ? 7 : 10;
    }
    if (!length) {
      length = decodeLength(&rc, probabilities + (repeat ? kRepLength : kMatchLength), positionState);
      if (!repeat) distance = decodeDistance(&rc, probabilities, length);
      length += kMatchMinLength;
      if (distance == kEndMarker) {
        if (rc.code != 0)
          result = LzmaBadData;
        else if (remaining != 0 && size != kLzmaSizeUnknown)
          result = LzmaTooShort;
        break;
      }
    }
    // A distance is valid once it is below what was written (the last four
    // stay valid), so the first repeat before any output is refused here.
    if (distance >= w.filled) {
      result = LzmaBadData;
      break;
    }
    if (length > remaining) {
      result = LzmaTooLong;
      break;
    }
    for (; index; index--) rep[index] = rep[index - 1];
    rep[0] = distance;
    remaining -= length;
    if (copyMatch(&w, distance + 1, length)) result = LzmaStopped;
  }
  if (result == LzmaOk && rc.ended) result = LzmaBadData;
  if (result == LzmaOk && flushNew(&w, InflateBlockEnd)) result = LzmaStopped;
  return result;
}

LzmaResult LzmaDecodeZip(LzmaDecoder* decoder, InflateSource* source, InflateSink* sink, uint64_t uncompressedSize,
                         bool endMarker) {
  // The version that wrote the data (ignored), the properties' size, the
  // properties.
  uint8_t header[4 + 5];
  for (uint32_t i = 0; i < sizeof header; i++) {
    const int c = InflateSourceByte(source);
    if (c < 0) return LzmaBadData;
    header[i] = static_cast<uint8_t>(c);
    if (i == 3 && (header[2] != 5 || header[3] != 0)) return LzmaBadProperties;
  }
  return LzmaDecodeRaw(decoder, header + 4, source, sink, uncompressedSize, endMarker);
}
