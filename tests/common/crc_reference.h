// CRC-32 by its definition (APPNOTE 4.4.7: the reflected polynomial
// 0xEDB88320, all ones at the start, complemented at the end), one bit at a
// time and sharing nothing with the engine's code: the reference the CRC
// tests and the CRC fuzz target compare every path with.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline uint32_t BitwiseCrc(uint32_t crc, const uint8_t* data, size_t length) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < length; i++) {
    c ^= data[i];
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}
