// The calls the engine and the file layer make into the user interface.
//
// The module implements them on the start dialog's log pane (logpane_win.cpp);
// the host build links test doubles (tests/host/ui_double.cpp) so that the
// engine, the message table and the script code run without Windows.
#pragma once

#include <stdint.h>

void LogInfo(const char* format, ...);
void LogError(const char* format, ...);  // counted error line; empty format: nothing
void ReportFileError(const char* format, ...);
bool ReportMemberStart(const char* name);  // false once the run is cancelled
void ShowProgress(uint64_t done, uint64_t total);
void PumpOneMessage();
// Lets the user read the log after a fatal file error (an unattended run
// does not wait) and ends the run's log file with code 2.
void FatalFinale();
// Windows only, for the start dialog's Install handler: after a run with
// errors, relabels Install as Close and tells the user in a message box.
void ShowEndOfRunNotice();
// Windows only: puts the lines still waiting in their batch into the log
// pane, for the points where the pane must be complete.
void FlushLogPane();

// Windows only: the run's log file (/log=, RunState::logPath). OpenRunLog at
// start-up; every line of the log pane goes to WriteRunLog; EndRunLog writes
// the exit code and closes it.
void OpenRunLog();
void WriteRunLog(bool isError, const char* line);
void EndRunLog(int exitCode);

// Progress bar position 0..100 of done bytes of total; counts of 2^57 and
// more are scaled down first so that done * 100 stays in 64 bits.
int ProgressPercent(uint64_t done, uint64_t total);

// Every log line is also handed to this sink when one is set. The module
// never sets it; console test programs use it to see the log without a
// dialog.
typedef void (*LogSink)(bool isError, const char* line);
extern LogSink gLogSink;
