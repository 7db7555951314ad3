/*
 * Pthread back end of the worker threads, locks and signals. Each object is a heap record from
 * MemAlloc, so the tests' allocation failures reach it too, and RawJoinThread or the destroy call
 * frees it. A signal is a mutex, a condition variable on the monotonic clock and a count: RawRaise
 * adds one and wakes a waiter, RawAwait takes one or gives up at its deadline, so a raise made
 * before anyone waits is kept rather than lost.
 */
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "fs/prims.h"
#include "fs/threads.h"

struct RawThread {
  pthread_t thread;
  RawThreadMain main;
  void* argument;
};

struct RawLock {
  pthread_mutex_t mutex;
};

struct RawSignal {
  pthread_mutex_t mutex;
  pthread_cond_t raised;
  uint32_t count;
};

// The record itself is the pthread argument, so it has to stay allocated until RawJoinThread frees
// it after the thread has ended.
static void* threadStart(void* parameter) {
  RawThread* thread = static_cast<RawThread*>(parameter);
  thread->main(thread->argument);
  return nullptr;
}

RawThread* RawStartThread(RawThreadMain main, void* argument) {
  RawThread* thread = static_cast<RawThread*>(MemAlloc(sizeof(RawThread)));
  if (!thread) return nullptr;
  thread->main = main;
  thread->argument = argument;
  if (pthread_create(&thread->thread, nullptr, threadStart, thread) != 0) {
    MemFree(thread);
    return nullptr;
  }
  return thread;
}

void RawJoinThread(RawThread* thread) {
  pthread_join(thread->thread, nullptr);
  MemFree(thread);
}

RawLock* RawCreateLock() {
  RawLock* lock = static_cast<RawLock*>(MemAlloc(sizeof(RawLock)));
  if (lock) pthread_mutex_init(&lock->mutex, nullptr);
  return lock;
}

void RawAcquire(RawLock* lock) { pthread_mutex_lock(&lock->mutex); }
void RawRelease(RawLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void RawDestroyLock(RawLock* lock) {
  if (!lock) return;
  pthread_mutex_destroy(&lock->mutex);
  MemFree(lock);
}

RawSignal* RawCreateSignal() {
  RawSignal* signal = static_cast<RawSignal*>(MemAlloc(sizeof(RawSignal)));
  if (!signal) return nullptr;
  pthread_mutex_init(&signal->mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // On the monotonic clock the wait's deadline does not move when the wall clock is set.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&signal->raised, &attributes);
  pthread_condattr_destroy(&attributes);
  signal->count = 0;
  return signal;
}

void RawRaise(RawSignal* signal) {
  pthread_mutex_lock(&signal->mutex);
  signal->count++;
  pthread_cond_signal(&signal->raised);
  pthread_mutex_unlock(&signal->mutex);
}

// The deadline is absolute. For example, 2500 ms adds 2 s and 500000000 ns, and any carry past a
// whole second moves into tv_sec so that tv_nsec stays below 10^9, as timedwait requires.
bool RawAwait(RawSignal* signal, uint32_t milliseconds) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000;
  }
  pthread_mutex_lock(&signal->mutex);
  // The loop goes on after wakeups that find no count and ends when timedwait returns anything but
  // success, such as the deadline passing; the count is checked again after that, so a raise that
  // lands at the deadline still counts.
  while (signal->count == 0 && pthread_cond_timedwait(&signal->raised, &signal->mutex, &until) == 0) {
  }
  const bool raised = signal->count > 0;
  if (raised) signal->count--;
  pthread_mutex_unlock(&signal->mutex);
  return raised;
}

void RawDestroySignal(RawSignal* signal) {
  if (!signal) return;
  pthread_cond_destroy(&signal->raised);
  pthread_mutex_destroy(&signal->mutex);
  MemFree(signal);
}

int RawProcessorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

uint64_t RawAvailableMemory() {
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  const uint64_t bytes = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
  // As the 32-bit Windows call, at most 4 GB.
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : bytes;
}
