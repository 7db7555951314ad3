// mksfx build --zip.
#include "ziprewrite.h"

#include <string.h>

#include "common.h"
#include "zip/zipformat.h"

bool RewriteArchive(Output* out, const std::string& zipPath, const std::string* newComment, uint32_t shift,
                    std::string* error) {
  std::string data;
  if (!ReadWholeFile(zipPath, &data, error)) return false;
  const uint8_t* z = reinterpret_cast<const uint8_t*>(data.data());
  const size_t size = data.size();
  // The last end record whose comment reaches exactly to the end of the file.
  size_t end = std::string::npos;
  if (size >= kEndRecordSize) {
    const size_t base = size > kEndRecordSize + kMaxCommentLength ? size - kEndRecordSize - kMaxCommentLength : 0;
    uint8_t signature[kSignatureSize];
    AssembleSignature(signature, kEndRecordType);
    for (int32_t i = static_cast<int32_t>(size - kEndRecordSize - base);
         (i = FindSignatureBackward(z + base, i, 0, signature)) >= 0; i--) {
      const size_t at = base + static_cast<size_t>(i);
      if (at + kEndRecordSize + ReadLe16(z + at + kEndCommentLength) == size) {
        end = at;
        break;
      }
    }
  }
  const std::string what = zipPath + ": ";
  if (end == std::string::npos) {
    *error = what + "not a ZIP archive (no end of central directory record)";
    return false;
  }
  EndRecord e;
  ParseEndRecord(z + end, &e);
  const uint32_t entries = e.totalEntries, dirSize = e.centralSize, dirOffset = e.centralOffset;
  if (entries == 0xFFFF || dirOffset == 0xFFFFFFFFu || e.thisDisk != 0) {
    *error = what + "a ZIP64 or multi-part archive; the module reads neither";
    return false;
  }
  if (dirSize > end || dirOffset > end - dirSize) {
    *error = what + "damaged: the central directory lies outside the file";
    return false;
  }
  // Bytes in front of the archive that its offsets do not count (an earlier
  // module, say) are left out.
  const size_t origin = end - dirSize - dirOffset;
  std::string copy = data.substr(origin, end - origin);
  uint8_t* a = reinterpret_cast<uint8_t*>(&copy[0]);
  uint8_t centralSignature[kSignatureSize];
  AssembleSignature(centralSignature, kCentralRecordType);
  size_t at = dirOffset;
  for (uint32_t i = 0; i < entries; i++) {
    if (at + kCentralRecordSize > copy.size() || memcmp(a + at, centralSignature, kSignatureSize) != 0) {
      *error = what + "damaged: central record " + std::to_string(i + 1) + " is missing";
      return false;
    }
    CentralRecord c;
    ParseCentralRecord(a + at, &c);
    const std::string name = copy.substr(at + kCentralRecordSize, c.nameLength);
    if (!ZipMethodSupported(c.method) || !ZipVersionSupported(c.versionNeeded, c.versionNeededHigh)) {
      *error = what + "member \"" + name + "\" uses method " + std::to_string(c.method) + ", version " +
               std::to_string(c.versionNeeded / 10) + "." + std::to_string(c.versionNeeded % 10) +
               "; the module extracts stored and deflated members up to version 2.0 only";
      return false;
    }
    WriteLe32(a + at + kCentralLocalOffset, c.localOffset + shift);
    at += CentralRecordLength(c);
  }
  std::string record = data.substr(end, kEndRecordSize);
  uint8_t* r = reinterpret_cast<uint8_t*>(&record[0]);
  WriteLe32(r + kEndCentralOffset, dirOffset + shift);
  const std::string comment = newComment ? *newComment : data.substr(end + kEndRecordSize);
  WriteLe16(r + kEndCommentLength, static_cast<uint32_t>(comment.size()));
  return Emit(out, copy) && Emit(out, record) && Emit(out, comment);
}
