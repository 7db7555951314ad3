// Byte-level ZIP archives with full control over every member's records, for
// the tests of the walk, the names, the decryption and whole engine runs:
// versions, host, flags, methods, attributes, a local name that differs from
// the central one, data descriptors and traditional encryption (APPNOTE
// 6.1, written here independently of the engine), plus helpers that run the
// engine inside a private destination folder and read back what it made.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "host/zipfixture.h"
#include "zip/engine.h"

namespace memberfixture {

using zipfixture::Bytes;

struct MemberLayout {
  std::string name;           // the central name
  std::string localName;      // the local header's name
  bool ownLocalName = false;  // true: localName is used (may be empty)
  std::string data;           // the member's content
  uint16_t method = 0;        // 0 stored; 8 deflated (as stored DEFLATE blocks)
  uint8_t versionMade = 20;
  uint8_t host = 3;
  uint8_t versionNeeded = 20;
  uint8_t versionNeededHigh = 0;
  uint32_t externalAttributes = 0;
  uint16_t time = 0x6000;  // 12:00:00
  uint16_t date = 0x5821;  // 2024-01-01
  std::string password;    // non-empty: encrypted with it
  bool dataDescriptor = false;
  uint16_t flags = 0;     // further general purpose flags (APPNOTE 4.4.4), in both headers
  std::string extra;      // extra field, the same in both headers
  std::string comment;    // member comment
  bool crcWrong = false;  // record a CRC that does not match the data
  std::string rawData;    // when set: the stored bytes, taken as they are
};

struct ZipLayout {
  std::vector<MemberLayout> members;
  size_t prefixSize = 0;
  bool offsetsFromFileStart = true;
  std::string comment;
};

struct BuiltZip {
  Bytes bytes;
  std::vector<uint32_t> localOffsets;    // file offsets
  std::vector<uint32_t> dataOffsets;     // file offset of each member's data
  std::vector<uint32_t> centralOffsets;  // file offsets
  uint32_t endOffset = 0;
};

BuiltZip BuildZip(const ZipLayout& layout);
// A member with that name and content and every other field as above.
MemberLayout Stored(const std::string& name, const std::string& data);
// An Info-ZIP Unicode Path extra field (APPNOTE 4.6.9, version 1) for the
// UTF-8 name, recording nameCrc as the CRC-32 of the raw name.
std::string UnicodePathField(const std::string& utf8Name, uint32_t nameCrc);

// APPNOTE 6.1 encryption of data with a fixed 12-byte header whose last byte
// is the check byte.
Bytes Encrypt(const std::string& password, const Bytes& plain, uint8_t checkByte);
// The data as DEFLATE stored blocks (RFC 1951 3.2.4), at most `blockSize`
// bytes each.
Bytes DeflateStored(const std::string& data, size_t blockSize = 65535);

// A private destination folder that is the current folder while it lives.
class Destination {
 public:
  Destination();
  ~Destination();
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  const std::string& path() const { return dir_.path(); }
  // Every file and folder below the destination: relative path -> content
  // (folders end with '/' and have no content).
  std::map<std::string, std::string> Tree() const;
  void Put(const std::string& relative, const std::string& content) const;

 private:
  zipfixture::TempDir dir_;
  std::string saved_;
};

// Writes the archive to a file in its own folder and runs the engine on it
// in the current folder, as the module's Install does (the driver's
// ExtractArchive), with parts of its own or the given ones; returns the
// log transcript, and the run's outcome when asked.
std::string RunEngineOn(const Bytes& archive, std::string* archivePath = nullptr, EngineOutcome* outcome = nullptr,
                        Engine* parts = nullptr);

std::string ReadFile(const std::string& path);

// The folder of archives made by real creators (tests/tools/make_archives.py,
// run once per test program, or the folder named by PELLIX_REAL_ARCHIVES
// that it has filled before); its src/tree holds what most of them contain.
const std::string& RealArchives();
// Every file below a folder: relative path -> content.
std::map<std::string, std::string> FilesBelow(const std::string& folder);

}  // namespace memberfixture
