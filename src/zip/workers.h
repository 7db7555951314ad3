// The engine's workers: members decoded on several threads at once.
//
// The dialog's thread walks the directory as it does alone: each member's
// local header, its output path (and the replace question), its password
// (and that question) are settled there, in member order. What it would
// tell the observer meanwhile is recorded in the member's job instead
// (EngineLog::record; the questions still go to the observer), and the job,
// with where the member's data starts and its keys, is queued. A worker takes the next
// queued job with its own archive reader (its own handle on the file),
// decoder, window and output file, decodes and writes the member, and
// records its lines in a record of its own. The dialog's thread tells a
// member's records to the caller's observer once every member before it
// has been told: its steps' record (its start) as soon as a worker holds
// it, its worker's when it is done. The log, the results and the exit
// code come out as one thread makes them.
//
// Memory: a worker holds kWorkerBytes (its Worker record: the 65,536-byte
// window, the 8,196-byte input buffer) and the DEFLATE decoder's fixed
// tables (about 5 KB once a fixed block came); an LZMA member's buffers (its
// dictionary, up to kLzmaMaxDictionary, and its probabilities, up to 6 MiB)
// are taken from a budget shared by all workers (WorkerPool::budget: a
// quarter of the free physical memory, between 64 and 256 MiB) and given
// back when the member is done. A member whose buffers do not fit beside
// the others' waits until they do; one that does not fit even alone runs
// alone, as on one thread. The run starts no more workers than the budget
// holds at kWorkerShare each.
#pragma once

#include <stdint.h>

#include "fs/threads.h"
#include "zip/crypt.h"
#include "zip/extract.h"
#include "zip/inflate.h"
#include "zip/lzma.h"
#include "zip/member.h"
#include "zip/observer.h"
#include "zip/reader.h"
#include "zip/winzipaes.h"

enum : int32_t { kNoCancel = 0x7FFFFFFF };

enum : uint32_t {
  kMaxWorkers = 16,
  kJobsPerWorker = 2,  // members queued ahead of the workers
  kMaxJobs = kMaxWorkers * kJobsPerWorker,
  kWorkerShare = 16u << 20,       // the budget per worker started
  kMinWorkerBudget = 64u << 20,   // the budget at least
  kMaxWorkerBudget = 256u << 20,  // and at most
};

// A job's state. Free: unused; Told: recorded, nothing to decode; Queued:
// waiting for a worker; Running; Done: decoded (or refused for Cancel).
enum JobState : int32_t { JobFree, JobTold, JobQueued, JobRunning, JobDone };

// A member's observer events, told in order when its turn comes: kinds
// RecordLine (failure, then the line), RecordStarted (the name), RecordFinished.
struct MemberRecord {
  char* bytes;
  uint32_t used;
  uint32_t capacity;
  int32_t lostFailure;  // the failure of a line that found no memory
};

struct MemberJob {
  int32_t state;  // JobState, under the pool's lock once queued
  int32_t index;
  int32_t result;             // the member's EngineResult
  int32_t wrongPasswords;     // 0 or 1
  bool decode;                // its data goes to a worker
  bool ranCancelled;          // a worker found the run cancelled before or during it
  bool diskFull;              // a write failed
  bool replacing;             // its path held a file before
  bool started;               // the observer was told of it
  int32_t abandoned;          // given up after an earlier member's failed write (atomic)
  int64_t savedPrefixLength;  // the walk's prefix state when its turn began
  int64_t prefixLength;
  int64_t dataAt;          // file offset of its data (after an encryption header)
  int64_t compressedLeft;  // its data's length there
  LocalRecord local;
  MemberInfo info;
  Cipher cipher;                 // the keys where the data begins
  WinZipAes aes;                 // or these, for an AES member
  int32_t cipherKind;            // 0 none, 1 the traditional cipher, 2 AES
  char path[kMemberNameBuffer];  // its output path
  bool startTold;                // records[0] is told
  // What the dialog's thread recorded in its steps (told as soon as every
  // member before it has been, so that its start shows while it is
  // decoded), then what its worker recorded (told when it is done). Last:
  // a job is emptied up to here.
  MemberRecord records[2];
};

struct WorkerPool;

struct Worker {
  // First: the worker's EngineLog observer pointer is this record's. Its
  // lines go to the record of the member in work (log.record).
  EngineObserver observer;
  WorkerPool* pool;
  MemberJob* job;  // in work
  RawThread* thread;
  ArchiveReader reader;
  uint8_t input[kInputBufferSize];
  MemberInput memberInput;
  MemberOutput output;  // its window is the decoder's
  Inflater inflater;
  LzmaDecoder lzma;
  uint32_t held;         // budget bytes its LZMA buffers hold
  uint32_t reportedKib;  // of its member's data, told to the pool's progress
  EngineLog log;
};

enum { kWorkerBytes = sizeof(Worker) };

struct WorkerPool {
  RawLock* lock;
  RawSignal* work;      // raised once per queued job, and once per worker to stop
  RawSignal* finished;  // raised when a job is done
  const EngineObserver* caller;
  void* tellContext;  // TellMember's
  int32_t workerCount;
  Worker* workers;  // workerCount of them, started
  MemberJob jobs[kMaxJobs];
  int32_t jobCount;  // kJobsPerWorker per worker
  int32_t head;      // the oldest job not yet told
  int32_t inFlight;  // jobs from head on that are not free
  // Cancel: the members from this index on stop at their next piece
  // (atomic; kNoCancel without Cancel).
  int32_t cancelAt;
  bool stopping;    // workers leave when no job is queued
  uint64_t budget;  // bytes for LZMA buffers, all workers together
  uint64_t budgetUsed;
  uint32_t doneKib;  // archive KiB the workers have taken (atomic)
  uint64_t size;     // the archive's, for the progress
  int32_t outputMode;
};

// Starts up to threads workers (at most kMaxWorkers, as many as the memory
// budget holds) on the archive at path of size bytes; false when fewer
// than two can be had (the run then goes on one thread, as it does for
// threads 1). The pool is the caller's, zero-filled.
bool StartWorkers(WorkerPool* pool, int threads, const char* path, uint64_t size, int outputMode,
                  const EngineObserver* caller);
// Stops and joins the workers and frees what the pool holds.
void StopWorkers(WorkerPool* pool);

// The next free job for a member's turn, its record empty; waits (telling
// the members done meanwhile) while all are taken. Null when a write failed.
MemberJob* TakeJob(WorkerPool* pool);
// Hands a prepared job on: queued for a worker when job->decode, else told
// in its turn.
void QueueJob(WorkerPool* pool, MemberJob* job);
// Tells a member's records to the caller's observer, in member order (the
// engine's, zip/engine.cpp; context is the pool's tellContext): with whole,
// all of it and its end; without, what its steps on the dialog's thread
// recorded (its start), once.
void TellMember(void* context, MemberJob* job, bool whole);
// Tells every job at the head that is done, in order, through TellMember;
// with
// all, waits until no job is left. Stops at a job whose write failed
// (returned; its record kept) and returns null otherwise.
MemberJob* TellDone(WorkerPool* pool, bool all);
// Waits until no job in flight writes to a path that is path or lies
// below it, or above it (a folder the member needs), telling done jobs.
void AwaitPath(WorkerPool* pool, const char* path);
// After a member's write failed (failed, at the head): the members after it
// are given up and waited for, those before it told, and the files this
// run made for members after the first one whose write failed removed.
// Returns that one, now at the head.
MemberJob* GiveUpAfter(WorkerPool* pool, const MemberJob* failed);
// Frees every job in flight without telling it.
void DropJobs(WorkerPool* pool);
// Cancel in the steps of the member being prepared (its question, index):
// the members from it on stop, those before it end. Index 0 stops all.
void CancelFromPreparing(WorkerPool* pool, int32_t index);
// Appends an entry (kind, failure, text) to a record.
void RecordEvent(MemberRecord* record, int kind, int failure, const char* text);

enum RecordKind { RecordLine = 1, RecordErrorLine = 2, RecordStarted = 3, RecordFinished = 4 };
