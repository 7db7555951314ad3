// mksfx build's input checks: the options, the module, the script, the
// message file and the password file, all read and checked against what
// the module can take before anything is written.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>

struct BuildOptions;

struct BuildInputs {
  std::string module;        // the module's path
  std::string moduleData;    // its bytes
  std::string comment;       // the script in the code page: the archive comment
  std::string scriptText;    // the script as given (UTF-8, no byte-order mark), for its check
  std::string block;         // the message block and its zero byte, or empty
  std::string password;      // in the code page; empty: no encryption
  std::string passwordUtf8;  // as the file has it, for AES
  bool outputExists = false;
  struct stat outputStat;  // of the existing output
};

// Where ./run install puts the modules, below the prefix that holds bin/.
constexpr const char kModuleFolder[] = "share/pellix-sfx";

// Why a path cannot be read (errno code): a broken symbolic link is named
// as one, with its target.
std::string InputError(const std::string& path, int code);

// Where a Windows program's image ends in its file: the end of its last
// section's data (PE/COFF section table), from the file's first bytes; 0
// for bytes that are no PE image or whose section table lies beyond them.
uint64_t ProgramEnd(const std::string& head);

// False, and why in *error, when the build is refused.
bool ReadBuildInputs(const BuildOptions& o, BuildInputs* in, std::string* error);
