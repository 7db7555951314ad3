// What the decoders' fuzz targets keep of a decoding: its result, and the
// CRC-32 and length of the output the decoder handed over, which stops it
// past kOutputCap (a small input can stand for gigabytes). Two decodings
// of one input, whole and in pieces, must come to the same outcome.
#pragma once

#include <stdint.h>

#include "zip/crc32.h"
#include "zip/inflate.h"

namespace fuzzsum {

const uint64_t kOutputCap = 8u << 20;

struct CrcSink {
  InflateSink sink;  // first: the decoder's sink pointer is this record's
  uint32_t crc;
  uint64_t length;
};

inline int SumOutput(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint) {
  CrcSink* s = reinterpret_cast<CrcSink*>(sink);
  s->crc = Crc32Update(s->crc, data, length);
  s->length += length;
  return s->length > kOutputCap;
}

template <class Result>
struct Outcome {
  Result result;
  uint32_t crc;
  uint64_t length;
  bool operator!=(const Outcome& o) const { return result != o.result || crc != o.crc || length != o.length; }
};

}  // namespace fuzzsum
