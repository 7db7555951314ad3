// The archive reader: the block reader, and the end record.
//
// Every archive byte passes through one 8192-byte input buffer, read at
// multiples of its size. The end of central directory record (APPNOTE
// 4.3.16) is found by the format home's backward search over the tail of
// the file, with the input buffer as its block. An archive too large for
// the classic records has a ZIP64 end record (APPNOTE 4.3.14) after its
// central directory, found through the locator (4.3.15) right in front of
// the end record.
#include "zip/reader.h"

#include "lang/messages.h"
#include "zip/observer.h"

void CloseArchive(ArchiveReader* reader) {
  if (!reader->handle) return;
  RawClose(reader->handle);
  reader->handle = nullptr;
}

// ---- end record search -----------------------------------------------------

int LocateEndRecord(ArchiveReader* reader, ArchiveLocation* location) {
  // The search reads through the archive's file and leaves it after the
  // block it holds, where the reader goes on.
  EndRecordSearch search;
  StartEndRecordSearch(&search, reader->handle, reader->input, reader->size);
  // The last signature in the archive wins.
  const int64_t found = NextEndRecordSignature(&search);
  reader->blockStart = search.blockStart;
  if (found < 0) {
    EngineLogError(reader->log, FailureDamaged, MsgBadArchive);
    return EngineDamaged;
  }

  // The record is read through the reader so that one starting in the last
  // bytes of a block continues into the next. A record cut short by the end
  // of the file reads as zeros.
  const int32_t at = static_cast<int32_t>(found - search.blockStart);
  location->endOffset = found;
  reader->pointer = reader->input + at;
  reader->count = search.held - at;
  uint8_t record[kEndRecordSize];
  MemFill(record, 0, sizeof record);
  if (ReadArchive(reader, record, kEndRecordSize) == 0) return EngineShortData;
  EndRecord& end = location->end;
  ParseEndRecord(record, &end);
  location->expectedEndOffset = static_cast<int64_t>(end.centralOffset + end.centralSize);
  location->zip64 = false;
  return EngineOk;
}

// ---- ZIP64 end record ------------------------------------------------------

// Reads length bytes at a file offset: false unless they are all there.
static bool readAt(ArchiveReader* reader, int64_t offset, uint8_t* dest, uint32_t length) {
  if (offset < 0 || static_cast<uint64_t>(offset) > reader->size || reader->size - offset < length) return false;
  return SeekArchive(reader, offset) == EngineOk && ReadArchive(reader, dest, length) == length;
}

// Reads a record of the given type at a file offset: false unless its
// signature is there.
static bool readRecordAt(ArchiveReader* reader, int64_t offset, uint16_t type, uint8_t* record, uint32_t length) {
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, type);
  return readAt(reader, offset, record, length) && MemSame(record, signature, kSignatureSize) == 0;
}

int LocateZip64EndRecord(ArchiveReader* reader, ArchiveLocation* location) {
  EndRecord& end = location->end;
  const bool needed = EndRecordNeedsZip64(end);
  const int64_t locatorOffset = location->endOffset - kZip64LocatorSize;
  uint8_t record[kZip64EndRecordSize];
  Zip64Locator locator = {0, 0, 0};
  int64_t at = -1;
  const bool hasLocator = readRecordAt(reader, locatorOffset, kZip64LocatorType, record, kZip64LocatorSize);
  if (hasLocator) {
    ParseZip64Locator(record, &locator);
    // The record stands right in front of the locator (4.3.6): there, when
    // it has no extensible data, whatever the bytes in front of the
    // archive; else where the locator says, as a file offset.
    const int64_t adjacent = locatorOffset - kZip64EndRecordSize;
    if (readRecordAt(reader, adjacent, kZip64EndRecordType, record, kZip64EndRecordSize))
      at = adjacent;
    else if (locator.endOffset < reader->size && readRecordAt(reader, static_cast<int64_t>(locator.endOffset),
                                                              kZip64EndRecordType, record, kZip64EndRecordSize))
      at = static_cast<int64_t>(locator.endOffset);
  }
  if (at < 0) {
    // Without a locator the end record is read as it stands, all ones and
    // all (a classic archive of 65535 members has one); so is one that
    // needs no ZIP64 record: the bytes in front of it may be anything.
    if (!hasLocator || !needed) return EngineOk;
    EngineLogError(reader->log, FailureDamaged, MsgBadArchive);
    return EngineSevere;
  }
  Zip64EndRecord zip64;
  ParseZip64EndRecord(record, &zip64);
  bool sound = ApplyZip64EndRecord(zip64, &end);
  // The ZIP64 end record now follows the central directory in place of the
  // end record: the bytes in front of the archive are measured from it.
  location->zip64 = true;
  location->endOffset = at;
  location->expectedEndOffset = static_cast<int64_t>(end.centralOffset + end.centralSize);
  // The locator's offset counts like the directory's: both must put the
  // record at the same place.
  if (locator.endOffset != end.centralOffset + end.centralSize) sound = false;
  if (sound) return EngineOk;
  EngineLogError(reader->log, FailureDamaged, MsgBadArchive);
  return EngineDamaged;
}

// ---- block reader ----------------------------------------------------------

int SeekArchive(ArchiveReader* reader, int64_t offset) {
  if (offset < 0) return EngineSevere;
  const int32_t inBlock = static_cast<int32_t>(offset % kInputBlock);
  const int64_t blockStart = offset - inBlock;

  if (blockStart == reader->blockStart) {
    // The block is held: move within it. The count goes negative when the
    // offset lies past the bytes the block held; readers take that as empty.
    reader->count += static_cast<int32_t>(reader->pointer - reader->input) - inBlock;
    reader->pointer = reader->input + inBlock;
    return EngineOk;
  }

  reader->pointer = reader->input + inBlock;
  if (RawSeek(reader->handle, blockStart, RawFromStart) != 0) {
    // The block is marked as holding nothing, so that no stale byte of the
    // previous block is delivered as if it came from here.
    reader->blockStart = blockStart;
    reader->count = -inBlock;
    return EngineShortData;
  }
  reader->blockStart = static_cast<int64_t>(RawTell(reader->handle));
  const int32_t got = RawRead(reader->handle, reader->input, kInputBlock);
  reader->count = (got > 0 ? got : 0) - inBlock;
  return got > 0 ? EngineOk : EngineShortData;
}

// Steps over a field (a comment, the cut rest of a name). A field that ends
// exactly at the end of the file is whole, although at a file size that is a
// multiple of 8192 the block there is empty. A field that runs past the end
// of the file is cut short, also when its end would lie in the block held.
int SkipArchive(ArchiveReader* reader, int32_t count) {
  const int64_t target = ArchivePosition(reader) + count;
  if (target >= 0 && static_cast<uint64_t>(target) > reader->size) return EngineShortData;
  const int sought = SeekArchive(reader, target);
  if (sought == EngineShortData && static_cast<uint64_t>(target) == reader->size) return EngineOk;
  return sought;
}

uint32_t ReadArchive(ArchiveReader* reader, void* dest, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint32_t delivered = 0;
  while (delivered < count) {
    if (reader->count <= 0) {
      const int32_t got = RawRead(reader->handle, reader->input, kInputBlock);
      if (got <= 0) {
        // Nothing more (0 at the end of the file, -1 when the read fails):
        // the file position tells whether the data should have been there.
        // Before the size the directory listing reported it should, and
        // could not be read; at or after that size the archive has ended.
        if (RawTell(reader->handle) >= reader->size) return delivered;
        EngineLogErrorName(reader->log, reader->subject);
        EngineLogError(reader->log, FailureUnreadable, MsgReadError, reader->subject);
        return 0;
      }
      reader->blockStart += kInputBlock;
      reader->pointer = reader->input;
      reader->count = got;
    }
    uint32_t take = count - delivered;
    if (take > static_cast<uint32_t>(reader->count)) take = static_cast<uint32_t>(reader->count);
    MemCopy(out + delivered, reader->pointer, take);
    reader->pointer += take;
    reader->count -= static_cast<int32_t>(take);
    delivered += take;
  }
  return count;
}
