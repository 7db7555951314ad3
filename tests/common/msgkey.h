// Message block keys computed the slow, obvious way, independent of the
// module's table-driven CRC-32, so that the tests check the module's keys
// against a second implementation: bitwise CRC-32 (reflected polynomial
// 0xEDB88320) over kind letter, context and English text, as "%08x".
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace msgkey {

inline uint32_t BitwiseCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline std::string Key(const std::string& kindContextText) {
  char key[9];
  snprintf(key, sizeof key, "%08x", BitwiseCrc(kindContextText));
  return key;
}

}  // namespace msgkey
