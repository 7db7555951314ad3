// Every checking process walks the whole central directory, as the module
// does, but decodes only the members whose index modulo the number of
// processes is its own; the others it walks past without reading their
// data. Its standard output is a pipe to the parent, whose lines frames.cpp
// puts back into member order (each line belongs to a member's frame); the
// parent prints members in index order as soon as each is complete, so the
// output reads as a single walk's.
#include "checkers.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "reader.h"

int CheckingWorkers() {
  if (const char* given = getenv("MKSFX_THREADS")) {
    const int n = atoi(given);
    if (n >= 1 && n <= 64) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

namespace {

// A checking process: its output is read from fd into the merge's source
// of the same index.
struct Worker {
  pid_t pid = -1;
  int fd = -1;
};

struct Merge {
  std::vector<Worker> workers;
  FrameMerge frames;
  bool progress = false;  // a progress line on standard error
};

// Members' lines: error lines to standard error, after the lines before
// them, the rest to standard output.
void PrintLines(const std::string& lines) {
  ClearProgressLine();
  size_t start = 0;
  for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    if (lines[start] == kErrorMark) {
      fflush(stdout);
      fwrite(lines.data() + start + 1, 1, end - start, stderr);
    } else {
      fwrite(lines.data() + start, 1, end + 1 - start, stdout);
    }
  }
}

// Prints every member whose lines are complete, in order.
void PrintComplete(Merge* m) {
  const std::string lines = FramesComplete(&m->frames);
  if (!lines.empty()) PrintLines(lines);
  fflush(stdout);
  const FrameMerge& f = m->frames;
  if (m->progress && f.count)
    ShowProgressLine("member " + std::to_string(std::min<unsigned long long>(f.next, f.count)) + " of " +
                     std::to_string(f.count));
}

void ReadFrom(Merge* m, size_t k) {
  Worker& w = m->workers[k];
  FrameSource* source = &m->frames.sources[k];
  char buffer[65536];
  const ssize_t n = read(w.fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    close(w.fd);
    w.fd = -1;
    FrameEnded(&m->frames, source);
    return;
  }
  FrameBytes(&m->frames, source, buffer, static_cast<size_t>(n));
}

}  // namespace

bool RunChecks(int workers, void (*walk)(const void* context, ReadTotals* totals), const void* context,
               ReadTotals* totals) {
  if (workers <= 1) {
    walk(context, totals);
    return true;
  }
  fflush(stdout);  // nothing buffered is printed twice
  Merge m;
  // As on one process: where no member line shows the progress on the
  // same terminal.
  m.progress = gReadReport.quiet || !isatty(STDOUT_FILENO);
  m.workers.resize(static_cast<size_t>(workers));
  m.frames.sources.resize(static_cast<size_t>(workers));
  for (int k = 0; k < workers; k++) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      for (int j = 0; j < k; j++) close(m.workers[static_cast<size_t>(j)].fd);
      close(ends[0]);
      dup2(ends[1], STDOUT_FILENO);
      close(ends[1]);
      gReadReport.workers = workers;
      gReadReport.worker = k;
      ReadTotals t;
      walk(context, &t);
      printf("%c%d %d %d %d %d %d %d %lld %llu\n", kTotalsMark, t.members, t.goodMembers, t.outsideErrors, t.errors,
             t.result, t.wrongPasswords, t.zip64 ? 1 : 0, t.prefixLength, t.signatureStart);
      fflush(stdout);
      _exit(0);
    }
    close(ends[1]);
    m.workers[static_cast<size_t>(k)].pid = pid;
    m.workers[static_cast<size_t>(k)].fd = ends[0];
  }

  for (;;) {
    std::vector<pollfd> polled;
    std::vector<size_t> owners;
    for (size_t k = 0; k < m.workers.size(); k++) {
      if (m.workers[k].fd < 0) continue;
      polled.push_back({m.workers[k].fd, POLLIN, 0});
      owners.push_back(k);
    }
    if (polled.empty()) break;
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < polled.size(); i++)
      if (polled[i].revents) ReadFrom(&m, owners[i]);
    PrintComplete(&m);
  }
  for (size_t k = 0; k < m.workers.size(); k++) {
    if (m.workers[k].fd >= 0) close(m.workers[k].fd);
    m.frames.sources[k].ended = true;
  }
  PrintComplete(&m);

  bool whole = true;
  *totals = ReadTotals();
  for (size_t k = 0; k < m.workers.size(); k++) {
    int status = 0;
    while (waitpid(m.workers[k].pid, &status, 0) < 0 && errno == EINTR) {
    }
    const FrameSource& s = m.frames.sources[k];
    whole = whole && s.totalled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const ReadTotals& t = s.totals;
    totals->members += t.members;
    totals->goodMembers += t.goodMembers;
    totals->outsideErrors += t.outsideErrors;
    totals->errors += t.errors;
    totals->result = std::max(totals->result, t.result);
    totals->wrongPasswords = std::max(totals->wrongPasswords, t.wrongPasswords);
    totals->zip64 = t.zip64;
    totals->prefixLength = t.prefixLength;
    totals->signatureStart = t.signatureStart;
  }
  return whole;
}
