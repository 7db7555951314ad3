// The run's log file (/log=FILE): every line of the log pane, in UTF-8,
// error lines marked, and at the end the exit code. Appended, and written
// line by line, so that a run that is killed still leaves what it did; a
// file that cannot be opened or written costs the run nothing.
#include <windows.h>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/unicode.h"

static HANDLE gRunLog;  // null without a log

void OpenRunLog() {
  if (!gRun.logPath[0]) return;
  SystemName name;
  // Opened now, so that a relative name counts from the folder the
  // installer was started in, not from the destination.
  const HANDLE file =
      ToSystemName(gRun.logPath, &name)
          ? CreateFileW(name.wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr)
          : CreateFileA(name.ansi, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) gRunLog = file;
}

void WriteRunLog(bool isError, const char* line) {
  if (!gRunLog) return;
  // A line is at most 1024 bytes of name text; as UTF-8 from a code page
  // three times that at most.
  char text[3 * 1024 + 16];
  char* p = StrCopy(text, isError ? "error: " : "");
  if (NamesInUtf8() || !AnsiToUtf8(line, p, sizeof text - 16)) StrCopyFit(p, line, sizeof text - 16);
  StrAppend(text, "\r\n");
  DWORD written;
  // At the end as it is now: another run may share the file.
  SetFilePointer(gRunLog, 0, nullptr, FILE_END);
  WriteFile(gRunLog, text, StrLength(text), &written, nullptr);
}

void EndRunLog(int exitCode) {
  if (!gRunLog) return;
  char line[32];
  StrFormat(line, "exit code %d", exitCode);
  WriteRunLog(false, line);
  CloseHandle(gRunLog);
  gRunLog = nullptr;
}
