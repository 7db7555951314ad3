// The archive reader: the block reader, and the search for the end record.
//
// Every archive byte passes through one 8192-byte input buffer, read at
// multiples of its size. The end of central directory record (APPNOTE
// 4.3.16) is found by searching the tail of the file backwards, block by
// block; a record that starts in the last three bytes of a block is
// completed from the carry area, which holds the first bytes of the block
// after it. An archive too large for the classic records has a ZIP64 end
// record (APPNOTE 4.3.14) after its central directory, found through the
// locator (4.3.15) right in front of the end record.
#include "zip/reader.h"

#include "lang/messages.h"
#include "zip/observer.h"

enum { kSeekFromStart = 0 };

void closeArchive(ArchiveReader* reader) {
  if (!reader->handle) return;
  RawClose(reader->handle);
  reader->handle = nullptr;
}

// ---- end record search -----------------------------------------------------

// Downward scan of the input buffer from position `from` to 0. Positions
// above kInputBlock - 4 compare into the carry area, which holds the first
// bytes of the data that follows the block in the file.
static int32_t scanForEndSignature(const ArchiveReader* reader, const uint8_t* signature, int32_t from) {
  return FindSignatureBackward(reader->input, from, 0, signature);
}

// Keeps the start of the block just read for the scan of the block before
// it. The copy stops after a zero byte; what stays behind it cannot matter,
// since the signature holds no zero byte.
static void keepCarry(ArchiveReader* reader) {
  for (int i = 0; i < kCarrySize; i++) {
    reader->carry[i] = reader->input[i];
    if (!reader->input[i]) break;
  }
}

static bool readBlockAt(ArchiveReader* reader, int64_t offset, uint32_t length) {
  if (RawSeek(reader->handle, offset, kSeekFromStart) != 0) return false;
  return RawRead(reader->input, 1, length, reader->handle) == length;
}

int locateEndRecord(ArchiveReader* reader, ArchiveLocation* location, uint32_t searchLength) {
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, kEndRecordType);
  const uint64_t size = reader->size;
  int32_t found = -1;
  int32_t held = 0;  // bytes of file data in the input buffer
  bool readFailed = false;

  if (size <= kInputBlock) {
    // The whole file fits in one block.
    reader->blockStart = 0;
    if (!readBlockAt(reader, 0, size))
      readFailed = true;
    else {
      held = static_cast<int32_t>(size);
      if (size >= kEndRecordSize) found = scanForEndSignature(reader, signature, held - kEndRecordSize);
    }
  } else {
    const uint32_t tail = static_cast<uint32_t>(size % kInputBlock);
    reader->blockStart = static_cast<int64_t>(size - tail);
    if (tail >= kEndRecordSize - kCarrySize) {
      // 19 bytes and more: read the partial block. A whole record (22 bytes)
      // fits in it from 22 bytes on; with 19 to 21 bytes it is read for the
      // carry area alone, for a record that starts in the last three bytes of
      // the block before and still ends inside the file.
      if (!readBlockAt(reader, reader->blockStart, tail))
        readFailed = true;
      else {
        held = static_cast<int32_t>(tail);
        if (tail >= kEndRecordSize) found = scanForEndSignature(reader, signature, held - kEndRecordSize);
        keepCarry(reader);
      }
    }
    // 18 bytes or less: not read; the carry area stays zero, so it cannot
    // complete a signature (a record there would run past the end anyway).
    uint32_t blocks = searchLength > tail ? (searchLength - tail + kInputBlock - 1) / kInputBlock : 0;
    for (; !readFailed && found < 0 && blocks > 0; blocks--) {
      if (reader->blockStart < kInputBlock) break;  // nothing in front of the file
      reader->blockStart -= kInputBlock;
      if (!readBlockAt(reader, reader->blockStart, kInputBlock)) {
        readFailed = true;
        break;
      }
      held = kInputBlock;
      found = scanForEndSignature(reader, signature, kInputBlock - 1);
      keepCarry(reader);
    }
  }
  if (found < 0) {
    EngineLogError(reader->observer, FailureDamaged, MessageText(MsgBadArchive));
    return EngineDamaged;
  }

  // The last signature in the file wins. The record is read through the
  // reader so that one starting in the last bytes of a block continues into
  // the next. A record cut short by the end of the file reads as zeros.
  location->endOffset = reader->blockStart + found;
  reader->pointer = reader->input + found;
  reader->count = held - found;
  uint8_t record[kEndRecordSize];
  MemFill(record, 0, sizeof record);
  if (readArchive(reader, record, kEndRecordSize) == 0) return EngineShortData;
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
  return seekArchive(reader, offset) == EngineOk && readArchive(reader, dest, length) == length;
}

// Reads a record of the given type at a file offset: false unless its
// signature is there.
static bool readRecordAt(ArchiveReader* reader, int64_t offset, uint16_t type, uint8_t* record, uint32_t length) {
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, type);
  return readAt(reader, offset, record, length) && MemSame(record, signature, kSignatureSize) == 0;
}

int locateZip64EndRecord(ArchiveReader* reader, ArchiveLocation* location) {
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
    EngineLogError(reader->observer, FailureDamaged, MessageText(MsgBadArchive));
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
  EngineLogError(reader->observer, FailureDamaged, MessageText(MsgBadArchive));
  return EngineDamaged;
}

// ---- block reader ----------------------------------------------------------

int seekArchive(ArchiveReader* reader, int64_t offset) {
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
  if (RawSeek(reader->handle, blockStart, kSeekFromStart) != 0) {
    // The block is marked as holding nothing, so that no stale byte of the
    // previous block is delivered as if it came from here.
    reader->blockStart = blockStart;
    reader->count = -inBlock;
    return EngineShortData;
  }
  reader->blockStart = static_cast<int64_t>(RawTell(reader->handle));
  const size_t got = RawRead(reader->input, 1, kInputBlock, reader->handle);
  reader->count = static_cast<int32_t>(got) - inBlock;
  return got == 0 ? EngineShortData : EngineOk;
}

// Steps over a field (a comment, the cut rest of a name). A field that ends
// exactly at the end of the file is whole, although at a file size that is a
// multiple of 8192 the block there is empty. A field that runs past the end
// of the file is cut short, also when its end would lie in the block held.
int skipArchive(ArchiveReader* reader, int32_t count) {
  const int64_t here = reader->blockStart + (reader->pointer - reader->input);
  const int64_t target = here + count;
  if (target >= 0 && static_cast<uint64_t>(target) > reader->size) return EngineShortData;
  const int sought = seekArchive(reader, target);
  if (sought == EngineShortData && static_cast<uint64_t>(target) == reader->size) return EngineOk;
  return sought;
}

uint32_t readArchive(ArchiveReader* reader, void* dest, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint32_t delivered = 0;
  while (delivered < count) {
    if (reader->count <= 0) {
      const size_t got = RawRead(reader->input, 1, kInputBlock, reader->handle);
      if (got == 0) {
        // RawRead gives 0 both at the end of the file and when the read
        // fails. The file position tells them apart: a failed read leaves
        // it before the size the directory listing reported, the end of the
        // file leaves it at or after that size.
        if (RawTell(reader->handle) >= reader->size) return delivered;
        EngineLogErrorName(reader->observer, reader->subject);
        EngineLogError(reader->observer, FailureUnreadable, MessageText(MsgReadError), reader->subject);
        return 0;
      }
      reader->blockStart += kInputBlock;
      reader->pointer = reader->input;
      reader->count = static_cast<int32_t>(got);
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
