// mksfx list --json: what list shows, as one JSON document for programs:
// the file's parts (module, message block, archive, signature), the
// script, and one object per member, in directory order.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ArchiveLocation;

// A member as the engine reported it (reader.cpp).
struct ListedMember {
  int index;         // in the central directory
  std::string name;  // UTF-8, as list shows it
  uint64_t size, packed;
  uint16_t method, date, time;
  uint32_t crc;
  bool encrypted;
  std::string encryption;  // "aes-256", "aes-192", "aes-128", "zipcrypto", or empty
};

// Prints the document. script: UTF-8, or null when the archive has no
// comment; location: where the engine found the archive (null when it
// found none).
void PrintListJson(const char* path, const std::vector<ListedMember>& members, const std::string* script,
                   const ArchiveLocation* location);
