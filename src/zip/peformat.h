// The one home of PE image knowledge (Microsoft's PE format documentation):
// the named offsets of the headers, a bounds-checked reader of them, the
// certificate table, the section table and the resource directories. The
// module's engine and comment reader take the start of a signed file's
// certificate table from it; mksfx checks and changes its module copy with
// it (tools/mksfx/inputs.cpp, peres.cpp).
//
// A signed self-extracting file: Authenticode signing (osslsigncode,
// signtool) appends the certificate table behind everything in the file, the
// archive included, and may pad the file to a multiple of 8 bytes first. The
// archive then ends where the table begins, not at the end of the file: its
// end record can lie further from the end than any search reaches, as
// behind a long certificate chain.
#pragma once

#include <stdint.h>

// ---- the headers ------------------------------------------------------------
// "MZ" and e_lfanew in the DOS header; at e_lfanew the signature "PE" 0 0,
// the 20-byte COFF file header, then the optional header, whose magic tells
// PE32 from PE32+ and with it where the data directories stand; the section
// table follows the optional header (SizeOfOptionalHeader bytes).
enum PeDosField : uint32_t {
  kDosPeOffset = 0x3C,  // 4 e_lfanew: file offset of the PE signature
  kDosHeaderSize = 0x40,
};
enum : uint32_t { kPeSignatureSize = 4 };
enum PeFileHeaderField : uint32_t {
  kPeMachine = 0,           // 2
  kPeSectionCount = 2,      // 2 NumberOfSections
  kPeOptionalSize = 16,     // 2 SizeOfOptionalHeader
  kPeCharacteristics = 18,  // 2
  kPeFileHeaderSize = 20,
};
enum PeOptionalField : uint32_t {
  kPeMagic = 0,                // 2 0x10B PE32, 0x20B PE32+
  kPeInitializedDataSize = 8,  // 4 SizeOfInitializedData
  kPeSectionAlignment = 32,    // 4
  kPeFileAlignment = 36,       // 4
  kPeImageSize = 56,           // 4 SizeOfImage
  kPeCheckSum = 64,            // 4
  kPeSubsystem = 68,           // 2
  kPe32DirectoryCount = 92,    // 4 NumberOfRvaAndSizes, PE32
  kPe32Directories = 96,       // the data directories, PE32
  kPe64DirectoryCount = 108,   // 4 NumberOfRvaAndSizes, PE32+
  kPe64Directories = 112,      // the data directories, PE32+
};
enum : uint16_t {
  kPe32Magic = 0x10B,
  kPe64Magic = 0x20B,
  kMachineI386 = 0x14C,
  kMachineAmd64 = 0x8664,
  kImageExecutable = 0x0002,  // characteristics: an executable image
  kImageDll = 0x2000,         // characteristics: a DLL
  kSubsystemWindowsGui = 2,
};
// A data directory entry: an RVA (for the certificate table a file offset)
// and a size.
enum : uint32_t { kPeDirectorySize = 8 };
enum PeDirectory : uint32_t { kPeDirResources = 2, kPeDirCertificates = 4, kPeDirRelocations = 5 };
enum PeSectionField : uint32_t {
  kSectionVirtualSize = 8,  // 4
  kSectionRva = 12,         // 4 VirtualAddress
  kSectionRawSize = 16,     // 4 SizeOfRawData
  kSectionRawOffset = 20,   // 4 PointerToRawData
  kSectionHeaderSize = 40,
};

// Where the headers lie, as file offsets, and the values that place them.
struct PeHeaders {
  uint32_t fileHeader;      // the COFF file header
  uint32_t optional;        // the optional header
  uint32_t optionalSize;    // SizeOfOptionalHeader
  uint32_t directories;     // the data directories
  uint32_t directoryCount;  // NumberOfRvaAndSizes
  uint32_t sections;        // the section table
  uint32_t sectionCount;
  uint16_t magic;  // kPe32Magic or kPe64Magic
};

// Whether count bytes at `at` lie inside the first `length` bytes.
inline bool PeInside(uint64_t length, uint64_t at, uint64_t count) { return at <= length && count <= length - at; }

// The headers of the image whose first `length` bytes are at head: false
// unless it starts with "MZ", the PE signature stands where e_lfanew says,
// and the file header and the optional header up to its data directories
// lie inside those bytes, with the magic of PE32 or PE32+. The data
// directories and the section table are not checked against length.
bool ReadPeHeaders(const uint8_t* head, uint32_t length, PeHeaders* pe);

// ---- the certificate table --------------------------------------------------
enum { kSignedHeadSize = 1024 };  // the start of the file read for the headers

// The file offset at which the certificate table begins, taken from its
// data directory entry (index 4, whose address is a file offset, not an
// RVA); 0 when the file's first bytes (head, length of them) hold no PE
// headers or no such table inside a file of fileSize bytes.
uint64_t SignatureStart(const uint8_t* head, uint32_t length, uint64_t fileSize);

// ---- sections -----------------------------------------------------------------
// The file offset of an RVA, by the section whose raw data holds it; false
// when none does, or the offset lies outside the image's `size` bytes (the
// section table is checked against them too).
bool PeRvaToOffset(const uint8_t* image, uint64_t size, const PeHeaders& pe, uint32_t rva, uint64_t* offset);

// ---- resources ------------------------------------------------------------------
// The resource section is a tree of directories (type, name, language),
// each a 16-byte header with its counts and 8-byte entries, named ones
// first; an entry's key is an id, or with the high bit the offset of its
// name (a 16-bit length and UTF-16 units), and its target with the high bit
// the offset of a subdirectory, else that of a data entry (the data's RVA,
// size and code page). Offsets count from the section's start.
enum PeResourceField : uint32_t {
  kResourceNamedCount = 12,  // 2 in a directory's header
  kResourceIdCount = 14,     // 2
  kResourceDirectorySize = 16,
  kResourceEntrySize = 8,  // key, target
  kResourceDataRva = 0,    // 4 in a data entry
  kResourceDataSize = 4,   // 4
  kResourceCodePage = 8,   // 4
  kResourceDataEntrySize = 16,
};
enum : uint32_t { kResourceHighBit = 0x80000000u };  // a name's key, a subdirectory's target
enum : uint16_t { kRtIcon = 3, kRtRcData = 10, kRtGroupIcon = 14, kRtVersion = 16 };

struct PeResourceEntry {
  uint32_t key;
  uint32_t target;
};
// The number of entries of the directory at `at` in a tree of `size`
// bytes; false when the directory or one of its entries runs past the
// tree.
bool PeResourceEntryCount(const uint8_t* tree, uint64_t size, uint64_t at, uint32_t* count);
// Entry `index` of the directory at `at` (inside, by PeResourceEntryCount).
PeResourceEntry PeResourceEntryAt(const uint8_t* tree, uint64_t at, uint32_t index);
// The name a key points at: its length in UTF-16 units and the offset of
// the first of them; false for an id, or a name that runs past the tree.
bool PeResourceName(const uint8_t* tree, uint64_t size, uint32_t key, uint32_t* length, uint64_t* units);
