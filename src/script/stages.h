// The script executor. The script does not run once from top to bottom: the
// start dialog, the licence dialog and the run driver call RunScriptStage at
// fixed points of a run, each time with a stage number, and every call walks
// the whole script; each command acts only at its own stage (Silent and
// Overwrite at every one).
#pragma once

// ScriptStage numbers, listed in the order in which a run reaches them.
enum ScriptStage {
  StageScriptRead = 7,       // start dialog: the comment was just read (TempMode, SavePath)
  StageTexts = 0,            // start dialog: texts, caption, destination (Text, Title, Path)
  StageLicence = 3,          // licence dialog initialisation (License)
  StageLicenceAccepted = 1,  // start dialog, after the licence (TempMode question)
  StageBeforeExtract = 5,    // Install: destination is current (Presetup)
  StageDelete = 2,           // Install: after stage 5 (Delete)
  StageAfterExtract = 6,     // Install: after the engine, cancelled or not (Shortcut)
  StageAfterDialog = 4,      // the start dialog has ended cleanly (Setup)
};

// Runs the commands of the stage in gRun.script (nothing when there is no
// script). dialog is the window the stage works on: the start dialog for
// stages 7, 0, 1, 5, 2 and 6, the licence dialog for 3, null for 4.
void RunScriptStage(int stage, void* dialog);

// Whether the command (ScriptCommand) acts at the stage.
bool CommandActsAt(int command, int stage);

// Whether the folder counts as a root for Delete: shorter than 4 characters,
// or no longer than its root (drive or share) with a backslash.
bool IsRootFolder(const char* folder);
