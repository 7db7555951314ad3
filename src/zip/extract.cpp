// Member extraction: the member byte reader, the output window's flush with
// its running CRC-32, the output file's creation and finishing, and the CRC
// check (APPNOTE 4.4.7) that decides whether an extracted file stays.
//
// The member's compressed data is read through the archive reader's input
// buffer. limitInput hides the bytes of the buffer that lie beyond the
// member's data, so that the stored copy and the decoder see the member's end
// as the end of the input; restoreInput shows them again. Encrypted data is
// decrypted in place as each block comes in (the bytes already in the buffer
// when the member starts were decrypted by the password step).
//
// All output passes through the 32768-byte window: stored data is copied into
// it, the decoder uses it as its history. It is written out whenever it
// fills, and once at the end.
#include "driver/runstate.h"
#include "driver/ui.h"
#include "lang/messages.h"
#include "zip/engine.h"
#include "zip/outfile.h"
#include "zip/outsink.h"

enum {
  kDiskFull = 2,
  // closeOutput applies the member's attributes when it has any of these:
  // read-only, hidden, system, 0x08, folder, 0x40.
  kAttributesToApply = 0x5F,
  kAttributesKept = 0x7F,  // everything but 0x80, the archive bit included
};

OutputSink gOutputSink;

// ---- member byte reader ------------------------------------------------------

void limitInput() {
  ArchiveReader& reader = gEngine.reader;
  if (reader.count < 0) reader.count = 0;  // an exhausted buffer holds nothing
  if (gEngine.compressedLeft < reader.count) {
    if (gEngine.compressedLeft < 0) gEngine.compressedLeft = 0;
    gEngine.leftoverPointer = reader.pointer + gEngine.compressedLeft;
    gEngine.leftoverCount = reader.count - gEngine.compressedLeft;
    reader.count = gEngine.compressedLeft;
  } else {
    gEngine.leftoverCount = 0;
  }
  gEngine.compressedLeft -= reader.count;
}

void restoreInput() {
  ArchiveReader& reader = gEngine.reader;
  if (reader.count > 0) gEngine.compressedLeft += reader.count;
  if (gEngine.leftoverCount > 0) {
    reader.count = gEngine.leftoverCount + gEngine.compressedLeft;
    reader.pointer = gEngine.leftoverPointer - gEngine.compressedLeft;
    gEngine.leftoverCount = 0;
  } else if (reader.count < 0) {
    reader.count = 0;
  }
}

void decryptInput(uint8_t* data, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    const uint8_t plain = static_cast<uint8_t>(data[i] ^ decryptByte());
    updateKeys(plain);
    data[i] = plain;
  }
}

int nextMemberByte() {
  ArchiveReader& reader = gEngine.reader;
  if (gEngine.compressedLeft <= 0) {
    gEngine.compressedLeft--;
    reader.count = 0;
    return -1;
  }
  if (reader.count <= 0) {
    // A reader without a file (the decoder driven over a buffer in memory)
    // has nothing more to give.
    const size_t got = reader.handle ? RawRead(gEngine.input, 1, kInputBlock, reader.handle) : 0;
    if (got == 0) {
      reader.count = 0;
      return -1;
    }
    reader.blockStart += kInputBlock;
    reader.pointer = gEngine.input;
    reader.count = static_cast<int32_t>(got);
    limitInput();
    if (gEngine.member->flags & kMemberEncrypted) decryptInput(reader.pointer, reader.count);
  }
  reader.count--;
  return *reader.pointer++;
}

// ---- output ----------------------------------------------------------------------

int flushOutput(const uint8_t* data, uint32_t length) {
  gEngine.crc = crc32Update(gEngine.crc, data, length);
  if (length == 0) return EngineOk;
  if (gEngine.diskFull) return EngineWriteFailed;
  // Without an output file (the decoder driven for measurement or fuzzing)
  // the data is only summed.
  if (!gEngine.output) return EngineOk;
  if (RawWrite(data, 1, length, gEngine.output) != length) {
    LogError(MessageText(MsgWriteError), gEngine.name);
    gEngine.diskFull = kDiskFull;
    return EngineWriteFailed;
  }
  return EngineOk;
}

int openOutput() {
  // Checked only: flushOutput sums the data without a file.
  if (gOutputSink.mode != OutputToFiles) return 0;
  gEngine.output = RawOpen(gEngine.name, "wb");
  if (!gEngine.output) {
    // A read-only (or hidden, or system) file of the same name: clear its
    // attributes and try once more.
    OutSetAttributes(gEngine.name, 0);
    gEngine.output = RawOpen(gEngine.name, "wb");
  }
  if (!gEngine.output) {
    RaiseExitCode(ExitCannotCreate);
    LogError(MessageText(MsgCannotCreate), gEngine.name);
    return 1;
  }
  return 0;
}

void closeOutput() {
  if (gOutputSink.mode != OutputToFiles) return;
  // The DOS date and time count as local time; a time that cannot be taken
  // to UTC is used as it stands, one the system refuses sets no time.
  FileTime local;
  FileTime utc;
  const bool haveTime = OutDosToFileTime(gEngine.local.date, gEngine.local.time, &local);
  if (haveTime && !OutLocalToUtc(&local, &utc)) utc = local;

  if (gEngine.output) RawClose(gEngine.output);
  gEngine.output = nullptr;

  // Reopened before the attributes are applied, so that a read-only member
  // still gets its time.
  intptr_t handle = 0;
  const bool reopened = OutReopen(gEngine.name, &handle);
  const int32_t attributes = gEngine.member->attributes;
  if (attributes & kAttributesToApply)
    OutSetAttributes(gEngine.name, static_cast<uint32_t>(attributes & kAttributesKept));
  if (!reopened) {
    LogError(MessageText(MsgCannotOpen), gEngine.name);
    return;
  }
  if (haveTime) OutSetTimes(handle, &utc);
  OutClose(handle);
}

// ---- members -----------------------------------------------------------------------

// Copies a stored member through the window, pumping one message per full
// window and stopping there when the run is cancelled.
static void copyStored() {
  ArchiveReader& reader = gEngine.reader;
  uint8_t* const window = gEngine.window;
  uint32_t held = 0;
  while (!gEngine.diskFull) {
    if (reader.count > 0) {
      uint32_t piece = static_cast<uint32_t>(reader.count);
      if (piece > kOutputWindowSize - held) piece = kOutputWindowSize - held;
      MemCopy(window + held, reader.pointer, piece);
      reader.pointer += piece;
      reader.count -= static_cast<int32_t>(piece);
      held += piece;
    } else {
      // Ask for more only while the member has more: a read past its end
      // would leave the reader one byte beyond it after restoreInput.
      if (gEngine.compressedLeft <= 0) break;
      const int c = memberByte();
      if (c < 0) break;
      window[held++] = static_cast<uint8_t>(c);
    }
    if (held == kOutputWindowSize) {
      PumpOneMessage();
      if (gRun.cancelState != CancelNone) break;
      flushOutput(window, held);
      held = 0;
    }
  }
  if (held) flushOutput(window, held);
}

// ---- deflated members ------------------------------------------------------------

// The decoder reads the member through the member byte reader: the reader's
// bytes at hand are its source, and when they run out the member byte
// reader refills them (with the member's limit and decryption applied).
static int refillFromMember(InflateSource* source) {
  ArchiveReader& reader = gEngine.reader;
  reader.pointer = source->pointer;
  reader.count = source->count;
  const int c = nextMemberByte();
  source->pointer = reader.pointer;
  source->count = reader.count;
  return c;
}

struct MemberSink {
  InflateSink sink;     // first: the decoder's sink pointer is this record's
  int32_t leftAtStart;  // compressedLeft when the member's data began
};

// The decoder's output goes to flushOutput. After each block comes what the
// user sees between blocks: Cancel is honoured (the block's output is
// dropped with the member), the progress bar moves and one message is pumped.
static int flushDecoded(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint point) {
  if (point == InflateBlockEnd && gRun.cancelState != CancelNone) return 1;
  flushOutput(data, length);  // a failed write leaves CRC-only flushes behind it
  if (point == InflateBlockEnd) {
    // Progress in archive bytes: where the member starts, plus what of its
    // data has been taken into the input buffer so far.
    const MemberSink* member = reinterpret_cast<const MemberSink*>(sink);
    ShowProgress(gEngine.member->offset + static_cast<uint32_t>(member->leftAtStart - gEngine.compressedLeft),
                 gEngine.reader.size);
    PumpOneMessage();
  }
  return 0;
}

static InflateResult inflateMember() {
  ArchiveReader& reader = gEngine.reader;
  gEngine.inflater.window = gEngine.window;
  InflateSource source = {reader.pointer, reader.count, refillFromMember};
  MemberSink sink = {{flushDecoded}, gEngine.compressedLeft};
  const InflateResult result = Inflate(&gEngine.inflater, &source, &sink.sink);
  reader.pointer = source.pointer;
  reader.count = source.count;
  return result;
}

int extractMember() {
  gEngine.crc = 0;
  if (openOutput() != 0) return EngineWriteFailed;
  limitInput();

  int result = EngineOk;
  switch (gEngine.local.method) {
    case kMethodStored:
      copyStored();
      break;
    case kMethodDeflated: {
      const InflateResult r = inflateMember();
      if (r != InflateOk) {
        result = r == InflateNoMemory ? EngineInflateMemory : EngineDamaged;
        // A member cut short by Cancel is not damaged: it is deleted below
        // without a line.
        if (gRun.cancelState == CancelNone) {
          LogError("%s", gEngine.name);
          LogError(MessageText(r == InflateNoMemory ? MsgNoMemory : MsgBadArchive));
        } else {
          result = EngineOk;
        }
      }
      break;
    }
    default:
      // The local header names a method the central record did not: the
      // empty file made for it goes, as for any member that did not come
      // out whole.
      LogError(MessageText(MsgUnknownMethod), gEngine.name);
      if (gEngine.output) RawClose(gEngine.output);
      gEngine.output = nullptr;
      if (gOutputSink.mode == OutputToFiles) OutDelete(gEngine.name);
      restoreInput();
      return EngineWarning;
  }

  closeOutput();
  // A member that did not come out whole (cut short by Cancel, its data
  // damaged or the decoder out of memory, a write that failed) is not left
  // behind looking like a real file.
  const bool cancelled = gRun.cancelState != CancelNone;
  const bool toFiles = gOutputSink.mode == OutputToFiles;
  if (toFiles && (cancelled || result > EngineWarning || gEngine.diskFull == kDiskFull)) OutDelete(gEngine.name);
  if (gEngine.diskFull == kDiskFull) {
    LogError("%s", gEngine.name);
    LogError(MessageText(MsgWriteError), gEngine.name);
    result = EngineWriteFailed;
  }
  // Such a member has no CRC to be judged by.
  if (result > EngineWarning || cancelled) {
    restoreInput();
    return result;
  }

  if (gEngine.crc != gEngine.local.crc) {
    if (gEngine.member->flags & kMemberEncrypted) {
      LogError(MessageText(MsgCrcEncrypted), gEngine.name);
    } else {
      RaiseExitCode(ExitCrcError);
      LogError(MessageText(MsgCrcFailed), gEngine.name);
    }
    if (toFiles) OutDelete(gEngine.name);
    result = EngineDamaged;
  }
  restoreInput();
  return result;
}
