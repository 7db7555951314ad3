// The module's engine run and the engine observer of the user interface.
#pragma once

#include "zip/engine.h"

// What the engine tells and asks goes to the calls of src/driver/ui.h and
// src/dialogs/questions.h, which the module implements on the start
// dialog's log pane and its dialogs and the host tests with their
// recording doubles.
extern const EngineObserver gUiObserver;

// The module's run of the engine over the archive at archivePath (name
// text), into files below the current folder, with the caller's parts
// (the module's one static Engine): reported to the user interface through
// gUiObserver, the exit code raised by the outcome's failure, the password
// wiped by its owner, the run record, once the run no longer needs it.
EngineOutcome ExtractArchive(Engine* parts, const char* archivePath);
