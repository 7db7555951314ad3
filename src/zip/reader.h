// The archive reader: the block reader through which every archive byte is
// read, the backward search for the end of central directory record
// (APPNOTE 4.3.16), and where the archive lies in the file.
#pragma once

#include <stdint.h>

#include "fs/prims.h"
#include "zip/engineresult.h"
#include "zip/zipformat.h"

struct EngineObserver;

enum {
  kInputBlock = 8192,                  // archive read unit, at multiples of itself
  kCarrySize = 3,                      // bytes of the following block kept after the input block
  kInputBufferSize = kInputBlock + 4,  // block, carry area, one spare byte
  kEndSearchLength = 66000,            // tail of the file searched for the end record
};

// The input buffer holds the block of the file that starts at blockStart;
// pointer and count describe what is left of it to deliver.
// (pointer - input) + count is the number of bytes the block held.
struct ArchiveReader {
  const char* path;
  RawFile* handle;     // null when no archive is open
  uint32_t size;       // low 32 bits of the size from the directory listing
  int32_t blockStart;  // multiple of kInputBlock
  uint8_t* pointer;
  int32_t count;   // may go negative in the member byte reader: treated as empty
  uint8_t* input;  // kInputBufferSize bytes
  uint8_t* carry;  // input + kInputBlock
  // What a failed read names: the member in work (the walk's name buffer).
  const char* subject;
  EngineObserver* observer;
};

// Where the archive lies in the file.
struct ArchiveLocation {
  EndRecord end;
  int32_t endOffset;          // file offset where the end signature was found
  int32_t expectedEndOffset;  // central directory offset + size, as recorded
  int32_t prefixLength;       // added to every recorded offset; see processArchive
};

// Recorded offsets are unsigned 32-bit; the engine works with signed 32-bit
// file offsets in which a negative value means "in front of the file". The
// sum wraps like the 32-bit arithmetic it stands for.
inline int32_t CorrectedOffset(uint32_t recorded, int32_t prefix) {
  return static_cast<int32_t>(recorded + static_cast<uint32_t>(prefix));
}

// Searches the last searchLength bytes of the open archive for the end
// record and fills location with it: EngineOk, EngineDamaged (none found)
// or EngineShortData.
int locateEndRecord(ArchiveReader* reader, ArchiveLocation* location, uint32_t searchLength);
void closeArchive(ArchiveReader* reader);

int seekArchive(ArchiveReader* reader, int32_t offset);  // 0, 3 (negative offset) or 51 (nothing there)
// seekArchive relative to the current position; up to the end of the file
// (51 past it).
int skipArchive(ArchiveReader* reader, int32_t count);
// Copies up to count bytes; returns the number delivered (0 on failure).
uint32_t readArchive(ArchiveReader* reader, void* dest, uint32_t count);
