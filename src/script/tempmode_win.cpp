// Removal of the temporary folder when the run ends.
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "driver/runstate.h"
#include "script/tempmode.h"

void RemoveTempFolder() {
  // One more byte for the second terminator of the shell's name list.
  char folder[kPathBuffer + 1];
  const DWORD length = GetCurrentDirectoryA(kPathBuffer, folder);
  if (length == 0 || length >= kPathBuffer) return;
  if (gRun.tempModeDeclined) return;
  // The extraction made this folder current; anything else (the user
  // declined, a destination the mode did not choose) stays.
  if (!IsTempFolderName(folder)) return;
  SetCurrentDirectoryA("..");
  folder[length + 1] = 0;
  SHFILEOPSTRUCTA operation;
  MemFill(&operation, 0, sizeof operation);
  operation.wFunc = FO_DELETE;
  operation.pFrom = folder;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationA(&operation);
}
