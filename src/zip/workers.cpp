// The engine's workers (workers.h): the pool, the recorder that stands in
// for the observer, and a worker's turn with one member.
//
// Threads share only the pool's job states, counters and budget, each
// under the pool's lock, and the cancel flags, which are read and written
// as atomics. A job belongs to the dialog's thread until it is queued, to
// one worker while it runs, and to the dialog's thread again once done.
#include "zip/workers.h"

#include "zip/engineresult.h"

// ---- records -------------------------------------------------------------------

void RecordEvent(MemberJob* job, int kind, int failure, const char* text) {
  MemberRecord* r = &job->record;
  const uint32_t need = 2 + static_cast<uint32_t>(StrLength(text)) + 1;
  if (r->used + need > r->capacity) {
    uint32_t capacity = r->capacity ? r->capacity * 2 : 1024;
    while (capacity < r->used + need) capacity *= 2;
    char* grown = static_cast<char*>(MemRealloc(r->bytes, capacity));
    if (!grown) {
      // The line is lost, its failure is not.
      if (failure != FailureNone) r->lostFailure = failure;
      return;
    }
    r->bytes = grown;
    r->capacity = capacity;
  }
  char* p = r->bytes + r->used;
  p[0] = static_cast<char>(kind);
  p[1] = static_cast<char>(failure);
  StrCopy(p + 2, text);
  r->used += need;
}

// ---- cancel -------------------------------------------------------------------

static bool flagSet(const int32_t* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0; }
static void setFlag(int32_t* flag) { __atomic_store_n(flag, 1, __ATOMIC_RELEASE); }

// Cancel, once the caller's observer reports it, stops the members from
// cancelAt on: all of them when it came while the dialog's thread waited
// (the Cancel button, as it stops the member in work on one thread); those
// from the member being prepared on when it came in that member's question,
// so that the members before it end as they would have on one thread.
static void noteCancel(WorkerPool* pool, int32_t from) {
  if (__atomic_load_n(&pool->cancelAt, __ATOMIC_ACQUIRE) == kNoCancel && pool->caller->cancelled(pool->caller))
    __atomic_store_n(&pool->cancelAt, from, __ATOMIC_RELEASE);
}

bool PoolCancelled(WorkerPool* pool) {
  noteCancel(pool, 0);
  return __atomic_load_n(&pool->cancelAt, __ATOMIC_ACQUIRE) != kNoCancel;
}

void CancelFromPreparing(WorkerPool* pool, int32_t index) {
  int32_t none = kNoCancel;
  __atomic_compare_exchange_n(&pool->cancelAt, &none, index, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// ---- a worker's observer --------------------------------------------------------

// A worker tells nothing but through its member's record (EngineLog::record);
// its observer only answers whether the member stops and takes its progress.
static Worker* workerOf(const EngineObserver* self) {
  return reinterpret_cast<Worker*>(const_cast<EngineObserver*>(self));
}

// In a worker: whether its member stops (Cancel, or given up after an
// earlier member's failed write).
static bool jobStops(WorkerPool* pool, MemberJob* job) {
  return job->index >= __atomic_load_n(&pool->cancelAt, __ATOMIC_ACQUIRE) || flagSet(&job->abandoned);
}

static bool workerCancelled(const EngineObserver* self) {
  Worker* w = workerOf(self);
  return jobStops(w->pool, w->log.record);
}

// What the worker has taken of its member's data.
static void workerProgress(const EngineObserver* self, uint64_t done, uint64_t) {
  Worker* w = workerOf(self);
  MemberJob* job = w->log.record;
  RawAcquire(w->pool->lock);
  job->progress = done > job->info.offset ? done - job->info.offset : 0;
  RawRelease(w->pool->lock);
}

static void workerPump(const EngineObserver*) {}

static const EngineObserver kWorkerObserver = {nullptr, nullptr,        nullptr,    nullptr,
                                               nullptr, workerProgress, workerPump, workerCancelled};

// ---- the budget ------------------------------------------------------------------

// The LZMA decoder's buffers of one member, from the shared budget: granted
// when they fit beside the others', or when no other member holds any.
static bool admitLzma(void* owner, uint32_t bytes) {
  Worker* w = static_cast<Worker*>(owner);
  WorkerPool* pool = w->pool;
  for (;;) {
    RawAcquire(pool->lock);
    const uint64_t others = pool->budgetUsed - w->held;
    const bool fits = others + bytes <= pool->budget || others == 0;
    if (fits) {
      pool->budgetUsed = others + bytes;
      w->held = bytes;
    }
    RawRelease(pool->lock);
    if (fits) return true;
    if (workerCancelled(&w->observer)) return false;
    RawAwait(pool->budgetFreed, 5);
  }
}

static void returnBudget(Worker* w) {
  if (!w->held) return;
  LzmaRelease(&w->lzma);
  RawAcquire(w->pool->lock);
  w->pool->budgetUsed -= w->held;
  w->held = 0;
  RawRelease(w->pool->lock);
  RawRaise(w->pool->budgetFreed);
}

// ---- a worker ---------------------------------------------------------------------

// The member's data through the worker's own reader, decoder and output:
// ExtractMember as on one thread, from where the job says its data begins.
static void runJob(Worker* w, MemberJob* job) {
  w->log.record = job;
  ArchiveReader* reader = &w->reader;
  reader->subject = job->path;
  // A place past the file's end leaves the reader empty; the member then
  // ends early, as it would on one thread.
  SeekArchive(reader, job->dataAt);
  MemberInput* input = &w->memberInput;
  input->compressedLeft = job->compressedLeft;
  input->cipher = job->cipherKind == 1 ? &job->cipher : nullptr;
  input->aes = job->cipherKind == 2 ? &job->aes : nullptr;
  input->leftoverCount = 0;
  StartMemberData(input);
  const MemberReport member = {job->path, &job->local, &job->info, job->index};
  w->output.diskFull = false;
  RaiseResult(&job->result, ExtractMember(&w->output, input, &w->inflater, &w->lzma, &member, reader->size));
  job->diskFull = w->output.diskFull;
  returnBudget(w);
}

// The next queued job, the oldest first; null when none is.
static MemberJob* nextQueued(WorkerPool* pool) {
  for (int32_t n = 0; n < pool->inFlight; n++) {
    MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
    if (job->state == JobQueued) return job;
  }
  return nullptr;
}

static void workerMain(void* argument) {
  Worker* w = static_cast<Worker*>(argument);
  WorkerPool* pool = w->pool;
  for (;;) {
    RawAcquire(pool->lock);
    MemberJob* job = nextQueued(pool);
    const bool leave = !job && pool->stopping;
    if (job) job->state = JobRunning;
    RawRelease(pool->lock);
    if (leave) return;
    if (!job) {
      RawAwait(pool->work, 0xFFFFFFFFu);
      continue;
    }
    // After Cancel (or for a member given up) queued members are not begun.
    if (jobStops(pool, job))
      job->ranCancelled = true;
    else
      runJob(w, job);
    RawAcquire(pool->lock);
    job->state = JobDone;
    pool->finishedBytes += static_cast<uint64_t>(job->compressedLeft > 0 ? job->compressedLeft : 0);
    RawRelease(pool->lock);
    RawRaise(pool->finished);
  }
}

// ---- the pool -----------------------------------------------------------------------

static bool startWorker(WorkerPool* pool, const char* path, uint64_t size, int outputMode) {
  Worker* w = static_cast<Worker*>(MemAlloc(sizeof(Worker)));
  if (!w) return false;
  MemFill(w, 0, sizeof *w);
  w->pool = pool;
  ArchiveReader* reader = &w->reader;
  reader->path = path;
  reader->size = size;
  reader->input = w->input;
  reader->pointer = w->input;
  reader->blockStart = -1;  // nothing held
  reader->log = &w->log;
  reader->handle = RawOpen(path, "r");
  w->observer = kWorkerObserver;
  w->log.observer = &w->observer;
  w->memberInput.reader = reader;
  w->output.mode = outputMode;
  w->output.log = &w->log;
  w->inflater.window = w->output.window;
  w->lzma.owner = w;
  w->lzma.admit = admitLzma;
  if (reader->handle) w->thread = RawStartThread(workerMain, w);
  if (!w->thread) {
    if (reader->handle) RawClose(reader->handle);
    MemFree(w);
    return false;
  }
  pool->workers[pool->workerCount++] = w;
  return true;
}

bool StartWorkers(WorkerPool* pool, int threads, const char* path, uint64_t size, int outputMode,
                  const EngineObserver* caller) {
  pool->caller = caller;
  pool->size = size;
  pool->cancelAt = kNoCancel;
  uint64_t budget = RawAvailableMemory() / 4;
  if (budget < kMinWorkerBudget) budget = kMinWorkerBudget;
  if (budget > kMaxWorkerBudget) budget = kMaxWorkerBudget;
  pool->budget = budget;
  int count = threads < static_cast<int>(kMaxWorkers) ? threads : static_cast<int>(kMaxWorkers);
  const int fit = static_cast<int>(budget / kWorkerShare);
  if (count > fit) count = fit;
  if (count < 2) return false;
  pool->lock = RawCreateLock();
  pool->work = RawCreateSignal();
  pool->finished = RawCreateSignal();
  pool->budgetFreed = RawCreateSignal();
  if (!pool->lock || !pool->work || !pool->finished || !pool->budgetFreed) {
    StopWorkers(pool);
    return false;
  }
  while (pool->workerCount < count && startWorker(pool, path, size, outputMode)) {
  }
  pool->jobCount = pool->workerCount * static_cast<int32_t>(kJobsPerWorker);
  if (pool->workerCount < 2) {
    StopWorkers(pool);
    return false;
  }
  return true;
}

void StopWorkers(WorkerPool* pool) {
  if (pool->lock) {
    RawAcquire(pool->lock);
    pool->stopping = true;
    RawRelease(pool->lock);
  }
  for (int32_t n = 0; n < pool->workerCount; n++) RawRaise(pool->work);
  for (int32_t n = 0; n < pool->workerCount; n++) {
    Worker* w = pool->workers[n];
    RawJoinThread(w->thread);
    RawClose(w->reader.handle);
    InflateRelease(&w->inflater);
    LzmaRelease(&w->lzma);
    MemFree(w);
  }
  pool->workerCount = 0;
  for (MemberJob& job : pool->jobs) {
    WipeSecret(&job.cipher, sizeof job.cipher);
    WipeSecret(&job.aes, sizeof job.aes);
    MemFree(job.record.bytes);
    job.record = MemberRecord{};
  }
  if (pool->lock) RawDestroyLock(pool->lock);
  if (pool->work) RawDestroySignal(pool->work);
  if (pool->finished) RawDestroySignal(pool->finished);
  if (pool->budgetFreed) RawDestroySignal(pool->budgetFreed);
  pool->lock = nullptr;
  pool->work = pool->finished = pool->budgetFreed = nullptr;
}

// One wait of the dialog's thread: its messages handled, the progress
// shown, Cancel taken in, until a job is done or a moment has passed.
static void waitStep(WorkerPool* pool) {
  const EngineObserver* caller = pool->caller;
  caller->pumpMessage(caller);
  RawAcquire(pool->lock);
  uint64_t done = pool->finishedBytes;
  for (int32_t n = 0; n < pool->inFlight; n++) {
    const MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
    if (job->state == JobRunning) done += job->progress;
  }
  RawRelease(pool->lock);
  caller->showProgress(caller, done, pool->size);
  noteCancel(pool, 0);
  RawAwait(pool->finished, 10);
}

static int32_t stateOf(WorkerPool* pool, const MemberJob* job) {
  RawAcquire(pool->lock);
  const int32_t state = job->state;
  RawRelease(pool->lock);
  return state;
}

void FreeJob(WorkerPool* pool, MemberJob* job) {
  (void)pool;
  WipeSecret(&job->cipher, sizeof job->cipher);
  WipeSecret(&job->aes, sizeof job->aes);
  const MemberRecord record = {job->record.bytes, 0, job->record.capacity, FailureNone};
  RawAcquire(pool->lock);
  MemFill(job, 0, sizeof *job);
  job->record = record;
  job->state = JobFree;
  RawRelease(pool->lock);
}

// The head and the count of jobs in flight change on the dialog's thread
// only, which reads them without the lock; the workers read them under it.
static void advanceHead(WorkerPool* pool) {
  RawAcquire(pool->lock);
  pool->head = (pool->head + 1) % pool->jobCount;
  pool->inFlight--;
  RawRelease(pool->lock);
}

MemberJob* TellDone(WorkerPool* pool, bool all) {
  for (;;) {
    while (pool->inFlight > 0) {
      MemberJob* job = &pool->jobs[pool->head];
      const int32_t state = stateOf(pool, job);
      if (state != JobTold && state != JobDone) break;
      if (job->diskFull) return job;
      pool->tell(pool->tellContext, job);
      FreeJob(pool, job);
      advanceHead(pool);
    }
    if (!all || pool->inFlight == 0) return nullptr;
    waitStep(pool);
  }
}

MemberJob* TakeJob(WorkerPool* pool) {
  for (;;) {
    if (TellDone(pool, false)) return nullptr;
    if (pool->inFlight < pool->jobCount) {
      MemberJob* job = &pool->jobs[(pool->head + pool->inFlight) % pool->jobCount];
      RawAcquire(pool->lock);
      pool->inFlight++;
      RawRelease(pool->lock);
      return job;
    }
    waitStep(pool);
  }
}

void QueueJob(WorkerPool* pool, MemberJob* job) {
  RawAcquire(pool->lock);
  job->state = job->decode ? JobQueued : JobTold;
  RawRelease(pool->lock);
  if (job->decode) RawRaise(pool->work);
}

// Whether two output paths are one file, or one a folder above the other:
// equal up to the shorter one's end, where the longer one has a separator.
// Names compare as the system's file names do for ASCII letters.
static bool pathsMeet(const char* a, const char* b) {
  for (;; a++, b++) {
    int x = static_cast<uint8_t>(*a);
    int y = static_cast<uint8_t>(*b);
    if (!x || !y) {
      const int rest = x | y;
      return rest == 0 || rest == '/' || rest == '\\';
    }
    if (x == '\\') x = '/';
    if (y == '\\') y = '/';
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
}

void AwaitPath(WorkerPool* pool, const char* path) {
  for (;;) {
    TellDone(pool, false);
    bool meets = false;
    for (int32_t n = 0; n < pool->inFlight && !meets; n++) {
      const MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
      const int32_t state = stateOf(pool, job);
      meets = (state == JobQueued || state == JobRunning) && pathsMeet(job->path, path);
    }
    if (!meets) return;
    waitStep(pool);
  }
}

MemberJob* GiveUpAfter(WorkerPool* pool, const MemberJob* failed) {
  // Members after the one whose write failed are given up (a queued one is
  // not begun, a running one stops and its file goes); those before it run
  // to their end, and may fail the same way.
  RawAcquire(pool->lock);
  for (int32_t n = 0; n < pool->inFlight; n++) {
    MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
    if (job->index > failed->index) setFlag(&job->abandoned);
  }
  RawRelease(pool->lock);
  for (;;) {
    bool busy = false;
    for (int32_t n = 0; n < pool->inFlight && !busy; n++) {
      const int32_t state = stateOf(pool, &pool->jobs[(pool->head + n) % pool->jobCount]);
      busy = state == JobQueued || state == JobRunning;
    }
    if (!busy) break;
    waitStep(pool);
  }
  // The members before the first failed one are told; it stands at the head.
  MemberJob* first = TellDone(pool, false);
  for (int32_t n = 1; n < pool->inFlight; n++) {
    MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
    // A file this run made for a later member goes: on one thread that
    // member's turn would not have come before the first failed write.
    job->dropFile =
        job->decode && !job->replacing && !job->ranCancelled && !job->diskFull && job->result <= EngineWarning;
  }
  return first;
}

void DropJobs(WorkerPool* pool) {
  while (pool->inFlight > 0) {
    FreeJob(pool, &pool->jobs[pool->head]);
    advanceHead(pool);
  }
}
