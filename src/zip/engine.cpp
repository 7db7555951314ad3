// The ZIP engine's run: the parts set up and joined, the archive located,
// the walk started, everything released.
//
// The archive sits at the end of the module's own file. Its records hold
// offsets that count either from the start of the file (an archive that was
// adjusted after the module was put in front of it) or from the start of the
// archive (plain concatenation). The end of central directory record (APPNOTE
// 4.3.16) is found by searching backwards from the end of the file; comparing
// where it really is with where the central directory's offset and size say
// it should be gives the number of bytes in front of the archive, which is
// then added to every recorded offset. In a signed file "the end of the
// file" is where the certificate table begins (zip/peformat.h).
#include "zip/engine.h"

#include <stdarg.h>

#include "driver/runstate.h"
#include "fs/unicode.h"
#include "lang/messages.h"
#include "zip/peformat.h"

// The format is a message text (ANSI), its %s arguments name text: the line
// is name text.
static void logLine(const EngineObserver* observer, bool isError, int failure, const char* format, va_list args) {
  char converted[kPathBuffer];
  char line[1024];
  StrFormatV(line, LogFormat(format, converted), args);
  observer->logLine(observer, isError, failure, line);
}

void EngineLogError(const EngineObserver* observer, int failure, const char* format, ...) {
  // A message whose translation is empty writes no line, but the failure
  // still reaches the observer, with an empty line.
  if (!format[0]) {
    observer->logLine(observer, true, failure, "");
    return;
  }
  va_list args;
  va_start(args, format);
  logLine(observer, true, failure, format, args);
  va_end(args);
}

void EngineLogInfo(const EngineObserver* observer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLine(observer, false, FailureNone, format, args);
  va_end(args);
}

void EngineLogErrorName(const EngineObserver* observer, const char* name) {
  EngineLogError(observer, FailureNone, "%s", name);
}

void releaseEngine(Engine* engine) {
  // Any path that leaves the archive open (a central directory position that
  // cannot be reached) ends here too; the handle is not kept past the run.
  closeArchive(&engine->reader);
  InflateRelease(&engine->inflater);
  // The password goes with the run, in every place it was kept: the keys
  // made from it decrypt as well as it does, and nothing after the engine
  // needs the typed one.
  forgetPassword(&engine->cipher);
  WipeSecret(gRun.password, sizeof gRun.password);
  MemFree(engine->reader.input);
  engine->reader.input = nullptr;
  engine->reader.pointer = nullptr;
  engine->reader.count = 0;
  releaseWalk(&engine->walk);
}

bool prepareEngine(Engine* engine, const char* archivePath, const EngineObserver* observer, int outputMode) {
  MemFill(engine, 0, sizeof *engine);
  engine->observer = observer;
  ArchiveReader* reader = &engine->reader;
  reader->path = archivePath;
  reader->subject = engine->walk.name;
  reader->observer = observer;
  engine->walk.observer = observer;
  engine->names.observer = observer;
  engine->input.reader = reader;
  engine->output.mode = outputMode;
  engine->output.observer = observer;
  engine->inflater.window = engine->output.window;
  AssembleSignature(engine->walk.localSignature, kLocalHeaderType);
  AssembleSignature(engine->walk.centralSignature, kCentralRecordType);

  reader->input = static_cast<uint8_t*>(MemAlloc(kInputBufferSize));
  if (!reader->input) return false;
  // The carry area must hold no stale bytes: when the last partial block is
  // too short to be read it stays empty and may not complete a signature.
  MemFill(reader->input, 0, kInputBufferSize);
  return true;
}

void RunEngine(Engine* engine, const char* archivePath, const EngineObserver* observer, int outputMode) {
  int result;
  if (!prepareEngine(engine, archivePath, observer, outputMode)) {
    EngineLogError(observer, FailureWrite, MessageText(MsgNoMemory));
    result = EngineNoMemory;
  } else {
    result = processArchive(engine);
    if (result == EngineCannotOpen)
      EngineLogError(observer, FailureUnreadable, MessageText(MsgCannotOpen), archivePath);
    else if (result == EngineIsFolder)
      result = EngineCannotOpen;  // silently: a folder is not an archive, and not worth a line
  }
  engine->lastResult = result;
  releaseEngine(engine);
}

int processArchive(Engine* engine) {
  ArchiveReader* reader = &engine->reader;
  ArchiveLocation* location = &engine->location;
  EndRecord& end = location->end;
  const EngineObserver* observer = engine->observer;

  bool isFolder = false;
  uint64_t size = 0;
  if (!RawFindEntry(reader->path, &isFolder, &size)) return EngineCannotOpen;
  if (isFolder) return EngineIsFolder;
  reader->size = size;

  reader->handle = RawOpen(reader->path, "r");
  if (!reader->handle) {
    // runEngine reports the same line again for EngineCannotOpen.
    EngineLogError(observer, FailureUnreadable, MessageText(MsgCannotOpen), reader->path);
    return EngineCannotOpen;
  }

  // A signed file's archive ends where its certificate table begins.
  const uint32_t head = size < kSignedHeadSize ? static_cast<uint32_t>(size) : uint32_t{kSignedHeadSize};
  location->signatureStart = RawRead(reader->handle, reader->input, head) == static_cast<int32_t>(head)
                                 ? SignatureStart(reader->input, head, size)
                                 : 0;
  if (location->signatureStart) reader->size = size = location->signatureStart;

  reader->pointer = reader->input;
  reader->count = 0;
  if (locateEndRecord(reader, location) != EngineOk) {
    closeArchive(reader);
    return EngineCannotOpen;
  }
  // A comment that cannot be stepped over only costs a warning: the central
  // directory is reached by its recorded offset, not by reading on.
  int result = skipComment(engine);
  const int zip64 = locateZip64EndRecord(reader, location);
  RaiseResult(&result, zip64);
  if (zip64 >= EngineSevere) {
    closeArchive(reader);
    return result;
  }

  // Bytes in front of the archive: where the record after the central
  // directory is, minus where the archive's own offsets put it.
  location->prefixLength = static_cast<int64_t>(static_cast<uint64_t>(location->endOffset) -
                                                static_cast<uint64_t>(location->expectedEndOffset));
  if (location->prefixLength < 0) {
    // Offsets point past the end record; go on, the central signature test
    // below decides whether anything can be read.
    EngineLogError(observer, FailureDamaged, MessageText(MsgBadArchive));
    RaiseResult(&result, EngineDamaged);
  } else if (location->prefixLength > 0 && end.centralOffset == 0 && end.centralSize != 0) {
    // An offset of 0 with a non-empty directory cannot be right when there
    // are bytes in front: take the directory as ending at the end record.
    EngineLogError(observer, FailureDamaged, MessageText(MsgBadArchive));
    end.centralOffset = static_cast<uint64_t>(location->prefixLength);
    location->prefixLength = 0;
    RaiseResult(&result, EngineDamaged);
  }
  if (location->expectedEndOffset == 0 && end.centralSize == 0) {
    // An end record alone: an archive without members.
    EngineLogError(observer, FailureDamaged, MessageText(MsgBadArchive));
    closeArchive(reader);
    RaiseResult(&result, EngineWarning);
    return result;
  }

  int step = seekArchive(reader, CorrectedOffset(end.centralOffset, location->prefixLength));
  if (step != EngineOk) {
    // Nothing of the archive could be read there: the file was cut short.
    EngineLogError(observer, FailureDamaged, MessageText(MsgUnexpectedEnd));
    closeArchive(reader);
    return step;
  }
  uint8_t signature[kSignatureSize] = {0, 0, 0, 0};
  if (readArchive(reader, signature, kSignatureSize) == 0 ||
      MemSame(signature, engine->walk.centralSignature, kSignatureSize) != 0) {
    // Some tools record file offsets but leave bytes between the directory
    // and the end record; try the recorded offset as it stands.
    location->prefixLength = 0;
    MemFill(signature, 0, sizeof signature);
    if (seekArchive(reader, CorrectedOffset(end.centralOffset, 0)) != EngineOk ||
        readArchive(reader, signature, kSignatureSize) == 0 ||
        MemSame(signature, engine->walk.centralSignature, kSignatureSize) != 0) {
      EngineLogError(observer, FailureDamaged, MessageText(MsgBadArchive));
      closeArchive(reader);
      return EngineSevere;
    }
    RaiseResult(&result, EngineDamaged);
  }

  // Give the signature back: the walk reads each record from its signature.
  step = seekArchive(reader, CorrectedOffset(end.centralOffset, location->prefixLength));
  RaiseResult(&result, step == EngineOk ? walkCentralDirectory(engine) : step);
  closeArchive(reader);
  return result;
}

int skipComment(Engine* engine) {
  const uint16_t length = engine->location.end.commentLength;
  if (length == 0) return EngineOk;
  if (skipArchive(&engine->reader, length) != EngineOk) {
    EngineLogError(engine->observer, FailureDamaged, MessageText(MsgCommentCorrupt));
    return EngineWarning;
  }
  return EngineOk;
}
