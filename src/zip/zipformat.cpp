// The record parsers and the signature search of the ZIP format (APPNOTE
// 4.3), shared by the engine, the comment reader and mksfx.
#include "zip/zipformat.h"

// The signature letters (in reverse) and the three record type constants.
// Read through volatile so that the compiler cannot fold the assembly below
// back into 4-byte constants: the image must hold no complete signature, or
// the backward search over the module's own file could stop inside the code.
static const volatile uint8_t kSignatureParts[8] = {
    kSignatureLetter2,         kSignatureLetter1,       kLocalHeaderType & 0xFF, kLocalHeaderType >> 8,
    kCentralRecordType & 0xFF, kCentralRecordType >> 8, kEndRecordType & 0xFF,   kEndRecordType >> 8,
};

void AssembleSignature(uint8_t* signature, uint16_t type) {
  const int index = type == kLocalHeaderType ? 0 : type == kCentralRecordType ? 1 : 2;
  signature[0] = kSignatureParts[1];
  signature[1] = kSignatureParts[0];
  signature[2] = kSignatureParts[2 + 2 * index];
  signature[3] = kSignatureParts[3 + 2 * index];
}

int32_t FindSignatureBackward(const uint8_t* data, int32_t from, int32_t downTo, const uint8_t* signature) {
  for (int32_t p = from; p >= downTo; p--)
    if (data[p] == signature[0] && data[p + 1] == signature[1] && data[p + 2] == signature[2] &&
        data[p + 3] == signature[3])
      return p;
  return -1;
}

void ParseEndRecord(const uint8_t* record, EndRecord* end) {
  end->thisDisk = ReadLe16(record + kEndThisDisk);
  end->centralDisk = ReadLe16(record + kEndCentralDisk);
  end->entriesThisDisk = ReadLe16(record + kEndEntriesThisDisk);
  end->totalEntries = ReadLe16(record + kEndTotalEntries);
  end->centralSize = ReadLe32(record + kEndCentralSize);
  end->centralOffset = ReadLe32(record + kEndCentralOffset);
  end->commentLength = ReadLe16(record + kEndCommentLength);
}

void ParseCentralRecord(const uint8_t* record, CentralRecord* c) {
  c->versionMade = record[kCentralVersionMade];
  c->hostSystem = record[kCentralHostSystem];
  c->versionNeeded = record[kCentralVersionNeeded];
  c->versionNeededHigh = record[kCentralVersionNeededHigh];
  c->flags = ReadLe16(record + kCentralFlags);
  c->method = ReadLe16(record + kCentralMethod);
  c->time = ReadLe16(record + kCentralTime);
  c->date = ReadLe16(record + kCentralDate);
  c->crc = ReadLe32(record + kCentralCrc);
  c->compressedSize = ReadLe32(record + kCentralCompressedSize);
  c->uncompressedSize = ReadLe32(record + kCentralUncompressedSize);
  c->nameLength = ReadLe16(record + kCentralNameLength);
  c->extraLength = ReadLe16(record + kCentralExtraLength);
  c->commentLength = ReadLe16(record + kCentralCommentLength);
  c->diskStart = ReadLe16(record + kCentralDiskStart);
  c->internalAttributes = ReadLe16(record + kCentralInternalAttributes);
  c->externalAttributes = ReadLe32(record + kCentralExternalAttributes);
  c->localOffset = ReadLe32(record + kCentralLocalOffset);
}

void ParseLocalHeader(const uint8_t* record, LocalRecord* l) {
  l->versionNeeded = record[kLocalVersionNeeded];
  l->versionNeededHigh = record[kLocalVersionNeededHigh];
  l->flags = ReadLe16(record + kLocalFlags);
  l->method = ReadLe16(record + kLocalMethod);
  l->time = ReadLe16(record + kLocalTime);
  l->date = ReadLe16(record + kLocalDate);
  l->crc = ReadLe32(record + kLocalCrc);
  l->compressedSize = ReadLe32(record + kLocalCompressedSize);
  l->uncompressedSize = ReadLe32(record + kLocalUncompressedSize);
  l->nameLength = ReadLe16(record + kLocalNameLength);
  l->extraLength = ReadLe16(record + kLocalExtraLength);
}

bool FindUnicodePath(const uint8_t* extra, uint32_t length, UnicodePath* path) {
  for (uint32_t at = 0; at + 4 <= length;) {
    const uint16_t id = ReadLe16(extra + at);
    const uint32_t size = ReadLe16(extra + at + 2);
    at += 4;
    if (size > length - at) return false;
    if (id == kExtraUnicodePath && size >= 5 && extra[at] == 1) {
      path->nameCrc = ReadLe32(extra + at + 1);
      path->nameOffset = at + 5;
      path->nameLength = size - 5;
      return true;
    }
    at += size;
  }
  return false;
}
