// The central directory walk: central records (APPNOTE 4.3.12) in batches,
// with the blocks of their extra fields (4.5) that the walk reads, the test
// of whether each member can be extracted at all, and member by member its
// local header (APPNOTE 4.3.7), its report, name, password and extraction.
#pragma once

#include <stdint.h>

#include "zip/reader.h"
#include "zip/zipformat.h"

struct Engine;
struct EngineObserver;

enum {
  kMemberTableSize = 64,    // central records held per batch
  kMemberNameBuffer = 260,  // current member's name: 259 characters and a zero
};

enum MemberFlag : uint8_t {
  kMemberEncrypted = 0x01,       // central flag bit 0
  kMemberDataDescriptor = 0x02,  // central flag bit 3
  kMemberVolumeLabel = 0x20,     // external attribute bit 3 on a FAT, HPFS or NTFS host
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
  uint8_t flags;            // MemberFlag bits
};

struct Walk {
  uint8_t localSignature[kSignatureSize];
  uint8_t centralSignature[kSignatureSize];
  CentralRecord central;  // the central record read last
  // The local header of the member in work. With a data descriptor, crc and
  // compressedSize are replaced by the central values; so are sizes of 0
  // or all ones beside a ZIP64 field.
  LocalRecord local;
  MemberInfo members[kMemberTableSize];
  MemberInfo* member;   // the entry in work
  int32_t memberIndex;  // batch * 64 + position, -1 before the first
  int32_t skippedCount;
  int32_t wrongPasswordCount;
  int64_t savedPrefixLength;
  char name[kMemberNameBuffer];  // member name, then its output path
  uint8_t* extraField;           // heap copy of the extra field read last (central or local), or null
  EngineObserver* observer;
};

// Kinds of variable-length fields for readVariableField.
enum { kFieldMemberComment = 0, kFieldName = 2, kFieldExtra = 3 };

// Walks the directory from where the reader stands (the first central
// record) and extracts every member; returns the run's EngineResult.
int walkCentralDirectory(Engine* engine);
// The record after its signature into walk->central, and the member entry's
// host and volume label flag.
int readCentralRecord(ArchiveReader* reader, Walk* walk);
// 1 when the member in walk->member can be extracted (its entry filled in).
int acceptMember(Walk* walk);
// The local header after its signature into walk->local.
int readLocalRecord(ArchiveReader* reader, Walk* walk);
int readVariableField(ArchiveReader* reader, Walk* walk, uint32_t length, int kind);
// Frees the extra field copy.
void releaseWalk(Walk* walk);
