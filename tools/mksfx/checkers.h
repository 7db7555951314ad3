// mksfx test on every processor: the archive's members shared out among
// checking processes, their output merged back into member order.
#pragma once

// What one walk over the archive found; the sum over the checking
// processes for the whole archive.
struct ReadTotals {
  int members = 0;  // reported members (of a checking process: its own)
  int goodMembers = 0;
  int outsideErrors = 0;
  int errors = 0;  // error lines
  int result = 0;  // the engine's result: the highest over the processes
  int wrongPasswords = 0;
  bool zip64 = false;
  long long prefixLength = 0;
  unsigned long long signatureStart = 0;  // where the PE certificate table begins; 0: not signed
};

// The marks that start a checking process's special lines: the frame of
// a member (then its index), the process's totals, an error line for
// standard error, the directory's member count (for the progress line).
enum { kFrameMark = 0x1E, kTotalsMark = 0x1F, kErrorMark = 0x1D, kCountMark = 0x1C };

// Processes to check on: MKSFX_THREADS (hidden, for tests and
// measurements), else one per processor.
int CheckingWorkers();

// Runs walk once per worker, each in a process of its own whose standard
// output comes back here, and prints the members' lines in member order as
// they complete. With one worker, runs walk here. False when a process
// ended without its totals (a crash).
bool RunChecks(int workers, void (*walk)(const void* context, ReadTotals* totals), const void* context,
               ReadTotals* totals);
