// The engine's workers (workers.h): the members' records, Cancel, a
// worker's observer, the budget, a worker's turn with one member, and the
// pool.
//
// Threads share only the pool's job states, head and budget, under the
// pool's lock, and the cancel flags and the progress count, which are read
// and written as atomics. A job belongs to the dialog's thread until it is queued, to
// one worker while it runs, and to the dialog's thread again once done.
#include "zip/workers.h"

#include <stddef.h>

#include "zip/engineresult.h"
#include "zip/outfile.h"

// ---- records -------------------------------------------------------------------

void RecordEvent(MemberRecord* r, int kind, int failure, const char* text) {
  const uint32_t need = 2 + static_cast<uint32_t>(StrLength(text)) + 1;
  if (r->used + need > r->capacity) {
    // Room for a few more lines: the record is kept for the job's next
    // member, and a member has few.
    const uint32_t capacity = r->used + need + 1024;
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
static void noteCancel(WorkerPool* pool) {
  if (pool->caller->cancelled(pool->caller)) CancelFromPreparing(pool, 0);
}

// cancelAt is written by the dialog's thread alone.
void CancelFromPreparing(WorkerPool* pool, int32_t index) {
  if (pool->cancelAt == kNoCancel) __atomic_store_n(&pool->cancelAt, index, __ATOMIC_RELEASE);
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
  return jobStops(w->pool, w->job);
}

// What the worker has taken of its member's data (done counts from the
// member's offset): the growth since its last report joins the pool's
// count, in KiB.
static void addProgress(Worker* w, uint32_t kib) {
  __atomic_add_fetch(&w->pool->doneKib, kib - w->reportedKib, __ATOMIC_RELAXED);
  w->reportedKib = kib;
}

static void workerProgress(const EngineObserver* self, uint64_t done, uint64_t) {
  Worker* w = workerOf(self);
  addProgress(w, static_cast<uint32_t>((done - w->job->info.offset) >> 10));
}

static void workerPump(const EngineObserver*) {}

static const EngineObserver kWorkerObserver = {nullptr, nullptr,        nullptr,    nullptr,
                                               nullptr, workerProgress, workerPump, workerCancelled};

// ---- the budget ------------------------------------------------------------------

// The LZMA decoder's buffers of one member, from the shared budget: granted
// when they fit beside the others', or when no other member holds any.
static bool admitLzma(LzmaDecoder* decoder, uint32_t bytes) {
  Worker* w = reinterpret_cast<Worker*>(reinterpret_cast<char*>(decoder) - offsetof(Worker, lzma));
  WorkerPool* pool = w->pool;
  // A worker gives its buffers back after each member: it holds none here.
  for (;;) {
    RawAcquire(pool->lock);
    const bool fits = pool->budgetUsed + bytes <= pool->budget || pool->budgetUsed == 0;
    if (fits) pool->budgetUsed += w->held = bytes;
    RawRelease(pool->lock);
    if (fits) return true;
    if (workerCancelled(&w->observer)) return false;
    // Another member's buffers go back when it ends: a job done.
    RawAwait(pool->finished, 5);
  }
}

static void returnBudget(Worker* w) {
  if (!w->held) return;
  LzmaRelease(&w->lzma);
  RawAcquire(w->pool->lock);
  w->pool->budgetUsed -= w->held;
  w->held = 0;
  RawRelease(w->pool->lock);
}

// ---- a worker ---------------------------------------------------------------------

// The member's data through the worker's own reader, decoder and output:
// ExtractMember as on one thread, from where the job says its data begins.
static void runJob(Worker* w, MemberJob* job) {
  w->job = job;
  w->log.record = &job->records[1];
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
    const bool leave = !job && __atomic_load_n(&pool->stopping, __ATOMIC_ACQUIRE);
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
    // The whole member counts, also what was not reported.
    addProgress(w, static_cast<uint32_t>(static_cast<uint64_t>(job->compressedLeft) >> 10));
    w->reportedKib = 0;
    RawAcquire(pool->lock);
    job->state = JobDone;
    RawRelease(pool->lock);
    RawRaise(pool->finished);
  }
}

// ---- the pool -----------------------------------------------------------------------

bool StartWorkers(WorkerPool* pool, int threads, const char* path, uint64_t size, int outputMode,
                  const EngineObserver* caller) {
  pool->caller = caller;
  pool->size = size;
  pool->outputMode = outputMode;
  pool->cancelAt = kNoCancel;
  uint64_t budget = RawAvailableMemory() / 4;
  if (budget < kMinWorkerBudget) budget = kMinWorkerBudget;
  if (budget > kMaxWorkerBudget) budget = kMaxWorkerBudget;
  pool->budget = budget;
  // At most kMaxWorkers: the largest budget holds that many shares.
  static_assert(kMaxWorkerBudget / kWorkerShare == kMaxWorkers, "the budget bounds the workers");
  int count = static_cast<int>(budget / kWorkerShare);
  if (count > threads) count = threads;
  if (count < 2) return false;
  pool->lock = RawCreateLock();
  pool->work = RawCreateSignal();
  pool->finished = RawCreateSignal();
  Worker* workers = static_cast<Worker*>(MemAlloc(count * sizeof(Worker)));
  pool->workers = workers;
  if (!pool->lock || !pool->work || !pool->finished || !workers) return false;
  MemFill(workers, 0, count * sizeof(Worker));
  for (; pool->workerCount < count; pool->workerCount++) {
    Worker* w = &workers[pool->workerCount];
    w->pool = pool;
    ArchiveReader* reader = &w->reader;
    reader->size = size;
    reader->input = w->input;
    reader->blockStart = -1;  // nothing held
    reader->log = &w->log;
    w->observer = kWorkerObserver;
    w->log.observer = &w->observer;
    w->memberInput.reader = reader;
    w->output.mode = outputMode;
    w->output.log = &w->log;
    w->lzma.admit = admitLzma;
    reader->handle = RawOpen(path, "r");
    if (!reader->handle) break;
    w->thread = RawStartThread(workerMain, w);
    if (!w->thread) {
      RawClose(reader->handle);
      break;
    }
  }
  pool->jobCount = pool->workerCount * static_cast<int32_t>(kJobsPerWorker);
  return pool->workerCount >= 2;
}

void StopWorkers(WorkerPool* pool) {
  __atomic_store_n(&pool->stopping, true, __ATOMIC_RELEASE);
  for (int32_t n = 0; n < pool->workerCount; n++) RawRaise(pool->work);
  for (int32_t n = 0; n < pool->workerCount; n++) {
    Worker* w = &pool->workers[n];
    RawJoinThread(w->thread);
    RawClose(w->reader.handle);
    InflateRelease(&w->inflater);
    LzmaRelease(&w->lzma);
  }
  // Every job was freed (its keys wiped) when it was told or dropped.
  for (MemberJob& job : pool->jobs) {
    MemFree(job.records[0].bytes);
    MemFree(job.records[1].bytes);
  }
  MemFree(pool->workers);
  RawDestroyLock(pool->lock);
  RawDestroySignal(pool->work);
  RawDestroySignal(pool->finished);
}

// One wait of the dialog's thread: its messages handled, the progress
// shown, Cancel taken in, until a job is done or a moment has passed.
static void waitStep(WorkerPool* pool) {
  const EngineObserver* caller = pool->caller;
  caller->pumpMessage(caller);
  caller->showProgress(caller, uint64_t{__atomic_load_n(&pool->doneKib, __ATOMIC_RELAXED)} << 10, pool->size);
  noteCancel(pool);
  RawAwait(pool->finished, 10);
}

static int32_t stateOf(WorkerPool* pool, const MemberJob* job) {
  RawAcquire(pool->lock);
  const int32_t state = job->state;
  RawRelease(pool->lock);
  return state;
}

// The job at the head leaves the jobs in flight (under the lock: the
// workers look at those) and is made empty for its next member; the fill
// wipes its keys too (the job is used again, so the fill stays).
static void freeHead(WorkerPool* pool) {
  MemberJob* job = &pool->jobs[pool->head];
  RawAcquire(pool->lock);
  pool->head = (pool->head + 1) % pool->jobCount;
  pool->inFlight--;
  RawRelease(pool->lock);
  // Everything up to the records, which keep their buffers.
  MemFill(job, 0, offsetof(MemberJob, records));
  for (MemberRecord& r : job->records) r.used = r.lostFailure = 0;
}

MemberJob* TellDone(WorkerPool* pool, bool all) {
  for (;;) {
    while (pool->inFlight > 0) {
      MemberJob* job = &pool->jobs[pool->head];
      const int32_t state = stateOf(pool, job);
      // Its start as soon as it is in a worker's hands.
      if (state == JobQueued || state == JobRunning) TellMember(pool->tellContext, job, false);
      if (state != JobTold && state != JobDone) break;
      if (job->diskFull) return job;
      TellMember(pool->tellContext, job, true);
      freeHead(pool);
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

// A name's byte as the comparison takes it: '\\' as '/', ASCII letters in
// one case, every byte of a character beyond ASCII alike (the system may
// take two of them for one letter). Spaces and dots are left out: the
// system drops them at a name's end. The comparison may find paths alike
// that are not; such a member only waits.
static int folded(const char** p) {
  while (**p == ' ' || **p == '.') ++*p;
  const int c = static_cast<uint8_t>(*(*p)++);
  return c == '\\' ? '/' : c >= 0x80 ? 0x80 : c >= 'a' && c <= 'z' ? c - 32 : c;
}

// Whether two output paths are one file, or one a folder above the other:
// alike up to the shorter one's end, where the longer one has a separator.
static bool pathsMeet(const char* a, const char* b) {
  for (;;) {
    const int x = folded(&a);
    const int y = folded(&b);
    if (!x || !y) return (x | y) == 0 || (x | y) == '/';
    if (x != y) return false;
  }
}

// Whether a job in flight is queued or running, and (path given) writes to
// that path, or below or above it.
static bool busyAt(WorkerPool* pool, const char* path) {
  for (int32_t n = 0; n < pool->inFlight; n++) {
    const MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
    const int32_t state = stateOf(pool, job);
    if ((state == JobQueued || state == JobRunning) && (!path || pathsMeet(job->path, path))) return true;
  }
  return false;
}

void AwaitPath(WorkerPool* pool, const char* path) {
  while (!TellDone(pool, false) && busyAt(pool, path)) waitStep(pool);
}

MemberJob* GiveUpAfter(WorkerPool* pool, const MemberJob* failed) {
  // Members after the one whose write failed are given up (a queued one is
  // not begun, a running one stops and its file goes); those before it run
  // to their end, and may fail the same way.
  for (int32_t n = 0; n < pool->inFlight; n++) {
    MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
    if (job->index > failed->index) setFlag(&job->abandoned);
  }
  while (busyAt(pool, nullptr)) waitStep(pool);
  // The members before the first failed one are told; it stands at the head.
  MemberJob* first = TellDone(pool, false);
  for (int32_t n = 1; n < pool->inFlight; n++) {
    const MemberJob* job = &pool->jobs[(pool->head + n) % pool->jobCount];
    // A file this run made for a later member goes: on one thread that
    // member's turn would not have come before the first failed write.
    // (A failed write's own file is gone already: its result is higher.)
    if (job->decode && !job->replacing && !job->ranCancelled && job->result <= EngineWarning &&
        pool->outputMode == OutputToFiles)
      OutDelete(job->path);
  }
  return first;
}

void DropJobs(WorkerPool* pool) {
  while (pool->inFlight > 0) {
    freeHead(pool);
  }
}
