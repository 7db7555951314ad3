// Results of the engine's steps. A step that combines results keeps the
// highest value; the run's final value is kept in Engine::lastResult.
#pragma once

#include <stdint.h>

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

// Raises *result to value when value is higher: the run keeps the worst.
inline void RaiseResult(int* result, int value) {
  if (value > *result) *result = value;
}
