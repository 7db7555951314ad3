// The run driver: start-up, the modal start dialog, and shutdown.
#include <windows.h>

#include "driver/cmdline.h"
#include "driver/driver.h"
#include "driver/runstate.h"
#include "driver/startdlg.h"
#include "driver/ui.h"
#include "driver/uitext.h"
#include "fs/unicode.h"
#include "fs/win32/syslib_win.h"
#include "lang/msgtable.h"
#include "resource.h"
#include "script/stages.h"
#include "script/tempmode.h"
#include "viewer/viewer.h"

// The two formatted-text viewers: zero-filled records, no constructors.
static HtmlViewer gStartViewer;
static HtmlViewer gLicenceViewer;

static struct {
  HMODULE richEdit1;
  HMODULE richEdit2;
  HMODULE commonControls;  // held until shutdown so its window classes stay
} gLibraries;

static void LoadLibraries() {
  gLibraries.richEdit1 = LoadSystemLibrary("riched32.dll");
  gLibraries.richEdit2 = LoadSystemLibrary("riched20.dll");

  // This reference stands in for the import of the common controls.
  gLibraries.commonControls = LoadCommonControls();
  if (HMODULE controls = gLibraries.commonControls) {
    struct InitControlsEx {
      DWORD size;
      DWORD classes;
    } ex = {8, 0x7ff};
    typedef BOOL(WINAPI * InitExFn)(const InitControlsEx*);
    InitExFn initEx =
        reinterpret_cast<InitExFn>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
    if (initEx) initEx(&ex);
  }
}

// The unattended switches, from the wide command line on NT (a destination
// outside the ANSI code page survives), and what /quiet sets up at once.
static void ParseUnattendedCommandLine() {
  const WideChar* wide = NamesInUtf8() ? GetCommandLineW() : nullptr;
  const size_t capacity = wide ? 3 * WideLength(wide) + 1 : 0;
  char* line = wide ? static_cast<char*>(MemAlloc(capacity)) : nullptr;
  if (line && WideToUtf8(wide, line, capacity))
    ParseUnattendedSwitches(line, &gRun);
  else if (!wide)
    ParseUnattendedSwitches(GetCommandLineA(), &gRun);
  MemFree(line);
  OpenRunLog();
  if (!gRun.quiet) return;
  // No box of the system's either (a drive without a disk, a program that
  // cannot be loaded): nobody is there to answer it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  // The password for an encrypted archive, taken out of the environment so
  // that the programs the script starts do not inherit it. One that does
  // not fit is no password.
  const DWORD length = GetEnvironmentVariableA(kPasswordVariable, gRun.password, sizeof gRun.password);
  if (length >= sizeof gRun.password) WipeSecret(gRun.password, sizeof gRun.password);
  SetEnvironmentVariableA(kPasswordVariable, nullptr);
}

void RunModule() {
  // Before anything else: the first user32 calls (even LoadIconA) already
  // make the system load theme libraries by name.
  RestrictDllSearch();
  InitRunState();
  InitLeadByteTable();
  ParseCommandLine(GetCommandLineA(), &gRun);
  ParseUnattendedCommandLine();
  // The members decoded at once: the switch, else the environment's count.
  char count[12];
  const DWORD length = GetEnvironmentVariableA(kThreadsVariable, count, sizeof count);
  if (!gRun.threads && length && length < sizeof count) gRun.threads = static_cast<int32_t>(ParseUnsigned(count));

  // A failure leaves the path empty; the readers then find no archive. On
  // NT the wide path, as name text: the ANSI one of a folder outside the
  // code page holds '?' and opens nothing.
  if (NamesInUtf8()) {
    WideChar wide[kPathBuffer];
    const DWORD length = GetModuleFileNameW(nullptr, wide, kPathBuffer);
    if (length == 0 || length >= kPathBuffer) wide[0] = 0;
    NameTextFromSystem("", wide, gRun.modulePath, sizeof gRun.modulePath);
    SetEnvironmentVariableW(L"sfxname", wide);
  } else {
    if (!GetModuleFileNameA(nullptr, gRun.modulePath, sizeof gRun.modulePath)) gRun.modulePath[0] = 0;
    gRun.modulePath[sizeof gRun.modulePath - 1] = 0;
    SetEnvironmentVariableA("sfxname", gRun.modulePath);
  }

  HINSTANCE instance = GetModuleHandleA(nullptr);
  gRun.instance = instance;
  // The caption's icon at the size of the DPI's small icon, the big one at
  // its own: neither is stretched from the other by the system.
  gRun.appIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
  gRun.smallIcon = LoadImageA(instance, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                              GetSystemMetrics(SM_CYSMICON), 0);
  gRun.sideBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_SIDE));

  LoadLibraries();
  LoadModuleMessages(gRun.modulePath);
  gRun.startViewer = &gStartViewer;
  gRun.licenceViewer = &gLicenceViewer;

  RunStartDialog();

  gRun.startDialog = nullptr;
  gRun.startViewer = nullptr;
  gRun.licenceViewer = nullptr;
  if (gRun.cancelState == CancelNone && gRun.errorCount == 0) RunScriptStage(StageAfterDialog, nullptr);
  gStartViewer.End();
  gLicenceViewer.End();
  if (gLibraries.richEdit1) FreeLibrary(gLibraries.richEdit1);
  if (gLibraries.richEdit2) FreeLibrary(gLibraries.richEdit2);
  if (gRun.tempMode) RemoveTempFolder();
  WipeSecret(gRun.password, sizeof gRun.password);
  if (gRun.scriptLength > 0) MemFree(gRun.script);
  if (gRun.appIcon) DestroyIcon(static_cast<HICON>(gRun.appIcon));
  if (gRun.smallIcon) DestroyIcon(static_cast<HICON>(gRun.smallIcon));
  if (gRun.sideBitmap) DeleteObject(static_cast<HBITMAP>(gRun.sideBitmap));
  if (gRun.sideScaled) DeleteObject(static_cast<HBITMAP>(gRun.sideScaled));
  if (gRun.exitCode == 0 && gRun.cancelState != CancelNone) RaiseExitCode(ExitCancelled);
  gRun.cancelState = CancelClosed;
  EndRunLog(gRun.exitCode);
  if (gLibraries.commonControls) FreeLibrary(gLibraries.commonControls);
  ProcessExit(gRun.exitCode);
}
