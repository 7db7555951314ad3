// mksfx build: the module file, an optional message block, then a ZIP
// archive (APPNOTE 4.3.6) whose comment is the setup script.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "peres.h"

struct BuildOptions {
  std::string output;
  std::string module;  // default: zipsfx32.exe beside mksfx
  std::string script;
  std::string messages;
  std::string passwordFile;
  std::string zip;                // an existing archive taken as it is, instead of paths
  bool allowUnsafeNames = false;  // --zip: names the module would skip are warnings, not refusals
  int level = 6;                  // 0 stores; the deflate level or the LZMA preset
  bool levelGiven = false;
  uint16_t method = 8;  // kMethodDeflated, or kMethodLzma (14): --method
  bool methodGiven = false;
  bool zipCrypto = false;  // --encryption zipcrypto: the traditional encryption, not AES-256
  bool encryptionGiven = false;
  bool offsetsFromFile = true;   // false: offsets count from the archive's start
  int codePage = 1252;           // of the script, the messages and the password
  bool namesInCodePage = false;  // --codepage given: names in the code page, else UTF-8 with bit 11
  std::vector<std::string> paths;
  std::vector<std::string> excludes;  // --exclude patterns (see Excluded)
  bool strict = false;                // --strict: a warning fails the build
  ModuleChanges moduleChanges;        // --elevation, --icon, --version-info
  bool mtimeGiven = false;            // --mtime: every member's time
  int64_t mtime = 0;
  bool sourceDateEpochGiven = false;  // SOURCE_DATE_EPOCH: no member's time later than it
  int64_t sourceDateEpoch = 0;
};

// Exit code: 0 made, 1 refused (the output is not there, or as it was).
int RunBuild(const BuildOptions& options);

// What the module can read, which a build must stay within.
enum : uint32_t {
  kMaxPassword = 127,          // what the password dialog keeps
  kBlockLimit = 65536,         // what the module reads of a message block
  kBlockSearchLimit = 523264,  // where a message block's marker may start at the latest
};
// The largest program file Windows starts: 4 GiB - 1 bytes.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;
