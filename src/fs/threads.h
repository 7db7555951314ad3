// Threads for the engine's workers: a thread started and joined, a lock, a
// counting signal, and what the machine offers them (processors, free
// memory). One back end per platform: win32/threads_win.cpp (kernel32 only,
// every call there since Windows 95) and posix/threads_posix.cpp (pthreads).
#pragma once

#include <stdint.h>

struct RawThread;
struct RawLock;
struct RawSignal;

typedef void (*RawThreadMain)(void* argument);

// A thread running main(argument); null when none can be had.
RawThread* RawStartThread(RawThreadMain main, void* argument);
// Waits for the thread's end and frees what it held.
void RawJoinThread(RawThread* thread);

// A lock for a few instructions' work; null when none can be had. A thread
// that finds it taken waits for it without sleeping.
RawLock* RawCreateLock();
void RawAcquire(RawLock* lock);
void RawRelease(RawLock* lock);
void RawDestroyLock(RawLock* lock);  // null: nothing to do

// A counting signal: each RawRaise lets one RawAwait through. Null when
// none can be had.
RawSignal* RawCreateSignal();
void RawRaise(RawSignal* signal);
// Waits until the signal is raised (true) or the time is up (false).
bool RawAwait(RawSignal* signal, uint32_t milliseconds);
void RawDestroySignal(RawSignal* signal);  // null: nothing to do

// The processors the process may run on (at least 1).
int RawProcessorCount();
// The physical memory free for the taking, in bytes (the 32-bit system
// call's figure: at most 4 GB).
uint64_t RawAvailableMemory();
