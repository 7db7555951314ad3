// The ZIP engine: the run's parts and their owner. Each part is a structure
// of its own (reader.h, walk.h, names.h, extract.h, inflate.h, crypt.h),
// passed explicitly to the functions that use it; Engine only holds them
// for the run, and the module keeps its one Engine in gEngine (a static
// record, zero-filled at load).
#pragma once

#include <stdint.h>

#include "zip/crc32.h"
#include "zip/crypt.h"
#include "zip/engineresult.h"
#include "zip/extract.h"
#include "zip/inflate.h"
#include "zip/names.h"
#include "zip/observer.h"
#include "zip/reader.h"
#include "zip/walk.h"

struct Engine {
  ArchiveReader reader;
  ArchiveLocation location;
  Walk walk;
  NameMapper names;
  MemberInput input;
  MemberOutput output;
  Inflater inflater;  // its window is the output window
  Cipher cipher;
  const EngineObserver* observer;
  int32_t lastResult;  // the final result of the last run
};

// Extracts the archive appended to the file at archivePath (into the current
// folder for OutputToFiles), reporting to the observer. The result stays in
// engine->lastResult.
void RunEngine(Engine* engine, const char* archivePath, const EngineObserver* observer, int outputMode);
// The module's engine record and its run (src/driver/engineui.cpp): into
// files below the current folder, reported to the user interface
// (src/driver/ui.h, src/dialogs/questions.h) through gUiObserver, which the
// module implements on the start dialog's log pane and its dialogs and the
// host tests with their recording doubles.
extern Engine gEngine;
extern const EngineObserver gUiObserver;
void runEngine(const char* archivePath);

// Sets the engine's parts up for a run as RunEngine does, short of opening
// the archive: buffers allocated, signatures made, parts joined. false when
// memory runs out (the buffers are then released).
bool prepareEngine(Engine* engine, const char* archivePath, const EngineObserver* observer, int outputMode);
void releaseEngine(Engine* engine);

// The steps of a run after prepareEngine. Each returns an EngineResult.
int processArchive(Engine* engine);
int skipComment(Engine* engine);
