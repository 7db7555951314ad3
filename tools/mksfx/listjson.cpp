// mksfx list --json. The members come from the engine, as list shows
// them; their external attributes and extended timestamps are read here
// from the central directory where the engine found it, and the parts from
// the file's head: the module's image (its section table), the message
// block behind it (the marker, up to its zero byte), the archive, and a
// signature's certificate table (zip/signedfile.h).
#include "listjson.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "common.h"
#include "inputs.h"
#include "records.h"
#include "zip/peformat.h"
#include "zip/reader.h"
#include "zip/zipformat.h"

namespace {

// What the central record holds beyond the engine's report.
struct CentralFacts {
  // The MS-DOS attribute bits only; any higher bytes of the external attributes (such as Unix mode
  // bits) are masked off by ReadCentralFacts and never printed.
  uint32_t attributes = 0;  // the external attributes' low byte (MS-DOS attributes)
  // Set only when the record's extended-timestamp block carries a modification time; otherwise
  // unixTime stays 0 and the member's "utc_time" is null.
  bool hasUnixTime = false;
  uint32_t unixTime = 0;
};

// Up to length bytes from offset at: shorter when the file ends first, empty when the seek fails.
// The buffer is sized to length before reading, so callers cap length.
std::string ReadAt(FILE* f, uint64_t at, uint64_t length) {
  std::string data(static_cast<size_t>(length), '\0');
  if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return "";
  data.resize(fread(&data[0], 1, data.size(), f));
  return data;
}

std::vector<CentralFacts> ReadCentralFacts(FILE* f, const ArchiveLocation& l) {
  std::vector<CentralFacts> facts;
  // The central size is capped at 1 GiB so a damaged size field cannot make ReadAt allocate
  // without bound.
  const uint64_t size = std::min<uint64_t>(l.end.centralSize, 1ull << 30);
  // The directory's recorded offset is corrected by the prefix length the engine found, using the
  // same location the engine reported.
  const std::string dir = ReadAt(f, static_cast<uint64_t>(CorrectedOffset(l.end.centralOffset, l.prefixLength)), size);
  const uint8_t* d = reinterpret_cast<const uint8_t*>(dir.data());
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, kCentralRecordType);
  // Stops after totalEntries records, at a record whose fixed part would pass the bytes read, or
  // at a missing signature; facts may then be shorter than the member list, and the missing
  // members get default facts in PrintListJson.
  for (size_t at = 0; facts.size() < l.end.totalEntries && at + kCentralRecordSize <= dir.size();) {
    if (memcmp(d + at, signature, kSignatureSize) != 0) break;
    CentralRecord c;
    ParseCentralRecord(d + at, &c);
    CentralFacts fact;
    fact.attributes = c.externalAttributes & 0xFF;
    const size_t extraAt = at + kCentralRecordSize + c.nameLength;
    // An extra field that would run past the directory read is treated as empty, so NextExtraBlock
    // never reads beyond dir.
    const uint32_t extraLength = extraAt + c.extraLength <= dir.size() ? c.extraLength : 0;
    ExtraBlock block;
    for (uint32_t p = 0; NextExtraBlock(d + extraAt, extraLength, &p, &block);) {
      // The extended timestamp's first byte is its flags, followed by the 4-byte modification time
      // when its flag is set; size >= 5 makes sure both are present.
      if (block.id == kExtraUnixTime && block.size >= 5 && (block.data[0] & kUnixTimeModified)) {
        fact.hasUnixTime = true;
        fact.unixTime = ReadLe32(block.data + 1);
      }
    }
    facts.push_back(fact);
    // Advances by CentralRecordLength, to where the next record's signature is expected.
    at += CentralRecordLength(c);
  }
  return facts;
}

// Part(0, 40960) gives {"offset": 0, "size": 40960}.
std::string Part(uint64_t offset, uint64_t size) {
  return "{\"offset\": " + std::to_string(offset) + ", \"size\": " + std::to_string(size) + "}";
}

// MS-DOS packing: year since 1980 in bits 15-9, month 8-5, day 4-0; hour 15-11, minute 10-5,
// seconds/2 in 4-0. Date 0x58A1 gives 1980+44, month 5, day 1: 2024-05-01. No zone is added, as
// the record holds none.
std::string DosStamp(uint16_t date, uint16_t time) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
           time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

// Seconds since 1970 shown in UTC, with a Z, unlike the zone-less MS-DOS time.
std::string UtcStamp(uint32_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm t;
  gmtime_r(&when, &t);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

}  // namespace

void PrintListJson(const char* path, const std::vector<ListedMember>& members, const std::string* script,
                   const ArchiveLocation* location) {
  FILE* f = fopen(path, "rb");
  uint64_t fileSize = 0;
  std::string head;
  std::vector<CentralFacts> facts;
  if (f) {
    fseeko(f, 0, SEEK_END);
    fileSize = static_cast<uint64_t>(ftello(f));
    // Only the first MiB is kept; the module's section table, the message block and the signature
    // search all work on these bytes.
    head = ReadAt(f, 0, std::min<uint64_t>(fileSize, 1u << 20));
    if (location) facts = ReadCentralFacts(f, *location);
    fclose(f);
  }
  // The parts, one after the other.
  const uint8_t* h = reinterpret_cast<const uint8_t*>(head.data());
  uint64_t moduleEnd = ProgramEnd(head);
  // An image end beyond the file means the image is not wholly there, so no module part is
  // reported.
  if (moduleEnd > fileSize) moduleEnd = 0;
  uint64_t blockSize = 0;
  // A message block counts only directly behind the module, with its marker and its zero byte
  // inside head; its size includes the zero byte: moduleEnd 40960 and the zero at 41000 give 41
  // bytes.
  if (moduleEnd && StartsWithMarker(head.substr(static_cast<size_t>(std::min<uint64_t>(moduleEnd, head.size()))))) {
    const size_t zero = head.find('\0', static_cast<size_t>(moduleEnd));
    if (zero != std::string::npos) blockSize = zero + 1 - moduleEnd;
  }
  // 0 means no signature; the search gets at most kSignedHeadSize bytes of head together with the
  // whole file's size.
  const uint64_t signature =
      SignatureStart(h, static_cast<uint32_t>(std::min<size_t>(head.size(), kSignedHeadSize)), fileSize);
  // Without a module or block, archiveStart is 0; without a signature, the archive runs to the
  // file's end.
  const uint64_t archiveStart = moduleEnd + blockSize, archiveEnd = signature ? signature : fileSize;

  printf("{\n  \"file\": %s,\n  \"size\": %llu,\n", JsonString(path).c_str(),
         static_cast<unsigned long long>(fileSize));
  // The temporaries behind each c_str() live until the end of the full printf expression, so the
  // pointers stay valid while printing.
  printf("  \"parts\": {\"module\": %s, \"messages\": %s, \"archive\": %s, \"signature\": %s},\n",
         moduleEnd ? Part(0, moduleEnd).c_str() : "null", blockSize ? Part(moduleEnd, blockSize).c_str() : "null",
         location && archiveEnd > archiveStart ? Part(archiveStart, archiveEnd - archiveStart).c_str() : "null",
         signature ? Part(signature, fileSize - signature).c_str() : "null");
  // "archive" whenever the engine found a nonzero prefix length, "file" when it is zero, null with
  // no archive found.
  printf("  \"offsets\": %s,\n", !location ? "null" : location->prefixLength ? "\"archive\"" : "\"file\"");
  printf("  \"zip64\": %s,\n", location && location->zip64 ? "true" : "false");
  printf("  \"script\": %s,\n", script ? JsonString(*script).c_str() : "null");
  printf("  \"members\": [");
  for (size_t i = 0; i < members.size(); i++) {
    const ListedMember& m = members[i];
    // A member index outside the facts read gets attributes 0 and a null "utc_time".
    const CentralFacts fact = m.index >= 0 && static_cast<size_t>(m.index) < facts.size()
                                  ? facts[static_cast<size_t>(m.index)]
                                  : CentralFacts();
    // "folder" is true exactly when the name ends in '/'.
    printf(
        "%s\n    {\"name\": %s, \"folder\": %s, \"size\": %llu, \"packed_size\": %llu, \"method\": %u, "
        "\"crc32\": %u, \"time\": \"%s\", \"utc_time\": %s, \"attributes\": %u, \"encrypted\": %s, "
        "\"encryption\": %s}",
        i ? "," : "", JsonString(m.name).c_str(), !m.name.empty() && m.name.back() == '/' ? "true" : "false",
        static_cast<unsigned long long>(m.size), static_cast<unsigned long long>(m.packed), m.method, m.crc,
        DosStamp(m.date, m.time).c_str(), fact.hasUnixTime ? ("\"" + UtcStamp(fact.unixTime) + "\"").c_str() : "null",
        fact.attributes, m.encrypted ? "true" : "false",
        m.encryption.empty() ? "null" : ("\"" + m.encryption + "\"").c_str());
  }
  // The closing bracket goes on its own line only after at least one member; an empty list prints
  // as [].
  printf("%s]\n}\n", members.empty() ? "" : "\n  ");
}
