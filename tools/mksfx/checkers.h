// mksfx test on every processor: the archive's members shared out among
// checking processes, their output merged back into member order.
#pragma once

#include "frames.h"

// Processes to check on: MKSFX_THREADS (hidden, for tests and
// measurements), else one per processor.
int CheckingWorkers();

// Runs walk once per worker, each in a process of its own whose standard
// output comes back here, and prints the members' lines in member order as
// they complete. With one worker, runs walk here. False when a process
// ended without its totals (a crash).
bool RunChecks(int workers, void (*walk)(const void* context, ReadTotals* totals), const void* context,
               ReadTotals* totals);
