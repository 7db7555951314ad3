// Temporary-folder mode: the stage-7 and stage-1 halves of TempMode and the
// name rules; the removal at the end of the run is in tempmode_win.cpp.
#include "script/tempmode.h"

#include "driver/runstate.h"
#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/unicode.h"
#include "script/scriptsys.h"

enum { kLongestNumber = 10 };  // digits of the largest int

void TempModeOn() {
  if (gRun.silentMode == SilentOff) gRun.silentMode = SilentAutoStart;
  gRun.tempMode = true;
}

bool FirstFreeTempFolder(char* out) {
  char folder[kPathBuffer];
  if (!QueryTempFolder(folder) || !AppendBackslash(folder)) return false;
  if (StrLength(folder) + StrLength(gRun.tempPrefix) + kLongestNumber >= kPathBuffer) return false;
  for (int n = 0; n < 0x7FFFFFFF; n++) {
    StrFormat(out, "%s%s%d", folder, gRun.tempPrefix, n);
    // The folder is name text (a user's profile may be outside the code page).
    char ansi[kPathBuffer];
    WideChar wide[kPathBuffer];
    NameTextToSystem(out, ansi, wide);
    if (!FileExists(ansi, wide)) return true;
  }
  return false;
}

void TempModeQuestion(char* value, char (*scratch)[kScriptBuffer], char** message, char** title) {
  *message = value;
  scratch[1][0] = 0;
  *title = scratch[1];
  if (!StrFindChar(value, ',')) {
    // An '@' may be the trail byte of a double-byte character; only a real
    // one separates the title.
    char* at = DbcsFindChar(value, '@');
    if (at) {
      *at = 0;
      *title = at + 1;
    }
  }
  if (!(*title)[0]) {
    const char* next = SplitScriptField(value, scratch[0], kScriptBuffer);
    SplitScriptField(next, scratch[1], kScriptBuffer);
    *message = scratch[0];
    *title = scratch[1];
  }
  UnescapeMessageText(*message);
}

void TempModeChooseFolder(void* dialog, char* value, char (*scratch)[kScriptBuffer]) {
  // Nothing is created here; Install creates the folder and extracts into it.
  char folder[kPathBuffer];
  if (FirstFreeTempFolder(folder)) SetDestinationBox(dialog, folder);
  if (!value[0] || gRun.silentFromCommandLine) return;
  char* message;
  char* title;
  TempModeQuestion(value, scratch, &message, &title);
  if (AskYesNo(dialog, message, title)) return;
  gRun.tempModeDeclined = true;
  gRun.cancelState = CancelRequested;
  EndStartDialog(dialog);
}

bool IsTempFolderName(const char* folder) {
  // An empty prefix would match every folder.
  const size_t n = StrLength(gRun.tempPrefix);
  const char* name = PathNamePart(folder);
  if (n == 0 || StrLength(name) < n) return false;
  return StrCompareNoCaseN(name, gRun.tempPrefix, static_cast<int>(n)) == 0;
}
