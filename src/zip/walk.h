// The central directory walk: it reads the records and nothing more. The
// central records (APPNOTE 4.3.12) in batches, with the blocks of their
// extra fields (4.5) that the walk reads and the test of whether each member
// can be extracted at all; then, member by member, its local header
// (APPNOTE 4.3.7), name and extra field. What becomes of each member is the
// engine's (zip/engine.cpp).
#pragma once

#include <stdint.h>

#include "zip/member.h"
#include "zip/reader.h"
#include "zip/zipformat.h"

struct EngineLog;

enum {
  kMemberTableSize = 64,  // central records held per batch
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
  MemberInfo* member;    // the entry in work
  int32_t memberIndex;   // batch * 64 + position, -1 before the first
  int32_t skippedCount;  // members left out for their version or method
  int64_t savedPrefixLength;
  char name[kMemberNameBuffer];         // member name (name text), then its output path
  char unicodePath[kMemberNameBuffer];  // the member's Unicode Path name, as read
  uint8_t* extraField;                  // heap copy of the extra field read last (central or local), or null
  int64_t centralExtraAt;               // file offset of the central record's extra field
  EngineLog* log;
};

// The central directory's batches: the records still to be read, and the
// batch in the member table.
struct WalkBatch {
  uint64_t membersLeft;
  int32_t filled;  // members of the batch in the table
  int32_t batch;   // the batch's number, from 0
};

// Reads central records from where the reader stands into the member table
// until it holds 64 members or none are left. A record that cannot be read
// ends the directory (membersLeft 0); the members already in the table are
// still to be extracted. Raises *result.
void ReadCentralBatch(ArchiveReader* reader, Walk* walk, WalkBatch* batch, int* result);
// For walk->member: its Unicode Path name, then its local header found
// (findLocalHeader's prefix rule, through location) and read with its name
// (decoded: *decoded receives DecodeName's result) and extra field.
// kStepExtract when the member stands ready, its data next in the reader;
// kStepNextMember when it cannot be read; kStepStop when nothing more can.
// Raises *result.
int ReadMemberHeader(ArchiveReader* reader, Walk* walk, ArchiveLocation* location, int* result, int* decoded);

// The member in work as the walk holds it, for the observer and the steps
// (MemberReport, zip/member.h).
inline MemberReport WalkMemberReport(const Walk* walk) {
  return MemberReport{walk->name, &walk->local, walk->member, walk->memberIndex};
}

// Kinds of variable-length fields for ReadVariableField.
enum { kFieldMemberComment = 0, kFieldName = 2, kFieldExtra = 3 };

// The record after its signature into walk->central, and the member entry's
// host, version made by, and the flags that say how its name is read.
int ReadCentralRecord(ArchiveReader* reader, Walk* walk);
// 1 when the member in walk->member can be extracted (its entry filled in).
int AcceptMember(Walk* walk);
// The local header after its signature into walk->local.
int ReadLocalRecord(ArchiveReader* reader, Walk* walk);
// A name field is read as raw bytes (at most kMemberNameBuffer - 1);
// DecodeName makes name text of it.
int ReadVariableField(ArchiveReader* reader, Walk* walk, uint32_t length, int kind);
// The raw name in walk->name as name text, decoded in this order (APPNOTE
// 4.4.4 bit 11, 4.6.9, 4.4.17): flag bit 11, UTF-8; else a Unicode Path
// field that matches the central name (unicodePath, else null), its UTF-8
// name; else from a Unix or OS X host, UTF-8 when it has bytes above 127 and
// is valid UTF-8 (Info-ZIP writes such names without flag or field); else
// legacy text, OEM on the hosts of kMemberOemName, else ANSI. Cut to 259
// characters (legacy names to 259 bytes). Returns EngineOk, EngineWarning
// when cut, or kNameRefused: invalid UTF-8, or a name that the ANSI code
// page of the 9x family cannot spell exactly (walk->name then shows it, with
// U+FFFD or '?' for what is wrong).
enum { kNameRefused = -1 };
int DecodeName(Walk* walk, const char* unicodePath);
// Frees the extra field copy.
void ReleaseWalk(Walk* walk);
