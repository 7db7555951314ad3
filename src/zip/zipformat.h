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

#include "fs/prims.h"

enum : uint8_t { kSignatureLetter1 = 'P', kSignatureLetter2 = 'K' };

// The two bytes after "PK", first byte in the low half.
enum : uint16_t {
  kLocalHeaderType = 0x0403,     // 4.3.7 local file header
  kCentralRecordType = 0x0201,   // 4.3.12 central directory file header
  kEndRecordType = 0x0605,       // 4.3.16 end of central directory record
  kZip64EndRecordType = 0x0606,  // 4.3.14 zip64 end of central directory record
  kZip64LocatorType = 0x0706,    // 4.3.15 zip64 end of central directory locator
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

// APPNOTE 4.4.5 compression methods the module extracts, and the method
// number of a WinZip AES member (its real method is in the AES extra block).
enum : uint16_t {
  kMethodStored = 0,
  kMethodDeflated = 8,
  kMethodDeflate64 = 9,  // "enhanced deflating": 64 KiB window, longer matches
  kMethodLzma = 14,      // 5.8: LZMA behind a 4-byte header and the properties
  kMethodAes = 99,       // AE-x: the data is AES-encrypted (kExtraAes)
};

// APPNOTE 4.4.3 versions needed to extract the methods above.
enum : uint8_t {
  kVersionNeededDeflate64 = 21,
  kVersionNeededAes = 51,  // the AE-x description's value for AES members
  kVersionNeededLzma = 63,
};

// APPNOTE 4.4.4 general purpose bit flags.
enum : uint16_t {
  kFlagEncrypted = 0x0001,       // bit 0: traditional encryption (APPNOTE 6.1)
  kFlagLzmaEndMarker = 0x0002,   // bit 1 with method 14: the stream ends with an end marker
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

// APPNOTE 4.4.1.4: a field of a classic record that holds all ones says
// that its value is in a ZIP64 record or field.
enum : uint32_t { kZip64Escape16 = 0xFFFF, kZip64Escape32 = 0xFFFFFFFFu };

// Whether the module extracts a member that needs this version (APPNOTE
// 4.4.3: up to 2.0, or up to 4.2 when the upper byte is 2, or 4.5, which
// ZIP64 records need; 2.1 for Deflate64, 5.1 for AES and 6.3 for LZMA, also
// inside an AES member, as 7-Zip marks them) and method.
enum : uint8_t { kVersionZip64 = 45 };
inline bool ZipMethodSupported(uint16_t method) {
  return method == kMethodStored || method == kMethodDeflated || method == kMethodDeflate64 || method == kMethodLzma ||
         method == kMethodAes;
}
inline bool ZipVersionSupported(uint8_t needed, uint8_t neededHigh, uint16_t method) {
  const uint8_t forMethod = method == kMethodLzma || method == kMethodAes ? kVersionNeededLzma
                            : method == kMethodDeflate64                  ? kVersionNeededDeflate64
                                                                          : 20;
  return needed <= (neededHigh == 2 && forMethod < 42 ? 42 : forMethod) || needed == kVersionZip64;
}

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

// ---- 4.3.14 zip64 end of central directory record --------------------------
// Fixed part of 56 bytes, then extensible data that nothing here reads. It
// stands between the central directory and the locator.
enum Zip64EndRecordField {
  kZip64EndSignature = 0,         // 4 "PK" 6 6
  kZip64EndRecordLength = 4,      // 8 size of the record after this field
  kZip64EndVersionMade = 12,      // 2 version made by
  kZip64EndVersionNeeded = 14,    // 2 version needed to extract
  kZip64EndThisDisk = 16,         // 4 number of this disk
  kZip64EndCentralDisk = 20,      // 4 disk where the central directory starts
  kZip64EndEntriesThisDisk = 24,  // 8 central directory entries on this disk
  kZip64EndTotalEntries = 32,     // 8 total central directory entries
  kZip64EndCentralSize = 40,      // 8 size of the central directory
  kZip64EndCentralOffset = 48,    // 8 offset of the central directory
  kZip64EndRecordSize = 56,
  kZip64EndLengthCounted =
      kZip64EndRecordSize - kZip64EndVersionMade,  // the length field's value without extensible data
};
constexpr FieldLayout kZip64EndRecordLayout[] = {
    {kZip64EndSignature, 4},   {kZip64EndRecordLength, 8},  {kZip64EndVersionMade, 2},     {kZip64EndVersionNeeded, 2},
    {kZip64EndThisDisk, 4},    {kZip64EndCentralDisk, 4},   {kZip64EndEntriesThisDisk, 8}, {kZip64EndTotalEntries, 8},
    {kZip64EndCentralSize, 8}, {kZip64EndCentralOffset, 8},
};
static_assert(FieldsTile(kZip64EndRecordLayout, sizeof kZip64EndRecordLayout / sizeof kZip64EndRecordLayout[0],
                         kZip64EndRecordSize),
              "zip64 end of central directory record layout");

// ---- 4.3.15 zip64 end of central directory locator -------------------------
// 20 bytes right in front of the end record.
enum Zip64LocatorField {
  kZip64LocatorSignature = 0,  // 4 "PK" 6 7
  kZip64LocatorDisk = 4,       // 4 disk with the zip64 end record
  kZip64LocatorEndOffset = 8,  // 8 offset of the zip64 end record
  kZip64LocatorDisks = 16,     // 4 total number of disks
  kZip64LocatorSize = 20,
};
constexpr FieldLayout kZip64LocatorLayout[] = {
    {kZip64LocatorSignature, 4},
    {kZip64LocatorDisk, 4},
    {kZip64LocatorEndOffset, 8},
    {kZip64LocatorDisks, 4},
};
static_assert(FieldsTile(kZip64LocatorLayout, sizeof kZip64LocatorLayout / sizeof kZip64LocatorLayout[0],
                         kZip64LocatorSize),
              "zip64 end of central directory locator layout");

// ---- 4.5 extensible data fields --------------------------------------------
// The extra field of a local header or central record is a run of blocks:
// a 2-byte header id, a 2-byte data size, the data (4.5.1).
enum : uint16_t {
  kExtraZip64 = 0x0001,        // 4.5.3 zip64 extended information
  kExtraUnicodePath = 0x7075,  // 4.6.9 Info-ZIP Unicode Path
  // 4.6.1 (third-party mappings): Info-ZIP extended timestamp. A flags byte,
  // then, when its bit 0 is set, the modification time as a signed 32-bit
  // count of seconds since 1970-01-01 UTC (a central record holds that time
  // only). Unlike the DOS time, it does not depend on the zone of whoever
  // made the archive.
  kExtraTimestamp = 0x5455,
  // WinZip's AE-x block of a method-99 member: vendor version (1 AE-1,
  // 2 AE-2), the letters "AE", the strength (1, 2, 3: AES-128, -192, -256)
  // and the real compression method.
  kExtraAes = 0x9901,
};
enum {
  kAesExtraSize = 7,  // the AE-x block's data
  kAesVendorAe1 = 1,
  kAesVendorAe2 = 2,  // no CRC-32 is stored: the authentication code stands in for it
  kAesPasswordVerifierSize = 2,
  kAesAuthenticationCodeSize = 10,  // the first 10 bytes of HMAC-SHA1 over the encrypted data
};

enum { kTimestampHasModified = 0x01, kTimestampModifiedSize = 5 };
enum { kExtraBlockHeaderSize = 4 };

struct ExtraBlock {
  uint16_t id;
  uint16_t size;
  const uint8_t* data;
};

// The block at *at of an extra field of `length` bytes, and *at moved past
// it. false at the field's end, and for a block that runs past it (the
// blocks before it still count).
bool NextExtraBlock(const uint8_t* field, uint32_t length, uint32_t* at, ExtraBlock* block);

// APPNOTE 4.6.9 Info-ZIP Unicode Path block: version (1), the CRC-32 of the
// record's raw name, then the name in UTF-8.
enum { kUnicodePathHeaderSize = 5 };
struct UnicodePath {
  uint32_t nameCrc;     // CRC-32 of the raw name it stands for
  const uint8_t* name;  // its UTF-8 name, inside the block
  uint32_t nameLength;
};
// false for a block of another id, another version, or too short to hold
// version and CRC.
bool ReadUnicodePath(const ExtraBlock& block, UnicodePath* path);

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | (static_cast<uint64_t>(ReadLe32(p + 4)) << 32); }
inline void WriteLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  WriteLe16(p, v);
  WriteLe16(p + 2, v >> 16);
}
inline void WriteLe64(uint8_t* p, uint64_t v) {
  WriteLe32(p, static_cast<uint32_t>(v));
  WriteLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- parsed records ------------------------------------------------------------

// APPNOTE 4.3.16, fields as read (the signature is only searched for). The
// counts, size and offset are wide enough for the values of the ZIP64 end
// record (4.3.14), which ApplyZip64EndRecord puts in their place.
struct EndRecord {
  uint32_t thisDisk;
  uint32_t centralDisk;
  uint64_t entriesThisDisk;
  uint64_t totalEntries;
  uint64_t centralSize;
  uint64_t centralOffset;
  uint16_t commentLength;
};

// APPNOTE 4.3.12, fields as read; the sizes, offset and disk are wide
// enough for the values of a ZIP64 extended information field (4.5.3),
// which ReadZip64Field puts in their place.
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
  uint64_t compressedSize;
  uint64_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
  uint16_t commentLength;
  uint32_t diskStart;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
  uint64_t localOffset;
};

// APPNOTE 4.3.7, fields as read; the sizes are wide enough for the values
// of the central record's ZIP64 field.
struct LocalRecord {
  uint8_t versionNeeded;
  uint8_t versionNeededHigh;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint64_t compressedSize;
  uint64_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};

// APPNOTE 4.3.15, fields as read.
struct Zip64Locator {
  uint32_t disk;
  uint64_t endOffset;
  uint32_t disks;
};

// APPNOTE 4.3.14, fields as read.
struct Zip64EndRecord {
  uint64_t recordLength;
  uint32_t thisDisk;
  uint32_t centralDisk;
  uint64_t entriesThisDisk;
  uint64_t totalEntries;
  uint64_t centralSize;
  uint64_t centralOffset;
};

// Each parser takes the record's fixed part, signature included
// (kEndRecordSize, kCentralRecordSize, kLocalHeaderSize bytes); the signature
// is not tested.
void ParseEndRecord(const uint8_t* record, EndRecord* end);
void ParseCentralRecord(const uint8_t* record, CentralRecord* central);
void ParseLocalHeader(const uint8_t* record, LocalRecord* local);
void ParseZip64Locator(const uint8_t* record, Zip64Locator* locator);
void ParseZip64EndRecord(const uint8_t* record, Zip64EndRecord* end);
// The ZIP64 end record's values in place of the end record's (APPNOTE
// 4.4.1.4). false when a field of the end record that is not all ones
// disagrees with the ZIP64 value, or the ZIP64 record's two counts differ;
// the ZIP64 values are taken all the same.
bool ApplyZip64EndRecord(const Zip64EndRecord& zip64, EndRecord* end);
// Whether a field of the end record is all ones (APPNOTE 4.4.1.4), so that
// the archive cannot be read without its ZIP64 end record.
bool EndRecordNeedsZip64(const EndRecord& end);
// The bytes of a central record with its name, extra field and comment.
inline uint32_t CentralRecordLength(const CentralRecord& c) {
  return kCentralRecordSize + c.nameLength + c.extraLength + c.commentLength;
}

// The ZIP64 field's values in the central record's place (4.5.3): it holds
// the original size, the compressed size, the local header offset and the
// disk start, in this order, but only those whose field in the record is
// all ones. A writer that stores more of them than needed (both sizes, say)
// keeps each at its place in that order, and is read so. false when the
// block is shorter than the fields it must hold.
bool ReadZip64Field(const uint8_t* data, uint32_t size, CentralRecord* central);

// The values of a ZIP64 field, in their order, and where ReadZip64Field
// finds each in a block of `size` bytes for this record: -1 for a value
// the record holds itself. false as for ReadZip64Field.
enum Zip64Value { kZip64Size, kZip64CompressedSize, kZip64LocalOffset, kZip64DiskStart, kZip64Values };
bool Zip64FieldPlaces(const CentralRecord& central, uint32_t size, int32_t places[kZip64Values]);

// ---- the end record search -------------------------------------------------
// The end record (4.3.16) stands at the end of the archive, followed only by
// its comment, and the archive may be followed by a few bytes more (a
// signing tool pads the file to a multiple of 8). Its signature is searched
// for backwards from where the archive ends, over the last kEndSearchSpan
// bytes, in blocks of kEndSearchBlock bytes at multiples of that size in the
// file: the partial last block (when it holds 19 bytes or more, as a record
// that starts in the block before may end in it), then as many whole blocks
// as the span reaches into. A signature that starts in the last three bytes
// of a block is completed from the carry area behind the block, which holds
// the first bytes of the block after it. The engine, the comment reader and
// mksfx all search so; each decides for itself which candidate it takes.
enum {
  kEndSearchBlock = 8192,
  kEndSearchCarry = 3,                     // bytes of the following block kept behind a block
  kEndSearchBuffer = kEndSearchBlock + 4,  // the block, the carry area, one spare byte
  // The end record with the longest comment, and 443 bytes of whatever
  // follows the archive.
  kEndSearchSpan = 66000,
};
static_assert(kEndSearchSpan >= kEndRecordSize + kMaxCommentLength, "the span holds a record with any comment");

struct EndRecordSearch {
  RawFile* file;
  // kEndSearchBuffer bytes, the caller's, zero-filled before the search:
  // the carry area must hold no stale bytes, since a last block too short
  // to be read leaves it as it is.
  uint8_t* block;
  int64_t blockStart;   // the file offset of the block held
  int32_t held;         // bytes of the file in it
  int32_t next;         // the highest position in it still to be scanned; -1: none
  uint32_t blocksLeft;  // whole blocks in front of it still to be read
  bool failed;          // a read failed: the search ended there
};

// Starts the search over the archive in file that ends at archiveEnd, with
// block as the search's buffer: reads its last block (or the whole file
// when it fits into one block). The file stands after the block held.
void StartEndRecordSearch(EndRecordSearch* search, RawFile* file, uint8_t* block, uint64_t archiveEnd);
// The file offset of the next signature of an end record, from the last one
// backwards; -1 when there is none left or a read failed (search->failed).
// The block held afterwards holds the signature at (offset - blockStart)
// and (held - that) bytes of the file from there.
int64_t NextEndRecordSignature(EndRecordSearch* search);
