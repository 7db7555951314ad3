#include <windows.h>

#include "fs/prims.h"
#include "fs/threads.h"

namespace {
struct Start {
  RawThreadMain main;
  void* argument;
  int slot;
};
}  // namespace

// The thread-local index that holds each started thread's slot; a thread
// that was not started here reads 0 there.
static DWORD gSlotIndex;
static bool gSlotIndexMade;

static DWORD WINAPI threadStart(void* parameter) {
  const Start start = *static_cast<Start*>(parameter);
  MemFree(parameter);
  TlsSetValue(gSlotIndex, reinterpret_cast<void*>(static_cast<intptr_t>(start.slot)));
  start.main(start.argument);
  return 0;
}

int RawThreadSlot() {
  return gSlotIndexMade ? static_cast<int>(reinterpret_cast<intptr_t>(TlsGetValue(gSlotIndex))) : 0;
}

RawThread* RawStartThread(RawThreadMain main, void* argument, int slot) {
  if (!gSlotIndexMade) {
    gSlotIndex = TlsAlloc();
    if (gSlotIndex == TLS_OUT_OF_INDEXES) return nullptr;
    gSlotIndexMade = true;
  }
  Start* start = static_cast<Start*>(MemAlloc(sizeof(Start)));
  if (!start) return nullptr;
  start->main = main;
  start->argument = argument;
  start->slot = slot;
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

RawLock* RawCreateLock() {
  CRITICAL_SECTION* section = static_cast<CRITICAL_SECTION*>(MemAlloc(sizeof(CRITICAL_SECTION)));
  if (section) InitializeCriticalSection(section);
  return reinterpret_cast<RawLock*>(section);
}

void RawAcquire(RawLock* lock) { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock)); }
void RawRelease(RawLock* lock) { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock)); }

void RawDestroyLock(RawLock* lock) {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock));
  MemFree(lock);
}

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
