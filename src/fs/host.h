// Host-build controls that have no Windows counterpart: the host stands in
// for the system's ANSI code page, which tests may switch, and its heap can
// be told to run out.
#pragma once

#include <stddef.h>

void HostSetCodePage(int codePage);  // 1252 (default) or 932
int HostCodePage();
// Name text (fs/unicode.h): UTF-8 as on the NT family, or (the default) the
// ANSI code page as on the 9x family.
void HostSetNamesInUtf8(bool on);
// A host tool that knows the real ANSI code page (mksfx: any code page)
// converts its text to UTF-16 through this function instead of the
// simulation; null restores the simulation.
typedef bool (*HostAnsiToWide)(const char* src, char16_t* dest, int capacity);
void HostSetAnsiToWide(HostAnsiToWide convert);

// Allocation failures for the tests. After this call the calls of MemAlloc
// and MemRealloc are counted from 1, and calls nth to nth + count - 1 fail
// as the process heap does when it is exhausted: null, and MemRealloc's
// block left as it was. nth 0 fails none and only counts; HostAllocationsOff
// stops both.
void HostFailAllocations(int nth, int count);
void HostAllocationsOff();
// The calls counted so far, failed ones included, and the size the index-th
// of them (from 1) asked for; the sizes of the first 4096 are kept.
int HostAllocationCount();
size_t HostAllocationSize(int index);
