// The one home of ZIP format knowledge (PKWARE APPNOTE.TXT, section 4.3):
// record layouts, their parsers, the signatures, the search for the end
// record over a buffer, and what the module can extract. The engine, the
// comment reader and mksfx (writer and --zip reader) all use it.
//
// Every multi-byte field is little-endian (APPNOTE 4.4.1.1); records are
// read into byte arrays and fields taken out with ReadLe16/ReadLe32, so no
// structure packing or host byte order is involved.
//
// A signature is the letters 'P' 'K' followed by two type bytes. The module's
// own file is searched backwards for the end record signature, so the module
// image must not hold a complete signature: the engine assembles the three
// signatures at run time from the letters and the 2-byte type constants
// below, and nothing in this header is a 4-byte signature value.
#pragma once

#include <stdint.h>

enum : uint8_t { kSignatureLetter1 = 'P', kSignatureLetter2 = 'K' };

// The two bytes after "PK", first byte in the low half.
enum : uint16_t {
  kLocalHeaderType = 0x0403,    // 4.3.7 local file header
  kCentralRecordType = 0x0201,  // 4.3.12 central directory file header
  kEndRecordType = 0x0605,      // 4.3.16 end of central directory record
};

enum { kSignatureSize = 4 };

// Writes the signature of a record type ("PK" and the type) into four bytes.
// The parts are read through volatile data, so that no complete signature is
// folded into the image.
void AssembleSignature(uint8_t* signature, uint16_t type);

// The highest position p, from `from` down to `downTo`, at which the four
// signature bytes stand in data (data[p..p+3] must be readable); -1 when
// there is none.
int32_t FindSignatureBackward(const uint8_t* data, int32_t from, int32_t downTo, const uint8_t* signature);

// APPNOTE 4.4.5 compression methods the module extracts.
enum : uint16_t { kMethodStored = 0, kMethodDeflated = 8 };

// APPNOTE 4.4.4 general purpose bit flags.
enum : uint16_t {
  kFlagEncrypted = 0x0001,       // bit 0: traditional encryption (APPNOTE 6.1)
  kFlagDataDescriptor = 0x0008,  // bit 3: crc and sizes follow the data
  kFlagUtf8 = 0x0800,            // bit 11: name and comment are UTF-8 (APPNOTE appendix D)
};

// APPNOTE 4.4.2.2 host systems (upper byte of "version made by").
enum : uint8_t {
  kHostFat = 0,    // MS-DOS and OS/2 (FAT)
  kHostUnix = 3,   // Unix
  kHostOs2 = 5,    // OS/2 (HPFS) in some makers' numbering
  kHostHpfs = 6,   // OS/2 HPFS
  kHostNtfs = 11,  // Windows NTFS
  kHostVfat = 14,  // VFAT
  kMaxHostSystem = 18,
  kHostOsx = 19,  // OS X (Darwin)
};

enum {
  kMaxCommentLength = 65535,  // the end record's 16-bit comment length
  kMaxEntries = 65535,        // its 16-bit entry count
};

// Whether the module extracts a member that needs this version (APPNOTE
// 4.4.3: up to 2.0, or up to 4.2 when the upper byte is 2) and method.
inline bool ZipVersionSupported(uint8_t needed, uint8_t neededHigh) { return needed <= (neededHigh == 2 ? 42 : 20); }
inline bool ZipMethodSupported(uint16_t method) { return method == kMethodStored || method == kMethodDeflated; }

// Field tables, checked below: each field starts where the one before it
// ends, and the last one ends the record's fixed part.
struct FieldLayout {
  int offset;
  int width;
};

constexpr bool FieldsTile(const FieldLayout* fields, int count, int recordSize) {
  int at = 0;
  for (int i = 0; i < count; i++) {
    if (fields[i].offset != at) return false;
    at += fields[i].width;
  }
  return at == recordSize;
}

// ---- 4.3.16 end of central directory record --------------------------------
// Fixed part of 22 bytes, followed by the archive comment (at most 65535
// bytes), which is the last thing in a well-formed archive.
enum EndRecordField {
  kEndSignature = 0,        // 4 "PK" 5 6
  kEndThisDisk = 4,         // 2 number of this disk
  kEndCentralDisk = 6,      // 2 disk where the central directory starts
  kEndEntriesThisDisk = 8,  // 2 central directory entries on this disk
  kEndTotalEntries = 10,    // 2 total central directory entries
  kEndCentralSize = 12,     // 4 size of the central directory
  kEndCentralOffset = 16,   // 4 offset of the central directory (from the first disk's start)
  kEndCommentLength = 20,   // 2 .ZIP file comment length
  kEndRecordSize = 22,
};
constexpr FieldLayout kEndRecordLayout[] = {
    {kEndSignature, 4},    {kEndThisDisk, 2},    {kEndCentralDisk, 2},   {kEndEntriesThisDisk, 2},
    {kEndTotalEntries, 2}, {kEndCentralSize, 4}, {kEndCentralOffset, 4}, {kEndCommentLength, 2},
};
static_assert(FieldsTile(kEndRecordLayout, sizeof kEndRecordLayout / sizeof kEndRecordLayout[0], kEndRecordSize),
              "end of central directory record layout");

// ---- 4.3.12 central directory file header ----------------------------------
// Fixed part of 46 bytes, then name, extra field and file comment.
enum CentralRecordField {
  kCentralSignature = 0,            // 4 "PK" 1 2
  kCentralVersionMade = 4,          // 1 version made by (4.4.2: low byte is the ZIP format version)
  kCentralHostSystem = 5,           // 1 version made by, upper byte: host system
  kCentralVersionNeeded = 6,        // 1 version needed to extract
  kCentralVersionNeededHigh = 7,    // 1 upper byte of version needed
  kCentralFlags = 8,                // 2 general purpose bit flag (4.4.4)
  kCentralMethod = 10,              // 2 compression method (4.4.5)
  kCentralTime = 12,                // 2 last mod file time (MS-DOS)
  kCentralDate = 14,                // 2 last mod file date (MS-DOS)
  kCentralCrc = 16,                 // 4 crc-32
  kCentralCompressedSize = 20,      // 4 compressed size
  kCentralUncompressedSize = 24,    // 4 uncompressed size
  kCentralNameLength = 28,          // 2 file name length
  kCentralExtraLength = 30,         // 2 extra field length
  kCentralCommentLength = 32,       // 2 file comment length
  kCentralDiskStart = 34,           // 2 disk number start
  kCentralInternalAttributes = 36,  // 2 internal file attributes
  kCentralExternalAttributes = 38,  // 4 external file attributes
  kCentralLocalOffset = 42,         // 4 relative offset of local header
  kCentralRecordSize = 46,
};
constexpr FieldLayout kCentralRecordLayout[] = {
    {kCentralSignature, 4},
    {kCentralVersionMade, 1},
    {kCentralHostSystem, 1},
    {kCentralVersionNeeded, 1},
    {kCentralVersionNeededHigh, 1},
    {kCentralFlags, 2},
    {kCentralMethod, 2},
    {kCentralTime, 2},
    {kCentralDate, 2},
    {kCentralCrc, 4},
    {kCentralCompressedSize, 4},
    {kCentralUncompressedSize, 4},
    {kCentralNameLength, 2},
    {kCentralExtraLength, 2},
    {kCentralCommentLength, 2},
    {kCentralDiskStart, 2},
    {kCentralInternalAttributes, 2},
    {kCentralExternalAttributes, 4},
    {kCentralLocalOffset, 4},
};
static_assert(FieldsTile(kCentralRecordLayout, sizeof kCentralRecordLayout / sizeof kCentralRecordLayout[0],
                         kCentralRecordSize),
              "central directory file header layout");

// ---- 4.3.7 local file header -----------------------------------------------
// Fixed part of 30 bytes, then name and extra field, then the member's data.
enum LocalHeaderField {
  kLocalSignature = 0,          // 4 "PK" 3 4
  kLocalVersionNeeded = 4,      // 1 version needed to extract
  kLocalVersionNeededHigh = 5,  // 1 upper byte of version needed
  kLocalFlags = 6,              // 2 general purpose bit flag
  kLocalMethod = 8,             // 2 compression method
  kLocalTime = 10,              // 2 last mod file time
  kLocalDate = 12,              // 2 last mod file date
  kLocalCrc = 14,               // 4 crc-32
  kLocalCompressedSize = 18,    // 4 compressed size
  kLocalUncompressedSize = 22,  // 4 uncompressed size
  kLocalNameLength = 26,        // 2 file name length
  kLocalExtraLength = 28,       // 2 extra field length
  kLocalHeaderSize = 30,
};
constexpr FieldLayout kLocalHeaderLayout[] = {
    {kLocalSignature, 4},
    {kLocalVersionNeeded, 1},
    {kLocalVersionNeededHigh, 1},
    {kLocalFlags, 2},
    {kLocalMethod, 2},
    {kLocalTime, 2},
    {kLocalDate, 2},
    {kLocalCrc, 4},
    {kLocalCompressedSize, 4},
    {kLocalUncompressedSize, 4},
    {kLocalNameLength, 2},
    {kLocalExtraLength, 2},
};
static_assert(FieldsTile(kLocalHeaderLayout, sizeof kLocalHeaderLayout / sizeof kLocalHeaderLayout[0],
                         kLocalHeaderSize),
              "local file header layout");

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  WriteLe16(p, v);
  WriteLe16(p + 2, v >> 16);
}

// ---- parsed records ------------------------------------------------------------

// APPNOTE 4.3.16, fields as read (the signature is only searched for).
struct EndRecord {
  uint16_t thisDisk;
  uint16_t centralDisk;
  uint16_t entriesThisDisk;
  uint16_t totalEntries;
  uint32_t centralSize;
  uint32_t centralOffset;
  uint16_t commentLength;
};

// APPNOTE 4.3.12, fields as read.
struct CentralRecord {
  uint8_t versionMade;  // low byte of "version made by"
  uint8_t hostSystem;   // upper byte of "version made by"
  uint8_t versionNeeded;
  uint8_t versionNeededHigh;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
  uint16_t commentLength;
  uint16_t diskStart;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
  uint32_t localOffset;
};

// APPNOTE 4.3.7, fields as read.
struct LocalRecord {
  uint8_t versionNeeded;
  uint8_t versionNeededHigh;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};

// APPNOTE 4.6.9 Info-ZIP Unicode Path extra field (header ID 0x7075): version
// (1), the CRC-32 of the record's raw name, then the name in UTF-8. Extra
// field blocks (APPNOTE 4.5.1) are a 2-byte header ID and a 2-byte data size
// before the data.
enum : uint16_t { kExtraUnicodePath = 0x7075 };
struct UnicodePath {
  uint32_t nameCrc;     // CRC-32 of the raw name it stands for
  uint32_t nameOffset;  // where its UTF-8 name starts in the extra field
  uint32_t nameLength;
};
// Finds a version 1 Unicode Path block in an extra field; false when there is
// none (a block that runs past the field's end ends the search).
bool FindUnicodePath(const uint8_t* extra, uint32_t length, UnicodePath* path);

// Each parser takes the record's fixed part, signature included
// (kEndRecordSize, kCentralRecordSize, kLocalHeaderSize bytes); the signature
// is not tested.
void ParseEndRecord(const uint8_t* record, EndRecord* end);
void ParseCentralRecord(const uint8_t* record, CentralRecord* central);
void ParseLocalHeader(const uint8_t* record, LocalRecord* local);
// The bytes of a central record with its name, extra field and comment.
inline uint32_t CentralRecordLength(const CentralRecord& c) {
  return kCentralRecordSize + c.nameLength + c.extraLength + c.commentLength;
}
