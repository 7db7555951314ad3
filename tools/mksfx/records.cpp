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

bool Emit(Output* out, const void* data, size_t length) {
  if (out->failed) return false;
  out->written += length;
  if (out->written > kMaxFileSize) {
    out->failed = true;
    out->error = "the self-extracting file would pass 2 GB - 1 bytes, the most the module can read";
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

// The fields a local header (APPNOTE 4.3.7) and a central record (4.3.12)
// share, in the same order: version needed to extract through the extra
// field length (no extra field is written). Written with the local header's
// offsets at `record`; the central record passes itself two bytes on, where
// its run of the same fields begins.
static void PutSharedFields(uint8_t* record, const CentralEntry& c) {
  WriteLe16(record + kLocalVersionNeeded, c.versionNeeded);
  WriteLe16(record + kLocalFlags, c.flags);
  WriteLe16(record + kLocalMethod, c.method);
  WriteLe16(record + kLocalTime, c.time);
  WriteLe16(record + kLocalDate, c.date);
  WriteLe32(record + kLocalCrc, c.crc);
  WriteLe32(record + kLocalCompressedSize, c.compressedSize);
  WriteLe32(record + kLocalUncompressedSize, c.size);
  WriteLe16(record + kLocalNameLength, static_cast<uint32_t>(c.name.size()));
  WriteLe16(record + kLocalExtraLength, 0);
}
enum { kSharedShift = kCentralVersionNeeded - kLocalVersionNeeded };
static_assert(kCentralFlags - kLocalFlags == kSharedShift && kCentralCrc - kLocalCrc == kSharedShift &&
                  kCentralExtraLength - kLocalExtraLength == kSharedShift,
              "local header and central record share a run of fields");

static std::string Bytes(const uint8_t* data, size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

std::string LocalHeader(const CentralEntry& c) {
  uint8_t r[kLocalHeaderSize] = {};
  AssembleSignature(r, kLocalHeaderType);
  PutSharedFields(r, c);
  return Bytes(r, sizeof r) + c.name;
}

std::string CentralDirectory(const std::vector<CentralEntry>& entries) {
  std::string dir;
  for (const CentralEntry& c : entries) {
    uint8_t r[kCentralRecordSize] = {};
    AssembleSignature(r, kCentralRecordType);
    r[kCentralVersionMade] = kVersionMadeBy;
    r[kCentralHostSystem] = c.host;
    PutSharedFields(r + kSharedShift, c);
    // Comment length, disk number and internal attributes stay 0.
    WriteLe32(r + kCentralExternalAttributes, c.attributes);
    WriteLe32(r + kCentralLocalOffset, c.offset);
    dir += Bytes(r, sizeof r) + c.name;
  }
  return dir;
}

std::string EndRecordWithComment(size_t entries, size_t directorySize, uint32_t directoryOffset,
                                 const std::string& comment) {
  uint8_t r[kEndRecordSize] = {};
  AssembleSignature(r, kEndRecordType);
  WriteLe16(r + kEndEntriesThisDisk, static_cast<uint32_t>(entries));
  WriteLe16(r + kEndTotalEntries, static_cast<uint32_t>(entries));
  WriteLe32(r + kEndCentralSize, static_cast<uint32_t>(directorySize));
  WriteLe32(r + kEndCentralOffset, directoryOffset);
  WriteLe16(r + kEndCommentLength, static_cast<uint32_t>(comment.size()));
  return Bytes(r, sizeof r) + comment;
}
