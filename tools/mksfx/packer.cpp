// mksfx's packer.
//
// Every member is a local header (APPNOTE 4.3.7) with its sizes and CRC-32
// filled in (no data descriptor, so the password check byte is the CRC's high
// byte, APPNOTE 6.1.6), stored, deflated (RFC 1951, by zlib or libdeflate,
// whichever packs smaller at the level) or, with --method lzma, packed by
// liblzma's LZMA1 encoder at the preset of the level (APPNOTE 5.8), and
// optionally encrypted: AES-256 as WinZip's AE-2 (aeswrite.h), or the
// traditional encryption (APPNOTE 6.1) done by the engine's cipher routines. Names are
// UTF-8, or with --codepage bytes of that ANSI code page; the flags and the
// host byte tell the module which (below). Offsets count from the start of the file, or from
// the start of the archive: the module accepts both (it measures the bytes
// in front of the archive).
#include "packer.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "aeswrite.h"
#include "build.h"
#include "fs/unicode.h"
#include "zip/crypt.h"
#include "zip/zipformat.h"

// APPNOTE 6.1.5/6.1.6: the 12-byte header (random bytes, then the check
// byte), encrypted by a cipher of the writer's own, which then encrypts the
// data in place.
static void StartEncryption(const std::string& password, uint8_t checkByte, uint8_t* header, Cipher* cipher) {
  const size_t randomBytes = kEncryptionHeaderSize - 1;
  if (getrandom(header, randomBytes, 0) != static_cast<ssize_t>(randomBytes)) {
    for (size_t i = 0; i < randomBytes; i++) header[i] = static_cast<uint8_t>(rand());
  }
  header[kEncryptionHeaderSize - 1] = checkByte;
  *cipher = Cipher{};
  CipherInit(cipher, password.c_str());
  CipherEncrypt(cipher, header, kEncryptionHeaderSize);
}

// A member's encryption, either kind: the bytes that go in front of its
// data (StartSeal), the data encrypted in place (Seal), and what follows
// the data (EndSeal: AES's authentication code, nothing for the other).
struct Sealer {
  Cipher zip;
  AesWriter aes;
};

static bool StartSeal(Packer* p, uint8_t checkByte, std::string* header) {
  if (p->aes) {
    uint8_t bytes[kAesHeaderSize256];
    if (!AesStart(&p->sealer->aes, p->passwordUtf8, bytes)) {
      p->error = "libcrypto could not start the AES encryption";
      return false;
    }
    header->assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return true;
  }
  uint8_t bytes[kEncryptionHeaderSize];
  StartEncryption(p->password, checkByte, bytes, &p->sealer->zip);
  header->assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return true;
}

static void Seal(Packer* p, uint8_t* data, size_t length) {
  if (p->aes)
    AesEncrypt(&p->sealer->aes, data, length);
  else
    CipherEncrypt(&p->sealer->zip, data, length);
}

static std::string EndSeal(Packer* p) {
  if (!p->aes) return "";
  uint8_t code[kAesAuthenticationCodeSize];
  AesFinish(&p->sealer->aes, code);
  return std::string(reinterpret_cast<const char*>(code), sizeof code);
}

// The bytes encryption adds to a member's data.
static uint64_t SealOverhead(const Packer& p) {
  if (p.password.empty()) return 0;
  return p.aes ? uint64_t{kAesHeaderSize256 + kAesAuthenticationCodeSize} : uint64_t{kEncryptionHeaderSize};
}

// The records of an encrypted member: an AES member has method 99, its real
// method in the AE-x block, and (AE-2) no CRC-32.
static void MarkEncrypted(const Packer& p, CentralEntry* c) {
  c->flags |= kFlagEncrypted;
  if (!p.aes) {
    if (c->versionNeeded < kVersionDeflated) c->versionNeeded = kVersionDeflated;
    return;
  }
  c->aesStrength = kAesStrength256;
  c->aesMethod = c->method;
  c->method = kMethodAes;
  // 5.1 for AES, 6.3 when the data inside is LZMA (as 7-Zip marks it).
  c->versionNeeded = std::max<uint16_t>(c->versionNeeded, kVersionNeededAes);
  c->crc = 0;
}

// The version needed for a method (APPNOTE 4.4.3).
static uint16_t VersionFor(uint16_t method) {
  return method == kMethodLzma       ? uint16_t{kVersionNeededLzma}
         : method == kMethodDeflated ? uint16_t{kVersionDeflated}
                                     : uint16_t{kVersionStored};
}

// ---- LZMA ----------------------------------------------------------------

// APPNOTE 5.8.8: an LZMA member's data starts with the encoder's version
// (two bytes), the length of the properties (2 bytes: 5), and the
// properties: lc/lp/pb in one byte and the dictionary size (liblzma's
// LZMA1 properties). liblzma's raw LZMA1 encoder always ends the stream
// with an end marker; flag bit 1 says so.
enum { kLzmaPropertiesSize = 5, kLzmaHeaderSize = 4 + kLzmaPropertiesSize };

// The dictionary of one member: no larger than the member (a larger one
// finds nothing more and makes the module allocate more), at least
// liblzma's least, at most 16 MiB. The cap bounds mksfx's memory (the
// encoder takes about eleven times the dictionary; files up to 4 MB, the
// workers' jobs, need no more than 4 MB) and what the module allocates.
constexpr uint32_t kMaxLzmaDictionary = 16u << 20;

static bool LzmaFilterFor(int level, uint64_t size, lzma_options_lzma* options) {
  if (lzma_lzma_preset(options, static_cast<uint32_t>(level))) return false;
  uint64_t dictionary = std::min<uint64_t>(options->dict_size, kMaxLzmaDictionary);
  dictionary = std::min<uint64_t>(dictionary, std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN));
  options->dict_size = static_cast<uint32_t>(dictionary);
  return true;
}

static bool LzmaHeader(const lzma_filter* filters, uint8_t* header) {
  header[0] = LZMA_VERSION_MAJOR;
  header[1] = LZMA_VERSION_MINOR;
  WriteLe16(header + 2, kLzmaPropertiesSize);
  return lzma_properties_encode(&filters[0], header + 4) == LZMA_OK;
}

// The member's data as it goes into the archive (header and stream), or 0
// when it does not fit in capacity bytes.
static size_t LzmaCompress(int level, const uint8_t* data, size_t length, uint8_t* out, size_t capacity) {
  lzma_options_lzma options;
  if (capacity <= kLzmaHeaderSize || !LzmaFilterFor(level, length, &options)) return 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (!LzmaHeader(filters, out)) return 0;
  size_t at = kLzmaHeaderSize;
  if (lzma_raw_buffer_encode(filters, nullptr, data, length, out, &at, capacity) != LZMA_OK) return 0;
  return at;
}

// ---- deflate -------------------------------------------------------------

enum DeflateLibrary { kZlib, kLibdeflate };

// The library that packs smaller at each level (index: --level; 0 stores).
// Measured with bench/mksfx_levels.sh on every fourth file of the speed
// corpus (bench/mksfx_speed.sh): 120 programs and libraries, 35172338
// bytes, and 20 generated text files, 20972285 bytes; archive bytes with
// zlib 1.2.13 and libdeflate 1.14:
//   level  zlib      libdeflate
//   1      21911990  21186756
//   2      21307796  20331310
//   3      20588191  20028201
//   4      20097024  19891722
//   5      19467818  19469256
//   6      18885367  19092110
//   7      18796847  18706135
//   8      18740982  18521592
//   9      18730989  18511431
static const DeflateLibrary kLibraryForLevel[10] = {kLibdeflate, kLibdeflate, kLibdeflate, kLibdeflate, kLibdeflate,
                                                    kZlib,       kZlib,       kLibdeflate, kLibdeflate, kLibdeflate};

// One worker's compressor, made once and reused for every member.
struct Deflater {
  uint16_t method = kMethodDeflated;  // or kMethodLzma
  int level = 6;
  DeflateLibrary library;
  libdeflate_compressor* libdeflate = nullptr;
  z_stream zlib;
  bool zlibReady = false;
};

static bool OpenDeflater(Deflater* d, int level) {
  if (d->method == kMethodLzma) return true;  // liblzma's buffer encoder needs nothing kept
  d->library = kLibraryForLevel[level];
  // Hidden, for measuring the table above: MKSFX_DEFLATE=zlib|libdeflate.
  if (const char* forced = getenv("MKSFX_DEFLATE")) {
    if (strcmp(forced, "zlib") == 0) d->library = kZlib;
    if (strcmp(forced, "libdeflate") == 0) d->library = kLibdeflate;
  }
  if (d->library == kLibdeflate) {
    d->libdeflate = libdeflate_alloc_compressor(level);
    return d->libdeflate != nullptr;
  }
  memset(&d->zlib, 0, sizeof d->zlib);
  // Raw deflate (negative window bits), 32 KB window, zlib's default memory.
  d->zlibReady = deflateInit2(&d->zlib, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  return d->zlibReady;
}

static void CloseDeflater(Deflater* d) {
  if (d->libdeflate) libdeflate_free_compressor(d->libdeflate);
  if (d->zlibReady) deflateEnd(&d->zlib);
  d->libdeflate = nullptr;
  d->zlibReady = false;
}

// The deflated size, or 0 when the data does not fit in capacity bytes.
static size_t Deflate(Deflater* d, const uint8_t* data, size_t length, uint8_t* out, size_t capacity) {
  if (d->method == kMethodLzma) return LzmaCompress(d->level, data, length, out, capacity);
  if (d->library == kLibdeflate) return libdeflate_deflate_compress(d->libdeflate, data, length, out, capacity);
  z_stream& z = d->zlib;
  if (deflateReset(&z) != Z_OK) return 0;
  // zlib counts in 32 bits: a file of 4 GiB or more goes in by pieces.
  const size_t piece = 1u << 30;
  size_t inLeft = length, outLeft = capacity;
  z.next_in = const_cast<Bytef*>(data);
  z.next_out = out;
  for (;;) {
    const size_t in = std::min(inLeft, piece), room = std::min(outLeft, piece);
    z.avail_in = static_cast<uInt>(in);
    z.avail_out = static_cast<uInt>(room);
    const int flush = in == inLeft ? Z_FINISH : Z_NO_FLUSH;
    const int r = deflate(&z, flush);
    inLeft -= in - z.avail_in;
    outLeft -= room - z.avail_out;
    if (r == Z_STREAM_END) return capacity - outLeft;
    if (r != Z_OK && r != Z_BUF_ERROR) return 0;
    if (outLeft == 0) return 0;
  }
}

// ---- members -------------------------------------------------------------

// A file larger than this is never held in memory: the writer reads it by
// pieces and writes each piece as it is packed. Smaller ones are jobs for
// the workers, each held whole (mapped, and packed into a buffer) until
// written.
constexpr uint64_t kStreamedFile = 4u << 20;
constexpr size_t kPiece = 1u << 20;
// The jobs taken and not yet written hold at most this much (a job alone
// always goes): with the writer's pieces, mksfx stays within a few tens of
// megabytes whatever the input.
constexpr uint64_t kHeldBytes = 24u << 20;

// One member as a worker leaves it for the writer: its CRC and the bytes to
// write, either the mapped file itself (stored) or a packed copy.
struct Job {
  const Entry* entry = nullptr;
  int fd = -1;
  void* mapped = MAP_FAILED;
  uint8_t* packed = nullptr;  // malloc'ed: deflated data, or the stored data copied for encryption
  const uint8_t* body = nullptr;
  size_t bodyLength = 0;
  uint16_t method = kMethodStored;  // what the body is
  uint32_t crc = 0;
  std::string error;
  bool done = false;
};

static void ReleaseJob(Job* j) {
  if (j->mapped != MAP_FAILED) munmap(j->mapped, j->entry->size);
  if (j->fd >= 0) close(j->fd);
  free(j->packed);
  j->mapped = MAP_FAILED;
  j->fd = -1;
  j->packed = nullptr;
  j->body = nullptr;
}

// Worker side: maps the file, sums it and packs it when that is smaller
// (else it is stored). copyStored: the writer will encrypt the data in
// place, so stored data is copied out of the mapping.
static void PrepareJob(Job* j, Deflater* d, bool copyStored) {
  const Entry& e = *j->entry;
  if (e.folder || e.size == 0 || e.size > kStreamedFile) return;  // large files: WriteStreamed
  // Stored, a file larger than the whole output may be can never fit: it is
  // refused before it is read.
  if (!d && e.size > kMaxFileSize) {
    j->error = kOutputTooLarge;
    return;
  }
  j->fd = open(e.diskPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (j->fd < 0 || fstat(j->fd, &st) != 0) {
    j->error = e.diskPath + ": " + strerror(errno);
    return;
  }
  if (static_cast<uint64_t>(st.st_size) != e.size) {
    j->error = e.diskPath + ": changed while mksfx read it";
    return;
  }
  j->mapped = mmap(nullptr, e.size, PROT_READ, MAP_PRIVATE, j->fd, 0);
  if (j->mapped == MAP_FAILED) {
    j->error = e.diskPath + ": " + strerror(errno);
    return;
  }
  madvise(j->mapped, e.size, MADV_SEQUENTIAL);
  const uint8_t* data = static_cast<const uint8_t*>(j->mapped);
  j->crc = static_cast<uint32_t>(libdeflate_crc32(0, data, e.size));
  j->body = data;
  j->bodyLength = e.size;
  // Nothing larger than the whole output can hold is kept: data that does
  // not deflate below it is stored, and refused when the output passes it.
  const size_t room = static_cast<size_t>(std::min<uint64_t>(e.size, kMaxFileSize));
  if (d || copyStored) {
    j->packed = static_cast<uint8_t*>(malloc(room));
    if (!j->packed) {
      j->error = e.diskPath + ": no memory for its packed data";
      return;
    }
  }
  if (d) {
    const size_t n = Deflate(d, data, e.size, j->packed, std::min<size_t>(room, e.size - 1));
    if (n > 0) {
      j->body = j->packed;
      j->bodyLength = n;
      j->method = d->method;
    }
  }
  if (j->method == kMethodStored && copyStored) {
    if (e.size > room) {
      j->error = kOutputTooLarge;
      return;
    }
    memcpy(j->packed, data, e.size);
    j->body = j->packed;
  }
}

static uint64_t Recorded(const Packer& p, uint64_t fileOffset) {
  return p.options->offsetsFromFile ? fileOffset : fileOffset - p.archiveStart;
}

// What the central record says of the entry before its data is packed:
// name, host, times, attributes and where its local header starts.
static CentralEntry RecordOf(const Packer& p, const Entry& e) {
  CentralEntry c{};
  c.name = e.name;
  // APPNOTE 4.4.2 host systems, 4.4.4 flags. An ASCII name is the same text
  // everywhere: FAT, no flag. A name beyond ASCII is UTF-8 marked by bit 11
  // (APPNOTE appendix D), still from FAT, whose attributes these are. With
  // --codepage it is ANSI text: VFAT, whose names the module takes as they
  // are; with FAT the module would read them as OEM text and convert them.
  c.host = kHostFat;
  if (HasHighBytes(e.name.c_str())) {
    if (p.options->namesInCodePage)
      c.host = kHostVfat;
    else
      c.flags |= kFlagUtf8Name;
  }
  c.time = e.time;
  c.date = e.date;
  c.hasUnixTime = e.modified >= 0 && e.modified <= INT32_MAX;
  c.unixTime = static_cast<uint32_t>(c.hasUnixTime ? e.modified : 0);
  c.attributes = e.attributes;
  c.offset = Recorded(p, p.out->written);
  c.size = e.size;
  return c;
}

// Writer side: the local header, the encryption header and the data.
static bool WriteJob(Packer* p, Job* j) {
  const Entry& e = *j->entry;
  if (!j->error.empty()) {
    p->error = j->error;
    return false;
  }
  CentralEntry c = RecordOf(*p, e);
  c.method = j->method;
  c.versionNeeded = VersionFor(j->method);
  if (j->method == kMethodLzma) c.flags |= kFlagLzmaEndMarker;
  c.crc = j->crc;

  std::string header, trailer;
  if (!p->password.empty() && !e.folder) {
    // The body is the job's own copy here, never the mapped file.
    if (!StartSeal(p, static_cast<uint8_t>(c.crc >> 24), &header)) return false;
    Seal(p, j->packed, j->bodyLength);
    trailer = EndSeal(p);
    MarkEncrypted(*p, &c);
  }
  c.compressedSize = j->bodyLength + header.size() + trailer.size();

  bool ok = Emit(p->out, LocalHeader(c)) && Emit(p->out, header);
  if (ok && j->bodyLength) ok = Emit(p->out, j->body, j->bodyLength);
  if (ok) ok = Emit(p->out, trailer);
  if (!ok) return false;
  p->central.push_back(c);
  return true;
}

// ---- large files -------------------------------------------------------------

// A file read by pieces from the start: false (and why in error) when it
// cannot be read or is not the size the walk found.
struct PieceReader {
  int fd = -1;
  uint64_t left = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kPiece);
};

static bool OpenPieces(PieceReader* r, const Entry& e, std::string* error) {
  if (r->fd < 0) r->fd = open(e.diskPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (r->fd < 0 || fstat(r->fd, &st) != 0 || lseek(r->fd, 0, SEEK_SET) != 0) {
    *error = e.diskPath + ": " + strerror(errno);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) != e.size) {
    *error = e.diskPath + ": changed while mksfx read it";
    return false;
  }
  posix_fadvise(r->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  r->left = e.size;
  return true;
}

// The next piece, of kPiece bytes or what is left; 0 at the end, -1 on a
// failure.
static ssize_t NextPiece(PieceReader* r, const Entry& e, std::string* error) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(r->left, kPiece));
  size_t got = 0;
  while (got < want) {
    const ssize_t n = read(r->fd, r->buffer.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = e.diskPath + ": " + strerror(errno);
      return -1;
    }
    if (n == 0) {
      *error = e.diskPath + ": changed while mksfx read it";
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  r->left -= got;
  return static_cast<ssize_t>(got);
}

// Writes bytes at an earlier offset of the output (the local header, once
// its sizes are known), or cuts the output back to an offset.
static bool Rewrite(Output* out, uint64_t at, const std::string& bytes) {
  if (!Flush(out)) return false;
  if (pwrite(out->fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) {
    out->failed = true;
    out->error = out->tempPath + ": " + strerror(errno);
  }
  return !out->failed;
}

static bool CutBack(Output* out, uint64_t at) {
  if (!Flush(out)) return false;
  if (ftruncate(out->fd, static_cast<off_t>(at)) != 0 || lseek(out->fd, static_cast<off_t>(at), SEEK_SET) < 0) {
    out->failed = true;
    out->error = out->tempPath + ": " + strerror(errno);
  }
  out->written = at;
  return !out->failed;
}

// A streaming compressor: a zlib stream at the level, or liblzma's raw
// LZMA1 encoder at its preset (libdeflate compresses whole buffers only).
struct StreamCoder {
  uint16_t method;
  z_stream zlib{};
  lzma_stream lzma = LZMA_STREAM_INIT;
};

// Opens the coder; the bytes that go in front of its stream (the LZMA
// header) in *header. false when there is no memory for it.
static bool OpenStream(StreamCoder* s, uint16_t method, int level, uint64_t size, std::string* header) {
  s->method = method;
  header->clear();
  if (method == kMethodDeflated) return deflateInit2(&s->zlib, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  lzma_options_lzma options;
  if (!LzmaFilterFor(level, size, &options)) return false;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t bytes[kLzmaHeaderSize];
  if (!LzmaHeader(filters, bytes) || lzma_raw_encoder(&s->lzma, filters) != LZMA_OK) return false;
  header->assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return true;
}

static void CloseStream(StreamCoder* s) {
  if (s->method == kMethodDeflated)
    deflateEnd(&s->zlib);
  else
    lzma_end(&s->lzma);
}

// Packs one piece (the last one ends the stream) into out, handing each
// filled part of it to take, which returns false to stop. false when the
// coder failed or take stopped it.
template <class Take>
static bool CodePiece(StreamCoder* s, uint8_t* data, size_t length, bool last, std::vector<uint8_t>* out, Take take) {
  if (s->method == kMethodDeflated) {
    z_stream& z = s->zlib;
    z.next_in = data;
    z.avail_in = static_cast<uInt>(length);
    int status;
    do {
      z.next_out = out->data();
      z.avail_out = static_cast<uInt>(out->size());
      status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR || !take(out->data(), out->size() - z.avail_out)) return false;
    } while (z.avail_in > 0 || (last && status != Z_STREAM_END));
    return true;
  }
  lzma_stream& x = s->lzma;
  x.next_in = data;
  x.avail_in = length;
  lzma_ret status;
  do {
    x.next_out = out->data();
    x.avail_out = out->size();
    status = lzma_code(&x, last ? LZMA_FINISH : LZMA_RUN);
    if ((status != LZMA_OK && status != LZMA_STREAM_END) || !take(out->data(), out->size() - x.avail_out)) return false;
  } while (x.avail_in > 0 || (last && status != LZMA_STREAM_END));
  return true;
}

// One pass over the file into the output: packed by the method's stream
// coder, or stored; encrypted when the packer has a password (the sealer
// started). Packing stops, false in *smaller, as soon as its output reaches
// the file's size. The CRC-32 is summed on the way.
static bool StreamPass(Packer* p, PieceReader* r, const Entry& e, uint16_t method, uint32_t* crc, bool* smaller) {
  if (!OpenPieces(r, e, &p->error)) return false;
  const bool encrypted = !p->password.empty();
  const bool packing = method != kMethodStored;
  StreamCoder coder;
  std::string header;
  if (packing && !OpenStream(&coder, method, p->options->level, e.size, &header)) {
    p->error = "no memory for the compressor";
    return false;
  }
  std::vector<uint8_t> packed(packing ? kPiece : 0);
  uint64_t packedTotal = header.size();
  uint32_t sum = 0;
  bool ok = true;
  *smaller = packing && packedTotal < e.size;
  if (*smaller && !header.empty()) {
    if (encrypted) Seal(p, reinterpret_cast<uint8_t*>(&header[0]), header.size());
    ok = Emit(p->out, header);
  }
  const auto take = [&](uint8_t* data, size_t length) {
    packedTotal += length;
    if (packedTotal >= e.size) *smaller = false;
    if (encrypted) Seal(p, data, length);
    return *smaller && Emit(p->out, data, length);
  };
  for (bool last = false; ok && !last && *smaller == packing;) {
    const ssize_t n = NextPiece(r, e, &p->error);
    if (n < 0) {
      ok = false;
      break;
    }
    last = r->left == 0;
    uint8_t* data = r->buffer.data();
    sum = static_cast<uint32_t>(libdeflate_crc32(sum, data, static_cast<size_t>(n)));
    if (!packing) {
      if (encrypted) Seal(p, data, static_cast<size_t>(n));
      ok = Emit(p->out, data, static_cast<size_t>(n));
      continue;
    }
    ok = CodePiece(&coder, data, static_cast<size_t>(n), last, &packed, take);
    if (!ok && *smaller && p->error.empty() && !p->out->failed) p->error = "the compressor failed";
  }
  if (packing) CloseStream(&coder);
  *crc = sum;
  return ok || (packing && !*smaller && p->error.empty() && !p->out->failed);
}

// Writer side, for a file above kStreamedFile: the local header goes first
// with the sizes of stored data (the most the member can take) and is
// written again once they are known; its length is the same either way
// (localZip64, and an AES member's block). Data that does not pack smaller
// is written again stored. With the traditional encryption the CRC-32 is
// needed before the data (its high byte is the check byte, APPNOTE 6.1.6):
// the file is read once for it first; AES needs none.
static bool WriteStreamed(Packer* p, const Entry& e) {
  const uint16_t wanted = p->options->level == 0 ? uint16_t{kMethodStored} : p->options->method;
  if (wanted == kMethodStored && e.size > kMaxFileSize) {
    p->error = kOutputTooLarge;
    return false;
  }
  PieceReader r;
  struct Closer {
    PieceReader* r;
    ~Closer() {
      if (r->fd >= 0) close(r->fd);
    }
  } closer{&r};
  const bool encrypted = !p->password.empty();
  const bool checkByte = encrypted && !p->aes;
  uint32_t crc = 0;
  if (checkByte) {
    if (!OpenPieces(&r, e, &p->error)) return false;
    for (ssize_t n; (n = NextPiece(&r, e, &p->error)) != 0;) {
      if (n < 0) return false;
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, r.buffer.data(), static_cast<size_t>(n)));
    }
  }
  CentralEntry c = RecordOf(*p, e);
  c.compressedSize = e.size + SealOverhead(*p);
  c.localZip64 = c.compressedSize >= kZip64Escape32 || e.size >= kZip64Escape32;
  if (encrypted) MarkEncrypted(*p, &c);  // the header's final length
  const uint64_t headerAt = p->out->written;
  if (!Emit(p->out, LocalHeader(c))) return false;
  const uint64_t dataAt = p->out->written;

  bool smaller = false;
  for (uint16_t method = wanted;; method = kMethodStored) {
    std::string header;
    if (encrypted && (!StartSeal(p, static_cast<uint8_t>(crc >> 24), &header) || !Emit(p->out, header))) return false;
    uint32_t summed;
    if (!StreamPass(p, &r, e, method, &summed, &smaller)) return false;
    if (checkByte && summed != crc) {
      p->error = e.diskPath + ": changed while mksfx read it";
      return false;
    }
    crc = summed;
    const std::string trailer = encrypted ? EndSeal(p) : "";
    if (method == kMethodStored || smaller) {
      if (!Emit(p->out, trailer)) return false;
      break;
    }
    if (!CutBack(p->out, dataAt)) return false;
  }
  c.method = smaller ? wanted : uint16_t{kMethodStored};
  c.versionNeeded = VersionFor(c.method);
  if (c.method == kMethodLzma) c.flags |= kFlagLzmaEndMarker;
  c.crc = crc;
  if (encrypted) MarkEncrypted(*p, &c);
  c.compressedSize = p->out->written - dataAt;
  if (!Rewrite(p->out, headerAt, LocalHeader(c))) return false;
  p->central.push_back(c);
  return true;
}

// The jobs shared between the workers and the writer.
struct JobQueue {
  std::mutex lock;
  std::condition_variable jobDone, slotFree;
  std::vector<Job> jobs;
  size_t next = 0;     // the next job a worker takes
  size_t written = 0;  // jobs the writer has finished with
  size_t inFlight;     // at most this many taken but not yet written
  uint64_t held = 0;   // bytes the taken, unwritten jobs hold (HeldBy)
  bool stop = false;   // the writer failed: workers end
};

// What a job holds from when a worker takes it until it is written: the
// mapped file and its packed copy.
static uint64_t HeldBy(const Job& j) {
  const uint64_t size = j.entry->size;
  return j.entry->folder || size > kStreamedFile ? 0 : 2 * size;
}

static void Work(JobQueue* q, uint16_t method, int level, bool copyStored) {
  Deflater deflater;
  deflater.method = method;
  deflater.level = level;
  const bool deflating = level > 0;
  if (deflating && !OpenDeflater(&deflater, level)) {
    std::lock_guard<std::mutex> hold(q->lock);
    q->stop = true;
    q->jobDone.notify_all();
    return;
  }
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> hold(q->lock);
      q->slotFree.wait(hold, [q] {
        return q->stop || q->next >= q->jobs.size() ||
               (q->next < q->written + q->inFlight &&
                (q->next == q->written || q->held + HeldBy(q->jobs[q->next]) <= kHeldBytes));
      });
      if (q->stop || q->next >= q->jobs.size()) break;
      i = q->next++;
      q->held += HeldBy(q->jobs[i]);
    }
    PrepareJob(&q->jobs[i], deflating ? &deflater : nullptr, copyStored);
    std::lock_guard<std::mutex> hold(q->lock);
    q->jobs[i].done = true;
    q->jobDone.notify_all();
  }
  if (deflating) CloseDeflater(&deflater);
}

// Workers: MKSFX_THREADS (hidden, for tests and measurements), else one per
// processor.
static int WorkerCount() {
  if (const char* given = getenv("MKSFX_THREADS")) {
    const int n = atoi(given);
    if (n >= 1 && n <= 64) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

bool PackEntries(Packer* p, const std::vector<Entry>& entries) {
  const int workers = WorkerCount();
  JobQueue q;
  q.jobs.resize(entries.size());
  for (size_t i = 0; i < entries.size(); i++) q.jobs[i].entry = &entries[i];
  q.inFlight = 2 * static_cast<size_t>(workers);
  Sealer sealer;
  p->sealer = &sealer;
  struct Release {
    Packer* p;
    ~Release() {
      AesRelease(&p->sealer->aes);
      p->sealer = nullptr;
    }
  } release{p};
  std::vector<std::thread> threads;
  for (int t = 0; t < workers; t++)
    threads.emplace_back(Work, &q, p->options->method, p->options->level, !p->password.empty());
  bool ok = true;
  for (size_t i = 0; i < q.jobs.size() && ok; i++) {
    {
      std::unique_lock<std::mutex> hold(q.lock);
      q.jobDone.wait(hold, [&q, i] { return q.jobs[i].done || q.stop; });
      if (!q.jobs[i].done) {  // a worker could not make its compressor
        p->error = "no memory for the compressor";
        ok = false;
        break;
      }
    }
    const Entry& e = *q.jobs[i].entry;
    ok = !e.folder && e.size > kStreamedFile ? WriteStreamed(p, e) : WriteJob(p, &q.jobs[i]);
    ReleaseJob(&q.jobs[i]);
    if (p->progress) p->progress(const_cast<void*>(p->progressContext), i + 1, q.jobs.size());
    std::lock_guard<std::mutex> hold(q.lock);
    q.held -= HeldBy(q.jobs[i]);
    q.written = i + 1;
    q.slotFree.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(q.lock);
    q.stop = true;
    q.slotFree.notify_all();
  }
  for (std::thread& t : threads) t.join();
  for (Job& j : q.jobs) ReleaseJob(&j);
  return ok;
}

bool WriteDirectory(Packer* p, const std::string& comment) {
  const uint64_t start = p->out->written;
  const std::string dir = CentralDirectory(p->central);
  return Emit(p->out, dir) &&
         Emit(p->out, EndRecordWithComment(p->central.size(), dir.size(), Recorded(*p, start), comment));
}
