#include <windows.h>

#include "fs/prims.h"
#include "fs/threads.h"

namespace {
struct Start {
  RawThreadMain main;
  void* argument;
};
}  // namespace

static DWORD WINAPI threadStart(void* parameter) {
  const Start start = *static_cast<Start*>(parameter);
  MemFree(parameter);
  start.main(start.argument);
  return 0;
}

RawThread* RawStartThread(RawThreadMain main, void* argument) {
  Start* start = static_cast<Start*>(MemAlloc(sizeof(Start)));
  if (!start) return nullptr;
  start->main = main;
  start->argument = argument;
  // The smallest stack the system gives: the engine's frames are small and
  // its buffers live on the heap.
  DWORD id;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, threadStart, start, 0, &id);
  if (!thread) MemFree(start);
  return reinterpret_cast<RawThread*>(thread);
}

void RawJoinThread(RawThread* thread) {
  WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

// A word taken by an atomic exchange: the engine holds its lock for a few
// loads and stores, so a thread that finds it taken spins.
struct RawLock {
  LONG taken;
};

RawLock* RawCreateLock() {
  RawLock* lock = static_cast<RawLock*>(MemAlloc(sizeof(RawLock)));
  if (lock) lock->taken = 0;
  return lock;
}

void RawAcquire(RawLock* lock) {
  while (__atomic_exchange_n(&lock->taken, 1, __ATOMIC_ACQUIRE)) __builtin_ia32_pause();
}

void RawRelease(RawLock* lock) { __atomic_store_n(&lock->taken, 0, __ATOMIC_RELEASE); }
void RawDestroyLock(RawLock* lock) { MemFree(lock); }

RawSignal* RawCreateSignal() { return reinterpret_cast<RawSignal*>(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr)); }
void RawRaise(RawSignal* signal) { ReleaseSemaphore(reinterpret_cast<HANDLE>(signal), 1, nullptr); }

bool RawAwait(RawSignal* signal, uint32_t milliseconds) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(signal), milliseconds) == WAIT_OBJECT_0;
}

void RawDestroySignal(RawSignal* signal) { CloseHandle(reinterpret_cast<HANDLE>(signal)); }

int RawProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

uint64_t RawAvailableMemory() {
  MEMORYSTATUS status;
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return status.dwAvailPhys;
}
