// mksfx build: writes a self-extracting file in the form the module reads:
//
//   module image | message block, zero byte | local header, data ... |
//   central directory | end record with the script as comment
//
// The jobs are apart: the input checks (inputs.cpp), the tree walk
// (treewalk.cpp), the packer threads (packer.cpp), the record writer
// (records.cpp) and the --zip rewrite (ziprewrite.cpp). The output goes to a
// temporary file beside it, renamed into place only when everything has been
// written: a refused input leaves nothing behind.
#include "build.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common.h"
#include "inputs.h"
#include "packer.h"
#include "records.h"
#include "scriptcheck.h"
#include "treewalk.h"
#include "zip/names.h"
#include "ziprewrite.h"

// The progress line while members are written (a terminal only).
static void ShowBuildProgress(void* context, size_t done, size_t total) {
  if (done == total)
    ClearProgressLine();
  else
    ShowProgressLine(std::string(static_cast<const char*>(context)) + ": " + std::to_string(done) + " of " +
                     std::to_string(total) + " members written");
}

// ---- the temporary output and the signals that end a build ------------------

// A build stopped by SIGINT, SIGTERM or SIGHUP (a cancelled CI job, a
// closed terminal) removes its temporary output, then ends by the signal.
static const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
static char gTemporary[PATH_MAX];
static volatile sig_atomic_t gTemporaryMade;

static void RemoveTemporaryAndEnd(int signalNumber) {
  if (gTemporaryMade) unlink(gTemporary);
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signalNumber, &byDefault, nullptr);
  raise(signalNumber);  // delivered once the handler returns
}

static void CatchEndingSignals() {
  for (int s : kEndingSignals) {
    struct sigaction before = {}, now = {};
    if (sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;  // nohup's stay ignored
    now.sa_handler = RemoveTemporaryAndEnd;
    sigemptyset(&now.sa_mask);
    sigaction(s, &now, nullptr);
  }
}

// mkstemp, with the name noted for the handler before a signal can come.
static int MakeTemporary(std::string* path) {
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int s : kEndingSignals) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  const int fd = mkstemp(&(*path)[0]);
  if (fd >= 0 && path->size() < sizeof gTemporary) {
    memcpy(gTemporary, path->c_str(), path->size() + 1);
    gTemporaryMade = 1;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return fd;
}

// ---- --zip ------------------------------------------------------------------

// An archive is taken as it is: what a build from PATHs refuses is told
// here. A name the module would skip is refused (into *refused, the last
// line a summary), or with --allow-unsafe-names a warning; the others are
// warnings.
static void CheckArchive(const BuildOptions& o, const RewriteReport& rewrite, std::vector<std::string>* refused) {
  if (rewrite.program)
    Warn(o.zip + ": a self-extracting file: its archive alone is taken, the " + std::to_string(rewrite.leftOut) +
         " bytes of program in front of it left out");
  if (rewrite.signature)
    Warn(o.zip + ": signed: its signature (" + std::to_string(rewrite.signature) +
         " bytes) is dropped, since it does not sign the new file; sign the installer again");
  BuildOptions names;
  Walker check;
  check.options = &names;
  size_t skipped = 0;
  for (const std::string& name : rewrite.names) {
    Entry e{};
    e.name = name;
    std::replace(e.name.begin(), e.name.end(), '\\', '/');  // which Windows tools wrote between folders
    e.diskPath = o.zip + ":" + e.name;
    e.folder = !e.name.empty() && e.name.back() == '/';
    const std::string why = UnsafeNameReason(name);
    if (why.empty()) {
      check.entries.push_back(e);
      for (size_t start = 0, end; start < e.name.size(); start = end + 1) {
        end = std::min(e.name.find('/', start), e.name.size());
        const std::string dropped = TrailingDropped(e.name.substr(start, end - start));
        if (!dropped.empty()) Warn(o.zip + ": the member \"" + ShownName(name) + "\": " + dropped);
      }
      continue;
    }
    const std::string line = o.zip + ": the module would skip the member \"" + ShownName(name) + "\" (" + why + ")";
    if (o.allowUnsafeNames)
      Warn(line);
    else
      refused->push_back(line);
    skipped++;
  }
  if (!refused->empty())
    refused->push_back("build refused: " + std::to_string(skipped) + (skipped == 1 ? " member" : " members") +
                       " the module would skip; --allow-unsafe-names builds the installer anyway, without them");
  CheckNames(&check);
  for (const std::string& p : check.problems) Warn(p);
  if (rewrite.utf8Names && o.namesInCodePage)
    Warn(o.zip + ": " + std::to_string(rewrite.utf8Names) +
         (rewrite.utf8Names == 1 ? " member name is" : " member names are") +
         " UTF-8; on Windows 95, 98 and Me the module installs only those its ANSI code page spells (--codepage "
         "converts the script and the messages here, not the archive's names)");
}

// ---- the build -----------------------------------------------------------------

// --strict: every warning fails the build.
static std::string StrictRefusal() {
  const int n = WarningCount();
  return "build refused (--strict): " + std::to_string(n) + (n == 1 ? " warning" : " warnings") +
         ", no installer written";
}

static int RefuseWarnings() {
  SummariseWarnings();
  return Fail(StrictRefusal());
}

int RunBuild(const BuildOptions& o) {
  BuildInputs in;
  std::string error;
  if (!ReadBuildInputs(o, &in, &error)) return Fail(error);

  Walker walker;
  walker.options = &o;
  OutputPlace place;
  FindOutputPlace(o.output, &place);
  walker.output = &place;
  if (!o.paths.empty() && !CollectEntries(&walker)) {
    for (const std::string& p : walker.problems) Fail(p);
    if (walker.problems.size() > 1)
      Fail("build refused: the " + std::to_string(walker.problems.size()) + " problems above");
    return 1;
  }
  if (o.zipCrypto)
    Warn(o.passwordFile +
         ": --encryption zipcrypto: the traditional ZIP encryption is weak; about 12 bytes of known content (a "
         "library, a licence text, a program header) give away its keys, and with them every file. AES-256, the "
         "default, keeps the contents private");
  if (o.strict && WarningCount() > 0) return RefuseWarnings();

  // The temporary output beside the final one.
  Output out;
  out.tempPath = o.output + ".mksfx-XXXXXX";
  CatchEndingSignals();
  out.fd = MakeTemporary(&out.tempPath);
  if (out.fd < 0) return Fail(o.output + ": cannot create: " + strerror(errno));

  Packer packer;
  packer.options = &o;
  packer.out = &out;
  packer.password = in.password;
  packer.passwordUtf8 = in.passwordUtf8;
  packer.aes = !o.zipCrypto;
  packer.archiveStart = in.moduleData.size() + in.block.size();
  packer.progress = ShowBuildProgress;
  packer.progressContext = o.output.c_str();
  bool ok = Emit(&out, in.moduleData) && Emit(&out, in.block);
  in.moduleData.clear();
  RewriteReport rewrite;
  std::vector<std::string> members;
  if (ok && !o.zip.empty()) {
    const uint64_t shift = o.offsetsFromFile ? packer.archiveStart : 0;
    ok = RewriteArchive(&out, o.zip, o.script.empty() ? nullptr : &in.comment, shift, &rewrite, &packer.error);
    members = rewrite.names;
  } else if (ok) {
    ok = PackEntries(&packer, walker.entries) && WriteDirectory(&packer, in.comment);
    for (const Entry& e : walker.entries)
      members.push_back(o.namesInCodePage ? CodePageToUtf8(e.name, o.codePage) : e.name);
  }
  ok = ok && Flush(&out);
  std::vector<std::string> refused;
  if (ok && !o.zip.empty()) CheckArchive(o, rewrite, &refused);
  if (ok && !o.script.empty())
    for (const std::string& f : CheckScript(in.scriptText, &members)) Warn(o.script + ":" + f.substr(5));
  SummariseWarnings();
  if (ok && !refused.empty()) {
    ok = false;
    for (size_t i = 0; i + 1 < refused.size(); i++) Fail(refused[i]);
    out.error = refused.back();
  }
  if (ok && o.strict && WarningCount() > 0) {
    ok = false;
    out.error = StrictRefusal();
  }
  if (ok && ChangesModule(o.moduleChanges) && !StoreFileChecksum(out.fd, &out.error)) ok = false;
  if (ok && fchmod(out.fd, 0755) != 0) {
    ok = false;
    out.error = out.tempPath + ": " + strerror(errno);
  }
  if (close(out.fd) != 0 && ok) {
    ok = false;
    out.error = out.tempPath + ": " + strerror(errno);
  }
  if (ok && rename(out.tempPath.c_str(), o.output.c_str()) != 0) {
    ok = false;
    out.error = o.output + ": " + strerror(errno);
  }
  gTemporaryMade = 0;
  if (!ok) {
    unlink(out.tempPath.c_str());
    return Fail(!packer.error.empty() ? packer.error : out.error);
  }
  const uint64_t count = o.zip.empty() ? walker.entries.size() : rewrite.members;
  printf("%s: %llu bytes: module %llu, message block %llu, archive %llu (%llu member%s), script %zu bytes\n",
         o.output.c_str(), static_cast<unsigned long long>(out.written),
         static_cast<unsigned long long>(packer.archiveStart - in.block.size()),
         static_cast<unsigned long long>(in.block.size()),
         static_cast<unsigned long long>(out.written - packer.archiveStart), static_cast<unsigned long long>(count),
         count == 1 ? "" : "s", in.comment.size());
  return 0;
}
