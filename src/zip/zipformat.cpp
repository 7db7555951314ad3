// The record parsers and the signature search of the ZIP format (APPNOTE
// 4.3), shared by the engine, the comment reader and mksfx.
#include "zip/zipformat.h"

// Each byte of a signature passes through an empty assembly statement on its
// way to memory, so that the compiler cannot fold the four stores back into
// one 4-byte constant: the image must hold no complete signature, or the
// backward search over the module's own file could stop inside the code.
// (Not a volatile table: a volatile constant is placed with the writable
// data, a section of its own in the module for 12 bytes.)
static inline uint8_t opaqueByte(uint8_t value) {
  __asm__("" : "+r"(value));
  return value;
}

void AssembleSignature(uint8_t* signature, uint16_t type) {
  signature[0] = opaqueByte(kSignatureLetter1);
  signature[1] = opaqueByte(kSignatureLetter2);
  signature[2] = opaqueByte(static_cast<uint8_t>(type & 0xFF));
  signature[3] = opaqueByte(static_cast<uint8_t>(type >> 8));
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

void ParseZip64Locator(const uint8_t* record, Zip64Locator* locator) {
  locator->disk = ReadLe32(record + kZip64LocatorDisk);
  locator->endOffset = ReadLe64(record + kZip64LocatorEndOffset);
  locator->disks = ReadLe32(record + kZip64LocatorDisks);
}

void ParseZip64EndRecord(const uint8_t* record, Zip64EndRecord* end) {
  end->recordLength = ReadLe64(record + kZip64EndRecordLength);
  end->thisDisk = ReadLe32(record + kZip64EndThisDisk);
  end->centralDisk = ReadLe32(record + kZip64EndCentralDisk);
  end->entriesThisDisk = ReadLe64(record + kZip64EndEntriesThisDisk);
  end->totalEntries = ReadLe64(record + kZip64EndTotalEntries);
  end->centralSize = ReadLe64(record + kZip64EndCentralSize);
  end->centralOffset = ReadLe64(record + kZip64EndCentralOffset);
}

bool EndRecordNeedsZip64(const EndRecord& e) {
  return e.thisDisk == kZip64Escape16 || e.centralDisk == kZip64Escape16 || e.entriesThisDisk == kZip64Escape16 ||
         e.totalEntries == kZip64Escape16 || e.centralSize == kZip64Escape32 || e.centralOffset == kZip64Escape32;
}

// A classic field agrees with its ZIP64 value when it holds all ones or
// the same value.
static bool Agrees(uint64_t classic, uint64_t escape, uint64_t zip64) { return classic == escape || classic == zip64; }

bool ApplyZip64EndRecord(const Zip64EndRecord& z, EndRecord* e) {
  const bool agree = Agrees(e->thisDisk, kZip64Escape16, z.thisDisk) &&
                     Agrees(e->centralDisk, kZip64Escape16, z.centralDisk) &&
                     Agrees(e->entriesThisDisk, kZip64Escape16, z.entriesThisDisk) &&
                     Agrees(e->totalEntries, kZip64Escape16, z.totalEntries) &&
                     Agrees(e->centralSize, kZip64Escape32, z.centralSize) &&
                     Agrees(e->centralOffset, kZip64Escape32, z.centralOffset) && z.entriesThisDisk == z.totalEntries;
  e->thisDisk = z.thisDisk;
  e->centralDisk = z.centralDisk;
  e->entriesThisDisk = z.entriesThisDisk;
  e->totalEntries = z.totalEntries;
  e->centralSize = z.centralSize;
  e->centralOffset = z.centralOffset;
  return agree;
}

bool NextExtraBlock(const uint8_t* field, uint32_t length, uint32_t* at, ExtraBlock* block) {
  if (*at >= length || length - *at < kExtraBlockHeaderSize) return false;
  const uint8_t* p = field + *at;
  block->id = ReadLe16(p);
  block->size = ReadLe16(p + 2);
  block->data = p + kExtraBlockHeaderSize;
  if (block->size > length - *at - kExtraBlockHeaderSize) return false;
  *at += kExtraBlockHeaderSize + block->size;
  return true;
}

bool Zip64FieldPlaces(const CentralRecord& c, uint32_t size, int32_t places[kZip64Values]) {
  // Where each value stands in a block that holds them all, its width, and
  // whether the record says it is here.
  struct Slot {
    uint32_t place, width;
    bool wanted;
  };
  const Slot slots[kZip64Values] = {
      {0, 8, c.uncompressedSize == kZip64Escape32},
      {8, 8, c.compressedSize == kZip64Escape32},
      {16, 8, c.localOffset == kZip64Escape32},
      {24, 4, c.diskStart == kZip64Escape16},
  };
  uint32_t needed = 0, reach = 0;
  for (const Slot& s : slots)
    if (s.wanted) {
      needed += s.width;
      reach = s.place + s.width;
    }
  if (size < needed) return false;
  // More than the wanted values: each stands at its own place, when the
  // block reaches that far; else the wanted ones come first, in order.
  const bool placed = size > needed && size >= reach;
  uint32_t at = 0;
  for (int i = 0; i < kZip64Values; i++) {
    places[i] = -1;
    if (!slots[i].wanted) continue;
    places[i] = static_cast<int32_t>(placed ? slots[i].place : at);
    at += slots[i].width;
  }
  return true;
}

bool ReadZip64Field(const uint8_t* data, uint32_t size, CentralRecord* c) {
  int32_t places[kZip64Values];
  if (!Zip64FieldPlaces(*c, size, places)) return false;
  if (places[kZip64Size] >= 0) c->uncompressedSize = ReadLe64(data + places[kZip64Size]);
  if (places[kZip64CompressedSize] >= 0) c->compressedSize = ReadLe64(data + places[kZip64CompressedSize]);
  if (places[kZip64LocalOffset] >= 0) c->localOffset = ReadLe64(data + places[kZip64LocalOffset]);
  if (places[kZip64DiskStart] >= 0) c->diskStart = ReadLe32(data + places[kZip64DiskStart]);
  return true;
}

bool ReadUnicodePath(const ExtraBlock& block, UnicodePath* path) {
  if (block.id != kExtraUnicodePath || block.size < kUnicodePathHeaderSize || block.data[0] != 1) return false;
  path->nameCrc = ReadLe32(block.data + 1);
  path->name = block.data + kUnicodePathHeaderSize;
  path->nameLength = block.size - kUnicodePathHeaderSize;
  return true;
}

// ---- the end record search -------------------------------------------------

static bool readSearchBlock(EndRecordSearch* s, uint32_t length) {
  if (RawReadAt(s->file, s->blockStart, s->block, length)) return true;
  s->failed = true;
  s->next = -1;
  s->blocksLeft = 0;
  return false;
}

void StartEndRecordSearch(EndRecordSearch* s, RawFile* file, uint8_t* block, uint64_t end) {
  s->file = file;
  s->block = block;
  s->failed = false;
  s->held = 0;
  s->next = -1;
  s->blocksLeft = 0;
  if (end <= kEndSearchBlock) {
    // The whole file fits in one block.
    s->blockStart = 0;
    if (!readSearchBlock(s, static_cast<uint32_t>(end))) return;
    s->held = static_cast<int32_t>(end);
  } else {
    const uint32_t tail = static_cast<uint32_t>(end % kEndSearchBlock);
    s->blockStart = static_cast<int64_t>(end - tail);
    // 19 bytes and more: read the partial block. A whole record (22 bytes)
    // fits in it from 22 bytes on; with 19 to 21 bytes it is read for the
    // carry area alone, for a record that starts in the last three bytes of
    // the block before and still ends inside the archive. 18 bytes or less:
    // not read; the carry area stays zero, so it cannot complete a signature
    // (a record there would run past the end anyway).
    if (tail >= kEndRecordSize - kEndSearchCarry) {
      if (!readSearchBlock(s, tail)) return;
      s->held = static_cast<int32_t>(tail);
    }
    s->blocksLeft = kEndSearchSpan > tail ? (kEndSearchSpan - tail + kEndSearchBlock - 1) / kEndSearchBlock : 0;
  }
  // In the last block a record must fit before the end.
  s->next = s->held - kEndRecordSize;
}

int64_t NextEndRecordSignature(EndRecordSearch* s) {
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, kEndRecordType);
  for (;;) {
    if (s->next >= 0) {
      const int32_t found = FindSignatureBackward(s->block, s->next, 0, signature);
      if (found >= 0) {
        s->next = found - 1;
        return s->blockStart + found;
      }
      s->next = -1;
    }
    if (s->blocksLeft == 0 || s->blockStart < kEndSearchBlock) return -1;  // nothing in front of the file
    // The start of the block just scanned goes to the carry area, for the
    // scan of the block before it. The copy stops after a zero byte; what
    // stays behind it cannot matter, since the signature holds no zero byte.
    uint8_t* carry = s->block + kEndSearchBlock;
    for (int i = 0; s->held > 0 && i < kEndSearchCarry; i++) {
      carry[i] = s->block[i];
      if (!s->block[i]) break;
    }
    s->blocksLeft--;
    s->blockStart -= kEndSearchBlock;
    if (!readSearchBlock(s, kEndSearchBlock)) return -1;
    s->held = kEndSearchBlock;
    s->next = kEndSearchBlock - 1;
  }
}
