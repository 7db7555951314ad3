// mksfx's record writer: the output file written in order through a
// buffer, and the ZIP records (APPNOTE 4.3.7, 4.3.12, 4.3.16) laid out with
// the format's own field tables (src/zip/zipformat.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum : uint16_t {
  kVersionStored = 10,    // APPNOTE 4.4.3: 1.0 stored, folders
  kVersionDeflated = 20,  // 2.0 deflated, encrypted
  kVersionMadeBy = 20,
};
// APPNOTE 4.4.4 bit 11, appendix D: the member's name is UTF-8.
enum : uint16_t { kFlagUtf8Name = 0x0800 };

// The output file: written in order, through a buffer.
struct Output {
  int fd = -1;
  std::string tempPath;
  uint64_t written = 0;
  std::vector<uint8_t> buffer;
  bool failed = false;
  std::string error;
};

// Appends to the output; false (and why in out->error) once anything failed
// or the file would pass what the module can read.
bool Emit(Output* out, const void* data, size_t length);
bool Emit(Output* out, const std::string& s);
bool Flush(Output* out);

// One member's fields as the local header and the central record hold them.
struct CentralEntry {
  std::string name;
  uint8_t host;
  uint16_t versionNeeded, flags, method, time, date;
  uint32_t crc, compressedSize, size, attributes, offset;
};

// The local header with the member's name (no extra field).
std::string LocalHeader(const CentralEntry& c);
// The central directory, then the end record with the comment; directory
// offset as recorded.
std::string CentralDirectory(const std::vector<CentralEntry>& entries);
std::string EndRecordWithComment(size_t entries, size_t directorySize, uint32_t directoryOffset,
                                 const std::string& comment);
