// CRC-32 of the ZIP format (APPNOTE 4.4.7).
#pragma once

#include <stddef.h>
#include <stdint.h>

const uint32_t* CrcTable();  // the CRC-32 table (reflected 0xEDB88320), made at the first call
// The CRC-32 of data after the CRC crc of what came before it (0 at the
// start), by the fastest path this processor and system allow.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t length);

// The paths Crc32Update chooses from, each giving the same value: byte by
// byte through the table, sliced by sixteen, and folded by carry-less
// multiplication (callable only when Crc32FoldingAvailable says so).
uint32_t Crc32Bytewise(uint32_t crc, const uint8_t* data, size_t length);
uint32_t Crc32Sliced(uint32_t crc, const uint8_t* data, size_t length);
uint32_t Crc32Folded(uint32_t crc, const uint8_t* data, size_t length);
bool Crc32FoldingAvailable();

// Whether the system saves the XMM registers across task switches, so that
// the folded path may use them (the back end's answer).
bool CrcVectorStateSaved();
