// Byte-level ZIP archives for the engine tests: stored members, a central
// directory and an end record with a chosen comment, any number of bytes in
// front, offsets counted from the file start or from the archive start, and
// helpers for changing single fields afterwards.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zipfixture {

typedef std::vector<uint8_t> Bytes;

struct Member {
  std::string name;
  std::string data;
};

struct ArchiveLayout {
  std::vector<Member> members;
  std::string comment;
  size_t prefixSize = 0;             // bytes in front of the archive (a stand-in module)
  bool offsetsFromFileStart = true;  // false: offsets count from the archive start
  size_t gapBeforeEnd = 0;           // stray bytes between the directory and the end record
};

// Where the parts of a built archive lie, as file offsets.
struct Archive {
  Bytes bytes;
  uint32_t centralStart = 0;  // first central record
  uint32_t centralSize = 0;
  uint32_t endOffset = 0;  // end of central directory record
  std::vector<uint32_t> localOffsets;

  // File offset of a field of the end record (zipformat.h offsets).
  size_t EndField(int field) const { return endOffset + static_cast<size_t>(field); }
};

Archive BuildArchive(const ArchiveLayout& layout);

// The same archive with its prefix lengthened (by less than 8192 bytes) so
// that its end record starts at `position` within an 8192-byte block.
Archive BuildWithEndAt(ArchiveLayout layout, uint32_t position);

// Deterministic filler that never holds the letter 'P', so that it cannot
// contain a signature by chance.
Bytes Filler(size_t count, uint32_t seed = 1);
std::string FillerText(size_t count, uint32_t seed = 1);

// Little-endian fields and text appended to a byte string (APPNOTE 4.4.1).
void Append16(Bytes& b, uint16_t v);
void Append32(Bytes& b, uint32_t v);
void AppendText(Bytes& b, const std::string& s);
void PutLe16(Bytes& bytes, size_t at, uint16_t value);
void PutLe32(Bytes& bytes, size_t at, uint32_t value);
uint16_t GetLe16(const Bytes& bytes, size_t at);
uint32_t GetLe32(const Bytes& bytes, size_t at);
uint32_t Crc32(const std::string& data);

// A private folder under the system's temporary folder, removed with all its
// files when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const Bytes& bytes) const;
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zipfixture
