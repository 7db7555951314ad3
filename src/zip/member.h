// A member as the walk reads it and the engine's steps take it: its name
// buffer, its flags and what its central record said, the report of the
// member in work, and where its turn goes next.
#pragma once

#include <stdint.h>

#include "zip/zipformat.h"

enum {
  kMemberNameChars = 259,  // a member's name is cut to this many characters
  // The current member's name: 259 characters of UTF-8 (up to 4 bytes each)
  // and a zero.
  kMemberNameBuffer = 1040,
};

enum MemberFlag : uint8_t {
  kMemberEncrypted = 0x01,       // central flag bit 0
  kMemberDataDescriptor = 0x02,  // central flag bit 3
  kMemberUtf8Name = 0x04,        // central flag bit 11: the name is UTF-8
  kMemberUnicodePath = 0x08,     // a Unicode Path field that matches the central name
  kMemberOemName = 0x10,         // a legacy name is OEM text (FAT, HPFS, one NTFS maker)
  kMemberVolumeLabel = 0x20,     // external attribute bit 3 on a FAT, HPFS or NTFS host
  kMemberUnixHost = 0x40,        // Unix or OS X host: a legacy name may be UTF-8
  kMemberUtcTime = 0x80,         // an extended timestamp gives the time in UTC (utcTime)
};

// Sizes and offset as the central record gives them, with its ZIP64 field
// (APPNOTE 4.5.3) applied.
struct MemberInfo {
  uint64_t offset;          // local header offset as recorded (without prefixLength)
  uint64_t compressedSize;  // from the central record
  uint64_t size;            // uncompressed, from the central record
  uint32_t crc;             // from the central record
  int32_t host;             // host system, at most 18
  int32_t attributes;       // (external attributes | 0x20) & 0xFF
  int64_t unicodePathAt;    // file offset of the Unicode Path field's UTF-8 name
  uint16_t unicodePathLength;
  uint8_t versionMade;  // low byte of the central record's "version made by"
  uint8_t flags;        // MemberFlag bits
  int32_t utcTime;      // seconds since 1970-01-01 UTC, with kMemberUtcTime
  // A WinZip AES member (method 99): its AE-x block's vendor version (1 or
  // 2), strength (1-3) and real method; aesStrength 0 for any other member.
  uint8_t aesVendor;
  uint8_t aesStrength;
  uint16_t aesMethod;
};

// The member in work as the walk holds it.
struct MemberReport {
  const char* name;          // the member's name (its output path once mapped)
  const LocalRecord* local;  // its local header
  const MemberInfo* info;    // what the central record said
  int32_t index;             // 0 for the archive's first member
};

// Where a member's turn goes next.
enum WalkStep { kStepExtract = 0, kStepNextMember = 1, kStepStop = 2 };
