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

#include "common.h"
#include "inputs.h"
#include "packer.h"
#include "records.h"
#include "treewalk.h"
#include "ziprewrite.h"

int RunBuild(const BuildOptions& o) {
  BuildInputs in;
  std::string error;
  if (!ReadBuildInputs(o, &in, &error)) return Fail(error);

  Walker walker;
  walker.options = &o;
  if (in.outputExists) walker.skip.push_back({in.outputStat.st_dev, in.outputStat.st_ino});
  if (!o.paths.empty() && !CollectEntries(&walker)) return Fail(walker.error);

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
  bool ok = Emit(&out, in.moduleData) && Emit(&out, in.block);
  in.moduleData.clear();
  if (ok && !o.zip.empty()) {
    const uint64_t shift = o.offsetsFromFile ? packer.archiveStart : 0;
    ok = RewriteArchive(&out, o.zip, o.script.empty() ? nullptr : &in.comment, shift, &packer.error);
  } else if (ok) {
    ok = PackEntries(&packer, walker.entries) && WriteDirectory(&packer, in.comment);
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
  printf("%s: %llu bytes: module %llu, message block %llu, archive %llu (%zu members), script %zu bytes\n",
         o.output.c_str(), static_cast<unsigned long long>(out.written),
         static_cast<unsigned long long>(packer.archiveStart - in.block.size()),
         static_cast<unsigned long long>(in.block.size()),
         static_cast<unsigned long long>(out.written - packer.archiveStart),
         o.zip.empty() ? walker.entries.size() : static_cast<size_t>(0), in.comment.size());
  return 0;
}
