// libFuzzer target for CRC-32: every path (byte by byte, sliced by sixteen,
// folded by carry-less multiplication where the processor has it, and the
// chosen one) against the bitwise definition and zlib's crc32, from a start
// CRC, at an offset and split in two at a point that the first bytes choose.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "common/crc_reference.h"
#include "zip/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7 || size > (1u << 16)) return 0;
  uint32_t start;
  memcpy(&start, data, 4);
  const size_t offset = data[4] % 16;
  const size_t length = size - 7;
  const size_t split = length ? (static_cast<size_t>(data[5]) << 8 | data[6]) % (length + 1) : 0;
  // An exactly sized block at the chosen offset: a read past the data is caught.
  std::vector<uint8_t> block(offset + length);
  if (length) memcpy(block.data() + offset, data + 7, length);
  const uint8_t* p = block.data() + offset;

  const uint32_t expected = BitwiseCrc(start, p, length);
  // (zlib takes a null pointer as asking for the start value.)
  if (length && static_cast<uint32_t>(crc32(start, p, static_cast<uInt>(length))) != expected) abort();
  typedef uint32_t (*Path)(uint32_t, const uint8_t*, size_t);
  Path paths[4] = {Crc32Update, Crc32Bytewise, Crc32Sliced, Crc32Folded};
  const int count = Crc32FoldingAvailable() ? 4 : 3;
  for (int i = 0; i < count; i++) {
    if (paths[i](start, p, length) != expected) abort();
    if (paths[i](paths[i](start, p, split), p + split, length - split) != expected) abort();
  }
  return 0;
}
