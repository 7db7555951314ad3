// mksfx build --zip: an existing archive put behind the module as it is.
#pragma once

#include <stdint.h>

#include <string>

#include "records.h"

// Writes the archive's bytes from its own start to its end record, then the
// end record again with the new comment (null: its own). Each central
// record's local-header offset and the directory's offset (in the ZIP64
// records too, where the archive has them) move by shift, the bytes now in
// front of the archive when offsets count from the file (0 when they count
// from the archive). False, and why in *error, for an archive the module
// could not read.
bool RewriteArchive(Output* out, const std::string& zipPath, const std::string* newComment, uint64_t shift,
                    std::string* error);
