// mksfx's packer: members read and packed (deflate or LZMA) on worker threads, one member
// per job, while the calling thread writes them in member order through the
// record writer; at most two jobs per worker, and 24 MB of their data, are in
// flight. Files above 4 MB are not jobs: the writer reads them by pieces
// and writes each as it is packed (by a zlib or liblzma stream at the level), so no
// file is ever held whole. The bytes written do not depend on the number of
// workers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "records.h"
#include "treewalk.h"

struct BuildOptions;

struct Packer {
  const BuildOptions* options;
  Output* out;
  std::string password;             // code-page bytes; empty: no encryption
  std::string passwordUtf8;         // the same password in UTF-8, for AES
  bool aes = true;                  // AES-256 (AE-2); false: the traditional encryption
  struct Sealer* sealer = nullptr;  // the writer's encryption, while PackEntries runs
  uint64_t archiveStart;
  std::vector<CentralEntry> central;
  std::string error;
  // Told after each member written (done of total), and once at the end
  // with done == total; null: nothing told.
  void (*progress)(void* context, size_t done, size_t total) = nullptr;
  const void* progressContext = nullptr;
};

// Packs and writes the entries' local headers and data; false (and why in
// p->error or p->out->error) when a member cannot be read or written.
bool PackEntries(Packer* p, const std::vector<Entry>& entries);
// The central directory of the packed entries and the end record with the
// comment.
bool WriteDirectory(Packer* p, const std::string& comment);
