// libFuzzer target for the LZMA decoder. The input: a flags byte (bit 0: the
// uncompressed size is known, bit 1: the member's end-marker flag, the
// other bits size the pieces below), the five properties bytes, the size (2
// bytes, little-endian), then the range-coded stream. The stream is decoded
// with the input all at hand and in small pieces, and through the ZIP
// member header built around it; all three must agree on the result, the
// length and the CRC of the output. Where liblzma's raw decoder accepts the
// stream under the same rules (the end marker required with the flag set or
// the size unknown, optional at the size otherwise), the decoder must too,
// with the same output. Whatever the input, the decoder must return one of
// its results without reading or writing out of bounds, leaking or running
// on.
#include <lzma.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decodedsum.h"
#include "host/piecesource.h"
#include "zip/crc32.h"
#include "zip/lzma.h"

namespace {

// liblzma allocates the whole dictionary at once: larger ones are not
// compared.
const uint32_t kPeerDictionaryCap = 16u << 20;

typedef fuzzsum::Outcome<LzmaResult> Outcome;
using fuzzsum::CrcSink;
using fuzzsum::kOutputCap;
using fuzzsum::SumOutput;

Outcome Decode(LzmaDecoder* decoder, const uint8_t* properties, const std::vector<uint8_t>& data, size_t piece,
               uint64_t size, bool endMarker) {
  PieceSource p(data, piece);
  CrcSink sink = {{SumOutput}, 0, 0};
  const LzmaResult result = properties ? LzmaDecodeRaw(decoder, properties, &p.source, &sink.sink, size, endMarker)
                                       : LzmaDecodeZip(decoder, &p.source, &sink.sink, size, endMarker);
  if (result < LzmaOk || result > LzmaTooShort) abort();
  return {result, sink.crc, sink.length};
}

// liblzma's verdict: whether its raw decoder takes the stream to its end
// under the member's rules, and if so the output's length and CRC.
bool LiblzmaDecode(const uint8_t* properties, const std::vector<uint8_t>& stream, uint64_t size, bool endMarker,
                   uint32_t* crc, uint64_t* length) {
  lzma_options_lzma o = {};
  if (lzma_lzma_preset(&o, 0)) abort();
  o.lc = properties[0] % 9;
  o.lp = properties[0] / 9 % 5;
  o.pb = properties[0] / 45;
  o.dict_size = properties[1] | properties[2] << 8 | properties[3] << 16 | static_cast<uint32_t>(properties[4]) << 24;
  if (o.dict_size < kLzmaMinDictionary) o.dict_size = kLzmaMinDictionary;
  if (o.lc + o.lp > 4 || o.dict_size > kPeerDictionaryCap) return false;
  // With the marker required, liblzma is told no size and its output is
  // held against the size afterwards.
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(o, endMarker ? kLzmaSizeUnknown : size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  s.next_in = stream.data();
  s.avail_in = stream.size();
  static uint8_t out[65536];
  uint32_t sum = 0;
  uint64_t total = 0;
  lzma_ret status;
  do {
    s.next_out = out;
    s.avail_out = sizeof out;
    status = lzma_code(&s, LZMA_FINISH);
    const size_t produced = sizeof out - s.avail_out;
    sum = Crc32Update(sum, out, produced);
    total += produced;
  } while (status == LZMA_OK && total <= kOutputCap);
  lzma_end(&s);
  *crc = sum;
  *length = total;
  return status == LZMA_STREAM_END && (size == kLzmaSizeUnknown || total == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > (1u << 20)) return 0;
  const bool sizeKnown = data[0] & 1, endMarker = data[0] & 2;
  const size_t piece = 1 + (data[0] >> 2) % 37;
  const uint8_t* properties = data + 1;
  const uint64_t expected = sizeKnown ? data[6] | data[7] << 8 : kLzmaSizeUnknown;
  const std::vector<uint8_t> stream(data + 8, data + size);

  LzmaDecoder decoder = {};
  const Outcome whole = Decode(&decoder, properties, stream, 0, expected, endMarker);
  const Outcome pieces = Decode(&decoder, properties, stream, piece, expected, endMarker);
  std::vector<uint8_t> member = {9, 20, 5, 0};
  member.insert(member.end(), properties, properties + 5);
  member.insert(member.end(), stream.begin(), stream.end());
  const Outcome zip = Decode(&decoder, nullptr, member, piece + 1, expected, endMarker);
  LzmaRelease(&decoder);
  if (pieces != whole || zip != whole) abort();

  uint32_t peerCrc;
  uint64_t peerLength;
  if (LiblzmaDecode(properties, stream, expected, endMarker, &peerCrc, &peerLength) && peerLength <= kOutputCap) {
    if (whole.result != LzmaOk || whole.crc != peerCrc || whole.length != peerLength) abort();
  }
  return 0;
}
