// The central directory walk: central records (APPNOTE 4.3.12) are read in
// batches of up to 64, each member is tested for whether it can be extracted
// at all, and then, member by member, its local header (APPNOTE 4.3.7) is
// found and read, the member is reported, named, given its password and
// extracted. After a batch the reader goes back to where the central
// directory was left.
#include "driver/runstate.h"
#include "driver/ui.h"
#include "lang/messages.h"
#include "zip/engine.h"
#include "zip/outsink.h"

enum {
  kCentralFixedAfterSignature = kCentralRecordSize - kSignatureSize,  // 42
  kLocalFixedAfterSignature = kLocalHeaderSize - kSignatureSize,      // 26
  kNtfsOemVersion = 50,  // version made by whose names on NTFS are OEM text
  kAttributeVolumeLabel = 0x08,
  kAttributeArchive = 0x20,
};

// Kinds of variable-length fields for readVariableField.
enum { kFieldMemberComment = 0, kFieldArchiveComment = 1, kFieldName = 2, kFieldExtra = 3, kFieldSkipped = 5 };

static bool readSignature(uint8_t* signature) {
  MemFill(signature, 0, kSignatureSize);
  return readArchive(signature, kSignatureSize) != 0;
}

int readCentralRecord() {
  // A record cut short by the end of the file reads as zeros.
  uint8_t record[kCentralRecordSize];
  MemFill(record, 0, sizeof record);
  if (readArchive(record + kSignatureSize, kCentralFixedAfterSignature) == 0) return EngineShortData;
  CentralRecord& c = gEngine.central;
  ParseCentralRecord(record, &c);

  MemberInfo* m = gEngine.member;
  m->host = c.hostSystem > kMaxHostSystem ? static_cast<int32_t>(kMaxHostSystem) : c.hostSystem;
  // A volume label exists only on the file systems that have one per drive.
  const bool labelHost = m->host == kHostFat || m->host == kHostOs2 || m->host == kHostHpfs || m->host == kHostNtfs;
  m->flags = (labelHost && (c.externalAttributes & kAttributeVolumeLabel)) ? kMemberVolumeLabel : 0;
  return EngineOk;
}

int acceptMember() {
  MemberInfo* m = gEngine.member;
  const CentralRecord& c = gEngine.central;
  uint8_t flags = static_cast<uint8_t>(m->flags & ~(kMemberEncrypted | kMemberDataDescriptor));
  if (c.flags & kFlagEncrypted) flags |= kMemberEncrypted;
  if (c.flags & kFlagDataDescriptor) flags |= kMemberDataDescriptor;
  m->flags = flags;
  m->crc = c.crc;
  m->compressedSize = c.compressedSize;

  if (!ZipVersionSupported(c.versionNeeded, c.versionNeededHigh) || !ZipMethodSupported(c.method)) {
    LogError(MessageText(MsgUnknownMethod), gEngine.name);
    return 0;
  }
  m->attributes = static_cast<int32_t>((c.externalAttributes | kAttributeArchive) & 0xFF);
  m->offset = c.localOffset;
  return 1;
}

int readLocalRecord() {
  uint8_t record[kLocalHeaderSize];
  MemFill(record, 0, sizeof record);
  if (readArchive(record + kSignatureSize, kLocalFixedAfterSignature) == 0) return EngineShortData;
  LocalRecord& l = gEngine.local;
  ParseLocalHeader(record, &l);
  if (l.flags & kFlagDataDescriptor) {
    // APPNOTE 4.4.4 bit 3: the local fields are zero; the central record
    // holds the real values.
    l.crc = gEngine.member->crc;
    l.compressedSize = gEngine.member->compressedSize;
  }
  gEngine.compressedLeft = static_cast<int32_t>(l.compressedSize);
  return EngineOk;
}

static int readName(uint32_t length) {
  char* name = gEngine.name;
  const uint32_t take = length >= kMemberNameBuffer ? kMemberNameBuffer - 1 : length;
  MemFill(name, 0, kMemberNameBuffer);
  if (readArchive(name, take) == 0) return EngineShortData;
  name[take] = 0;
  // Names made on FAT and HPFS (and by one maker on NTFS) are OEM text.
  const int host = gEngine.member->host;
  if (host == kHostFat || host == kHostHpfs || (host == kHostNtfs && gEngine.central.versionMade == kNtfsOemVersion))
    OemTextToAnsi(name, name);
  if (take < length) {
    const int skipped = skipArchive(static_cast<int32_t>(length - take));
    return skipped != EngineOk ? skipped : EngineWarning;
  }
  return EngineOk;
}

static int readExtraField(uint32_t length) {
  MemFree(gEngine.extraField);
  gEngine.extraField = static_cast<uint8_t*>(MemAlloc(length));
  if (!gEngine.extraField) return skipArchive(static_cast<int32_t>(length));
  return readArchive(gEngine.extraField, length) == 0 ? EngineShortData : EngineOk;
}

int readVariableField(uint32_t length, int kind) {
  if (length == 0) return EngineOk;
  switch (kind) {
    case kFieldMemberComment:
    case kFieldArchiveComment:
    case kFieldSkipped:
      return skipArchive(static_cast<int32_t>(length));
    case kFieldName:
      return readName(length);
    case kFieldExtra:
      return readExtraField(length);
    default:
      return EngineOk;
  }
}

// ---- the batch -------------------------------------------------------------

struct WalkCounters {
  int32_t membersLeft;
  int32_t filled;
  int32_t batch;
};

// Reads central records into the member table until it holds 64 members or
// none are left. A record that cannot be read ends the directory: the
// members already in the table are still extracted.
static void fillBatch(WalkCounters* w, int* result) {
  w->filled = 0;
  while (w->membersLeft > 0 && w->filled < kMemberTableSize) {
    w->membersLeft--;
    gEngine.member = &gEngine.members[w->filled];
    uint8_t signature[kSignatureSize];
    if (!readSignature(signature)) {
      RaiseResult(result, EngineShortData);
      w->membersLeft = 0;
      break;
    }
    if (MemSame(signature, gEngine.centralSignature, kSignatureSize) != 0) {
      LogError(MessageText(MsgBadArchive));
      RaiseResult(result, EngineSevere);
      w->membersLeft = 0;
      break;
    }
    const int record = readCentralRecord();
    if (record != EngineOk) {
      RaiseResult(result, record);
      w->membersLeft = 0;
      break;
    }
    const CentralRecord& c = gEngine.central;
    // Emptied first: a name field of length 0 reads nothing into it.
    gEngine.name[0] = 0;
    const struct {
      uint32_t length;
      int kind;
    } fields[3] = {{c.nameLength, kFieldName}, {c.extraLength, kFieldExtra}, {c.commentLength, kFieldMemberComment}};
    bool broken = false;
    for (const auto& f : fields) {
      const int r = readVariableField(f.length, f.kind);
      RaiseResult(result, r);
      if (r > EngineWarning) {
        LogError(MessageText(MsgHeaderCorrupt), gEngine.name);
        broken = true;
        break;
      }
    }
    if (broken) {
      w->membersLeft = 0;
      break;
    }
    if (!gEngine.name[0]) {
      // A member without a name has nothing to be extracted as; the records
      // after it are still sound.
      LogError(MessageText(MsgHeaderCorrupt), gEngine.name);
      RaiseResult(result, EngineDamaged);
      continue;
    }
    if (acceptMember())
      w->filled++;
    else
      gEngine.skippedCount++;
  }
}

// Moves the reader to the member's local header and checks its signature.
// The first member may find that the archive's offsets already count from
// the start of the file (a prefix length measured wrong): the walk then goes
// on without the correction, and switches it back for a later member that
// is only found with it. Returns kStepExtract when the reader stands after
// the signature, kStepNextMember, or kStepStop (*result holds why).
static int findLocalHeader(int* result) {
  const MemberInfo* m = gEngine.member;
  const bool first = gEngine.memberIndex == 0;
  int32_t position = CorrectedOffset(m->offset, gEngine.prefixLength);
  if (position < 0) {
    LogError(MessageText(MsgBadArchive));
    RaiseResult(result, EngineDamaged);
    if (!first || gEngine.prefixLength == 0) {
      RaiseResult(result, EngineSevere);
      return kStepNextMember;
    }
    gEngine.savedPrefixLength = gEngine.prefixLength;
    gEngine.prefixLength = 0;
    position = static_cast<int32_t>(m->offset);
    if (position < 0) {
      LogError(MessageText(MsgBadArchive));
      RaiseResult(result, EngineSevere);
      return kStepNextMember;
    }
  }
  uint8_t signature[kSignatureSize];
  if (seekArchive(position) != EngineOk || !readSignature(signature)) {
    LogError(MessageText(MsgBadArchive));
    RaiseResult(result, EngineSevere);
    return kStepNextMember;
  }
  if (MemSame(signature, gEngine.localSignature, kSignatureSize) == 0) return kStepExtract;

  LogError(MessageText(MsgBadArchive));
  RaiseResult(result, EngineDamaged);
  const bool retry =
      (first && gEngine.prefixLength != 0) || (gEngine.prefixLength == 0 && gEngine.savedPrefixLength != 0);
  if (!retry) return kStepNextMember;
  if (gEngine.prefixLength != 0) {
    gEngine.savedPrefixLength = gEngine.prefixLength;
    gEngine.prefixLength = 0;
  } else {
    gEngine.prefixLength = gEngine.savedPrefixLength;
  }
  const int sought = seekArchive(CorrectedOffset(m->offset, gEngine.prefixLength));
  if (sought != EngineOk) {
    RaiseResult(result, sought);
    return kStepStop;
  }
  if (!readSignature(signature) || MemSame(signature, gEngine.localSignature, kSignatureSize) != 0) {
    LogError(MessageText(MsgBadArchive));
    RaiseResult(result, EngineSevere);
    return kStepNextMember;
  }
  return kStepExtract;
}

enum MemberOutcome { kMemberDone, kMemberCancelled, kWalkEnds };

static MemberOutcome runMember(int* result) {
  const int found = findLocalHeader(result);
  if (found == kStepStop) return kWalkEnds;
  if (found != kStepExtract) return kMemberDone;

  const int local = readLocalRecord();
  if (local != EngineOk) {
    LogError(MessageText(MsgBadArchive));
    RaiseResult(result, local);
    return kMemberDone;
  }
  // The local name replaces the central one. The buffer is emptied first so
  // that a member without a local name cannot take the name (by now the
  // output path) of the member before it; such a header is corrupt.
  gEngine.name[0] = 0;
  const int name = readVariableField(gEngine.local.nameLength, kFieldName);
  RaiseResult(result, name);
  if (name > EngineWarning || !gEngine.name[0]) {
    LogError(MessageText(MsgHeaderCorrupt), gEngine.name);
    RaiseResult(result, EngineDamaged);
    return kMemberDone;
  }
  MemFree(gEngine.extraField);
  gEngine.extraField = nullptr;
  const int extra = readVariableField(gEngine.local.extraLength, kFieldExtra);
  RaiseResult(result, extra);
  if (extra > EngineWarning) {
    LogError(MessageText(MsgHeaderCorrupt), gEngine.name);
    return kMemberDone;
  }

  if (!ReportMemberStart(gEngine.name)) return kMemberCancelled;

  const int step = settleOutputPath(result);
  if (step == kStepStop) return kMemberCancelled;
  if (step != kStepExtract) return kMemberDone;

  if (gEngine.member->flags & kMemberEncrypted) {
    const int password = preparePassword();
    if (password != EngineOk) {
      if (password == EngineWarning)
        gEngine.wrongPasswordCount++;
      else
        RaiseResult(result, password);
      LogError(MessageText(MsgWrongPassword), gEngine.name);
      return kMemberDone;
    }
  }

  gEngine.diskFull = 0;
  RaiseResult(result, extractMember());
  // A failed write means a full disk: nothing after it can be written.
  return gEngine.diskFull > 1 ? kWalkEnds : kMemberDone;
}

int walkCentralDirectory() {
  WalkCounters w = {gEngine.end.totalEntries, 0, 0};
  gEngine.member = &gEngine.members[0];
  gEngine.memberIndex = -1;
  gEngine.skippedCount = 0;
  gEngine.wrongPasswordCount = 0;
  gEngine.savedPrefixLength = 0;
  int result = EngineOk;

  for (; w.membersLeft > 0 && gRun.cancelState == CancelNone; w.batch++) {
    gOutputSink.memberInWork = 0;
    fillBatch(&w, &result);

    // Where the central directory goes on.
    ArchiveReader& reader = gEngine.reader;
    const int32_t savedBlock = reader.blockStart;
    const int32_t savedPosition = static_cast<int32_t>(reader.pointer - gEngine.input);
    const int32_t savedCount = reader.count;

    bool stop = false;
    for (int32_t i = 0; i < w.filled && !stop; i++) {
      gEngine.memberIndex = w.batch * kMemberTableSize + i;
      gEngine.member = &gEngine.members[i];
      gOutputSink.memberInWork = gEngine.memberIndex + 1;
      const MemberOutcome outcome = runMember(&result);
      if (outcome == kWalkEnds) {
        gOutputSink.memberInWork = 0;
        return result;
      }
      stop = outcome == kMemberCancelled;
    }

    RawSeek(reader.handle, savedBlock, 0);
    reader.blockStart = static_cast<int32_t>(RawTell(reader.handle));
    RawRead(gEngine.input, 1, kInputBlock, reader.handle);
    reader.pointer = gEngine.input + savedPosition;
    reader.count = savedCount;
    if (stop) break;
  }
  gOutputSink.memberInWork = 0;

  const int32_t reached = gEngine.memberIndex + 1;
  if (reached == 0 && result <= EngineWarning) return gEngine.skippedCount ? EngineSkipped : EngineNoMember;
  if (gEngine.wrongPasswordCount == reached && result <= EngineWarning) return EngineAllWrongPassword;
  if (gEngine.skippedCount && result <= EngineWarning) return EngineSkipped;
  if (gEngine.wrongPasswordCount && result == EngineOk) return EngineWarning;
  return result;
}
