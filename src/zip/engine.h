// The ZIP engine: the run's parts, the context a run is handed and the
// outcome it returns. Each part is a structure of its own (reader.h,
// walk.h, names.h, extract.h, inflate.h, crypt.h), passed explicitly to the
// functions that use it; Engine only holds them for the run. Whoever runs
// the engine owns its Engine (the module keeps one in a static record,
// zero-filled at load; mksfx and the tests their own) and hands it over in
// the context, with the archive's path, the observer (observer.h) and the
// output mode; the run tells and asks nothing but through the observer,
// and returns what became of it.
#pragma once

#include <stdint.h>

#include "zip/crc32.h"
#include "zip/crypt.h"
#include "zip/engineresult.h"
#include "zip/extract.h"
#include "zip/inflate.h"
#include "zip/names.h"
#include "zip/observer.h"
#include "zip/reader.h"
#include "zip/walk.h"
#include "zip/winzipaes.h"
#include "zip/workers.h"

struct Engine {
  ArchiveReader reader;
  ArchiveLocation location;
  Walk walk;
  NameMapper names;
  MemberInput input;
  MemberOutput output;
  Inflater inflater;  // its window is the output window
  LzmaDecoder lzma;   // its dictionary, allocated for the largest LZMA member so far
  Cipher cipher;
  WinZipAes aes;               // an AES member's cipher
  EngineLog log;               // the caller's observer, and the run's failure
  int32_t wrongPasswordCount;  // encrypted members whose password did not fit
  int32_t threads;             // the context's
  WorkerPool* pool;            // the workers, while they run (zip/workers.h)
  bool startTold;              // the next member's start was told by the workers' pool
};

// What a run is handed.
struct EngineContext {
  Engine* parts;                   // the caller's; the run sets them up and gives back what they took
  const char* archivePath;         // name text (fs/unicode.h)
  const EngineObserver* observer;  // told and asked everything
  int32_t outputMode;              // OutputMode: the module's OutputToFiles writes below the current folder
  // Members decoded at once, each on a worker thread of its own (at most
  // kMaxWorkers; zip/workers.h): 0 or 1 decodes them one after another on
  // the caller's thread. The results are the same either way.
  int32_t threads;
};

// What became of a run.
struct EngineOutcome {
  int32_t result;  // EngineResult
  // The exit code the run's error lines add up to (an EngineFailure, by the
  // rule of EngineLog::failure); FailureNone when there was no failure.
  int32_t failure;
  ArchiveLocation location;  // where the archive lay
  int32_t membersReached;    // members whose turn came
  int32_t skippedCount;      // members left out for their version or method
  int32_t wrongPasswordCount;
};

// Extracts (or lists, or checks) the archive appended to the file at the
// context's path, reporting to its observer.
EngineOutcome RunEngine(const EngineContext* context);

// Sets the parts up for a run as RunEngine does, short of opening the
// archive: buffers allocated, signatures made, parts joined. false when
// memory runs out (the buffers are then released).
bool PrepareEngine(const EngineContext* context);
void ReleaseEngine(Engine* engine);

// The steps of a run after PrepareEngine. Each returns an EngineResult.
int ProcessArchive(Engine* engine);
int SkipComment(Engine* engine);
