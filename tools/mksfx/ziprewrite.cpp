// mksfx build --zip.
#include "ziprewrite.h"

#include <string.h>

#include <vector>

#include "common.h"
#include "zip/peformat.h"
#include "zip/zipformat.h"

static bool HasSignature(const std::string& data, size_t at, uint16_t type) {
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, type);
  return at + kSignatureSize <= data.size() && memcmp(data.data() + at, signature, kSignatureSize) == 0;
}

// The ZIP64 end record (APPNOTE 4.3.14) of the archive whose end record is
// at `end`, found through the locator in front of it (4.3.15): right in
// front of the locator, or where the locator says; npos when there is none.
static size_t FindZip64EndRecord(const std::string& data, size_t end) {
  if (end < kZip64LocatorSize || !HasSignature(data, end - kZip64LocatorSize, kZip64LocatorType))
    return std::string::npos;
  const size_t locator = end - kZip64LocatorSize;
  if (locator >= kZip64EndRecordSize && HasSignature(data, locator - kZip64EndRecordSize, kZip64EndRecordType))
    return locator - kZip64EndRecordSize;
  Zip64Locator l;
  ParseZip64Locator(reinterpret_cast<const uint8_t*>(data.data()) + locator, &l);
  if (l.endOffset + kZip64EndRecordSize <= locator && HasSignature(data, l.endOffset, kZip64EndRecordType))
    return static_cast<size_t>(l.endOffset);
  return std::string::npos;
}

// The last end record whose comment reaches exactly to size; npos when
// there is none.
static size_t FindEndRecord(const uint8_t* z, size_t size) {
  if (size < kEndRecordSize) return std::string::npos;
  const size_t base = size > kEndRecordSize + kMaxCommentLength ? size - kEndRecordSize - kMaxCommentLength : 0;
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, kEndRecordType);
  for (int32_t i = static_cast<int32_t>(size - kEndRecordSize - base);
       (i = FindSignatureBackward(z + base, i, 0, signature)) >= 0; i--) {
    const size_t at = base + static_cast<size_t>(i);
    if (at + kEndRecordSize + ReadLe16(z + at + kEndCommentLength) == size) return at;
  }
  return std::string::npos;
}

bool RewriteArchive(Output* out, const std::string& zipPath, const std::string* newComment, uint64_t shift,
                    RewriteReport* report, std::string* error) {
  std::string data;
  if (!ReadWholeFile(zipPath, &data, error)) return false;
  const uint8_t* z = reinterpret_cast<const uint8_t*>(data.data());
  // A signed file's archive ends where its certificate table begins, or up
  // to 7 zero bytes before it (signing pads the file to a multiple of 8).
  size_t size = data.size();
  const uint64_t signature =
      SignatureStart(z, static_cast<uint32_t>(std::min<size_t>(size, kSignedHeadSize)), data.size());
  if (signature) {
    size = static_cast<size_t>(signature);
    report->signature = data.size() - size;
  }
  size_t end = std::string::npos;
  for (size_t padding = 0; end == std::string::npos && padding < (signature ? 8 : 1) && padding < size; padding++) {
    if (padding && z[size - padding] != 0) break;
    end = FindEndRecord(z, size - padding);
  }
  const std::string what = zipPath + ": ";
  if (end == std::string::npos) {
    *error = what + "not a ZIP archive (no end of central directory record)";
    return false;
  }
  EndRecord e;
  ParseEndRecord(z + end, &e);
  const EndRecord classic = e;
  // The record that follows the directory: the ZIP64 end record, when there
  // is one, else the end record.
  const size_t zip64End = FindZip64EndRecord(data, end);
  const size_t directoryEnd = zip64End != std::string::npos ? zip64End : end;
  if (zip64End != std::string::npos) {
    Zip64EndRecord z64;
    ParseZip64EndRecord(z + zip64End, &z64);
    if (!ApplyZip64EndRecord(z64, &e)) {
      *error = what + "damaged: the ZIP64 end record disagrees with the end record";
      return false;
    }
  } else if (EndRecordNeedsZip64(e) && HasSignature(data, end - kZip64LocatorSize, kZip64LocatorType)) {
    *error = what + "damaged: the ZIP64 end record is not where its locator says";
    return false;
  }
  const uint64_t entries = e.totalEntries, dirSize = e.centralSize, dirOffset = e.centralOffset;
  if (e.thisDisk != 0) {
    *error = what + "a multi-part archive; the module reads none";
    return false;
  }
  if (dirSize > directoryEnd || dirOffset > directoryEnd - dirSize) {
    *error = what + "damaged: the central directory lies outside the file";
    return false;
  }
  // Bytes in front of the archive that its offsets do not count (an earlier
  // module, say) are left out, and so are those that they count but that
  // come before the first member.
  size_t origin = directoryEnd - dirSize - dirOffset;
  std::string copy = data.substr(origin, end - origin);
  uint8_t* a = reinterpret_cast<uint8_t*>(&copy[0]);
  struct Place {
    uint8_t* at;
    bool wide;  // in a ZIP64 field
  };
  std::vector<Place> places;
  uint64_t first = dirOffset;
  size_t at = dirOffset;
  for (uint64_t i = 0; i < entries; i++) {
    if (at + kCentralRecordSize > copy.size() || !HasSignature(copy, at, kCentralRecordType)) {
      *error = what + "damaged: central record " + std::to_string(i + 1) + " is missing";
      return false;
    }
    CentralRecord c;
    ParseCentralRecord(a + at, &c);
    const std::string name = copy.substr(at + kCentralRecordSize, c.nameLength);
    if (!ZipMethodSupported(c.method) || !ZipVersionSupported(c.versionNeeded, c.versionNeededHigh, c.method)) {
      *error = what + "member \"" + ShownName(name) + "\" uses method " + std::to_string(c.method) + ", version " +
               std::to_string(c.versionNeeded / 10) + "." + std::to_string(c.versionNeeded % 10) +
               "; the module extracts stored and deflated members up to version 2.0, and 4.5 for ZIP64 fields";
      return false;
    }
    // The offset is kept in the record, or in its ZIP64 field (APPNOTE
    // 4.5.3); a Unicode Path field (4.6.9) marks a UTF-8 name too.
    const size_t extraAt = at + kCentralRecordSize + c.nameLength;
    const uint32_t extraLength = extraAt + c.extraLength <= copy.size() ? c.extraLength : 0;
    ExtraBlock block;
    int32_t zip64[kZip64Values] = {-1, -1, -1, -1};
    bool unicodePath = false;
    const uint8_t* zip64Data = nullptr;
    for (uint32_t p = 0; NextExtraBlock(a + extraAt, extraLength, &p, &block);) {
      if (block.id == kExtraZip64 && !zip64Data && Zip64FieldPlaces(c, block.size, zip64)) zip64Data = block.data;
      if (block.id == kExtraUnicodePath) unicodePath = true;
    }
    const bool utf8 = (c.flags & kFlagUtf8Name) != 0;
    report->utf8Names += utf8 || unicodePath ? 1 : 0;
    report->names.push_back(utf8 ? name : CodePageToUtf8(name, 437));
    if (c.localOffset == kZip64Escape32) {
      if (zip64[kZip64LocalOffset] < 0) {
        *error = what + "damaged: central record " + std::to_string(i + 1) + " lacks its ZIP64 field";
        return false;
      }
      places.push_back({const_cast<uint8_t*>(zip64Data) + zip64[kZip64LocalOffset], true});
    } else {
      places.push_back({a + at + kCentralLocalOffset, false});
    }
    const uint64_t local = places.back().wide ? ReadLe64(places.back().at) : ReadLe32(places.back().at);
    first = local < first ? local : first;
    at += CentralRecordLength(c);
  }
  if (first > 0 && !HasSignature(copy, first, kLocalHeaderType)) {
    *error = what + "damaged: the first member's local header is not where the central directory says";
    return false;
  }
  // Every offset moves: down by the bytes left out, up by the shift.
  for (const Place& p : places) {
    if (p.wide)
      WriteLe64(p.at, ReadLe64(p.at) - first + shift);
    else
      WriteLe32(p.at, static_cast<uint32_t>(ReadLe32(p.at) - first + shift));
  }
  if (zip64End != std::string::npos) {
    uint8_t* z64 = a + (zip64End - origin);
    WriteLe64(z64 + kZip64EndCentralOffset, dirOffset - first + shift);
    uint8_t* locator = a + (end - kZip64LocatorSize - origin);
    WriteLe64(locator + kZip64LocatorEndOffset, ReadLe64(locator + kZip64LocatorEndOffset) - first + shift);
  }
  report->members = entries;
  report->leftOut = origin + first;
  report->program = report->leftOut >= 2 && data[0] == 'M' && data[1] == 'Z';
  copy.erase(0, first);
  origin += first;
  const uint64_t newDirOffset = dirOffset - first;
  std::string record = data.substr(end, kEndRecordSize);
  uint8_t* r = reinterpret_cast<uint8_t*>(&record[0]);
  if (classic.centralOffset != kZip64Escape32 || zip64End == std::string::npos)
    WriteLe32(r + kEndCentralOffset, static_cast<uint32_t>(newDirOffset + shift));
  const std::string comment =
      newComment ? *newComment : data.substr(end + kEndRecordSize, ReadLe16(z + end + kEndCommentLength));
  WriteLe16(r + kEndCommentLength, static_cast<uint32_t>(comment.size()));
  return Emit(out, copy) && Emit(out, record) && Emit(out, comment);
}
