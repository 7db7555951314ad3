/*
 * Builds ZIP archives byte by byte for host tests and writes them to a temporary directory.
 * BuildArchive lays down each member's local header and data, then central records pointing back
 * at those headers, then optional filler, then the end record pointing at the central directory.
 * The returned Archive records where each part starts, so tests can patch fields in place with
 * PutLe16 and PutLe32. BuildWithEndAt runs BuildArchive twice: once to measure, once with a larger
 * prefix.
 */
#include "host/zipfixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

namespace zipfixture {

// Little-endian: the low byte goes first, so 0x1234 is appended as 34 12.
void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Append32(Bytes& b, uint32_t v) {
  Append16(b, static_cast<uint16_t>(v));
  Append16(b, static_cast<uint16_t>(v >> 16));
}

void AppendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

namespace {

void AppendSignature(Bytes& b, uint8_t first, uint8_t second) {
  b.push_back('P');
  b.push_back('K');
  b.push_back(first);
  b.push_back(second);
}

const uint16_t kDosTime = 0x6000;  // 12:00:00
const uint16_t kDosDate = 0x5821;  // 2024-01-01

}  // namespace

// Bitwise CRC starting from all ones and inverted at the end; 0u - (crc & 1) is all ones only when
// the low bit is set, so the polynomial is XORed in just then.
uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A seeded linear congruential sequence, so the same seed always gives the same bytes; each 'P'
// becomes 'Q' so filler can never start a "PK" signature that a reader might mistake for a record.
Bytes Filler(size_t count, uint32_t seed) {
  Bytes out(count);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; i++) {
    x = x * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(x >> 16);
    out[i] = b == 'P' ? 'Q' : b;
  }
  return out;
}

// Each raw byte is folded into 'a' to 'z', reusing Filler's sequence for the same seed.
std::string FillerText(size_t count, uint32_t seed) {
  // Printable, so that a comment stays readable in a failure message.
  std::string out(count, ' ');
  const Bytes raw = Filler(count, seed);
  for (size_t i = 0; i < count; i++) {
    char c = static_cast<char>('a' + raw[i] % 26);
    out[i] = c;
  }
  return out;
}

// bytes.at throws std::out_of_range rather than writing past the end when at + 1 is outside the
// buffer.
void PutLe16(Bytes& bytes, size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void PutLe32(Bytes& bytes, size_t at, uint32_t value) {
  PutLe16(bytes, at, static_cast<uint16_t>(value));
  PutLe16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t GetLe16(const Bytes& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

uint32_t GetLe32(const Bytes& bytes, size_t at) {
  return GetLe16(bytes, at) | (static_cast<uint32_t>(GetLe16(bytes, at + 2)) << 16);
}

Archive BuildArchive(const ArchiveLayout& layout) {
  Archive a;
  a.bytes = Filler(layout.prefixSize, 7);
  // Recorded offsets: file offsets, or file offsets less the prefix.
  const uint32_t base = layout.offsetsFromFileStart ? 0 : static_cast<uint32_t>(layout.prefixSize);

  for (const Member& m : layout.members) {
    // These are true file positions; only the central records subtract base from them.
    a.localOffsets.push_back(static_cast<uint32_t>(a.bytes.size()));
    AppendSignature(a.bytes, 3, 4);  // APPNOTE 4.3.7
    Append16(a.bytes, 20);           // version needed
    Append16(a.bytes, 0);            // flags
    Append16(a.bytes, 0);            // stored
    Append16(a.bytes, kDosTime);
    Append16(a.bytes, kDosDate);
    Append32(a.bytes, Crc32(m.data));
    // Both sizes equal the data length because members are stored uncompressed; lengths above 32
    // bits would be truncated.
    Append32(a.bytes, static_cast<uint32_t>(m.data.size()));
    Append32(a.bytes, static_cast<uint32_t>(m.data.size()));
    Append16(a.bytes, static_cast<uint16_t>(m.name.size()));
    Append16(a.bytes, 0);
    AppendText(a.bytes, m.name);
    AppendText(a.bytes, m.data);
  }

  a.centralStart = static_cast<uint32_t>(a.bytes.size());
  for (size_t i = 0; i < layout.members.size(); i++) {
    const Member& m = layout.members[i];
    AppendSignature(a.bytes, 1, 2);  // APPNOTE 4.3.12
    Append16(a.bytes, 0x0314);       // made by: version 2.0, host 3
    Append16(a.bytes, 20);           // version needed
    Append16(a.bytes, 0);
    Append16(a.bytes, 0);
    Append16(a.bytes, kDosTime);
    Append16(a.bytes, kDosDate);
    Append32(a.bytes, Crc32(m.data));
    Append32(a.bytes, static_cast<uint32_t>(m.data.size()));
    Append32(a.bytes, static_cast<uint32_t>(m.data.size()));
    Append16(a.bytes, static_cast<uint16_t>(m.name.size()));
    Append16(a.bytes, 0);  // extra
    Append16(a.bytes, 0);  // comment
    Append16(a.bytes, 0);  // disk start
    Append16(a.bytes, 0);  // internal attributes
    Append32(a.bytes, 0);  // external attributes
    // With a 100-byte prefix and offsetsFromFileStart false, the first member sits at 100 but is
    // recorded as 0.
    Append32(a.bytes, a.localOffsets[i] - base);
    AppendText(a.bytes, m.name);
  }
  a.centralSize = static_cast<uint32_t>(a.bytes.size()) - a.centralStart;

  // The gap separates the central directory from the end record, so centralStart + centralSize no
  // longer reaches endOffset.
  const Bytes gap = Filler(layout.gapBeforeEnd, 11);
  a.bytes.insert(a.bytes.end(), gap.begin(), gap.end());

  a.endOffset = static_cast<uint32_t>(a.bytes.size());
  AppendSignature(a.bytes, 5, 6);  // APPNOTE 4.3.16
  Append16(a.bytes, 0);
  Append16(a.bytes, 0);
  // Member counts are truncated to 16 bits here.
  Append16(a.bytes, static_cast<uint16_t>(layout.members.size()));
  Append16(a.bytes, static_cast<uint16_t>(layout.members.size()));
  Append32(a.bytes, a.centralSize);
  Append32(a.bytes, a.centralStart - base);
  Append16(a.bytes, static_cast<uint16_t>(layout.comment.size()));
  AppendText(a.bytes, layout.comment);
  return a;
}

// Grows the prefix so that the end record lands at position modulo 8192: if the bare end is at 300
// and position is 100, the prefix grows by (100 + 8192 - 300) % 8192 = 7992, moving the end to
// 8292, which is 8192 + 100.
Archive BuildWithEndAt(ArchiveLayout layout, uint32_t position) {
  const uint32_t bare = BuildArchive(layout).endOffset;
  layout.prefixSize += (position + 8192 - bare % 8192) % 8192;
  return BuildArchive(layout);
}

// mkdtemp needs a writable, NUL-terminated buffer ending in XXXXXX; failure aborts, since tests
// cannot continue without a directory.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/zipfixture-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) abort();
  path_ = buffer.data();
}

// The error_code overload keeps remove_all from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string full = PathOf(name);
  FILE* f = fopen(full.c_str(), "wb");
  if (!f) abort();
  // An empty buffer skips fwrite and still yields an empty file; a short write aborts.
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
  return full;
}

}  // namespace zipfixture
