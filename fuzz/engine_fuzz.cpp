// libFuzzer target for the whole ZIP engine. The input is an archive file:
// it is written into a private temporary folder, a fresh empty destination
// beside it becomes the current folder, and ExtractArchive extracts the archive
// there, with the replace questions answered from a short script of Yes and
// No and a fixed password typed into the password question. The destination
// lies three folders deep in the private folder; afterwards each folder on
// the way must hold nothing but the next one (and the archive): whatever
// names the members carry, nothing is written outside the destination. Then
// the destination is removed. No crash, no leak, no endless run.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "host/ui_double.h"

namespace {

std::string gRoot;         // private folder: archive.zip and l1/l2/dest
std::string gArchive;      // the input as a file
std::string gDestination;  // emptied and made anew for every input
std::string gStartFolder;  // libFuzzer reads its corpus relative to it

void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "engine_fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

void ExpectOnly(const std::string& folder, const char* first, const char* second) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != first && name != second) Fail("written outside the destination", entry.path().string());
  }
}

void RemoveDestination() {
  std::error_code error;
  // Read-only files and folders made read-only by the host back end.
  for (auto it = std::filesystem::recursive_directory_iterator(gDestination, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 error);
  std::filesystem::remove_all(gDestination, error);
  if (error) Fail("cannot remove the destination", error.message());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char here[4096];
  if (!getcwd(here, sizeof here)) Fail("getcwd", strerror(errno));
  gStartFolder = here;
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/engine_fuzz-XXXXXX";
  if (!mkdtemp(&pattern[0])) Fail("mkdtemp", strerror(errno));
  gRoot = pattern;
  gArchive = gRoot + "/archive.zip";
  if (mkdir((gRoot + "/l1").c_str(), 0755) != 0 || mkdir((gRoot + "/l1/l2").c_str(), 0755) != 0)
    Fail("cannot make the folders", strerror(errno));
  gDestination = gRoot + "/l1/l2/dest";
  // The private folder goes when the fuzzer ends normally.
  atexit([] {
    if (chdir("/") == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(gRoot, ignored);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  FILE* f = fopen(gArchive.c_str(), "wb");
  if (!f) Fail("cannot write the archive", strerror(errno));
  if (size && fwrite(data, 1, size, f) != size) Fail("cannot write the archive", strerror(errno));
  fclose(f);
  if (mkdir(gDestination.c_str(), 0755) != 0) Fail("cannot make the destination", strerror(errno));
  if (chdir(gDestination.c_str()) != 0) Fail("cannot enter the destination", strerror(errno));

  ResetUi();
  Questions().overwriteAnswers = "YNYN";
  Questions().typedPassword = "pw";
  static Engine parts;  // the window alone is 64 KB
  ExtractArchive(&parts, gArchive.c_str());
  if (parts.reader.input || parts.names.virtualPath || parts.reader.handle) Fail("run resources left", "");

  if (chdir(gStartFolder.c_str()) != 0) Fail("cannot leave the destination", strerror(errno));
  ExpectOnly(gRoot, "archive.zip", "l1");
  ExpectOnly(gRoot + "/l1", "l2", "l2");
  ExpectOnly(gRoot + "/l1/l2", "dest", "dest");
  RemoveDestination();
  return 0;
}
