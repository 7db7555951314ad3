// Results of the engine's steps. A step that combines results keeps the
// highest value; the run's final value is its outcome's result
// (EngineOutcome, zip/engine.h).
#pragma once

#include <stdint.h>

enum EngineResult : int32_t {
  EngineOk = 0,
  EngineWarning = 1,        // work went on: comment not skipped, name cut, ...
  EngineDamaged = 2,        // part of the archive damaged, work went on
  EngineSevere = 3,         // a directory or header not where it should be
  EngineNoMemory = 4,       // buffers at start
  EngineInflateMemory = 6,  // while inflating a member
  EngineCannotOpen = 9,     // archive cannot be opened or holds no end record
  EnginePathMemory = 10,    // while building a path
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

// What an error line reports went wrong, for the exit code of whoever runs
// the engine: the values are the module's exit codes for the same class of
// failure (src/driver/runstate.h). Each error line carries one; a line that
// only names the member or file of the line after it carries FailureNone.
enum EngineFailure : int32_t {
  FailureNone = 0,
  FailureUnreadable = 2,    // the archive's file cannot be opened or read
  FailureCrc = 3,           // a member's data does not match its CRC-32
  FailureDamaged = 4,       // damaged or missing records or data, a cut-short file
  FailureWrite = 5,         // an output file could not be written completely
  FailurePassword = 6,      // no password, or a wrong one
  FailureSkipped = 7,       // a member left out: unknown method or version, unsafe name
  FailureCannotCreate = 9,  // an output file or folder cannot be created
};

// Raises *result to value when value is higher: the run keeps the worst.
inline void RaiseResult(int* result, int value) {
  if (value > *result) *result = value;
}
