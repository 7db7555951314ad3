// Every checking process walks the whole central directory, as the module
// does, but decodes only the members whose index modulo the number of
// processes is its own; the others it walks past without reading their
// data. Its standard output is a pipe to the parent, and each line it
// prints belongs to a frame: a line "\x1E<index>" opens the frame of the
// member at that index, and its lines follow. Last comes "\x1F" and the
// process's totals. A member's lines are complete once its process has
// opened a later frame or ended; the parent prints members in index order
// as soon as each is complete, so the output reads as a single walk's.
#include "checkers.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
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

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::string partial;  // the start of a line still being read
  int frame = -1;       // the frame its lines go to now
  bool ended = false;
  bool totalled = false;
  ReadTotals totals;
};

struct Merge {
  std::vector<Worker> workers;
  std::map<int, std::string> held;  // complete lines of members not yet printed
  int next = 0;                     // the next member to print
  unsigned long long count = 0;     // members in the directory, for the progress line
  bool progress = false;            // a progress line on standard error
};

void TakeLine(Merge* m, Worker* w, const std::string& line) {
  if (!line.empty() && line[0] == kFrameMark) {
    w->frame = atoi(line.c_str() + 1);
  } else if (!line.empty() && line[0] == kCountMark) {
    m->count = strtoull(line.c_str() + 1, nullptr, 10);
  } else if (!line.empty() && line[0] == kTotalsMark) {
    ReadTotals& t = w->totals;
    int zip64 = 0;
    w->totalled =
        sscanf(line.c_str() + 1, "%d %d %d %d %d %d %d %lld %llu", &t.members, &t.goodMembers, &t.outsideErrors,
               &t.errors, &t.result, &t.wrongPasswords, &zip64, &t.prefixLength, &t.signatureStart) == 9;
    t.zip64 = zip64 != 0;
  } else {
    m->held[w->frame < 0 ? 0 : w->frame] += line + "\n";
  }
}

// A member's lines: error lines to standard error, after the lines before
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
  const int count = static_cast<int>(m->workers.size());
  bool allEnded = true;
  for (const Worker& w : m->workers) allEnded = allEnded && w.ended;
  for (;;) {
    const Worker& owner = m->workers[static_cast<size_t>(m->next % count)];
    if (!allEnded && !owner.ended && owner.frame <= m->next) break;
    if (allEnded && m->held.empty()) break;
    auto it = m->held.find(m->next);
    if (it != m->held.end()) {
      PrintLines(it->second);
      m->held.erase(it);
    }
    m->next++;
  }
  fflush(stdout);
  if (m->progress && m->count)
    ShowProgressLine("member " + std::to_string(std::min<unsigned long long>(m->next, m->count)) + " of " +
                     std::to_string(m->count));
}

void ReadFrom(Merge* m, Worker* w) {
  char buffer[65536];
  const ssize_t n = read(w->fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    close(w->fd);
    w->fd = -1;
    w->ended = true;
    if (!w->partial.empty()) TakeLine(m, w, w->partial);
    return;
  }
  w->partial.append(buffer, static_cast<size_t>(n));
  size_t start = 0;
  for (size_t end; (end = w->partial.find('\n', start)) != std::string::npos; start = end + 1)
    TakeLine(m, w, w->partial.substr(start, end - start));
  w->partial.erase(0, start);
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
    std::vector<Worker*> owners;
    for (Worker& w : m.workers) {
      if (w.fd < 0) continue;
      polled.push_back({w.fd, POLLIN, 0});
      owners.push_back(&w);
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
  for (Worker& w : m.workers) {
    if (w.fd >= 0) close(w.fd);
    w.ended = true;
  }
  PrintComplete(&m);

  bool whole = true;
  *totals = ReadTotals();
  for (Worker& w : m.workers) {
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    whole = whole && w.totalled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const ReadTotals& t = w.totals;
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
