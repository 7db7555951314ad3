// mksfx build's changes to its copy of the module, a PE image: the
// execution level in the manifest, the icon and the version resource, and
// the PE checksum of the finished file.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// The keys that --version-info takes, in the order they are written.
extern const char* const kVersionKeys[6];

struct ModuleChanges {
  std::string elevation;  // asInvoker, highestAvailable, requireAdministrator; empty: as the module has it
  std::string iconPath;   // an .ico file whose images replace the module's icon; empty: keep it
  std::vector<std::pair<std::string, std::string>> versionInfo;  // key, UTF-8 value; empty: none
};

// Whether a build changes the module at all.
inline bool ChangesModule(const ModuleChanges& c) {
  return !c.elevation.empty() || !c.iconPath.empty() || !c.versionInfo.empty();
}

// "Key=Value,Key=Value": a comma inside a value is written "\,". False, and
// why in *error, for a key that is not one of kVersionKeys, a pair without
// '=', a key given twice, or a value that is not UTF-8.
bool ParseVersionInfo(const std::string& text, std::vector<std::pair<std::string, std::string>>* out,
                      std::string* error);

// Applies the changes to the module's bytes. False, and why in *error, when
// the module is not a PE image this can rewrite or the icon file is not an
// icon file.
bool ChangeModule(const ModuleChanges& changes, std::string* module, std::string* error);

// The execution level the module's manifest asks for ("" when none).
std::string ExecutionLevel(const std::string& module);

// Writes the PE checksum of the whole file (open for reading and writing)
// into its optional header, as CheckSumMappedFile computes it: 16-bit
// little-endian words summed with their carries folded back, the checksum
// field counted as zero, plus the file's length.
bool StoreFileChecksum(int fd, std::string* error);
