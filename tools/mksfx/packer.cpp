// mksfx's packer.
//
// Every member is a local header (APPNOTE 4.3.7) with its sizes and CRC-32
// filled in (no data descriptor, so the password check byte is the CRC's high
// byte, APPNOTE 6.1.6), stored or deflated (RFC 1951, by zlib or libdeflate,
// whichever packs smaller at the level), optionally behind traditional
// encryption (APPNOTE 6.1) done by the engine's cipher routines. Names are
// UTF-8, or with --codepage bytes of that ANSI code page; the flags and the
// host byte tell the module which (below). Offsets count from the start of the file, or from
// the start of the archive: the module accepts both (it measures the bytes
// in front of the archive).
#include "packer.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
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

static void Encrypt(const std::string& password, uint8_t checkByte, uint8_t* header, uint8_t* data, size_t length) {
  Cipher cipher;
  StartEncryption(password, checkByte, header, &cipher);
  CipherEncrypt(&cipher, data, length);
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
  DeflateLibrary library;
  libdeflate_compressor* libdeflate = nullptr;
  z_stream zlib;
  bool zlibReady = false;
};

static bool OpenDeflater(Deflater* d, int level) {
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
  bool deflated = false;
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

// Worker side: maps the file, sums it and deflates it when that is smaller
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
      j->deflated = true;
    }
  }
  if (!j->deflated && copyStored) {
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
  c.method = j->deflated ? kMethodDeflated : kMethodStored;
  c.versionNeeded = j->deflated ? kVersionDeflated : kVersionStored;
  c.crc = j->crc;

  uint8_t header[kEncryptionHeaderSize];
  const bool encrypted = !p->password.empty() && !e.folder;
  if (encrypted) {
    // The body is the job's own copy here, never the mapped file.
    Encrypt(p->password, static_cast<uint8_t>(c.crc >> 24), header, j->packed, j->bodyLength);
    c.flags |= kFlagEncrypted;
    c.versionNeeded = kVersionDeflated;
  }
  c.compressedSize = j->bodyLength + (encrypted ? size_t{kEncryptionHeaderSize} : 0);

  bool ok = Emit(p->out, LocalHeader(c));
  if (ok && encrypted) ok = Emit(p->out, header, kEncryptionHeaderSize);
  if (ok && j->bodyLength) ok = Emit(p->out, j->body, j->bodyLength);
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

// One pass over the file into the output: deflated by a zlib stream at the
// level (libdeflate compresses whole buffers only), or stored; encrypted
// when a cipher is given. Deflating stops, false in *smaller, as soon as its
// output reaches the file's size. The CRC-32 is summed on the way.
static bool StreamPass(Packer* p, PieceReader* r, const Entry& e, int level, Cipher* cipher, uint32_t* crc,
                       bool* smaller) {
  if (!OpenPieces(r, e, &p->error)) return false;
  z_stream z{};
  if (level > 0 && deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    p->error = "no memory for the compressor";
    return false;
  }
  std::vector<uint8_t> packed(level > 0 ? kPiece : 0);
  uint64_t packedTotal = 0;
  uint32_t sum = 0;
  bool ok = true;
  *smaller = level > 0;
  for (bool last = false; ok && !last && *smaller == (level > 0);) {
    const ssize_t n = NextPiece(r, e, &p->error);
    if (n < 0) {
      ok = false;
      break;
    }
    last = r->left == 0;
    uint8_t* data = r->buffer.data();
    sum = static_cast<uint32_t>(libdeflate_crc32(sum, data, static_cast<size_t>(n)));
    if (level == 0) {
      if (cipher) CipherEncrypt(cipher, data, static_cast<size_t>(n));
      ok = Emit(p->out, data, static_cast<size_t>(n));
      continue;
    }
    z.next_in = data;
    z.avail_in = static_cast<uInt>(n);
    int status;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      const size_t out = packed.size() - z.avail_out;
      packedTotal += out;
      if (packedTotal >= e.size) *smaller = false;
      if (cipher) CipherEncrypt(cipher, packed.data(), out);
      ok = *smaller && Emit(p->out, packed.data(), out);
    } while (ok && (z.avail_in > 0 || (last && status != Z_STREAM_END)));
  }
  if (level > 0) deflateEnd(&z);
  *crc = sum;
  return ok || (level > 0 && !*smaller && p->error.empty() && !p->out->failed);
}

// Writer side, for a file above kStreamedFile: the local header goes first
// with the sizes of stored data (the most the member can take) and is
// written again once they are known; its length is the same either way
// (localZip64). Data that does not deflate smaller is written again stored.
// With a password the CRC-32 is needed before the data (its high byte is the
// check byte, APPNOTE 6.1.6): the file is read once for it first.
static bool WriteStreamed(Packer* p, const Entry& e) {
  if (p->options->level == 0 && e.size > kMaxFileSize) {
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
  uint32_t crc = 0;
  if (encrypted) {
    if (!OpenPieces(&r, e, &p->error)) return false;
    for (ssize_t n; (n = NextPiece(&r, e, &p->error)) != 0;) {
      if (n < 0) return false;
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, r.buffer.data(), static_cast<size_t>(n)));
    }
  }
  CentralEntry c = RecordOf(*p, e);
  const uint64_t encryptionHeader = encrypted ? kEncryptionHeaderSize : 0;
  c.compressedSize = e.size + encryptionHeader;
  c.localZip64 = c.compressedSize >= kZip64Escape32 || e.size >= kZip64Escape32;
  const uint64_t headerAt = p->out->written;
  if (!Emit(p->out, LocalHeader(c))) return false;
  const uint64_t dataAt = p->out->written;

  Cipher cipher;
  uint8_t header[kEncryptionHeaderSize];
  bool smaller = false;
  for (int level = p->options->level;; level = 0) {
    if (encrypted) {
      StartEncryption(p->password, static_cast<uint8_t>(crc >> 24), header, &cipher);
      if (!Emit(p->out, header, kEncryptionHeaderSize)) return false;
    }
    uint32_t summed;
    if (!StreamPass(p, &r, e, level, encrypted ? &cipher : nullptr, &summed, &smaller)) return false;
    if (encrypted && summed != crc) {
      p->error = e.diskPath + ": changed while mksfx read it";
      return false;
    }
    crc = summed;
    if (level == 0 || smaller) break;
    if (!CutBack(p->out, dataAt)) return false;
  }
  c.method = smaller ? kMethodDeflated : kMethodStored;
  c.versionNeeded = smaller || encrypted ? kVersionDeflated : kVersionStored;
  if (encrypted) c.flags |= kFlagEncrypted;
  c.crc = crc;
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

static void Work(JobQueue* q, int level, bool copyStored) {
  Deflater deflater;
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
  std::vector<std::thread> threads;
  for (int t = 0; t < workers; t++) threads.emplace_back(Work, &q, p->options->level, !p->password.empty());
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
