// mksfx's record writer.
#include "records.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "build.h"
#include "zip/zipformat.h"

static bool WriteAll(Output* out, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length && !out->failed) {
    const ssize_t n = write(out->fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out->failed = true;
      out->error = out->tempPath + ": " + strerror(errno);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  return !out->failed;
}

bool Flush(Output* out) {
  WriteAll(out, out->buffer.data(), out->buffer.size());
  out->buffer.clear();
  return !out->failed;
}

const char kOutputTooLarge[] =
    "the self-extracting file would pass 4 GiB - 1 bytes, the largest program Windows starts";

bool Emit(Output* out, const void* data, size_t length) {
  if (out->failed) return false;
  out->written += length;
  if (out->written > kMaxFileSize) {
    out->failed = true;
    out->error = kOutputTooLarge;
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (length >= (1u << 20)) {
    return Flush(out) && WriteAll(out, p, length);
  }
  out->buffer.insert(out->buffer.end(), p, p + length);
  if (out->buffer.size() >= (1u << 20)) return Flush(out);
  return true;
}
bool Emit(Output* out, const std::string& s) { return Emit(out, s.data(), s.size()); }

// APPNOTE 4.4.1.4: a value that does not fit its classic field (or equals
// the all-ones escape) goes to a ZIP64 record or field.
static bool NeedsZip64(uint64_t value) { return value >= kZip64Escape32; }
static uint32_t Classic(uint64_t value) { return NeedsZip64(value) ? kZip64Escape32 : static_cast<uint32_t>(value); }

static std::string Bytes(const uint8_t* data, size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

// A ZIP64 extended information field (APPNOTE 4.5.3) of the given values,
// in their order; nothing without values.
static std::string Zip64Field(const std::vector<uint64_t>& values) {
  if (values.empty()) return "";
  std::vector<uint8_t> f(kExtraBlockHeaderSize + 8 * values.size());
  WriteLe16(&f[0], kExtraZip64);
  WriteLe16(&f[2], static_cast<uint32_t>(8 * values.size()));
  for (size_t i = 0; i < values.size(); i++) WriteLe64(&f[kExtraBlockHeaderSize + 8 * i], values[i]);
  return Bytes(f.data(), f.size());
}

// The extended timestamp field (see kExtraUnixTime); nothing without one.
static std::string UnixTimeField(const CentralEntry& c) {
  if (!c.hasUnixTime) return "";
  uint8_t f[kExtraBlockHeaderSize + 5];
  WriteLe16(&f[0], kExtraUnixTime);
  WriteLe16(&f[2], 5);
  f[4] = kUnixTimeModified;
  WriteLe32(&f[5], c.unixTime);
  return Bytes(f, sizeof f);
}

// The AE-x block (kExtraAes) of an AES member; nothing for others. AE-2:
// mksfx stores no CRC-32 for AES members (the authentication code checks
// the data), so that the CRC cannot tell anything of the plain text.
static std::string AesField(const CentralEntry& c) {
  if (!c.aesStrength) return "";
  uint8_t f[kExtraBlockHeaderSize + kAesExtraSize];
  WriteLe16(&f[0], kExtraAes);
  WriteLe16(&f[2], kAesExtraSize);
  WriteLe16(&f[4], kAesVendorAe2);
  f[6] = 'A';
  f[7] = 'E';
  f[8] = c.aesStrength;
  WriteLe16(&f[9], c.aesMethod);
  return Bytes(f, sizeof f);
}

// The fields a local header (APPNOTE 4.3.7) and a central record (4.3.12)
// share, in the same order: version needed to extract through the extra
// field length. Written with the local header's offsets at `record`; the
// central record passes itself two bytes on, where its run of the same
// fields begins. The sizes are the values the record holds.
static void PutSharedFields(uint8_t* record, const CentralEntry& c, uint16_t versionNeeded, uint32_t compressedSize,
                            uint32_t size, size_t extraLength) {
  WriteLe16(record + kLocalVersionNeeded, versionNeeded);
  WriteLe16(record + kLocalFlags, c.flags);
  WriteLe16(record + kLocalMethod, c.method);
  WriteLe16(record + kLocalTime, c.time);
  WriteLe16(record + kLocalDate, c.date);
  WriteLe32(record + kLocalCrc, c.crc);
  WriteLe32(record + kLocalCompressedSize, compressedSize);
  WriteLe32(record + kLocalUncompressedSize, size);
  WriteLe16(record + kLocalNameLength, static_cast<uint32_t>(c.name.size()));
  WriteLe16(record + kLocalExtraLength, static_cast<uint32_t>(extraLength));
}
enum { kSharedShift = kCentralVersionNeeded - kLocalVersionNeeded };
static_assert(kCentralFlags - kLocalFlags == kSharedShift && kCentralCrc - kLocalCrc == kSharedShift &&
                  kCentralExtraLength - kLocalExtraLength == kSharedShift,
              "local header and central record share a run of fields");

// ZIP64 fields need version 4.5 (APPNOTE 4.4.3.2).
static uint16_t VersionNeeded(const CentralEntry& c, bool zip64) {
  return zip64 && c.versionNeeded < kVersionZip64 ? uint16_t{kVersionZip64} : c.versionNeeded;
}

std::string LocalHeader(const CentralEntry& c) {
  // The local field holds both sizes, or none (4.5.3).
  const bool zip64 = c.localZip64 || NeedsZip64(c.size) || NeedsZip64(c.compressedSize);
  const std::string extra = (zip64 ? Zip64Field({c.size, c.compressedSize}) : "") + UnixTimeField(c) + AesField(c);
  uint8_t r[kLocalHeaderSize] = {};
  AssembleSignature(r, kLocalHeaderType);
  PutSharedFields(r, c, VersionNeeded(c, zip64), zip64 ? kZip64Escape32 : Classic(c.compressedSize),
                  zip64 ? kZip64Escape32 : Classic(c.size), extra.size());
  return Bytes(r, sizeof r) + c.name + extra;
}

std::string CentralDirectory(const std::vector<CentralEntry>& entries) {
  std::string dir;
  for (const CentralEntry& c : entries) {
    std::vector<uint64_t> wide;
    for (uint64_t v : {c.size, c.compressedSize, c.offset})
      if (NeedsZip64(v)) wide.push_back(v);
    const std::string extra = Zip64Field(wide) + UnixTimeField(c) + AesField(c);
    uint8_t r[kCentralRecordSize] = {};
    AssembleSignature(r, kCentralRecordType);
    r[kCentralVersionMade] = kVersionMadeBy;
    r[kCentralHostSystem] = c.host;
    PutSharedFields(r + kSharedShift, c, VersionNeeded(c, !wide.empty()), Classic(c.compressedSize), Classic(c.size),
                    extra.size());
    // Comment length, disk number and internal attributes stay 0.
    WriteLe32(r + kCentralExternalAttributes, c.attributes);
    WriteLe32(r + kCentralLocalOffset, Classic(c.offset));
    dir += Bytes(r, sizeof r) + c.name + extra;
  }
  return dir;
}

std::string EndRecordWithComment(size_t entries, uint64_t directorySize, uint64_t directoryOffset,
                                 const std::string& comment) {
  // More than 65535 members need the ZIP64 end record; 65535 itself is the
  // classic count that the escape value shares.
  const bool zip64 = entries > kMaxEntries || NeedsZip64(directorySize) || NeedsZip64(directoryOffset);
  std::string out;
  if (zip64) {
    uint8_t z[kZip64EndRecordSize] = {};
    AssembleSignature(z, kZip64EndRecordType);
    WriteLe64(z + kZip64EndRecordLength, kZip64EndLengthCounted);
    WriteLe16(z + kZip64EndVersionMade, kVersionZip64);
    WriteLe16(z + kZip64EndVersionNeeded, kVersionZip64);
    WriteLe64(z + kZip64EndEntriesThisDisk, entries);
    WriteLe64(z + kZip64EndTotalEntries, entries);
    WriteLe64(z + kZip64EndCentralSize, directorySize);
    WriteLe64(z + kZip64EndCentralOffset, directoryOffset);
    uint8_t l[kZip64LocatorSize] = {};
    AssembleSignature(l, kZip64LocatorType);
    WriteLe64(l + kZip64LocatorEndOffset, directoryOffset + directorySize);
    WriteLe32(l + kZip64LocatorDisks, 1);
    out = Bytes(z, sizeof z) + Bytes(l, sizeof l);
  }
  const uint32_t count = entries > kMaxEntries ? uint32_t{kZip64Escape16} : static_cast<uint32_t>(entries);
  uint8_t r[kEndRecordSize] = {};
  AssembleSignature(r, kEndRecordType);
  WriteLe16(r + kEndEntriesThisDisk, count);
  WriteLe16(r + kEndTotalEntries, count);
  WriteLe32(r + kEndCentralSize, Classic(directorySize));
  WriteLe32(r + kEndCentralOffset, Classic(directoryOffset));
  WriteLe16(r + kEndCommentLength, static_cast<uint32_t>(comment.size()));
  return out + Bytes(r, sizeof r) + comment;
}
