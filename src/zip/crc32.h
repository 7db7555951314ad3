// CRC-32 of the ZIP format (APPNOTE 4.4.7).
#pragma once

#include <stddef.h>
#include <stdint.h>

const uint32_t* crcTable();  // the constant CRC-32 table (reflected 0xEDB88320)
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length);
