// The central directory walk: central records (APPNOTE 4.3.12) are read in
// batches of up to 64, with the blocks of their extra fields that the walk
// knows (4.5), each member is tested for whether it can be extracted at
// all, and then, member by member, its local header (APPNOTE 4.3.7) is
// found and read with its name and extra field. Every byte comes through
// the archive reader.
#include "zip/walk.h"

#include "fs/unicode.h"
#include "lang/messages.h"
#include "zip/crc32.h"
#include "zip/engineresult.h"
#include "zip/names.h"
#include "zip/observer.h"

enum {
  kCentralFixedAfterSignature = kCentralRecordSize - kSignatureSize,  // 42
  kLocalFixedAfterSignature = kLocalHeaderSize - kSignatureSize,      // 26
  kNtfsOemVersion = 50,  // version made by whose names on NTFS are OEM text
  kAttributeVolumeLabel = 0x08,
  kAttributeArchive = 0x20,
};

static bool readSignature(ArchiveReader* reader, uint8_t* signature) {
  MemFill(signature, 0, kSignatureSize);
  return ReadArchive(reader, signature, kSignatureSize) != 0;
}

void ReleaseWalk(Walk* walk) {
  MemFree(walk->extraField);
  walk->extraField = nullptr;
}

int ReadCentralRecord(ArchiveReader* reader, Walk* walk) {
  // A record cut short by the end of the file reads as zeros.
  uint8_t record[kCentralRecordSize];
  MemFill(record, 0, sizeof record);
  if (ReadArchive(reader, record + kSignatureSize, kCentralFixedAfterSignature) == 0) return EngineShortData;
  CentralRecord& c = walk->central;
  ParseCentralRecord(record, &c);

  MemberInfo* m = walk->member;
  m->host = c.hostSystem > kMaxHostSystem ? static_cast<int32_t>(kMaxHostSystem) : c.hostSystem;
  m->versionMade = c.versionMade;
  // A volume label exists only on the file systems that have one per drive.
  const bool labelHost = m->host == kHostFat || m->host == kHostOs2 || m->host == kHostHpfs || m->host == kHostNtfs;
  uint8_t flags = (labelHost && (c.externalAttributes & kAttributeVolumeLabel)) ? kMemberVolumeLabel : 0;
  if (c.flags & kFlagUtf8) flags |= kMemberUtf8Name;
  // Names made on FAT and HPFS, and on NTFS by one maker's version, are OEM
  // text: the member's own record decides, whatever its neighbours are.
  if (m->host == kHostFat || m->host == kHostHpfs || (m->host == kHostNtfs && c.versionMade == kNtfsOemVersion))
    flags |= kMemberOemName;
  if (c.hostSystem == kHostUnix || c.hostSystem == kHostOsx) flags |= kMemberUnixHost;
  m->flags = flags;
  m->aesStrength = 0;
  return EngineOk;
}

int AcceptMember(Walk* walk) {
  MemberInfo* m = walk->member;
  const CentralRecord& c = walk->central;
  uint8_t flags = static_cast<uint8_t>(m->flags & ~(kMemberEncrypted | kMemberDataDescriptor));
  if (c.flags & kFlagEncrypted) flags |= kMemberEncrypted;
  if (c.flags & kFlagDataDescriptor) flags |= kMemberDataDescriptor;
  m->flags = flags;
  m->crc = c.crc;
  m->compressedSize = c.compressedSize;
  m->size = c.uncompressedSize;

  // An AES member is extracted by its real method, which its AE-x block
  // gives: a missing or unknown block, strength or method is as unknown as
  // any other method.
  uint16_t method = c.method;
  if (method == kMethodAes) {
    const bool known = m->aesStrength >= 1 && m->aesStrength <= 3 &&
                       (m->aesVendor == kAesVendorAe1 || m->aesVendor == kAesVendorAe2) && (c.flags & kFlagEncrypted);
    method = known && m->aesMethod != kMethodAes ? m->aesMethod : kMethodAes + 1;
  }
  if (!ZipVersionSupported(c.versionNeeded, c.versionNeededHigh, c.method) || !ZipMethodSupported(method)) {
    EngineLogError(walk->log, FailureSkipped, MsgUnknownMethod, walk->name);
    return 0;
  }
  m->attributes = static_cast<int32_t>((c.externalAttributes | kAttributeArchive) & 0xFF);
  m->offset = c.localOffset;
  return 1;
}

int ReadLocalRecord(ArchiveReader* reader, Walk* walk) {
  uint8_t record[kLocalHeaderSize];
  MemFill(record, 0, sizeof record);
  if (ReadArchive(reader, record + kSignatureSize, kLocalFixedAfterSignature) == 0) return EngineShortData;
  LocalRecord& l = walk->local;
  ParseLocalHeader(record, &l);
  // An AES member's data is decoded by the real method of its AE-x block
  // (the central record's, which the member was accepted by).
  if (l.method == kMethodAes && walk->member->aesStrength) l.method = walk->member->aesMethod;
  if (l.flags & kFlagDataDescriptor) {
    // APPNOTE 4.4.4 bit 3: the local fields are zero; the central record
    // holds the real values.
    l.crc = walk->member->crc;
    l.compressedSize = walk->member->compressedSize;
  }
  return EngineOk;
}

static int readName(ArchiveReader* reader, Walk* walk, uint32_t length) {
  char* name = walk->name;
  const uint32_t take = length >= kMemberNameBuffer ? kMemberNameBuffer - 1 : length;
  MemFill(name, 0, kMemberNameBuffer);
  if (ReadArchive(reader, name, take) == 0) return EngineShortData;
  name[take] = 0;
  if (take < length) {
    const int skipped = SkipArchive(reader, static_cast<int32_t>(length - take));
    return skipped != EngineOk ? skipped : EngineWarning;
  }
  return EngineOk;
}

// ---- extra field -------------------------------------------------------------

static bool readZip64Block(Walk* walk, const ExtraBlock& block) {
  return ReadZip64Field(block.data, block.size, &walk->central);
}

// A Unicode Path block whose CRC-32 matches the raw central name (read
// before the name is decoded): the member keeps where its name lies in the
// file, and walk->unicodePath receives it. The first such block counts; one
// of another version or that does not match is stepped over.
static void readUnicodePathBlock(Walk* walk, const ExtraBlock& block) {
  const CentralRecord& c = walk->central;
  MemberInfo* m = walk->member;
  UnicodePath path;
  if ((m->flags & kMemberUnicodePath) || c.nameLength >= kMemberNameBuffer || !ReadUnicodePath(block, &path) ||
      Crc32Update(0, reinterpret_cast<const uint8_t*>(walk->name), c.nameLength) != path.nameCrc)
    return;
  const uint32_t length = path.nameLength < kMemberNameBuffer ? path.nameLength : kMemberNameBuffer - 1;
  m->flags |= kMemberUnicodePath;
  m->unicodePathAt = walk->centralExtraAt + (path.name - walk->extraField);
  m->unicodePathLength = static_cast<uint16_t>(length);
  MemCopy(walk->unicodePath, path.name, length);
  walk->unicodePath[length] = 0;
}

// An extended timestamp with the modification time: the member's time in
// UTC, which the installed file gets in place of the DOS time. A block
// without it, or too short for it, is stepped over.
static void readTimestampBlock(Walk* walk, const ExtraBlock& block) {
  if (block.size >= kTimestampModifiedSize && (block.data[0] & kTimestampHasModified)) {
    walk->member->utcTime = static_cast<int32_t>(ReadLe32(block.data + 1));
    walk->member->flags |= kMemberUtcTime;
  }
}

// WinZip's AE-x block: kept when it is whole and says "AE"; whether its
// vendor version, strength and method can be extracted is the member's
// acceptance's to judge.
static void readAesBlock(Walk* walk, const ExtraBlock& block) {
  if (block.size >= kAesExtraSize && block.data[2] == 'A' && block.data[3] == 'E') {
    MemberInfo* m = walk->member;
    m->aesVendor = static_cast<uint8_t>(ReadLe16(block.data));
    m->aesStrength = block.data[4];
    m->aesMethod = ReadLe16(block.data + 5);
  }
}

// Hands each block of the central record's extra field (held in
// walk->extraField) that the walk reads to its reader, by its header id
// (APPNOTE 4.5.2; a switch rather than a table, which would take constant
// data the module has little room for). Blocks of other ids are stepped
// over; a block that runs past the field ends the walk over them. false
// when a reader finds its block damaged.
static bool readCentralExtra(Walk* walk) {
  if (!walk->extraField) return true;  // no memory for it: read as if it were not there
  ExtraBlock block;
  for (uint32_t at = 0; NextExtraBlock(walk->extraField, walk->central.extraLength, &at, &block);) {
    switch (block.id) {
      case kExtraZip64:
        if (!readZip64Block(walk, block)) return false;
        break;
      case kExtraUnicodePath:
        readUnicodePathBlock(walk, block);
        break;
      case kExtraTimestamp:
        readTimestampBlock(walk, block);
        break;
      case kExtraAes:
        readAesBlock(walk, block);
        break;
    }
  }
  return true;
}

// Whether the local header's extra field (in walk->extraField) has a ZIP64
// block.
static bool localHasZip64(const Walk* walk) {
  if (!walk->extraField) return false;
  ExtraBlock block;
  for (uint32_t at = 0; NextExtraBlock(walk->extraField, walk->local.extraLength, &at, &block);)
    if (block.id == kExtraZip64) return true;
  return false;
}

// Beside a ZIP64 field, a local size of all ones is in that field, and one
// of 0 was not known when a streaming writer wrote the header (APPNOTE
// 4.3.9.2, 4.4.4): both are taken from the central record, as for a data
// descriptor, whose values are final.
static void settleLocalSizes(Walk* walk) {
  LocalRecord& l = walk->local;
  if (!localHasZip64(walk)) return;
  if (l.compressedSize == 0 || l.compressedSize == kZip64Escape32) l.compressedSize = walk->member->compressedSize;
  if (l.uncompressedSize == 0 || l.uncompressedSize == kZip64Escape32) l.uncompressedSize = walk->member->size;
}

static int readExtraField(ArchiveReader* reader, Walk* walk, uint32_t length) {
  MemFree(walk->extraField);
  walk->extraField = static_cast<uint8_t*>(MemAlloc(length));
  if (!walk->extraField) return SkipArchive(reader, static_cast<int32_t>(length));
  const uint32_t got = ReadArchive(reader, walk->extraField, length);
  if (got == 0) return EngineShortData;
  // A field cut short by the end of the file reads as zeros, as the records
  // do, rather than leaving the rest of its heap copy unset.
  MemFill(walk->extraField + got, 0, length - got);
  return EngineOk;
}

int ReadVariableField(ArchiveReader* reader, Walk* walk, uint32_t length, int kind) {
  if (length == 0) return EngineOk;
  switch (kind) {
    case kFieldMemberComment:
      return SkipArchive(reader, static_cast<int32_t>(length));
    case kFieldName:
      return readName(reader, walk, length);
    case kFieldExtra:
      return readExtraField(reader, walk, length);
    default:
      return EngineOk;
  }
}

// ---- names -------------------------------------------------------------------

// The bytes that the first `chars` characters of UTF-8 text take (a byte of
// an invalid sequence counts as one character).
static size_t utf8Prefix(const char* text, size_t chars) {
  const char* p = text;
  for (size_t n = 0; *p && n < chars; n++) Utf8Next(&p);
  return static_cast<size_t>(p - text);
}

// A name that is not taken, shown as name text: invalid UTF-8 sequences as
// U+FFFD, and in ANSI name text what the code page lacks as its default
// character.
static int refuseName(const char* text, char* name) {
  char shown[kMemberNameBuffer];
  size_t used = 0;
  for (const char* p = text; *p;) {
    const char* start = p;
    const bool valid = Utf8Next(&p) >= 0;
    const size_t n = valid ? static_cast<size_t>(p - start) : 3;
    if (used + n >= sizeof shown) break;
    MemCopy(shown + used, valid ? start : "\xEF\xBF\xBD", n);
    used += n;
  }
  shown[used] = 0;
  if (NamesInUtf8()) {
    StrCopyFit(name, shown, kMemberNameBuffer);
  } else {
    WideChar wide[kPathBuffer];
    Utf8ToWide(shown, wide, kPathBuffer);
    WideToAnsi(wide, name, kMemberNameBuffer);
  }
  return kNameRefused;
}

int DecodeName(Walk* walk, const char* unicodePath) {
  char* name = walk->name;
  const uint8_t flags = walk->member->flags;
  const bool flagged = (flags & kMemberUtf8Name) != 0;
  const char* source = !flagged && unicodePath ? unicodePath : name;
  const bool unicode =
      flagged || source != name || ((flags & kMemberUnixHost) && HasHighBytes(name) && Utf8IsValid(name));
  int result = EngineOk;
  char text[kMemberNameBuffer];
  if (!unicode) {
    // Legacy names keep their rules: cut to 259 bytes, OEM text to ANSI.
    if (StrLength(name) > kMemberNameChars) {
      name[kMemberNameChars] = 0;
      result = EngineWarning;
    }
    if (flags & kMemberOemName) OemTextToAnsi(name, name);
    if (NamesInUtf8()) {
      AnsiToUtf8(name, text, sizeof text);
      StrCopyFit(name, text, kMemberNameBuffer);
    }
    return result;
  }
  StrCopyFit(text, source, sizeof text);
  const size_t cut = utf8Prefix(text, kMemberNameChars);
  if (text[cut]) {
    text[cut] = 0;
    result = EngineWarning;
  }
  if (!Utf8IsValid(text)) return refuseName(text, name);
  if (NamesInUtf8()) {
    StrCopyFit(name, text, kMemberNameBuffer);
    return result;
  }
  // The 9x family: the name in the ANSI code page exactly, and only when
  // its Unicode form is safe too (a look-alike of a separator never gets
  // that far as a character of its own).
  if (IsUnsafeName(text, true) || !Utf8ToAnsiExact(text, name, kMemberNameBuffer)) return refuseName(text, name);
  return result;
}

static const char* unicodePathOf(Walk* walk) {
  return (walk->member->flags & kMemberUnicodePath) ? walk->unicodePath : nullptr;
}

// ---- the batch -------------------------------------------------------------

void ReadCentralBatch(ArchiveReader* reader, Walk* walk, WalkBatch* w, int* result) {
  w->filled = 0;
  while (w->membersLeft > 0 && w->filled < kMemberTableSize) {
    w->membersLeft--;
    walk->member = &walk->members[w->filled];
    uint8_t signature[kSignatureSize];
    if (!readSignature(reader, signature)) {
      EngineLogError(walk->log, FailureDamaged, MsgUnexpectedEnd);
      RaiseResult(result, EngineShortData);
      w->membersLeft = 0;
      break;
    }
    if (MemSame(signature, walk->centralSignature, kSignatureSize) != 0) {
      EngineLogError(walk->log, FailureDamaged, MsgBadArchive);
      RaiseResult(result, EngineSevere);
      w->membersLeft = 0;
      break;
    }
    const int record = ReadCentralRecord(reader, walk);
    if (record != EngineOk) {
      EngineLogError(walk->log, FailureDamaged, MsgUnexpectedEnd);
      RaiseResult(result, record);
      w->membersLeft = 0;
      break;
    }
    const CentralRecord& c = walk->central;
    // Emptied first: a name field of length 0 reads nothing into it.
    walk->name[0] = 0;
    const struct {
      uint32_t length;
      int kind;
    } fields[3] = {{c.nameLength, kFieldName}, {c.extraLength, kFieldExtra}, {c.commentLength, kFieldMemberComment}};
    bool broken = false;
    for (const auto& f : fields) {
      if (f.kind == kFieldExtra) walk->centralExtraAt = ArchivePosition(reader);
      const int r = ReadVariableField(reader, walk, f.length, f.kind);
      RaiseResult(result, r);
      if (r > EngineWarning) {
        broken = true;
        break;
      }
    }
    // The extra field is read while the name is still the raw central one,
    // which a Unicode Path block is checked against.
    const bool extraSound = !broken && readCentralExtra(walk);
    // The central name serves the log lines below; the local one is
    // extracted.
    const int decoded = DecodeName(walk, unicodePathOf(walk));
    if (decoded > EngineOk) RaiseResult(result, decoded);
    if (broken) {
      EngineLogError(walk->log, FailureDamaged, MsgHeaderCorrupt, walk->name);
      w->membersLeft = 0;
      break;
    }
    if (!extraSound) {
      // The ZIP64 field lacks a value the record sends to it: the member
      // cannot be found, the records after it are still sound.
      EngineLogError(walk->log, FailureDamaged, MsgHeaderCorrupt, walk->name);
      RaiseResult(result, EngineDamaged);
      continue;
    }
    if (!walk->name[0]) {
      // A member without a name has nothing to be extracted as; the records
      // after it are still sound.
      EngineLogError(walk->log, FailureDamaged, MsgHeaderCorrupt, walk->name);
      RaiseResult(result, EngineDamaged);
      continue;
    }
    if (AcceptMember(walk))
      w->filled++;
    else
      walk->skippedCount++;
  }
}

// Moves the reader to the member's local header and checks its signature.
// The first member may find that the archive's offsets already count from
// the start of the file (a prefix length measured wrong): the walk then goes
// on without the correction, and switches it back for a later member that
// is only found with it. Returns kStepExtract when the reader stands after
// the signature, kStepNextMember, or kStepStop (*result holds why).
static int findLocalHeader(ArchiveReader* reader, Walk* walk, ArchiveLocation* location, int* result) {
  const MemberInfo* m = walk->member;
  const bool first = walk->memberIndex == 0;
  int64_t position = CorrectedOffset(m->offset, location->prefixLength);
  if (position < 0) {
    EngineLogError(walk->log, FailureDamaged, MsgBadArchive);
    RaiseResult(result, EngineDamaged);
    if (!first || location->prefixLength == 0) {
      RaiseResult(result, EngineSevere);
      return kStepNextMember;
    }
    walk->savedPrefixLength = location->prefixLength;
    location->prefixLength = 0;
    position = static_cast<int64_t>(m->offset);
    if (position < 0) {
      EngineLogError(walk->log, FailureDamaged, MsgBadArchive);
      RaiseResult(result, EngineSevere);
      return kStepNextMember;
    }
  }
  uint8_t signature[kSignatureSize];
  if (SeekArchive(reader, position) != EngineOk || !readSignature(reader, signature)) {
    EngineLogError(walk->log, FailureDamaged, MsgBadArchive);
    RaiseResult(result, EngineSevere);
    return kStepNextMember;
  }
  if (MemSame(signature, walk->localSignature, kSignatureSize) == 0) return kStepExtract;

  EngineLogError(walk->log, FailureDamaged, MsgBadArchive);
  RaiseResult(result, EngineDamaged);
  const bool retry =
      (first && location->prefixLength != 0) || (location->prefixLength == 0 && walk->savedPrefixLength != 0);
  if (!retry) return kStepNextMember;
  if (location->prefixLength != 0) {
    walk->savedPrefixLength = location->prefixLength;
    location->prefixLength = 0;
  } else {
    location->prefixLength = walk->savedPrefixLength;
  }
  const int sought = SeekArchive(reader, CorrectedOffset(m->offset, location->prefixLength));
  if (sought != EngineOk) {
    EngineLogError(walk->log, FailureDamaged, MsgUnexpectedEnd);
    RaiseResult(result, sought);
    return kStepStop;
  }
  if (!readSignature(reader, signature) || MemSame(signature, walk->localSignature, kSignatureSize) != 0) {
    EngineLogError(walk->log, FailureDamaged, MsgBadArchive);
    RaiseResult(result, EngineSevere);
    return kStepNextMember;
  }
  return kStepExtract;
}

int ReadMemberHeader(ArchiveReader* reader, Walk* walk, ArchiveLocation* location, int* result, int* decoded) {
  EngineLog* log = walk->log;
  // A Unicode Path name lies in the member's central record: it is read
  // before the local header is sought.
  const MemberInfo* info = walk->member;
  const char* unicodePath = nullptr;
  if ((info->flags & (kMemberUnicodePath | kMemberUtf8Name)) == kMemberUnicodePath) {
    const uint32_t length = info->unicodePathLength;
    if (SeekArchive(reader, info->unicodePathAt) != EngineOk ||
        ReadArchive(reader, walk->unicodePath, length) != length) {
      EngineLogError(log, FailureDamaged, MsgBadArchive);
      RaiseResult(result, EngineSevere);
      return kStepNextMember;
    }
    walk->unicodePath[length] = 0;
    unicodePath = walk->unicodePath;
  }
  const int found = findLocalHeader(reader, walk, location, result);
  if (found != kStepExtract) return found;

  const int local = ReadLocalRecord(reader, walk);
  if (local != EngineOk) {
    EngineLogError(log, FailureDamaged, MsgBadArchive);
    RaiseResult(result, local);
    return kStepNextMember;
  }
  // The local name replaces the central one. The buffer is emptied first so
  // that a member without a local name cannot take the name (by now the
  // output path) of the member before it; such a header is corrupt.
  walk->name[0] = 0;
  const int name = ReadVariableField(reader, walk, walk->local.nameLength, kFieldName);
  RaiseResult(result, name);
  if (name > EngineWarning || !walk->name[0]) {
    EngineLogError(log, FailureDamaged, MsgHeaderCorrupt, walk->name);
    RaiseResult(result, EngineDamaged);
    return kStepNextMember;
  }
  *decoded = DecodeName(walk, unicodePath);
  if (*decoded > EngineOk) RaiseResult(result, *decoded);
  ReleaseWalk(walk);
  const int extra = ReadVariableField(reader, walk, walk->local.extraLength, kFieldExtra);
  RaiseResult(result, extra);
  if (extra > EngineWarning) {
    EngineLogError(log, FailureDamaged, MsgHeaderCorrupt, walk->name);
    return kStepNextMember;
  }
  settleLocalSizes(walk);
  return kStepExtract;
}
