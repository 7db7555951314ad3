// The ZIP engine's front end: the engine's one state record, the block reader
// through which every archive byte is read, the backward search for the end
// of central directory record (APPNOTE 4.3.16) and the correction of archive
// offsets for the bytes in front of the archive (the module itself).
#pragma once

#include <stdint.h>

#include "fs/prims.h"
#include "zip/zipformat.h"

// Results of the engine's steps. A step that combines results keeps the
// highest value; the run's final value is kept in gEngine.lastResult.
enum EngineResult : int32_t {
  EngineOk = 0,
  EngineWarning = 1,         // work went on: comment not skipped, name cut, ...
  EngineDamaged = 2,         // part of the archive damaged, work went on
  EngineSevere = 3,          // a directory or header not where it should be
  EngineNoMemory = 4,        // buffers at start
  EnginePasswordMemory = 5,  // password buffer
  EngineInflateMemory = 6,   // while inflating a member
  EngineCannotOpen = 9,      // archive cannot be opened or holds no end record
  EnginePathMemory = 10,     // while building a path
  EngineNoMember = 11,
  EngineWriteFailed = 50,  // an output file cannot be created or written
  EngineShortData = 51,    // the archive data ended where more was needed
  EngineIsFolder = 76,     // the archive path names a folder
  EngineFolderMade = 77,   // path building only
  EngineNoDrive = 78,      // path building only: volume label without a drive
  EngineSkipped = 81,      // some members were not extractable
  EngineAllWrongPassword = 82,
  EngineBadRequest = 99,  // invalid path-building request
};

enum {
  kInputBlock = 8192,                  // archive read unit, at multiples of itself
  kCarrySize = 3,                      // bytes of the following block kept after the input block
  kInputBufferSize = kInputBlock + 4,  // block, carry area, one spare byte
  kWorkBufferSize = 65537,             // reserved with the input buffer
  kEndSearchLength = 66000,            // tail of the file searched for the end record
  kMemberNameBuffer = 260,             // current member's name: 259 characters and a zero
};

// APPNOTE 4.3.16, fields as read (the signature is only searched for).
struct EndRecord {
  uint16_t thisDisk;         // stored, never tested
  uint16_t centralDisk;      // stored, never tested
  uint16_t entriesThisDisk;  // stored, never tested
  uint16_t totalEntries;     // central records the walk reads
  uint32_t centralSize;
  uint32_t centralOffset;
  uint16_t commentLength;
};

// The block reader. The input buffer holds the block of the file that starts
// at blockStart; pointer and count describe what is left of it to deliver.
// (pointer - buffer start) + count is the number of bytes the block held.
struct ArchiveReader {
  const char* path;
  RawFile* handle;     // null when no archive is open
  uint32_t size;       // low 32 bits of the size from the directory listing
  int32_t blockStart;  // multiple of kInputBlock
  uint8_t* pointer;
  int32_t count;  // may go negative in the member byte reader: treated as empty
};

struct EngineState;
// Obtains a password: 0 a non-empty password is in the buffer, -2 it is
// empty, 5 none could be obtained.
typedef int (*PasswordHook)(EngineState* state, int* counter, char* password, char* name, const char* archivePath,
                            int size);

struct EngineState {
  ArchiveReader reader;
  uint8_t* input;  // kInputBufferSize bytes
  uint8_t* carry;  // input + kInputBlock
  uint8_t* work;   // kWorkBufferSize bytes

  uint8_t localSignature[kSignatureSize];
  uint8_t centralSignature[kSignatureSize];
  uint8_t endSignature[kSignatureSize];

  EndRecord end;
  int32_t endOffset;          // file offset where the end signature was found
  int32_t expectedEndOffset;  // central directory offset + size, as recorded
  int32_t prefixLength;       // added to every recorded offset; see processArchive
  int32_t lastResult;         // the final result of the last run

  char name[kMemberNameBuffer];  // the current member's name (read error lines)
  uint8_t* extraField;           // heap copy of the extra field read last, or null

  char* passwordBuffer;  // heap, the password remembered in this run, or null
  PasswordHook passwordHook;

  // The central and local records, the member table and its current-entry
  // pointer, the walk's counters, the output window, the decoder state and
  // the cipher keys are added here by the code that uses them; runEngine
  // clears the whole record, so new fields start at zero.
};

extern EngineState gEngine;

// Extracts the archive appended to the file at archivePath into the current
// folder. What the user sees is the log; the result stays in gEngine.
void runEngine(const char* archivePath);

// The steps of a run, in the order runEngine uses them. Each returns an
// EngineResult.
int processArchive();
int locateEndRecord(uint32_t searchLength);
int skipComment();

// Reader operations on the open archive.
int seekArchive(int32_t offset);  // 0, 3 (negative offset) or 51 (nothing there)
int skipArchive(int32_t count);   // seekArchive relative to the current position
// Copies up to count bytes; returns the number delivered (0 on failure).
uint32_t readArchive(void* dest, uint32_t count);

// Provided by the central directory walk, the decoder and the password code.
int walkCentralDirectory();
void releaseFixedTables();
int defaultPasswordHook(EngineState* state, int* counter, char* password, char* name, const char* archivePath,
                        int size);
