/*
 * Builds ZIP archives byte by byte from member layouts, can encrypt members with a three-key
 * stream cipher or wrap data in stored deflate blocks, then runs the extraction engine on them and
 * inspects what it wrote. BuildZip writes each local record and its data first, remembering each
 * member's CRC, sizes and flags, then reuses them for the central directory and end record so both
 * agree unless a layout asks otherwise. Destination moves the process into a scratch folder for
 * its lifetime, and Tree, Put and FilesBelow read or seed folder contents as path-to-content maps.
 */
#include "host/memberfixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "driver/engineui.h"
#include "host/ui_double.h"

namespace memberfixture {

using zipfixture::Append16;
using zipfixture::Append32;
using zipfixture::AppendText;
using zipfixture::Crc32;

namespace {

// Bitwise CRC-32 step, as APPNOTE 6.1.5 uses it for the keys.
uint32_t CrcByte(uint32_t crc, uint8_t b) {
  crc ^= b;
  // Each round shifts out one bit and XORs in the polynomial only when that bit was 1; 0u - (crc &
  // 1) is either all ones or zero, so it masks without a branch.
  for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  return crc;
}

// Three running keys that every processed byte advances; an encrypter and a decrypter stay in step
// only if they feed the same bytes in the same order.
struct Keys {
  uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
  void Update(uint8_t c) {
    k0 = CrcByte(k0, c);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
  }
  // Derives the next keystream byte from the low 16 bits of k2 alone and changes no key, so Update
  // must follow to move on.
  uint8_t Stream() const {
    const uint32_t t = (k2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
};

}  // namespace

// Seeds the keys with the password, then encrypts a 12-byte header ending in checkByte, followed
// by the plain bytes, so the result is always 12 bytes longer than plain. The keys advance on each
// plain byte, not on the cipher byte.
Bytes Encrypt(const std::string& password, const Bytes& plain, uint8_t checkByte) {
  Keys keys;
  for (unsigned char c : password) keys.Update(c);
  const Bytes header = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, checkByte};
  Bytes out;
  for (const Bytes* part : {&header, &plain})
    for (uint8_t p : *part) {
      out.push_back(static_cast<uint8_t>(p ^ keys.Stream()));
      keys.Update(p);
    }
  return out;
}

// Splits data into stored deflate blocks of at most blockSize bytes, each headed by a final-flag
// byte, the length and its ones' complement. For example, 10 bytes with blockSize 4 give blocks of
// 4, 4 and 2, and only the last is flagged final. Empty data still gives one final block of length
// 0, because the loop body runs before the test.
Bytes DeflateStored(const std::string& data, size_t blockSize) {
  Bytes out;
  size_t at = 0;
  do {
    const size_t n = std::min(blockSize, data.size() - at);
    const bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00
    Append16(out, static_cast<uint16_t>(n));
    Append16(out, static_cast<uint16_t>(~n));
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < data.size());
  return out;
}

MemberLayout Stored(const std::string& name, const std::string& data) {
  MemberLayout m;
  m.name = name;
  m.data = data;
  return m;
}

// Builds an extra field: tag, a length of 5 plus the name (one version byte and a four-byte CRC),
// then the name. nameCrc is taken as given, so a caller can pass one that does not match the
// header's name.
std::string UnicodePathField(const std::string& utf8Name, uint32_t nameCrc) {
  Bytes b;
  Append16(b, 0x7075);
  Append16(b, static_cast<uint16_t>(5 + utf8Name.size()));
  b.push_back(1);
  Append32(b, nameCrc);
  AppendText(b, utf8Name);
  return std::string(b.begin(), b.end());
}

BuiltZip BuildZip(const ZipLayout& layout) {
  BuiltZip z;
  z.bytes = zipfixture::Filler(layout.prefixSize, 7);
  // The central directory and end record store offsets relative to this base. With prefixSize 100,
  // a first local header at byte 100 is recorded as 0 unless offsetsFromFileStart is set.
  const uint32_t base = layout.offsetsFromFileStart ? 0 : static_cast<uint32_t>(layout.prefixSize);

  struct Recorded {
    uint32_t crc, compressed, uncompressed;
    uint16_t flags;
  };
  std::vector<Recorded> recorded;
  for (const MemberLayout& m : layout.members) {
    Bytes stored;
    // rawData takes precedence over method; method 8 wraps data in stored deflate blocks, and any
    // other method writes data unchanged. Encryption still applies afterwards in every case.
    if (!m.rawData.empty())
      stored.assign(m.rawData.begin(), m.rawData.end());
    else if (m.method == 8)
      stored = DeflateStored(m.data);
    else
      stored.assign(m.data.begin(), m.data.end());
    // The CRC always comes from data, even when rawData replaces the stored bytes. crcWrong flips
    // bits once, so the local header, descriptor and central record all carry the same wrong
    // value.
    uint32_t crc = Crc32(m.data);
    if (m.crcWrong) crc ^= 0x5A5A5A5Au;
    uint16_t flags = m.flags;
    if (!m.password.empty()) {
      flags |= 1;
      // The check byte is the high byte of the time when CRC and sizes are deferred to a
      // descriptor, otherwise the high byte of the CRC.
      const uint8_t check = m.dataDescriptor ? static_cast<uint8_t>(m.time >> 8) : static_cast<uint8_t>(crc >> 24);
      stored = Encrypt(m.password, stored, check);
    }
    if (m.dataDescriptor) flags |= 8;
    // compressed counts the stored bytes after encryption, so it includes the 12-byte header;
    // uncompressed is the length of data.
    const Recorded r = {crc, static_cast<uint32_t>(stored.size()), static_cast<uint32_t>(m.data.size()), flags};
    recorded.push_back(r);

    // ownLocalName lets the local header name differ from the central directory name.
    const std::string& localName = m.ownLocalName ? m.localName : m.name;
    z.localOffsets.push_back(static_cast<uint32_t>(z.bytes.size()));
    AppendText(z.bytes, std::string("PK\3\4", 4));
    z.bytes.push_back(m.versionNeeded);
    z.bytes.push_back(m.versionNeededHigh);
    Append16(z.bytes, flags);
    Append16(z.bytes, m.method);
    Append16(z.bytes, m.time);
    Append16(z.bytes, m.date);
    // With a data descriptor the local fields are zero (APPNOTE 4.4.4).
    Append32(z.bytes, m.dataDescriptor ? 0 : r.crc);
    Append32(z.bytes, m.dataDescriptor ? 0 : r.compressed);
    Append32(z.bytes, m.dataDescriptor ? 0 : r.uncompressed);
    Append16(z.bytes, static_cast<uint16_t>(localName.size()));
    Append16(z.bytes, static_cast<uint16_t>(m.extra.size()));
    AppendText(z.bytes, localName);
    AppendText(z.bytes, m.extra);
    z.dataOffsets.push_back(static_cast<uint32_t>(z.bytes.size()));
    z.bytes.insert(z.bytes.end(), stored.begin(), stored.end());
    if (m.dataDescriptor) {
      // The descriptor repeats the real CRC and sizes after the data, since the local header left
      // them zero.
      AppendText(z.bytes, std::string("PK\7\10", 4));
      Append32(z.bytes, r.crc);
      Append32(z.bytes, r.compressed);
      Append32(z.bytes, r.uncompressed);
    }
  }

  const uint32_t centralStart = static_cast<uint32_t>(z.bytes.size());
  // The second pass reads recorded, so each central record carries the same flags, CRC and sizes
  // as its local record.
  for (size_t i = 0; i < layout.members.size(); i++) {
    const MemberLayout& m = layout.members[i];
    const Recorded& r = recorded[i];
    z.centralOffsets.push_back(static_cast<uint32_t>(z.bytes.size()));
    AppendText(z.bytes, std::string("PK\1\2", 4));
    z.bytes.push_back(m.versionMade);
    z.bytes.push_back(m.host);
    z.bytes.push_back(m.versionNeeded);
    z.bytes.push_back(m.versionNeededHigh);
    Append16(z.bytes, r.flags);
    Append16(z.bytes, m.method);
    Append16(z.bytes, m.time);
    Append16(z.bytes, m.date);
    Append32(z.bytes, r.crc);
    Append32(z.bytes, r.compressed);
    Append32(z.bytes, r.uncompressed);
    Append16(z.bytes, static_cast<uint16_t>(m.name.size()));
    Append16(z.bytes, static_cast<uint16_t>(m.extra.size()));
    Append16(z.bytes, static_cast<uint16_t>(m.comment.size()));
    // Disk number start and internal attributes are always zero.
    Append16(z.bytes, 0);
    Append16(z.bytes, 0);
    Append32(z.bytes, m.externalAttributes);
    Append32(z.bytes, z.localOffsets[i] - base);
    AppendText(z.bytes, m.name);
    AppendText(z.bytes, m.extra);
    AppendText(z.bytes, m.comment);
  }
  const uint32_t centralSize = static_cast<uint32_t>(z.bytes.size()) - centralStart;

  // The end record describes a single disk, with both entry counts equal to the member count.
  z.endOffset = static_cast<uint32_t>(z.bytes.size());
  AppendText(z.bytes, std::string("PK\5\6", 4));
  Append16(z.bytes, 0);
  Append16(z.bytes, 0);
  Append16(z.bytes, static_cast<uint16_t>(layout.members.size()));
  Append16(z.bytes, static_cast<uint16_t>(layout.members.size()));
  Append32(z.bytes, centralSize);
  Append32(z.bytes, centralStart - base);
  Append16(z.bytes, static_cast<uint16_t>(layout.comment.size()));
  AppendText(z.bytes, layout.comment);
  return z;
}

// Saves the working directory and enters dir_ for the object's lifetime. If either step fails, the
// test process aborts; a current path longer than the buffer also makes getcwd fail.
Destination::Destination() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) abort();
  saved_ = buffer;
  if (chdir(dir_.path().c_str()) != 0) abort();
}

// Leaves dir_ first, then grants owner permissions throughout it. This body runs before the member
// dir_ is destroyed. Errors land in ignored rather than throwing.
Destination::~Destination() {
  if (chdir(saved_.c_str()) != 0) abort();
  // Read-only files and folders must not keep the folder from going.
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(dir_.path(), ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Maps each path below dir_, relative to it, to its contents. Directories appear with a trailing
// slash and empty content, so empty folders show too.
std::map<std::string, std::string> Destination::Tree() const {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    const std::string relative = std::filesystem::relative(entry.path(), dir_.path()).string();
    if (entry.is_directory())
      tree[relative + "/"] = "";
    else
      tree[relative] = ReadFile(entry.path().string());
  }
  return tree;
}

// Creates any missing parent folders, then writes content in binary, replacing an existing file.
void Destination::Put(const std::string& relative, const std::string& content) const {
  const std::filesystem::path full = std::filesystem::path(dir_.path()) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
}

// Writes each archive under a fresh name (setup1.exe, setup2.exe, ...) into one folder shared by
// all calls, so earlier archives stay on disk. Without parts, a new Engine is made for this run
// and deleted on return. archivePath and outcome are filled only when non-null.
std::string RunEngineOn(const Bytes& archive, std::string* archivePath, EngineOutcome* outcome, Engine* parts) {
  static zipfixture::TempDir archives;
  static int serial = 0;
  const std::string path = archives.Write("setup" + std::to_string(++serial) + ".exe", archive);
  if (archivePath) *archivePath = path;
  std::unique_ptr<Engine> own(parts ? nullptr : new Engine);
  const EngineOutcome ran = ExtractArchive(parts ? parts : own.get(), path.c_str());
  if (outcome) *outcome = ran;
  return LogTranscript();
}

const std::string& RealArchives() {
  // A folder the maker has already filled, for loops that make the archives
  // anew before each run of a few tests.
  static const char* given = getenv("PELLIX_REAL_ARCHIVES");
  static const std::string givenPath = given ? given : "";
  if (given && given[0]) return givenPath;
  static zipfixture::TempDir folder;
  static bool made = false;
  // The script runs at most once per process, and a nonzero status aborts. Both paths are wrapped
  // in single quotes for the shell.
  if (!made) {
    // This file lies in tests/host; the maker in tests/tools.
    const std::filesystem::path maker =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tools" / "make_archives.py";
    const std::string command = "python3 '" + maker.string() + "' '" + folder.path() + "'";
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "memberfixture: %s failed\n", command.c_str());
      abort();
    }
    made = true;
  }
  return folder.path();
}

// Unlike Tree, lists only regular files, keyed by path relative to folder.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
  return files;
}

}  // namespace memberfixture
