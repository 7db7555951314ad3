// The CRC-32 paths as the module's build has them, run where the module runs:
// which path Crc32Update takes (the folding one when CPUID reports SSE2 and
// PCLMULQDQ and the system says it saves the XMM registers), and whether
// every path gives the bit-by-bit value on runs of every length up to 1100
// bytes at each of 16 alignments.
//
//   crcprobe
//
// Prints "folding=1|0", "sse=1|0" (the system's answer for the XMM
// registers), then "mismatches=N" and, for each, the path, length and
// alignment; the exit code is 1 when any path differs.
#include <stdio.h>

#include "common/crc_reference.h"
#include "zip/crc32.h"

int main() {
  const bool folding = Crc32FoldingAvailable();
  printf("folding=%d\nsse=%d\n", folding ? 1 : 0, CrcVectorStateSaved() ? 1 : 0);
  static uint8_t data[1100 + 16];
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  int mismatches = 0;
  for (size_t align = 0; align < 16; align++) {
    for (size_t length = 0; length <= 1100; length++) {
      const uint8_t* p = data + align;
      const uint32_t want = BitwiseCrc(0x1234567u, p, length);
      const struct {
        const char* name;
        uint32_t got;
      } paths[] = {{"update", Crc32Update(0x1234567u, p, length)},
                   {"bytewise", Crc32Bytewise(0x1234567u, p, length)},
                   {"sliced", Crc32Sliced(0x1234567u, p, length)},
                   {"folded", folding ? Crc32Folded(0x1234567u, p, length) : want}};
      for (const auto& path : paths) {
        if (path.got == want) continue;
        if (++mismatches <= 20) printf("%s length=%u align=%u\n", path.name, unsigned(length), unsigned(align));
      }
    }
  }
  printf("mismatches=%d\n", mismatches);
  return mismatches ? 1 : 0;
}
