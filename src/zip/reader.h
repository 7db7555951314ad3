// The archive reader: the block reader through which every archive byte is
// read, the end of central directory record (APPNOTE 4.3.16) found by the
// format home's search and the ZIP64 end record behind it (4.3.14, 4.3.15),
// and where the archive lies in the file.
#pragma once

#include <stdint.h>

#include "fs/prims.h"
#include "zip/engineresult.h"
#include "zip/zipformat.h"

struct EngineLog;

// The input buffer is the end record search's block buffer too.
enum {
  kInputBlock = kEndSearchBlock,        // archive read unit, at multiples of itself
  kInputBufferSize = kEndSearchBuffer,  // block, the search's carry area, one spare byte
};

// The input buffer holds the block of the file that starts at blockStart;
// pointer and count describe what is left of it to deliver.
// (pointer - input) + count is the number of bytes the block held.
struct ArchiveReader {
  const char* path;
  RawFile* handle;     // null when no archive is open
  uint64_t size;       // from the directory listing
  int64_t blockStart;  // multiple of kInputBlock
  uint8_t* pointer;
  int32_t count;   // may go negative in the member byte reader: treated as empty
  uint8_t* input;  // kInputBufferSize bytes
  // What a failed read names: the member in work (the walk's name buffer).
  const char* subject;
  EngineLog* log;
};

// Where the archive lies in the file.
struct ArchiveLocation {
  EndRecord end;  // with the ZIP64 end record's values where it has them
  // File offset of the record that follows the central directory: the end
  // record's signature, or the ZIP64 end record's when there is one.
  int64_t endOffset;
  int64_t expectedEndOffset;  // central directory offset + size, as recorded
  int64_t prefixLength;       // added to every recorded offset; see ProcessArchive
  bool zip64;                 // the ZIP64 end record was found and read
  // Where a signed file's certificate table begins, which is where the
  // archive ends (zip/peformat.h); 0 for a file without one.
  uint64_t signatureStart;
};

// Where the reader stands, as a file offset.
inline int64_t ArchivePosition(const ArchiveReader* reader) {
  return reader->blockStart + (reader->pointer - reader->input);
}

// Recorded offsets are unsigned 64-bit (32-bit ones widened); the engine
// works with signed 64-bit file offsets in which a negative value means "in
// front of the file". The sum wraps like the unsigned arithmetic it stands
// for, so that no value of an archive overflows a signed type.
inline int64_t CorrectedOffset(uint64_t recorded, int64_t prefix) {
  return static_cast<int64_t>(recorded + static_cast<uint64_t>(prefix));
}

// Searches the end of the open archive (reader->size bytes) for the end
// record (StartEndRecordSearch) and fills location with the last one:
// EngineOk, EngineDamaged (none found) or EngineShortData.
int LocateEndRecord(ArchiveReader* reader, ArchiveLocation* location);
// After LocateEndRecord: looks for the ZIP64 locator in front of the end
// record and, through it, the ZIP64 end record, whose values then replace
// the end record's. EngineOk (also without a locator, or when the end
// record needs no ZIP64 record), EngineDamaged (found, but its values or the
// locator's disagree with the end record's) or EngineSevere (a locator, an
// end record that needs it, and no ZIP64 end record where it points). Logs
// the error line itself. The reader's position is not kept.
int LocateZip64EndRecord(ArchiveReader* reader, ArchiveLocation* location);
void CloseArchive(ArchiveReader* reader);

int SeekArchive(ArchiveReader* reader, int64_t offset);  // 0, 3 (negative offset) or 51 (nothing there)
// SeekArchive relative to the current position; up to the end of the file
// (51 past it).
int SkipArchive(ArchiveReader* reader, int32_t count);
// Copies up to count bytes; returns the number delivered (0 on failure).
uint32_t ReadArchive(ArchiveReader* reader, void* dest, uint32_t count);
