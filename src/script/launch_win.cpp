// The setup program launcher: Presetup (stage 5, waited for) and Setup
// (stage 4, waited for only in temporary-folder mode) through
// ShellExecuteExA.
#include <windows.h>
// (after windows.h)
#include <shellapi.h>

#include "driver/runstate.h"
#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/prims.h"
#include "script/launch.h"

enum : DWORD {
  kMaskNoCloseProcess = 0x40,   // SEE_MASK_NOCLOSEPROCESS
  kMaskConnectNetDrive = 0x80,  // SEE_MASK_CONNECTNETDRV
  kMaskDdeWait = 0x100,         // SEE_MASK_FLAG_DDEWAIT
  kMaskNoUi = 0x400,            // SEE_MASK_FLAG_NO_UI
  kInputIdleMs = 2000,
  kWaitStepMs = 100,
};

// Blocks until the process ends, in steps, with the start dialog (if it is
// up) hidden. One queued message is thrown away per step, undispatched, so
// that the queue does not fill up while nothing is pumped.
static void WaitForProgram(HANDLE process) {
  HWND dialog = static_cast<HWND>(gRun.startDialog);
  const bool hidden = dialog && IsWindowVisible(dialog);
  if (hidden) ShowWindow(dialog, SW_HIDE);
  if (process) {
    WaitForInputIdle(process, kInputIdleMs);
    while (WaitForSingleObject(process, kWaitStepMs) == WAIT_TIMEOUT) {
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
    }
  }
  if (hidden) ShowWindow(dialog, SW_SHOWNORMAL);
}

void LaunchScriptProgram(char* command, size_t capacity, bool wait) {
  // The value and the tail share the value buffer. When both do not fit, the
  // tail is cut at a character boundary: the program named by the value
  // still runs, and the value itself is never shortened.
  AppendCommandTail(command, capacity, gRun.commandTail);

  ProgramSplit split;
  SplitProgramCommand(command, &split);
  const char* file = split.file;
  const bool install = IsInfFile(file);
  const unsigned pause = LaunchPauseMs(file, wait, gRun.tempMode);

  char fullPath[kPathBuffer];
  const bool exists = FileExists(file, nullptr);
  if (exists) {
    PathFull(file, fullPath);
    file = fullPath;
  }
  if (wait && !exists) {
    // Presetup runs only when the file is there; without an extension the
    // shell would find "name.exe", so that counts too.
    char withExe[kPathBuffer];
    const size_t length = StrLength(file);
    if (length + 5 > sizeof withExe) return;
    MemCopy(withExe, file, length);
    StrCopy(withExe + length, ".exe");
    if (!FileExists(withExe, nullptr)) return;
  }

  SHELLEXECUTEINFOA request;
  MemFill(&request, 0, sizeof request);
  request.cbSize = sizeof request;
  request.fMask = kMaskNoCloseProcess | kMaskConnectNetDrive | kMaskDdeWait | kMaskNoUi;
  request.lpVerb = install ? "Install" : nullptr;
  request.lpFile = file;
  request.lpParameters = split.parameters;
  request.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&request)) {
    // Once more with the shell's own error messages, and with the file as
    // the script wrote it (opening quote included) rather than its full path.
    request.fMask &= ~static_cast<DWORD>(kMaskNoUi);
    request.lpFile = command;
    request.hProcess = nullptr;
    if (!ShellExecuteExA(&request)) return;
  }

  if (gRun.tempMode || wait) WaitForProgram(request.hProcess);
  if (request.hProcess) CloseHandle(request.hProcess);
  if (pause) Sleep(pause);
}
