// The PE headers' layout as Microsoft's PE format documentation gives it:
// e_lfanew at 0x3C, the "PE\0\0" signature, the 20-byte file header, then
// the optional header, whose magic tells PE32 (0x10B) from PE32+ (0x20B) and
// with it where NumberOfRvaAndSizes and the data directories stand.
#include "zip/signedfile.h"

#include "zip/zipformat.h"

uint64_t SignatureStart(const uint8_t* head, uint32_t length, uint64_t fileSize) {
  if (length < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
  const uint32_t pe = ReadLe32(head + 0x3C);
  const uint32_t optional = pe + 24;
  if (pe > length || length - pe < 24 + 112 + 5 * 8) return 0;
  if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] || head[pe + 3]) return 0;
  const uint16_t magic = ReadLe16(head + optional);
  if (magic != 0x10B && magic != 0x20B) return 0;
  const uint32_t count = ReadLe32(head + optional + (magic == 0x10B ? 92 : 108));
  const uint32_t entry = optional + (magic == 0x10B ? 96 : 112) + 4 * 8;
  if (count < 5) return 0;
  const uint32_t start = ReadLe32(head + entry), size = ReadLe32(head + entry + 4);
  if (start == 0 || size == 0 || start > fileSize || size > fileSize - start) return 0;
  return start;
}
