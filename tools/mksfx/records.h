// mksfx's record writer: the output file written in order through a
// buffer, and the ZIP records (APPNOTE 4.3.7, 4.3.12, 4.3.16, and the ZIP64
// ones, 4.3.14, 4.3.15, 4.5.3, where a value needs them) laid out with the
// format's own field tables (src/zip/zipformat.h).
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
// APPNOTE 4.6.1, Info-ZIP's extended timestamp: the modification time in
// UTC, as seconds since 1970-01-01 00:00 UTC. Every member built from PATHs
// carries it in both headers, the same nine bytes: the id 0x5455, the
// length 5, the flags 0x01 (a modification time follows) and the time, a
// 32-bit little-endian number from 0 to 2^31 - 1 (read alike as signed or
// unsigned). A time outside that range gets no field.
enum : uint16_t { kExtraUnixTime = 0x5455 };
enum : uint8_t { kUnixTimeModified = 0x01 };

// The output file: written in order, through a buffer.
struct Output {
  int fd = -1;
  std::string tempPath;
  uint64_t written = 0;
  std::vector<uint8_t> buffer;
  bool failed = false;
  std::string error;
};

// Why a build is refused whose output would pass kMaxFileSize.
extern const char kOutputTooLarge[];

// Appends to the output; false (and why in out->error) once anything failed
// or the file would pass what the module can read.
bool Emit(Output* out, const void* data, size_t length);
bool Emit(Output* out, const std::string& s);
bool Flush(Output* out);

// One member's fields as the local header and the central record hold them.
// versionNeeded is raised to 4.5 for a member that needs a ZIP64 field.
struct CentralEntry {
  std::string name;
  uint8_t host;
  uint16_t versionNeeded, flags, method, time, date;
  uint32_t crc, attributes;
  uint64_t compressedSize, size, offset;
  bool hasUnixTime = false;  // the extended timestamp, with unixTime
  uint32_t unixTime = 0;
  // AES-encrypted (method is then 99): the AE-x block with the strength and
  // the real method, in both headers.
  uint8_t aesStrength = 0;
  uint16_t aesMethod = 0;
  // The local header has the ZIP64 field even when the final sizes fit
  // without: a header written before its sizes were known keeps its length.
  bool localZip64 = false;
};

// The local header with the member's name, a ZIP64 field with both sizes
// when either needs it (APPNOTE 4.5.3), then the extended timestamp and the
// AE-x block.
std::string LocalHeader(const CentralEntry& c);
// The central directory; each record has a ZIP64 field with the values
// that need it, then the extended timestamp.
std::string CentralDirectory(const std::vector<CentralEntry>& entries);
// The end record with the comment, after a ZIP64 end record and its locator
// when the count, size or offset needs them. The directory offset is as
// recorded; the ZIP64 end record follows the directory.
std::string EndRecordWithComment(size_t entries, uint64_t directorySize, uint64_t directoryOffset,
                                 const std::string& comment);
