// libFuzzer target for the DEFLATE decoder: the input is the deflated data of
// a member, decoded through inflateMember with the output summed by the CRC
// but not written; then decoded once more as the next member, over the
// window the first one left. Whatever the input, the decoder must return one
// of its results without reading or writing out of bounds, leaking or
// running on.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "driver/runstate.h"
#include "zip/engine.h"

static void decodeMember(uint8_t* data, size_t size) {
  gEngine.member = &gEngine.members[0];
  gEngine.reader.handle = nullptr;  // the end of the data is the end of the member
  gEngine.reader.pointer = data;
  gEngine.reader.count = static_cast<int32_t>(size);
  gEngine.compressedLeft = static_cast<int32_t>(size);
  gEngine.output = nullptr;
  gEngine.crc = 0;
  limitInput();
  const int result = inflateMember();
  if (result < 0 || result > 3) abort();
  restoreInput();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  InitRunState();
  MemFill(&gEngine, 0, sizeof gEngine);
  // An exactly sized copy, so that any read past the data is caught; the
  // decoder may also decrypt or consume it in place.
  uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
  memcpy(copy, data, size);
  decodeMember(copy, size);
  memcpy(copy, data, size);
  decodeMember(copy, size);
  free(copy);
  releaseFixedTables();
  return 0;
}
