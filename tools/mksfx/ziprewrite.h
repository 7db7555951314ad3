// mksfx build --zip: an existing archive put behind the module as it is.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "records.h"

// Writes the archive's bytes from its own start to its end record, then the
// end record again with the new comment (null: its own). Each central
// record's local-header offset and the directory's offset (in the ZIP64
// records too, where the archive has them) move by shift, the bytes now in
// front of the archive when offsets count from the file (0 when they count
// from the archive). False, and why in *error, for an archive the module
// could not read.
struct RewriteReport {
  uint64_t members = 0;
  std::vector<std::string> names;  // as UTF-8: by flag bit 11, else from code page 437
  uint64_t utf8Names = 0;          // names marked as UTF-8 (bit 11 or a Unicode Path field)
  uint64_t leftOut = 0;            // bytes in front of the archive not taken
  bool program = false;            // they were a Windows program: a self-extracting file
  uint64_t signature = 0;          // bytes of a signature behind the archive, not taken
};
// The archive alone is taken: bytes in front of its first member (the module
// and message block of a self-extracting file) are left out, the offsets
// moved to match; so is the signature of a signed one (its certificate table
// and the padding in front of it), which would not fit the new file.
bool RewriteArchive(Output* out, const std::string& zipPath, const std::string* newComment, uint64_t shift,
                    RewriteReport* report, std::string* error);
