// LZMA decoder (ZIP compression method 14). It knows nothing of archives,
// files or the user interface: compressed bytes come from an InflateSource,
// output goes through the decoder's dictionary buffer to an InflateSink, as
// with the DEFLATE decoder, and one call decodes one member and returns one
// LzmaResult. The sink's flush hands over each stretch of output: with
// InflateWindowFull when the dictionary buffer fills and starts over at its
// beginning, with InflateBlockEnd once at the end of the stream.
//
// A ZIP member's data (APPNOTE 5.8.8) starts with four header bytes: the
// LZMA SDK version that wrote it (2 bytes, ignored) and the size of the
// properties (2 bytes, little-endian, always 5). The five properties bytes
// follow: lc + lp * 9 + pb * 45, then the dictionary size (4 bytes,
// little-endian). The range-coded stream comes last. With general-purpose
// flag bit 1 set, the stream ends with an end marker (a match of distance
// 0xFFFFFFFF); clear, it ends when the member's uncompressed size is reached,
// where an end marker may still follow and is accepted.
#pragma once

#include <stdint.h>

#include "zip/inflate.h"

enum : uint32_t {
  // Distances reach at most this far back in any stream: a smaller
  // dictionary size in the properties counts as this one.
  kLzmaMinDictionary = 4096,
  // The largest dictionary the decoder allocates a buffer for (4 KB more):
  // 64 MiB, what 7-Zip's strongest preset writes. A member whose dictionary
  // is larger is decoded only when its uncompressed size is at most this (the
  // buffer then holds the whole output); otherwise it is refused with
  // LzmaNoMemory before anything is allocated.
  kLzmaMaxDictionary = 64u << 20,
};

// The uncompressed size argument when the size is not known: the stream must
// then end with an end marker.
static const uint64_t kLzmaSizeUnknown = ~static_cast<uint64_t>(0);

enum LzmaResult : int32_t {
  LzmaOk = 0,
  // The range-coded data is broken (its first byte is not zero, or the coder
  // is not at its end after the last symbol), a distance reaches before the
  // first byte written or beyond the dictionary, or the input ended first.
  LzmaBadData = 1,
  // The properties byte is 225 or more (lc 0..8, lp 0..4, pb 0..4), or the
  // ZIP header does not give 5 properties bytes.
  LzmaBadProperties = 2,
  // A buffer could not be allocated, or the dictionary is beyond
  // kLzmaMaxDictionary and so may be the output (see there).
  LzmaNoMemory = 3,
  LzmaStopped = 4,   // the sink's flush asked to stop
  LzmaTooLong = 5,   // the stream goes on past the expected uncompressed size
  LzmaTooShort = 6,  // the end marker comes before the expected size
};

// The decoder's buffers, allocated by the first call that needs them, kept
// (and grown when a stream needs more) until LzmaRelease. Zero-filled it is
// ready.
struct LzmaDecoder {
  uint8_t* dictionary;  // the last dictionaryCapacity bytes of output, circular
  uint32_t dictionaryCapacity;
  uint16_t* probabilities;  // the adaptive bit models of one stream
  uint32_t probabilityCount;
  // Asked before buffers are allocated for a stream, with their bytes: false
  // refuses the stream (LzmaNoMemory). Null grants everything.
  bool (*admit)(LzmaDecoder* decoder, uint32_t bytes);
};

// Decodes one ZIP member's data: the header, the properties and the stream.
// uncompressedSize: the member's size, or kLzmaSizeUnknown; endMarker: flag
// bit 1.
LzmaResult LzmaDecodeZip(LzmaDecoder* decoder, InflateSource* source, InflateSink* sink, uint64_t uncompressedSize,
                         bool endMarker);

// Decodes one range-coded stream given its five properties bytes.
LzmaResult LzmaDecodeRaw(LzmaDecoder* decoder, const uint8_t* properties, InflateSource* source, InflateSink* sink,
                         uint64_t uncompressedSize, bool endMarker);

// Frees the buffers; the decoder can be used again afterwards.
void LzmaRelease(LzmaDecoder* decoder);
