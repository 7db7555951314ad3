// The ZIP engine's run: the parts set up and joined, the archive located,
// the central directory walked and each member run through its steps,
// everything released.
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

#include "fs/unicode.h"
#include "lang/messages.h"
#include "zip/peformat.h"

// ---- the log -------------------------------------------------------------------

// A line for the observer, or for the record of the member being prepared
// or decoded for the workers (zip/workers.h).
static void tellLine(const EngineLog* log, bool isError, int failure, const char* line) {
  if (log->record)
    RecordEvent(log->record, isError ? RecordErrorLine : RecordLine, failure, line);
  else
    log->observer->logLine(log->observer, isError, failure, line);
}

// The format is a message text (ANSI), its %s arguments name text: the line
// is name text. A message whose translation is empty writes no line, but an
// error's failure still reaches the observer, with an empty line.
static void logLine(const EngineLog* log, bool isError, int failure, const char* format, va_list args) {
  char converted[kPathBuffer];
  char line[1024];
  line[0] = 0;
  if (format[0]) StrFormatV(line, LogFormat(format, converted), args);
  tellLine(log, isError, failure, line);
}

// The module's rule for its exit code, within a run: a file that cannot be
// read (2) counts only where nothing else has, every other failure takes
// the place of the one before.
void EngineRaiseFailure(EngineLog* log, int failure) {
  if (failure == FailureNone || (failure == FailureUnreadable && log->failure != FailureNone)) return;
  log->failure = failure;
}

// The message's text in a buffer of the caller's: a worker's line is
// formatted on its own thread.
static void logMessage(EngineLog* log, bool isError, int failure, int message, va_list args) {
  if (!log->record) EngineRaiseFailure(log, failure);  // an information line's is FailureNone
  char format[kMessageTextBuffer];
  CopyMessageText(message, format);
  logLine(log, isError, failure, format, args);
}

void EngineLogError(EngineLog* log, int failure, int message, ...) {
  va_list args;
  va_start(args, message);
  logMessage(log, true, failure, message, args);
  va_end(args);
}

void EngineLogInfo(EngineLog* log, int message, ...) {
  va_list args;
  va_start(args, message);
  logMessage(log, false, FailureNone, message, args);
  va_end(args);
}

void EngineLogErrorName(EngineLog* log, const char* name) { tellLine(log, true, FailureNone, name); }

// ---- the run ---------------------------------------------------------------------

// Stops the workers, if they run, and frees their pool.
static void stopPool(Engine* engine) {
  if (!engine->pool) return;
  StopWorkers(engine->pool);
  MemFree(engine->pool);
  engine->pool = nullptr;
}

void ReleaseEngine(Engine* engine) {
  stopPool(engine);
  // Any path that leaves the archive open (a central directory position that
  // cannot be reached) ends here too; the handle is not kept past the run.
  CloseArchive(&engine->reader);
  InflateRelease(&engine->inflater);
  LzmaRelease(&engine->lzma);
  // The keys decrypt as well as the password they came from; the password
  // itself is its owner's, the observer's.
  ForgetPassword(&engine->cipher);
  WinZipAesWipe(&engine->aes);
  MemFree(engine->reader.input);
  engine->reader.input = nullptr;
  engine->reader.pointer = nullptr;
  engine->reader.count = 0;
  ReleaseWalk(&engine->walk);
}

bool PrepareEngine(const EngineContext* context) {
  Engine* engine = context->parts;
  MemFill(engine, 0, sizeof *engine);
  EngineLog* log = &engine->log;
  log->observer = context->observer;
  ArchiveReader* reader = &engine->reader;
  reader->path = context->archivePath;
  reader->subject = engine->walk.name;
  reader->log = log;
  engine->walk.log = log;
  engine->names.log = log;
  engine->input.reader = reader;
  engine->output.mode = context->outputMode;
  engine->threads = context->threads;
  engine->output.log = log;
  engine->inflater.window = engine->output.window;
  engine->walk.memberIndex = -1;  // no member's turn has come
  AssembleSignature(engine->walk.localSignature, kLocalHeaderType);
  AssembleSignature(engine->walk.centralSignature, kCentralRecordType);

  reader->input = static_cast<uint8_t*>(MemAlloc(kInputBufferSize));
  if (!reader->input) return false;
  // The carry area must hold no stale bytes: when the last partial block is
  // too short to be read it stays empty and may not complete a signature.
  MemFill(reader->input, 0, kInputBufferSize);
  return true;
}

EngineOutcome RunEngine(const EngineContext* context) {
  Engine* engine = context->parts;
  int result;
  if (!PrepareEngine(context)) {
    EngineLogError(&engine->log, FailureWrite, MsgNoMemory);
    result = EngineNoMemory;
  } else {
    result = ProcessArchive(engine);
    if (result == EngineCannotOpen)
      EngineLogError(&engine->log, FailureUnreadable, MsgCannotOpen, context->archivePath);
    else if (result == EngineIsFolder)
      result = EngineCannotOpen;  // silently: a folder is not an archive, and not worth a line
  }
  ReleaseEngine(engine);
  EngineOutcome outcome;
  outcome.result = result;
  outcome.failure = engine->log.failure;
  outcome.location = engine->location;
  outcome.membersReached = engine->walk.memberIndex + 1;
  outcome.skippedCount = engine->walk.skippedCount;
  outcome.wrongPasswordCount = engine->wrongPasswordCount;
  return outcome;
}

// ---- the members ---------------------------------------------------------------

enum MemberOutcome { kMemberDone, kMemberCancelled, kWalkEnds };

// Hands the member whose data the input stands at to a worker: its data's
// place and length, its keys, what the worker reports it by.
static void fillJob(Engine* engine, MemberJob* job) {
  const Walk* walk = &engine->walk;
  const MemberInput* input = &engine->input;
  job->decode = true;
  job->replacing = engine->names.replacing;
  job->dataAt = ArchivePosition(&engine->reader);
  job->compressedLeft = input->compressedLeft;
  job->local = walk->local;
  job->info = *walk->member;
  StrCopyFit(job->path, walk->name, sizeof job->path);
  job->cipherKind = input->aes ? 2 : input->cipher ? 1 : 0;
  job->aes = engine->aes;
  job->cipher = engine->cipher;
}

// The member's turn, once the walk has found walk->member's local header.
// *started tells whether the observer was told of it. With a job (the
// workers run), the member's data goes to a worker instead of being
// extracted here.
static MemberOutcome runMember(Engine* engine, int* result, bool* started, MemberJob* job) {
  // A worker's member counts its wrong password when told.
  int32_t* wrongPasswords = job ? &job->wrongPasswords : &engine->wrongPasswordCount;
  ArchiveReader* reader = &engine->reader;
  Walk* walk = &engine->walk;
  EngineLog* log = &engine->log;
  const EngineObserver* observer = log->observer;
  int decoded = EngineOk;
  const int header = ReadMemberHeader(reader, walk, &engine->location, result, &decoded);
  if (header == kStepStop) return kWalkEnds;
  if (header != kStepExtract) return kMemberDone;

  const MemberReport member = WalkMemberReport(walk);
  *started = true;
  if (job) {
    // Told in its turn; Cancel is taken in here as the observer would.
    RecordEvent(&job->records[0], RecordStarted, FailureNone, member.name);
    if (EngineCancelled(log)) return kMemberCancelled;
  } else if (engine->startTold) {
    engine->startTold = false;  // before its write failed on a worker
  } else if (!observer->memberStarted(observer, &member)) {
    return kMemberCancelled;
  }
  if (decoded == kNameRefused) {
    // Never written under a name other than its own.
    EngineLogError(log, FailureSkipped, MsgSkipping, walk->name);
    RaiseResult(result, EngineDamaged);
    return kMemberDone;
  }

  // A member written to the path of one still in work, or below or above
  // it, waits for that one: its replace question must see the file.
  if (job) AwaitPath(engine->pool, walk->name);
  engine->names.member = walk->member;
  const int step = SettleOutputPath(&engine->names, walk->name, &member, engine->output.mode, result);
  if (step == kStepStop) return kMemberCancelled;
  if (step != kStepExtract) return kMemberDone;

  MemberInput* input = &engine->input;
  // Sizes beyond what a file can hold are data that runs past the archive.
  const uint64_t packed = walk->local.compressedSize;
  input->compressedLeft = packed > kMaxMemberInput ? kMaxMemberInput : static_cast<int64_t>(packed);
  input->cipher = nullptr;
  input->aes = nullptr;
  if (walk->member->flags & kMemberEncrypted) {
    const int password = PreparePassword(&engine->cipher, &engine->aes, input, &member, log);
    if (password != EngineOk) {
      // A wrong or missing password; or data too short for its encryption
      // header.
      int failure = FailurePassword;
      if (password == EngineWarning)
        ++*wrongPasswords;
      else
        RaiseResult(result, password);
      if (password == EngineDamaged) failure = FailureDamaged;
      // Cancel in the password question: the run ends as cancelled.
      if (EngineCancelled(log)) failure = FailureNone;
      EngineLogError(log, failure, MsgWrongPassword, walk->name);
      return kMemberDone;
    }
    if (!input->aes) input->cipher = &engine->cipher;
  }
  if (job) {
    fillJob(engine, job);
    return kMemberDone;
  }

  StartMemberData(input);
  engine->output.diskFull = false;
  RaiseResult(result, ExtractMember(&engine->output, input, &engine->inflater, &engine->lzma, &member, reader->size));
  // A failed write means a full disk: nothing after it can be written.
  return engine->output.diskFull ? kWalkEnds : kMemberDone;
}

// ---- the members on workers ------------------------------------------------------

// What telling a member's record needs: the run and its result.
struct TellContext {
  Engine* engine;
  int* result;
};

// Tells a member's records to the caller's observer, as one thread would
// have told them: the lines of its steps here (its start among them) and its
// worker's, its end; its result, wrong password and failures join the run's.
void TellMember(void* context, MemberJob* job, bool whole) {
  TellContext* c = static_cast<TellContext*>(context);
  Engine* engine = c->engine;
  WorkerPool* pool = engine->pool;
  const EngineObserver* caller = pool->caller;
  // After Cancel a member no worker began is as one whose turn never came.
  if (job->ranCancelled) return;
  MemberReport member = {job->path, &job->local, &job->info, job->index};
  for (int n = job->startTold; n <= int{whole}; n++) {
    const MemberRecord* r = &job->records[n];
    for (const char* p = r->bytes; p < r->bytes + r->used;) {
      const int kind = p[0];
      const int failure = static_cast<uint8_t>(p[1]);
      const char* text = p + 2;
      p = text + StrLength(text) + 1;
      if (kind == RecordStarted) {
        member.name = text;
        // Its start refused: Cancel, for every member in work.
        if (!caller->memberStarted(caller, &member)) CancelFromPreparing(pool, 0);
      } else {
        if (kind == RecordErrorLine) EngineRaiseFailure(&engine->log, failure);
        caller->logLine(caller, kind == RecordErrorLine, failure, text);
      }
    }
    EngineRaiseFailure(&engine->log, r->lostFailure);
  }
  job->startTold = true;
  if (!whole) return;
  member.name = job->path;
  if (job->started) caller->memberFinished(caller, &member);
  RaiseResult(c->result, job->result);
  engine->wrongPasswordCount += job->wrongPasswords;
}

// The batch's members, from the first, with their data decoded by the
// workers. Returns how the walk goes on and, in *next, the member of the
// batch from which it goes on one thread: the batch's end, or the first
// member whose write failed (the workers are then stopped: on one thread
// the members from there come out as they would have).
static MemberOutcome runBatchOnWorkers(Engine* engine, const WalkBatch* w, int32_t* next, int* result) {
  WorkerPool* pool = engine->pool;
  Walk* walk = &engine->walk;
  EngineLog* log = &engine->log;
  TellContext tell = {engine, result};
  pool->tellContext = &tell;
  MemberOutcome outcome = kMemberDone;
  for (int32_t i = 0; i < w->filled && outcome == kMemberDone; i++) {
    MemberJob* job = TakeJob(pool);
    if (!job) break;  // a write failed
    walk->memberIndex = w->batch * kMemberTableSize + i;
    walk->member = &walk->members[i];
    job->index = walk->memberIndex;
    job->savedPrefixLength = walk->savedPrefixLength;
    job->prefixLength = engine->location.prefixLength;
    // The member's lines go to its record; their failures count when told.
    log->record = &job->records[0];
    outcome = runMember(engine, &job->result, &job->started, job);
    // Cancel in its questions: the members before it end.
    if (EngineCancelled(log)) CancelFromPreparing(pool, job->index);
    log->record = nullptr;
    QueueJob(pool, job);
  }
  MemberJob* failed = TellDone(pool, true);
  *next = w->filled;
  if (failed) {
    failed = GiveUpAfter(pool, failed);
    *next = failed->index - w->batch * kMemberTableSize;
    engine->startTold = failed->startTold;
    walk->savedPrefixLength = failed->savedPrefixLength;
    engine->location.prefixLength = failed->prefixLength;
    DropJobs(pool);
    stopPool(engine);
    return kMemberDone;
  }
  if (outcome == kMemberDone && pool->cancelAt != kNoCancel) outcome = kMemberCancelled;
  return outcome;
}

// Walks the directory from where the reader stands (the first central
// record), batch by batch, and runs every member; the run's EngineResult.
// After a batch the reader goes back to where the central directory was
// left.
static int walkArchive(Engine* engine) {
  ArchiveReader* reader = &engine->reader;
  Walk* walk = &engine->walk;
  EngineLog* log = &engine->log;
  const EngineObserver* observer = log->observer;
  WalkBatch w = {engine->location.end.totalEntries, 0, 0};
  walk->member = &walk->members[0];
  walk->memberIndex = -1;
  walk->skippedCount = 0;
  walk->savedPrefixLength = 0;
  engine->wrongPasswordCount = 0;
  int result = EngineOk;

  for (; w.membersLeft > 0 && !EngineCancelled(log); w.batch++) {
    ReadCentralBatch(reader, walk, &w, &result);
    // Where the central directory goes on.
    const int64_t directoryAt = ArchivePosition(reader);

    bool stop = false;
    int32_t i = 0;
    if (engine->pool) {
      const MemberOutcome outcome = runBatchOnWorkers(engine, &w, &i, &result);
      if (outcome == kWalkEnds) return result;
      stop = outcome == kMemberCancelled;
    }
    for (; i < w.filled && !stop; i++) {
      walk->memberIndex = w.batch * kMemberTableSize + i;
      walk->member = &walk->members[i];
      bool started = false;
      const MemberOutcome outcome = runMember(engine, &result, &started, nullptr);
      if (started) {
        const MemberReport member = WalkMemberReport(walk);
        observer->memberFinished(observer, &member);
      }
      if (outcome == kWalkEnds) return result;
      stop = outcome == kMemberCancelled;
    }

    // Back to the directory, which goes on there when records are left.
    const int sought = SeekArchive(reader, directoryAt);
    if (stop) break;
    if (sought != EngineOk && w.membersLeft > 0) {
      EngineLogError(log, FailureDamaged, MsgUnexpectedEnd);
      RaiseResult(&result, sought);
      break;
    }
  }

  const int32_t reached = walk->memberIndex + 1;
  if (reached == 0 && result <= EngineWarning) return walk->skippedCount ? EngineSkipped : EngineNoMember;
  if (engine->wrongPasswordCount == reached && result <= EngineWarning) return EngineAllWrongPassword;
  if (walk->skippedCount && result <= EngineWarning) return EngineSkipped;
  if (engine->wrongPasswordCount && result == EngineOk) return EngineWarning;
  return result;
}

// ---- the archive -----------------------------------------------------------------

int ProcessArchive(Engine* engine) {
  ArchiveReader* reader = &engine->reader;
  ArchiveLocation* location = &engine->location;
  EndRecord& end = location->end;
  EngineLog* log = &engine->log;

  bool isFolder = false;
  uint64_t size = 0;
  if (!RawFindEntry(reader->path, &isFolder, &size)) return EngineCannotOpen;
  if (isFolder) return EngineIsFolder;
  reader->size = size;

  reader->handle = RawOpen(reader->path, "r");
  if (!reader->handle) {
    // runEngine reports the same line again for EngineCannotOpen.
    EngineLogError(log, FailureUnreadable, MsgCannotOpen, reader->path);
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
  if (LocateEndRecord(reader, location) != EngineOk) {
    CloseArchive(reader);
    return EngineCannotOpen;
  }
  // A comment that cannot be stepped over only costs a warning: the central
  // directory is reached by its recorded offset, not by reading on.
  int result = SkipComment(engine);
  const int zip64 = LocateZip64EndRecord(reader, location);
  RaiseResult(&result, zip64);
  if (zip64 >= EngineSevere) {
    CloseArchive(reader);
    return result;
  }

  // Bytes in front of the archive: where the record after the central
  // directory is, minus where the archive's own offsets put it.
  location->prefixLength = static_cast<int64_t>(static_cast<uint64_t>(location->endOffset) -
                                                static_cast<uint64_t>(location->expectedEndOffset));
  if (location->prefixLength < 0) {
    // Offsets point past the end record; go on, the central signature test
    // below decides whether anything can be read.
    EngineLogError(log, FailureDamaged, MsgBadArchive);
    RaiseResult(&result, EngineDamaged);
  } else if (location->prefixLength > 0 && end.centralOffset == 0 && end.centralSize != 0) {
    // An offset of 0 with a non-empty directory cannot be right when there
    // are bytes in front: take the directory as ending at the end record.
    EngineLogError(log, FailureDamaged, MsgBadArchive);
    end.centralOffset = static_cast<uint64_t>(location->prefixLength);
    location->prefixLength = 0;
    RaiseResult(&result, EngineDamaged);
  }
  if (location->expectedEndOffset == 0 && end.centralSize == 0) {
    // An end record alone: an archive without members.
    EngineLogError(log, FailureDamaged, MsgBadArchive);
    CloseArchive(reader);
    RaiseResult(&result, EngineWarning);
    return result;
  }

  int step = SeekArchive(reader, CorrectedOffset(end.centralOffset, location->prefixLength));
  if (step != EngineOk) {
    // Nothing of the archive could be read there: the file was cut short.
    EngineLogError(log, FailureDamaged, MsgUnexpectedEnd);
    CloseArchive(reader);
    return step;
  }
  uint8_t signature[kSignatureSize] = {0, 0, 0, 0};
  if (ReadArchive(reader, signature, kSignatureSize) == 0 ||
      MemSame(signature, engine->walk.centralSignature, kSignatureSize) != 0) {
    // Some tools record file offsets but leave bytes between the directory
    // and the end record; try the recorded offset as it stands.
    location->prefixLength = 0;
    MemFill(signature, 0, sizeof signature);
    if (SeekArchive(reader, CorrectedOffset(end.centralOffset, 0)) != EngineOk ||
        ReadArchive(reader, signature, kSignatureSize) == 0 ||
        MemSame(signature, engine->walk.centralSignature, kSignatureSize) != 0) {
      EngineLogError(log, FailureDamaged, MsgBadArchive);
      CloseArchive(reader);
      return EngineSevere;
    }
    RaiseResult(&result, EngineDamaged);
  }

  // Give the signature back: the walk reads each record from its signature.
  step = SeekArchive(reader, CorrectedOffset(end.centralOffset, location->prefixLength));
  if (step == EngineOk && engine->threads > 1) {
    // Workers where they can be had; without them the members go one
    // after another here.
    engine->pool = static_cast<WorkerPool*>(MemAlloc(sizeof(WorkerPool)));
    if (engine->pool) MemFill(engine->pool, 0, sizeof(WorkerPool));
    if (engine->pool &&
        !StartWorkers(engine->pool, engine->threads, reader->path, reader->size, engine->output.mode, log->observer))
      stopPool(engine);
  }
  RaiseResult(&result, step == EngineOk ? walkArchive(engine) : step);
  stopPool(engine);
  CloseArchive(reader);
  return result;
}

int SkipComment(Engine* engine) {
  const uint16_t length = engine->location.end.commentLength;
  if (length == 0) return EngineOk;
  if (SkipArchive(&engine->reader, length) != EngineOk) {
    EngineLogError(&engine->log, FailureDamaged, MsgCommentCorrupt);
    return EngineWarning;
  }
  return EngineOk;
}
