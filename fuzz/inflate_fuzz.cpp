// libFuzzer target for the DEFLATE decoder: the input is one DEFLATE stream,
// decoded with the output summed by the CRC; then decoded once more as the
// next stream, over the window the first one left. Whatever the input, the
// decoder must return one of its results without reading or writing out of
// bounds, leaking or running on.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zip/engine.h"
#include "zip/inflate.h"

namespace {

struct CrcSink {
  InflateSink sink;  // first: the decoder's sink pointer is this record's
  uint32_t crc;
};

int SumOutput(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint) {
  CrcSink* s = reinterpret_cast<CrcSink*>(sink);
  s->crc = crc32Update(s->crc, data, length);
  return 0;
}

void DecodeStream(Inflater* inflater, uint8_t* data, size_t size) {
  InflateSource source = {data, static_cast<int32_t>(size), nullptr};
  CrcSink sink = {{SumOutput}, 0};
  const InflateResult result = Inflate(inflater, &source, &sink.sink);
  if (result < InflateOk || result > InflateNoMemory) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static uint8_t window[kInflateWindowSize];
  Inflater inflater = {};
  inflater.window = window;
  // An exactly sized copy, so that any read past the data is caught.
  uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
  memcpy(copy, data, size);
  DecodeStream(&inflater, copy, size);
  memcpy(copy, data, size);
  DecodeStream(&inflater, copy, size);
  free(copy);
  InflateRelease(&inflater);
  return 0;
}
