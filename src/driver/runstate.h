// The process-wide run record shared by every subsystem, and the exit code.
#pragma once

#include <stdint.h>

#include "fs/prims.h"

class HtmlViewer;

enum CancelState { CancelNone = 0, CancelRequested = 1, CancelClosed = 2 };

// RunState::silentMode: the digit of the script's Silent command (2 for a
// value that is no digit), or SilentHidden from the -s switch, which no
// script changes. Any mode but SilentOff leaves the start dialog's pane
// without its text (the script's or the default one).
enum SilentMode {
  SilentOff = 0,        // the start dialog shows the texts and waits for Install
  SilentHidden = 1,     // no licence either; Install is pressed inside the
                        // dialog's initialisation, so no window is ever seen
  SilentAutoStart = 2,  // the dialog starts by itself, its destination box
                        // disabled
  // Any higher digit: as SilentAutoStart, with the destination box left on.
};

// Process exit codes. Only RaiseExitCode changes RunState::exitCode. 0 only
// when every member was extracted or left alone by the user's or the
// script's choice; the engine's error lines carry the codes 2 to 9 as their
// EngineFailure (zip/engineresult.h).
enum ExitCode : int32_t {
  ExitSuccess = 0,
  ExitDestinationInaccessible = 1,
  ExitFatalFileError = 2,
  ExitCrcError = 3,
  ExitDamaged = 4,      // damaged archive or member, a cut-short installer
  ExitWriteFailed = 5,  // a file could not be written completely
  ExitPassword = 6,     // password missing or wrong
  ExitSkipped = 7,      // a member skipped: unknown method, unsafe name
  ExitCannotStart = 8,  // a Setup or Presetup program could not be started
  ExitCannotCreate = 9,
  ExitCancelled = 255,
};

// The environment variable an unattended run (/quiet) takes the password
// of an encrypted installer from.
#define kPasswordVariable "PELLIX_SFX_PASSWORD"
// The members decoded at once, when no /threads= is given.
#define kThreadsVariable "PELLIX_SFX_THREADS"

struct RunState {
  char modulePath[kPathBuffer];  // name text (fs/unicode.h)
  char commandTail[kPathBuffer];
  int silentMode;  // SilentMode, or a higher digit
  bool silentFromCommandLine;
  // /quiet: silent, and nothing is ever shown or asked; every question
  // takes its unattended answer and every failure ends in the exit code.
  bool quiet;
  bool commandDestinationGiven;
  char commandDestination[kPathBuffer];  // /dir=, name text
  char logPath[kPathBuffer];             // /log=, name text; empty without
  // /threads=N, else kThreadsVariable: members decoded at once; 0 (none
  // given, or not a number) one per processor.
  int32_t threads;
  void* instance;     // HINSTANCE
  void* appIcon;      // HICON, icon IDI_APP
  void* smallIcon;    // HICON, icon IDI_APP at the small icon's size
  void* sideBitmap;   // HBITMAP, bitmap IDB_SIDE
  void* sideScaled;   // HBITMAP, IDB_SIDE at the height of the dialogs' side control
  void* startDialog;  // HWND while the start dialog exists
  int cancelState;
  bool overwriteAll;
  bool skipAll;
  int errorCount;
  bool finishedWithErrors;
  bool extracting;
  bool fatalPending;
  bool logActive;
  char* script;  // the archive comment, NUL-terminated
  int scriptLength;
  char* collectedText;
  char* licenceText;
  bool tempMode;
  bool tempModeDeclined;
  bool savePath;
  char scriptDestination[kPathBuffer];  // name text
  const char* tempPrefix;               // "KivSFX" unless changed
  char password[128];  // for encrypted members (AskPassword): its one copy, wiped after the engine's run
  HtmlViewer* startViewer;
  HtmlViewer* licenceViewer;
  int32_t exitCode;
};

// Zero-filled at start; the few non-zero initial values are set by
// InitRunState so that the record needs no static constructor.
extern RunState gRun;
void InitRunState();

void RaiseExitCode(int code);

// Ends the run after a fatal file error: raises the code, lets the user see
// the log, and exits with exactly this code. (Namespaced because kernel32
// exports a FatalExit of its own.)
namespace sfx {
[[noreturn]] void FatalExit(int code);
}
// A read, seek or close of a file the run cannot do without failed: the
// message (MsgReadError, MsgSeekError, MsgCloseError) with the file's name
// (name text) as an error line, then FatalExit with code 2.
[[noreturn]] void FatalFileError(int messageId, const char* name);
