// The PE headers, the certificate table, the sections and the resource
// directories, read with bounds checked against the bytes at hand.
#include "zip/peformat.h"

#include "zip/zipformat.h"

// Each check comes before the bytes it guards are read, so a head too short for any header returns
// false without reading past length.
bool ReadPeHeaders(const uint8_t* head, uint32_t length, PeHeaders* pe) {
  if (length < kDosHeaderSize || head[0] != 'M' || head[1] != 'Z') return false;
  // kDosHeaderSize (0x40) being at hand guarantees the 4 bytes at 0x3C exist.
  const uint32_t at = ReadLe32(head + kDosPeOffset);
  // The signature, the file header and the magic, then the optional header
  // up to its data directories.
  if (at > length || length - at < kPeSignatureSize + kPeFileHeaderSize + 2) return false;
  if (head[at] != 'P' || head[at + 1] != 'E' || head[at + 2] || head[at + 3]) return false;
  const uint32_t optional = at + kPeSignatureSize + kPeFileHeaderSize;
  const uint16_t magic = ReadLe16(head + optional);
  if (magic != kPe32Magic && magic != kPe64Magic) return false;
  const bool pe32 = magic == kPe32Magic;
  // For PE32 at least 96 bytes must follow the optional header's start, which also covers
  // NumberOfRvaAndSizes at offset 92.
  if (length - optional < (pe32 ? kPe32Directories : kPe64Directories)) return false;
  const uint8_t* fileHeader = head + at + kPeSignatureSize;
  pe->fileHeader = at + kPeSignatureSize;
  pe->optional = optional;
  pe->optionalSize = ReadLe16(fileHeader + kPeOptionalSize);
  pe->directories = optional + (pe32 ? kPe32Directories : kPe64Directories);
  pe->directoryCount = ReadLe32(head + optional + (pe32 ? kPe32DirectoryCount : kPe64DirectoryCount));
  // The section table's place comes from SizeOfOptionalHeader and is not checked against length
  // here; PeRvaToOffset checks it.
  pe->sections = optional + pe->optionalSize;
  pe->sectionCount = ReadLe16(fileHeader + kPeSectionCount);
  pe->magic = magic;
  return true;
}

uint64_t SignatureStart(const uint8_t* head, uint32_t length, uint64_t fileSize) {
  PeHeaders pe;
  if (!ReadPeHeaders(head, length, &pe) || pe.directoryCount <= kPeDirCertificates) return 0;
  const uint32_t entry = pe.directories + kPeDirCertificates * kPeDirectorySize;
  // ReadPeHeaders leaves the data directories unchecked. The certificate entry is the fifth, so 5
  // × 8 = 40 bytes must follow them.
  if (length - pe.directories < (kPeDirCertificates + 1) * kPeDirectorySize) return 0;
  const uint32_t start = ReadLe32(head + entry), size = ReadLe32(head + entry + 4);
  // Testing start > fileSize first keeps fileSize - start from wrapping below zero.
  if (start == 0 || size == 0 || start > fileSize || size > fileSize - start) return 0;
  return start;
}

bool PeRvaToOffset(const uint8_t* image, uint64_t size, const PeHeaders& pe, uint32_t rva, uint64_t* offset) {
  if (!PeInside(size, pe.sections, uint64_t{kSectionHeaderSize} * pe.sectionCount)) return false;
  for (uint32_t i = 0; i < pe.sectionCount; i++) {
    const uint8_t* s = image + pe.sections + kSectionHeaderSize * i;
    const uint32_t address = ReadLe32(s + kSectionRva), rawSize = ReadLe32(s + kSectionRawSize);
    // Subtracting instead of adding address + rawSize avoids 32-bit overflow; with address 0x1000,
    // rawSize 0x200 and rva 0x1100 the offset is the raw offset + 0x100.
    if (rva >= address && rva - address < rawSize) {
      *offset = uint64_t{ReadLe32(s + kSectionRawOffset)} + (rva - address);
      return *offset < size;
    }
  }
  return false;
}

bool PeResourceEntryCount(const uint8_t* tree, uint64_t size, uint64_t at, uint32_t* count) {
  if (!PeInside(size, at, kResourceDirectorySize)) return false;
  *count = uint32_t{ReadLe16(tree + at + kResourceNamedCount)} + ReadLe16(tree + at + kResourceIdCount);
  return PeInside(size, at + kResourceDirectorySize, uint64_t{kResourceEntrySize} * *count);
}

// No bounds check here; callers first pass the directory through PeResourceEntryCount.
PeResourceEntry PeResourceEntryAt(const uint8_t* tree, uint64_t at, uint32_t index) {
  const uint8_t* e = tree + at + kResourceDirectorySize + kResourceEntrySize * index;
  return PeResourceEntry{ReadLe32(e), ReadLe32(e + 4)};
}

bool PeResourceName(const uint8_t* tree, uint64_t size, uint32_t key, uint32_t* length, uint64_t* units) {
  if (!(key & kResourceHighBit)) return false;
  const uint64_t at = key & ~kResourceHighBit;
  if (!PeInside(size, at, 2)) return false;
  *length = ReadLe16(tree + at);
  *units = at + 2;
  // Each UTF-16 unit takes 2 bytes, counted in 64 bits.
  return PeInside(size, *units, uint64_t{2} * *length);
}
