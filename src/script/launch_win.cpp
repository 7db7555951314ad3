// The setup program launcher: Presetup (stage 5, waited for) and Setup
// (stage 4, waited for only in temporary-folder mode) through
// the shell: ShellExecuteExW on NT, where the command is name text and may
// name a folder outside the ANSI code page, ShellExecuteExA on 9x.
#include <windows.h>
// (after windows.h)
#include <shellapi.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "driver/uitext.h"
#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/prims.h"
#include "fs/unicode.h"
#include "lang/messages.h"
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

static bool Exists(const char* name) {
  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
  NameTextToSystem(name, ansi, wide);
  return FileExists(ansi, wide);
}

// The wide form of a text for the wide request; null stays null.
static const char* WideForm(const char* text, WideChar* wide) {
  if (!text || !NamesInUtf8()) return text;
  if (!Utf8ToWide(text, wide, kCommandBuffer)) wide[0] = 0;
  return reinterpret_cast<const char*>(wide);
}

static void CannotStart(const char* command) {
  LogError(MessageText(MsgCannotStart), command);
  RaiseExitCode(ExitCannotStart);
}

void LaunchScriptProgram(char* command, size_t capacity, bool wait) {
  // The value and the tail share the value buffer. When both do not fit, the
  // tail is cut at a character boundary: the program named by the value
  // still runs, and the value itself is never shortened. The tail is ANSI
  // text from the command line; LogFormat gives it as name text.
  char tail[kPathBuffer];
  AppendCommandTail(command, capacity, LogFormat(gRun.commandTail, tail));

  ProgramSplit split;
  SplitProgramCommand(command, &split);
  const char* file = split.file;
  const bool install = IsInfFile(file);
  const unsigned pause = LaunchPauseMs(file, wait, gRun.tempMode);

  char fullPath[kPathBuffer];
  const bool exists = Exists(file);
  if (exists) {
    PathFullName(file, fullPath);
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
    if (!Exists(withExe)) return;
  }

  // SHELLEXECUTEINFOW has the layout of the ANSI form, with wide texts.
  typedef BOOL(WINAPI * ExecuteFn)(SHELLEXECUTEINFOA*);
  ExecuteFn execute = NamesInUtf8() ? reinterpret_cast<ExecuteFn>(ShellFunction("ShellExecuteExW")) : ShellExecuteExA;
  if (!execute) {
    CannotStart(file);
    return;
  }
  WideChar wideTexts[3][kCommandBuffer];
  SHELLEXECUTEINFOA request;
  MemFill(&request, 0, sizeof request);
  request.cbSize = sizeof request;
  request.fMask = kMaskNoCloseProcess | kMaskConnectNetDrive | kMaskDdeWait | kMaskNoUi;
  request.lpVerb = install ? WideForm("Install", wideTexts[0]) : nullptr;
  request.lpFile = WideForm(file, wideTexts[1]);
  request.lpParameters = WideForm(split.parameters, wideTexts[2]);
  request.nShow = SW_SHOWNORMAL;
  if (!execute(&request)) {
    // Once more with the shell's own error messages, and with the file as
    // the script wrote it (opening quote included) rather than its full path;
    // not when nobody is there to read them.
    request.fMask &= ~static_cast<DWORD>(kMaskNoUi);
    request.lpFile = WideForm(command, wideTexts[1]);
    request.hProcess = nullptr;
    if (gRun.quiet || !execute(&request)) {
      CannotStart(file);
      return;
    }
  }

  if (gRun.tempMode || wait) WaitForProgram(request.hProcess);
  // In temporary-folder mode the installer only carries the setup program:
  // its failure is the installer's.
  DWORD code = 0;
  if (gRun.tempMode && !wait && request.hProcess && GetExitCodeProcess(request.hProcess, &code) && code != 0) {
    LogError(MessageText(MsgProgramFailed), file, static_cast<int>(code));
    RaiseExitCode(static_cast<int>(code));
  }
  if (request.hProcess) CloseHandle(request.hProcess);
  if (pause) Sleep(pause);
}
