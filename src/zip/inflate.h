// DEFLATE decoder (RFC 1951), and Deflate64 (ZIP method 9) on the flag in
// the decoder's state. It knows nothing of archives, files or the user
// interface: compressed bytes come from an InflateSource, output goes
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
  // Deflate64's distances reach the whole window (65536 back): there every
  // match is copied exactly.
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
  // The fixed codes' lookup tables (3.2.6, laid out as inflate.cpp says),
  // built at the first fixed block and kept until InflateRelease.
  uint32_t* fixedLiterals;
  uint32_t* fixedDistances;
  int32_t fixedLiteralBits;
  int32_t fixedDistanceBits;
  // Deflate64 instead of DEFLATE, set by the caller before Inflate: distance
  // codes 30 and 31 stand for 32769..65536 (14 extra bits), and length
  // symbol 285 for 3..65538 (16 extra bits) instead of 258.
  bool deflate64;
  bool fixedDeflate64;  // the method the fixed tables were built for
};

// Decodes one DEFLATE (or Deflate64) stream, from its first block to the
// block marked final.
InflateResult Inflate(Inflater* inflater, InflateSource* source, InflateSink* sink);

// Frees the fixed tables; the inflater can be used again afterwards.
void InflateRelease(Inflater* inflater);

#if !defined(_WIN32)
// Host builds: the fast loop keeps its bit buffer in 32 bits, as on i686,
// instead of 64, so that the tests and the fuzzer run that loop too.
void InflateUseNarrowWord(bool narrow);
#endif
