// The system side of the setup script's commands: the dialogs' controls, the
// registry, the current and temporary folders, deleting, starting programs
// and making shortcuts.
//
// The executor (stages.cpp) and the remembered destination (savepath.cpp)
// decide what to do and call these. The module's versions are in
// scriptsys_win.cpp and delete_win.cpp; the host build has stand-ins in
// scriptsys_host.cpp that record every call (scriptsys_host.h) so that the
// executor can be followed in tests and fuzzing.
#pragma once

#include <stddef.h>

#include "script/scriptread.h"

// The caption of a dialog (Title at stage 0, License at stage 3).
void SetDialogCaption(void* dialog, const char* text);
// The text of the start dialog's destination box (IDC_START_DESTINATION).
void SetDestinationBox(void* dialog, const char* text);
// One more entry in the destination box's list.
void AddDestinationChoice(void* dialog, const char* text);
// Ends the start dialog (the TempMode question answered No).
void EndStartDialog(void* dialog);
// A Yes/No question with the question icon, owned by the dialog; true: Yes.
bool AskYesNo(void* dialog, const char* message, const char* title);

// "ProgramFilesDir" of the local machine's CurrentVersion key, into out
// (kPathBuffer bytes); false when it cannot be read.
bool ReadProgramFilesDir(char* out);
// The remembered destination under HKCU\Software\Pellix SFX: read into out
// (kPathBuffer bytes; false when missing), or written (create the key).
bool ReadRememberedValue(const char* valueName, char* out);
void WriteRememberedValue(const char* valueName, const char* text);

// The current folder and the user's temporary folder (kPathBuffer bytes
// each); false when the system gives none or it does not fit.
bool QueryCurrentFolder(char* out);
bool QueryTempFolder(char* out);

// Delete at stage 2: every file and folder that the pattern (current folder,
// backslash, value) matches. value is the command's value as written.
void DeleteMatching(const char* pattern, const char* value);

// Setup (wait false) and Presetup (wait true): the command is the value
// buffer (capacity bytes), which the launcher edits in place.
void StartScriptProgram(char* command, size_t capacity, bool wait);
// Shortcut at stage 6, with the value's six fields.
void MakeScriptShortcut(char (*fields)[kScriptBuffer]);
