// Removal of the temporary folder when the run ends.
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "driver/runstate.h"
#include "driver/uitext.h"
#include "fs/unicode.h"
#include "script/scriptsys.h"
#include "script/tempmode.h"

void RemoveTempFolder() {
  // One more unit for the second terminator of the shell's name list.
  char folder[kPathBuffer];
  if (!QueryCurrentFolder(folder)) return;
  // Declined, or the command line named the destination: not the mode's.
  if (gRun.tempModeDeclined || gRun.commandDestinationGiven) return;
  // The extraction made this folder current; anything else (the user
  // declined, a destination the mode did not choose) stays.
  if (!IsTempFolderName(folder)) return;
  SetCurrentDirectoryA("..");
  char ansi[kPathBuffer + 1];
  WideChar wide[kPathBuffer + 1];
  NameTextToSystem(folder, ansi, wide);
  ansi[StrLength(ansi) + 1] = 0;
  wide[WideLength(wide) + 1] = 0;
  // SHFILEOPSTRUCTW has the layout of the ANSI form, with wide texts.
  typedef int(WINAPI * OperationFn)(SHFILEOPSTRUCTA*);
  OperationFn operate = wide[0] ? reinterpret_cast<OperationFn>(ShellFunction("SHFileOperationW")) : SHFileOperationA;
  if (!operate) return;
  SHFILEOPSTRUCTA operation;
  MemFill(&operation, 0, sizeof operation);
  operation.wFunc = FO_DELETE;
  operation.pFrom = wide[0] ? reinterpret_cast<const char*>(wide) : ansi;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  operate(&operation);
}
