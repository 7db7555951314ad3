// DEFLATE decoder (RFC 1951). It knows nothing of archives, files or the
// user interface: compressed bytes come from an InflateSource, output goes
// through a caller's 65536-byte window to an InflateSink, and one call of
// Inflate decodes one stream and returns one InflateResult. Whatever the
// caller wants done between blocks (progress, Cancel) it does in the sink's
// flush, whose answer can stop the decoder.
#pragma once

#include <stdint.h>

enum {
  kInflateMaxDistance = 32768,  // RFC 1951 3.2.5: the farthest distance back
  // The window holds twice the farthest distance. The half ahead of the
  // write position is older than any distance reaches, so the fast loop
  // may write whole words past a match's end and leave them there.
  kInflateWindowSize = 2 * kInflateMaxDistance,
};

enum InflateResult : int32_t {
  InflateOk = 0,
  InflateBadData = 1,   // invalid code, bad stored length, the input ended
  InflateBadBlock = 2,  // block type 3, over-subscribed code set
  InflateNoMemory = 3,  // a lookup table could not be allocated
  InflateStopped = 4,   // the sink's flush asked to stop
};

// Compressed input: count bytes at pointer, then whatever refill supplies.
// The decoder reads pointer and count directly and leaves them standing after
// the last byte it used, so that the caller's reader goes on from there.
struct InflateSource {
  uint8_t* pointer;
  int32_t count;  // may go negative; taken as empty
  // Called with count already used up (and decremented once more): supplies
  // further bytes in pointer/count and returns the first of them, which it
  // takes, or returns -1 at the end of the data. Null: the bytes at hand are all.
  int (*refill)(InflateSource* source);
};

// The next input byte, or -1 at the end of the data.
inline int InflateSourceByte(InflateSource* source) {
  if (--source->count >= 0) return *source->pointer++;
  if (source->refill) return source->refill(source);
  source->count = 0;
  return -1;
}

// Why the decoder hands over output.
enum InflateFlushPoint : int32_t {
  InflateWindowFull = 0,  // the window filled; it starts over at its beginning
  InflateBlockEnd = 1,    // a block ended (the last one ends the stream)
};

// Output: each flush hands over the bytes written to the window since the
// one before, in order. A flush that returns nonzero stops the decoder
// (InflateStopped).
struct InflateSink {
  int (*flush)(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint point);
};

// One slot of a lookup table, a 32-bit word. A table is one allocation:
// 2^bits first-level slots, then its sub-tables.
//   bits 0..5    the bits the slot consumes at its level: the code's bits
//                there, and for a length or distance its extra bits too
//   bit 6, 7     a literal byte or simple symbol; a link to a sub-table
//   bits 8..12   the code's bits at this level alone; for a link, the index
//                bits of its sub-table
//   bit 13, 14   end of block; invalid (a code no symbol has, or a symbol
//                without meaning)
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
  kEntrySpecial = kEntryLink | kEntryEndOfBlock | kEntryInvalid,
};

// The decoder's state. Zero-filled it is ready once window is set. The
// window is not cleared between streams, and each stream starts writing at
// its beginning: a distance reaching before the stream's first byte copies
// whatever the window holds there.
struct Inflater {
  uint8_t* window;          // kInflateWindowSize bytes, the caller's
  uint32_t windowPosition;  // where the next output byte goes
  uint32_t flushedTo;       // window bytes before it have gone to the sink
  uint64_t bitBuffer;       // input bits not yet used, least significant first
  uint32_t bitCount;        // valid bits in bitBuffer (at most 63)
  // The fixed codes' tables (3.2.6), built at the first fixed block and kept
  // until InflateRelease.
  HuffmanEntry* fixedLiterals;
  HuffmanEntry* fixedDistances;
  int32_t fixedLiteralBits;
  int32_t fixedDistanceBits;
};

// Decodes one DEFLATE stream, from its first block to the block marked final.
InflateResult Inflate(Inflater* inflater, InflateSource* source, InflateSink* sink);

// Frees the fixed tables; the inflater can be used again afterwards.
void InflateRelease(Inflater* inflater);

#if !defined(_WIN32)
// Host builds: the fast loop keeps its bit buffer in 32 bits, as on i686,
// instead of 64, so that the tests and the fuzzer run that loop too.
void InflateUseNarrowWord(bool narrow);
#endif

// buildHuffmanTable results.
enum HuffmanBuildResult {
  kHuffmanComplete = 0,
  kHuffmanIncomplete = 1,  // codes missing (a single code of one bit counts as complete)
  kHuffmanOversubscribed = 2,
  kHuffmanNoMemory = 3,
};

// Builds the lookup table for n code lengths (0: symbol unused). Symbols
// below s are simple (below 256 literals, otherwise end of block); symbol v
// from s on takes base[v - s] and extra[v - s] (extra 99: invalid symbol).
// *lookupBits: requested first-level index bits in, the bits used out (0 for
// an empty set, whose table is null). The table is freed with
// freeHuffmanTable.
HuffmanBuildResult buildHuffmanTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                                     const uint8_t* extra, int32_t* lookupBits, HuffmanEntry** table);
void freeHuffmanTable(HuffmanEntry* table);
