// The ZIP engine's front end: run set-up and clean-up, the block reader, the
// end record search and the prefix correction.
//
// The archive sits at the end of the module's own file. Its records hold
// offsets that count either from the start of the file (an archive that was
// adjusted after the module was put in front of it) or from the start of the
// archive (plain concatenation). The end of central directory record (APPNOTE
// 4.3.16) is found by searching backwards from the end of the file; comparing
// where it really is with where the central directory's offset and size say
// it should be gives the number of bytes in front of the archive, which is
// then added to every recorded offset.
#include "zip/engine.h"

#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/sysfile.h"
#include "lang/messages.h"

EngineState gEngine;

enum { kSeekFromStart = 0 };

static void closeArchive() {
  if (!gEngine.reader.handle) return;
  RawClose(gEngine.reader.handle);
  gEngine.reader.handle = nullptr;
}

static void releaseRunResources() {
  // Any path that leaves the archive open (a central directory position that
  // cannot be reached) ends here too; the handle is not kept past the run.
  closeArchive();
  InflateRelease(&gEngine.inflater);
  // The password goes with the run, in every place it was kept: the keys
  // made from it decrypt as well as it does, and nothing after the engine
  // needs the typed one.
  forgetPassword();
  WipeSecret(gEngine.keys, sizeof gEngine.keys);
  WipeSecret(gRun.password, sizeof gRun.password);
  MemFree(gEngine.work);
  gEngine.work = nullptr;
  MemFree(gEngine.input);
  gEngine.input = nullptr;
  gEngine.carry = nullptr;
  gEngine.reader.pointer = nullptr;
  gEngine.reader.count = 0;
  if (gEngine.extraField) {
    MemFree(gEngine.extraField);
    gEngine.extraField = nullptr;
  }
}

void runEngine(const char* archivePath) {
  MemFill(&gEngine, 0, sizeof gEngine);
  gEngine.passwordHook = defaultPasswordHook;
  gEngine.reader.path = archivePath;

  int result;
  gEngine.input = static_cast<uint8_t*>(MemAlloc(kInputBufferSize));
  gEngine.work = static_cast<uint8_t*>(MemAlloc(kWorkBufferSize));
  if (!gEngine.input || !gEngine.work) {
    LogError(MessageText(MsgNoMemory));
    result = EngineNoMemory;
  } else {
    // The carry area must hold no stale bytes: when the last partial block is
    // too short to be read it stays empty and may not complete a signature.
    MemFill(gEngine.input, 0, kInputBufferSize);
    gEngine.carry = gEngine.input + kInputBlock;
    AssembleSignature(gEngine.localSignature, kLocalHeaderType);
    AssembleSignature(gEngine.centralSignature, kCentralRecordType);
    AssembleSignature(gEngine.endSignature, kEndRecordType);

    result = processArchive();
    if (result == EngineCannotOpen)
      LogError(MessageText(MsgCannotOpen), archivePath);
    else if (result == EngineIsFolder)
      result = EngineCannotOpen;  // silently: a folder is not an archive, and not worth a line
  }
  gEngine.lastResult = result;
  releaseRunResources();
}

int processArchive() {
  ArchiveReader& reader = gEngine.reader;
  EndRecord& end = gEngine.end;

  bool isFolder = false;
  uint32_t size = 0;
  if (!SysFindEntry(reader.path, &isFolder, &size)) return EngineCannotOpen;
  if (isFolder) return EngineIsFolder;
  reader.size = size;

  reader.handle = RawOpen(reader.path, "r");
  if (!reader.handle) {
    // runEngine reports the same line again for the result 9.
    LogError(MessageText(MsgCannotOpen), reader.path);
    return EngineCannotOpen;
  }

  reader.blockStart = 0;
  reader.pointer = gEngine.input;
  reader.count = 0;
  const uint32_t searchLength = size < kEndSearchLength ? size : static_cast<uint32_t>(kEndSearchLength);
  if (locateEndRecord(searchLength) != EngineOk) {
    closeArchive();
    return EngineCannotOpen;
  }
  // A comment that cannot be stepped over only costs a warning: the central
  // directory is reached by its recorded offset, not by reading on.
  int result = skipComment();

  // Bytes in front of the archive: where the end record is, minus where the
  // archive's own offsets put it.
  gEngine.prefixLength =
      static_cast<int32_t>(static_cast<uint32_t>(gEngine.endOffset) - static_cast<uint32_t>(gEngine.expectedEndOffset));
  if (gEngine.prefixLength < 0) {
    // Offsets point past the end record; go on, the central signature test
    // below decides whether anything can be read.
    LogError(MessageText(MsgBadArchive));
    RaiseResult(&result, EngineDamaged);
  } else if (gEngine.prefixLength > 0 && end.centralOffset == 0 && end.centralSize != 0) {
    // An offset of 0 with a non-empty directory cannot be right when there
    // are bytes in front: take the directory as ending at the end record.
    LogError(MessageText(MsgBadArchive));
    end.centralOffset = static_cast<uint32_t>(gEngine.prefixLength);
    gEngine.prefixLength = 0;
    RaiseResult(&result, EngineDamaged);
  }
  if (gEngine.expectedEndOffset == 0 && end.centralSize == 0) {
    // An end record alone: an archive without members.
    LogError(MessageText(MsgBadArchive));
    closeArchive();
    RaiseResult(&result, EngineWarning);
    return result;
  }

  int step = seekArchive(CorrectedOffset(end.centralOffset, gEngine.prefixLength));
  if (step != EngineOk) return step;  // no line: nothing of the archive could be read there
  uint8_t signature[kSignatureSize] = {0, 0, 0, 0};
  if (readArchive(signature, kSignatureSize) == 0 ||
      MemSame(signature, gEngine.centralSignature, kSignatureSize) != 0) {
    // Some tools record file offsets but leave bytes between the directory
    // and the end record; try the recorded offset as it stands.
    gEngine.prefixLength = 0;
    MemFill(signature, 0, sizeof signature);
    if (seekArchive(CorrectedOffset(end.centralOffset, 0)) != EngineOk || readArchive(signature, kSignatureSize) == 0 ||
        MemSame(signature, gEngine.centralSignature, kSignatureSize) != 0) {
      LogError(MessageText(MsgBadArchive));
      closeArchive();
      return EngineSevere;
    }
    RaiseResult(&result, EngineDamaged);
  }

  // Give the signature back: the walk reads each record from its signature.
  step = seekArchive(CorrectedOffset(end.centralOffset, gEngine.prefixLength));
  RaiseResult(&result, step == EngineOk ? walkCentralDirectory() : step);
  closeArchive();
  return result;
}

int skipComment() {
  if (gEngine.end.commentLength == 0) return EngineOk;
  if (skipArchive(gEngine.end.commentLength) != EngineOk) {
    LogError(MessageText(MsgCommentCorrupt));
    return EngineWarning;
  }
  return EngineOk;
}

// ---- end record search -----------------------------------------------------

// Downward scan of the input buffer from position `from` to 0. Positions
// above kInputBlock - 4 compare into the carry area, which holds the first
// bytes of the data that follows the block in the file.
static int32_t scanForEndSignature(int32_t from) {
  return FindSignatureBackward(gEngine.input, from, 0, gEngine.endSignature);
}

// Keeps the start of the block just read for the scan of the block before
// it. The copy stops after a zero byte; what stays behind it cannot matter,
// since the signature holds no zero byte.
static void keepCarry() {
  for (int i = 0; i < kCarrySize; i++) {
    gEngine.carry[i] = gEngine.input[i];
    if (!gEngine.input[i]) break;
  }
}

static bool readBlockAt(int32_t offset, uint32_t length) {
  if (RawSeek(gEngine.reader.handle, offset, kSeekFromStart) != 0) return false;
  return RawRead(gEngine.input, 1, length, gEngine.reader.handle) == length;
}

int locateEndRecord(uint32_t searchLength) {
  ArchiveReader& reader = gEngine.reader;
  const uint32_t size = reader.size;
  int32_t found = -1;
  int32_t held = 0;  // bytes of file data in the input buffer
  bool readFailed = false;

  if (size <= kInputBlock) {
    // The whole file fits in one block.
    reader.blockStart = 0;
    if (!readBlockAt(0, size))
      readFailed = true;
    else {
      held = static_cast<int32_t>(size);
      if (size >= kEndRecordSize) found = scanForEndSignature(held - kEndRecordSize);
    }
  } else {
    const uint32_t tail = size % kInputBlock;
    reader.blockStart = static_cast<int32_t>(size - tail);
    if (tail >= kEndRecordSize - kCarrySize) {
      // 19 bytes and more: read the partial block. A whole record (22 bytes)
      // fits in it from 22 bytes on; with 19 to 21 bytes it is read for the
      // carry area alone, for a record that starts in the last three bytes of
      // the block before and still ends inside the file.
      if (!readBlockAt(reader.blockStart, tail))
        readFailed = true;
      else {
        held = static_cast<int32_t>(tail);
        if (tail >= kEndRecordSize) found = scanForEndSignature(held - kEndRecordSize);
        keepCarry();
      }
    }
    // 18 bytes or less: not read; the carry area stays zero, so it cannot
    // complete a signature (a record there would run past the end anyway).
    uint32_t blocks = searchLength > tail ? (searchLength - tail + kInputBlock - 1) / kInputBlock : 0;
    for (; !readFailed && found < 0 && blocks > 0; blocks--) {
      if (reader.blockStart < kInputBlock) break;  // nothing in front of the file
      reader.blockStart -= kInputBlock;
      if (!readBlockAt(reader.blockStart, kInputBlock)) {
        readFailed = true;
        break;
      }
      held = kInputBlock;
      found = scanForEndSignature(kInputBlock - 1);
      keepCarry();
    }
  }
  if (found < 0) {
    LogError(MessageText(MsgBadArchive));
    return EngineDamaged;
  }

  // The last signature in the file wins. The record is read through the
  // reader so that one starting in the last bytes of a block continues into
  // the next. A record cut short by the end of the file reads as zeros.
  gEngine.endOffset = reader.blockStart + found;
  reader.pointer = gEngine.input + found;
  reader.count = held - found;
  uint8_t record[kEndRecordSize];
  MemFill(record, 0, sizeof record);
  if (readArchive(record, kEndRecordSize) == 0) return EngineShortData;
  EndRecord& end = gEngine.end;
  ParseEndRecord(record, &end);
  gEngine.expectedEndOffset = static_cast<int32_t>(end.centralOffset + end.centralSize);
  return EngineOk;
}

// ---- block reader ----------------------------------------------------------

int seekArchive(int32_t offset) {
  if (offset < 0) return EngineSevere;
  ArchiveReader& reader = gEngine.reader;
  const int32_t inBlock = offset % kInputBlock;
  const int32_t blockStart = offset - inBlock;

  if (blockStart == reader.blockStart) {
    // The block is held: move within it. The count goes negative when the
    // offset lies past the bytes the block held; readers take that as empty.
    reader.count += static_cast<int32_t>(reader.pointer - gEngine.input) - inBlock;
    reader.pointer = gEngine.input + inBlock;
    return EngineOk;
  }

  reader.pointer = gEngine.input + inBlock;
  if (RawSeek(reader.handle, blockStart, kSeekFromStart) != 0) {
    // The block is marked as holding nothing, so that no stale byte of the
    // previous block is delivered as if it came from here.
    reader.blockStart = blockStart;
    reader.count = -inBlock;
    return EngineShortData;
  }
  reader.blockStart = static_cast<int32_t>(RawTell(reader.handle));
  const size_t got = RawRead(gEngine.input, 1, kInputBlock, reader.handle);
  reader.count = static_cast<int32_t>(got) - inBlock;
  return got == 0 ? EngineShortData : EngineOk;
}

// Steps over a field (a comment, the cut rest of a name). A field that ends
// exactly at the end of the file is whole, although at a file size that is a
// multiple of 8192 the block there is empty. A field that runs past the end
// of the file is cut short, also when its end would lie in the block held.
int skipArchive(int32_t count) {
  const ArchiveReader& reader = gEngine.reader;
  const uint32_t here =
      static_cast<uint32_t>(reader.blockStart) + static_cast<uint32_t>(reader.pointer - gEngine.input);
  const int32_t target = static_cast<int32_t>(here + static_cast<uint32_t>(count));
  if (target >= 0 && static_cast<uint32_t>(target) > reader.size) return EngineShortData;
  const int sought = seekArchive(target);
  if (sought == EngineShortData && static_cast<uint32_t>(target) == reader.size) return EngineOk;
  return sought;
}

uint32_t readArchive(void* dest, uint32_t count) {
  ArchiveReader& reader = gEngine.reader;
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint32_t delivered = 0;
  while (delivered < count) {
    if (reader.count <= 0) {
      const size_t got = RawRead(gEngine.input, 1, kInputBlock, reader.handle);
      if (got == 0) {
        // RawRead gives 0 both at the end of the file and when the read
        // fails. The file position tells them apart: a failed read leaves
        // it before the size the directory listing reported, the end of the
        // file leaves it at or after that size.
        if (RawTell(reader.handle) >= reader.size) return delivered;
        LogError("%s", gEngine.name);
        LogError(MessageText(MsgReadError), gEngine.name);
        return 0;
      }
      reader.blockStart += kInputBlock;
      reader.pointer = gEngine.input;
      reader.count = static_cast<int32_t>(got);
    }
    uint32_t take = count - delivered;
    if (take > static_cast<uint32_t>(reader.count)) take = static_cast<uint32_t>(reader.count);
    MemCopy(out + delivered, reader.pointer, take);
    reader.pointer += take;
    reader.count -= static_cast<int32_t>(take);
    delivered += take;
  }
  return count;
}
