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

int RunBuild(const BuildOptions& o) {
  BuildInputs in;
  std::string error;
  if (!ReadBuildInputs(o, &in, &error)) return Fail(error);

  Walker walker;
  walker.options = &o;
  if (in.outputExists) walker.skip.push_back({in.outputStat.st_dev, in.outputStat.st_ino});
  if (!o.paths.empty() && !CollectEntries(&walker)) {
    for (const std::string& p : walker.problems) Fail(p);
    if (walker.problems.size() > 1)
      Fail("build refused: the " + std::to_string(walker.problems.size()) + " problems above");
    return 1;
  }

  // The temporary output beside the final one.
  Output out;
  out.tempPath = o.output + ".mksfx-XXXXXX";
  out.fd = mkstemp(&out.tempPath[0]);
  if (out.fd < 0) return Fail(o.output + ": cannot create: " + strerror(errno));

  Packer packer;
  packer.options = &o;
  packer.out = &out;
  packer.password = in.password;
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
  if (!ok) {
    unlink(out.tempPath.c_str());
    return Fail(!packer.error.empty() ? packer.error : out.error);
  }
  if (rewrite.program)
    Warn(o.zip + ": a self-extracting file: its archive alone is taken, the " + std::to_string(rewrite.leftOut) +
         " bytes of program in front of it left out");
  if (!o.zip.empty()) {
    // The archive is taken as it is: what a build from PATHs refuses is
    // told here.
    BuildOptions names;
    Walker check;
    check.options = &names;
    for (const std::string& name : rewrite.names) {
      Entry e{};
      e.name = name;
      std::replace(e.name.begin(), e.name.end(), '\\', '/');  // which Windows tools wrote between folders
      e.diskPath = o.zip + ":" + e.name;
      e.folder = !e.name.empty() && e.name.back() == '/';
      if (isUnsafeName(name.c_str(), true))
        check.problems.push_back(o.zip + ": the module skips the member \"" + ShownName(name) +
                                 "\" (a device name, or a name that leads out of the destination)");
      else
        check.entries.push_back(e);
    }
    CheckNames(&check);
    for (const std::string& p : check.problems) Warn(p);
  }
  if (rewrite.utf8Names && o.namesInCodePage)
    Warn(o.zip + ": " + std::to_string(rewrite.utf8Names) +
         (rewrite.utf8Names == 1 ? " member name is" : " member names are") +
         " UTF-8; on Windows 95, 98 and Me the module installs only those its ANSI code page spells (--codepage "
         "converts the script and the messages here, not the archive's names)");
  if (!o.script.empty())
    for (const std::string& f : CheckScript(in.scriptText, &members)) Warn(o.script + ":" + f.substr(5));
  const uint64_t count = o.zip.empty() ? walker.entries.size() : rewrite.members;
  printf("%s: %llu bytes: module %llu, message block %llu, archive %llu (%llu member%s), script %zu bytes\n",
         o.output.c_str(), static_cast<unsigned long long>(out.written),
         static_cast<unsigned long long>(packer.archiveStart - in.block.size()),
         static_cast<unsigned long long>(in.block.size()),
         static_cast<unsigned long long>(out.written - packer.archiveStart), static_cast<unsigned long long>(count),
         count == 1 ? "" : "s", in.comment.size());
  return 0;
}
