// libFuzzer target for the DEFLATE decoder: the input is one stream, decoded
// as DEFLATE and then as Deflate64 by one inflater (whose fixed tables change
// with the method), with the output summed by the CRC. Each method decodes
// it in three ways that must agree on the result, the length and the CRC of
// the output: the input all at hand with the fast loop's 64-bit bit buffer,
// the same with its 32-bit buffer (as in the i686 module), and the input in
// small pieces (sized by the first byte), which moves the decoder between
// the fast loop and the careful path at every kind of point; all three start
// from the same window, which a distance before the stream's start reaches
// into. Where zlib decodes the stream to its end, the DEFLATE decoding must
// too, with the same output. Then the stream is decoded once more as the
// next stream, over the window the last one left, by either method. Whatever
// the input, the decoder must return one of its results without reading or
// writing out of bounds, leaking or running on.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "decodedsum.h"
#include "host/piecesource.h"
#include "zip/crc32.h"
#include "zip/inflate.h"

namespace {

typedef fuzzsum::Outcome<InflateResult> Outcome;
using fuzzsum::CrcSink;
using fuzzsum::kOutputCap;
using fuzzsum::SumOutput;

Outcome Decode(Inflater* inflater, const uint8_t* data, size_t size, bool deflate64, bool narrow, size_t piece) {
  PieceSource p(std::vector<uint8_t>(data, data + size), piece);
  CrcSink sink = {{SumOutput}, 0, 0};
  inflater->deflate64 = deflate64;
  InflateUseNarrowWord(narrow);
  const InflateResult result = Inflate(inflater, &p.source, &sink.sink);
  InflateUseNarrowWord(false);
  if (result < InflateOk || result > InflateStopped) abort();
  return {result, sink.crc, sink.length};
}

// zlib's verdict: whether it decodes the raw stream to its end, and if so
// the output's length and CRC (its own crc32).
bool ZlibDecode(const uint8_t* data, size_t size, uint32_t* crc, uint64_t* length) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  static uint8_t out[65536];
  uLong sum = crc32(0, nullptr, 0);
  uint64_t total = 0;
  int status;
  do {
    z.next_out = out;
    z.avail_out = sizeof out;
    status = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof out - z.avail_out;
    sum = crc32(sum, out, static_cast<uInt>(produced));
    total += produced;
  } while (status == Z_OK && total <= kOutputCap && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  *crc = static_cast<uint32_t>(sum);
  *length = total;
  return status == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static uint8_t window[kInflateWindowSize];
  Inflater inflater = {};
  inflater.window = window;
  const size_t piece = 1 + (size ? data[0] % 37 : 0);
  // The window as the input before left it, for each decoding to start from
  // (a distance before the stream's start reaches into it).
  static uint8_t before[kInflateWindowSize];
  memcpy(before, window, sizeof before);
  for (bool deflate64 : {false, true}) {
    memcpy(window, before, sizeof before);
    const Outcome wide = Decode(&inflater, data, size, deflate64, false, 0);
    memcpy(window, before, sizeof before);
    const Outcome narrow = Decode(&inflater, data, size, deflate64, true, 0);
    memcpy(window, before, sizeof before);
    const Outcome pieces = Decode(&inflater, data, size, deflate64, false, piece);
    if (narrow != wide || pieces != wide) abort();

    uint32_t zlibCrc;
    uint64_t zlibLength;
    if (!deflate64 && ZlibDecode(data, size, &zlibCrc, &zlibLength) && zlibLength <= kOutputCap) {
      if (wide.result != InflateOk || wide.crc != zlibCrc || wide.length != zlibLength) abort();
    }
  }

  // The next stream over the window the last one left.
  Decode(&inflater, data, size, size % 4 < 2, size % 2 == 1, size % 3 == 1 ? piece : 0);
  InflateRelease(&inflater);
  return 0;
}
