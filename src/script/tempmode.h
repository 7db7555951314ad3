// Temporary-folder mode: the TempMode command extracts into a fresh folder
// "KivSFX<n>" in the user's temporary folder, optionally after a Yes/No
// question, and the folder is removed with everything in it when the run
// ends.
#pragma once

#include "script/scriptread.h"

// TempMode at stage 7: the mode is on, and unless the script or the command
// line chose a silent mode, extraction starts by itself (SilentAutoStart).
void TempModeOn();

// TempMode at stage 1: offers the first free folder name in the destination
// box and asks the question of the value (kScriptBuffer bytes, edited in
// place; scratch: two field buffers of kScriptBuffer bytes). No: the run is
// cancelled and the start dialog ends.
void TempModeChooseFolder(void* dialog, char* value, char (*scratch)[kScriptBuffer]);

// The question of a TempMode value, edited in place: "message@title" when
// the value has no comma, else fields 0 and 1 ("message,title"); escapes are
// resolved. message and title point into value or into scratch.
void TempModeQuestion(char* value, char (*scratch)[kScriptBuffer], char** message, char** title);

// The first "<temp>\KivSFX<n>" (n = 0, 1, ...) for which no file or folder
// exists, into out (kPathBuffer bytes); false when the system names no
// temporary folder or the name would not fit.
bool FirstFreeTempFolder(char* out);

// Whether the folder's last name component starts with the temporary-folder
// prefix (ignoring case). Only such a folder is ever removed.
bool IsTempFolderName(const char* folder);

// At the end of the run in temporary-folder mode: unless the user declined
// the question, removes the current folder with its contents, provided its
// name starts with the prefix.
void RemoveTempFolder();
