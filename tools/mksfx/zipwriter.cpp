// Writes a self-extracting file in the form the module reads:
//
//   module image | message block, zero byte | local header, data ... |
//   central directory | end record with the script as comment
//
// Every member is a local header (APPNOTE 4.3.7) with its sizes and CRC-32
// filled in (no data descriptor, so the password check byte is the CRC's high
// byte, APPNOTE 6.1.6), stored or deflated (RFC 1951, by zlib or libdeflate,
// whichever packs smaller at the level), optionally behind traditional
// encryption (APPNOTE 6.1) done by the engine's cipher routines.
//
// Members are read and deflated on worker threads, one member per job,
// while this thread writes them in member order; at most two jobs per
// worker are in flight, so memory stays bounded by a few members' packed
// data. The bytes written do not depend on the number of workers. Names are bytes of the ANSI code page; the host byte
// tells the module whether to convert them (below). Offsets count from the
// start of the file, or from the start of the archive: the module accepts
// both (it measures the bytes in front of the archive).
//
// The output goes to a temporary file beside it, renamed into place only
// when everything has been written: a refused input leaves nothing behind.
#include "zipwriter.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common.h"
#include "messages.h"
#include "zip/engine.h"

enum : uint32_t {
  kLocalMagic = 0x04034b50,
  kCentralMagic = 0x02014b50,
  kEndMagic = 0x06054b50,
  kVersionStored = 10,    // APPNOTE 4.4.3: 1.0 stored, folders
  kVersionDeflated = 20,  // 2.0 deflated, encrypted
  kVersionMadeBy = 20,
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrFolder = 0x10,
  kAttrArchive = 0x20,
  kEncryptionHeader = 12,
  kMaxNameLength = 259,        // the module's name buffer
  kMaxPassword = 127,          // what the password dialog keeps
  kBlockLimit = 65536,         // what the module reads of a message block
  kBlockSearchLimit = 523264,  // where a message block's marker may start at the latest
};
// The module's archive offsets are signed 32-bit numbers.
static const uint64_t kMaxFileSize = 0x7FFFFFFFu;

namespace {

struct Entry {
  std::string diskPath;
  std::string name;  // code-page bytes, '/' separators, folders end in '/'
  bool folder;
  uint64_t size;
  uint16_t time, date;
  uint8_t attributes;
};

struct CentralEntry {
  std::string name;
  uint8_t host;
  uint16_t versionNeeded, flags, method, time, date;
  uint32_t crc, compressedSize, size, attributes, offset;
};

// The output file: written in order, through a buffer.
struct Output {
  int fd = -1;
  std::string tempPath;
  uint64_t written = 0;
  std::vector<uint8_t> buffer;
  bool failed = false;
  std::string error;
};

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// The fields a local header (APPNOTE 4.3.7) and a central record (4.3.12)
// share, in the same order: version needed to extract through the extra
// field length (no extra field is written).
void PutSharedFields(std::string* s, const CentralEntry& c) {
  Put16(s, c.versionNeeded);
  Put16(s, c.flags);
  Put16(s, c.method);
  Put16(s, c.time);
  Put16(s, c.date);
  Put32(s, c.crc);
  Put32(s, c.compressedSize);
  Put32(s, c.size);
  Put16(s, static_cast<uint32_t>(c.name.size()));
  Put16(s, 0);
}
bool WriteAll(Output* out, const uint8_t* data, size_t length) {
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

// MS-DOS date and time (APPNOTE 4.4.6) of a file time, in local time, to
// the even second below; times outside 1980..2107 are held at the ends.
void DosTime(time_t when, uint16_t* date, uint16_t* dosTime) {
  struct tm t;
  localtime_r(&when, &t);
  if (t.tm_year < 80) {
    *date = (1 << 5) | 1;
    *dosTime = 0;
    return;
  }
  if (t.tm_year > 207) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  *dosTime = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// The name checks of one path component, converted to the code page.
bool ComponentName(const std::string& utf8, int codePage, std::string* out, std::string* error) {
  std::string bad;
  if (!Utf8ToCodePage(utf8, codePage, out, &bad)) {
    *error = bad.empty() ? "\"" + utf8 + "\" is not UTF-8"
                         : "\"" + utf8 + "\": \"" + bad + "\" has no place in code page " + std::to_string(codePage);
    return false;
  }
  for (unsigned char c : *out) {
    if (c < 0x20 || strchr("\\:*?\"<>|", c)) {
      *error = "\"" + utf8 + "\" holds a character Windows does not allow in names";
      return false;
    }
  }
  return true;
}

struct Walker {
  const BuildOptions* options;
  std::vector<Entry> entries;
  std::vector<std::pair<dev_t, ino_t>> skip;  // the output file itself, when it lies in a packed folder
  std::string error;
};

bool AddEntry(Walker* w, const std::string& diskPath, const std::string& name, const struct stat& st) {
  Entry e;
  e.diskPath = diskPath;
  e.name = name;
  e.folder = S_ISDIR(st.st_mode);
  e.size = e.folder ? 0 : static_cast<uint64_t>(st.st_size);
  DosTime(st.st_mtime, &e.date, &e.time);
  e.attributes = e.folder ? kAttrFolder : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) e.attributes |= kAttrReadOnly;
  // Linux has no hidden attribute; a dot name is hidden by convention (and
  // Wine shows it so).
  const size_t slash = name.find_last_of('/', name.size() - 2);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (name[start] == '.') e.attributes |= kAttrHidden;
  if (!e.folder && e.size >= kMaxFileSize) {
    w->error = diskPath + ": larger than the 2 GB the module can read";
    return false;
  }
  const std::string visible = name.substr(0, name.size() - (e.folder ? 1 : 0));
  if (visible.size() > kMaxNameLength) {
    w->error = diskPath + ": the member name is longer than the module's 259 bytes";
    return false;
  }
  w->entries.push_back(e);
  return true;
}

bool Walk(Walker* w, const std::string& diskPath, const std::string& name) {
  struct stat st;
  if (stat(diskPath.c_str(), &st) != 0) {
    w->error = diskPath + ": " + strerror(errno);
    return false;
  }
  for (const auto& s : w->skip)
    if (s.first == st.st_dev && s.second == st.st_ino) return true;
  if (S_ISREG(st.st_mode)) {
    if (access(diskPath.c_str(), R_OK) != 0) {
      w->error = diskPath + ": " + strerror(errno);
      return false;
    }
    return AddEntry(w, diskPath, name, st);
  }
  if (!S_ISDIR(st.st_mode)) {
    w->error = diskPath + ": neither a file nor a folder";
    return false;
  }
  if (!name.empty() && !AddEntry(w, diskPath, name + "/", st)) return false;
  DIR* dir = opendir(diskPath.c_str());
  if (!dir) {
    w->error = diskPath + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> children;
  while (struct dirent* d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) children.push_back(d->d_name);
  }
  closedir(dir);
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) {
    std::string converted;
    if (!ComponentName(child, w->options->codePage, &converted, &w->error)) {
      w->error = diskPath + "/" + child + ": " + w->error;
      return false;
    }
    if (!Walk(w, diskPath + "/" + child, name.empty() ? converted : name + "/" + converted)) return false;
  }
  return true;
}

// A PATH names a file or a folder that goes into the archive under its own
// name; a PATH that ends in "/" (or "/.") gives the folder's contents.
bool CollectEntries(Walker* w) {
  for (const std::string& given : w->options->paths) {
    std::string path = given;
    bool contents = false;
    while (path.size() > 1 &&
           (path.back() == '/' || (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0))) {
      path.erase(path.size() - (path.back() == '/' ? 1 : 2));
      contents = true;
    }
    if (path == ".") contents = true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      w->error = given + ": " + strerror(errno);
      return false;
    }
    std::string name;
    if (!contents || !S_ISDIR(st.st_mode)) {
      char resolved[PATH_MAX];
      if (!realpath(path.c_str(), resolved)) {
        w->error = given + ": " + strerror(errno);
        return false;
      }
      const char* base = strrchr(resolved, '/');
      const std::string last = base && base[1] ? base + 1 : resolved;
      if (last == "/" || last.empty()) {
        w->error = given + ": the root folder has no name; give it as \"/\" with its contents";
        return false;
      }
      if (!ComponentName(last, w->options->codePage, &name, &w->error)) {
        w->error = given + ": " + w->error;
        return false;
      }
    }
    if (!Walk(w, path, name)) return false;
  }
  std::vector<std::string> names;
  for (const Entry& e : w->entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  for (size_t i = 1; i < names.size(); i++) {
    if (names[i] == names[i - 1]) {
      w->error = "two inputs give the member \"" + CodePageToUtf8(names[i], w->options->codePage) + "\"";
      return false;
    }
  }
  if (w->entries.size() > kMaxEntries) {
    w->error = "more than 65535 members; the module reads no ZIP64 archive";
    return false;
  }
  return true;
}

// APPNOTE 6.1.5/6.1.6: the 12-byte header (random bytes, then the check
// byte) and the data encrypted in place, with a cipher of the writer's own.
void Encrypt(const std::string& password, uint8_t checkByte, uint8_t* header, uint8_t* data, size_t length) {
  const size_t randomBytes = kEncryptionHeader - 1;
  if (getrandom(header, randomBytes, 0) != static_cast<ssize_t>(randomBytes)) {
    for (size_t i = 0; i < randomBytes; i++) header[i] = static_cast<uint8_t>(rand());
  }
  header[kEncryptionHeader - 1] = checkByte;
  Cipher cipher = {};
  CipherInit(&cipher, password.c_str());
  CipherEncrypt(&cipher, header, kEncryptionHeader);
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
const DeflateLibrary kLibraryForLevel[10] = {kLibdeflate, kLibdeflate, kLibdeflate, kLibdeflate, kLibdeflate,
                                             kZlib,       kZlib,       kLibdeflate, kLibdeflate, kLibdeflate};

// One worker's compressor, made once and reused for every member.
struct Deflater {
  DeflateLibrary library;
  libdeflate_compressor* libdeflate = nullptr;
  z_stream zlib;
  bool zlibReady = false;
};

bool OpenDeflater(Deflater* d, int level) {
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

void CloseDeflater(Deflater* d) {
  if (d->libdeflate) libdeflate_free_compressor(d->libdeflate);
  if (d->zlibReady) deflateEnd(&d->zlib);
  d->libdeflate = nullptr;
  d->zlibReady = false;
}

// The deflated size, or 0 when the data does not fit in capacity bytes.
size_t Deflate(Deflater* d, const uint8_t* data, size_t length, uint8_t* out, size_t capacity) {
  if (d->library == kLibdeflate) return libdeflate_deflate_compress(d->libdeflate, data, length, out, capacity);
  z_stream& z = d->zlib;
  if (deflateReset(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);  // below 2 GB: checked when the entry was made
  z.next_out = out;
  z.avail_out = static_cast<uInt>(capacity);
  return deflate(&z, Z_FINISH) == Z_STREAM_END ? z.total_out : 0;
}

// ---- members -------------------------------------------------------------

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

void ReleaseJob(Job* j) {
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
void PrepareJob(Job* j, Deflater* d, bool copyStored) {
  const Entry& e = *j->entry;
  if (e.folder || e.size == 0) return;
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
  if (d || copyStored) {
    j->packed = static_cast<uint8_t*>(malloc(e.size));
    if (!j->packed) {
      j->error = e.diskPath + ": no memory for its packed data";
      return;
    }
  }
  if (d) {
    const size_t n = Deflate(d, data, e.size, j->packed, e.size - 1);
    if (n > 0) {
      j->body = j->packed;
      j->bodyLength = n;
      j->deflated = true;
    }
  }
  if (!j->deflated && copyStored) {
    memcpy(j->packed, data, e.size);
    j->body = j->packed;
  }
}

struct Packer {
  const BuildOptions* options;
  Output* out;
  std::string password;  // code-page bytes; empty: no encryption
  uint64_t archiveStart;
  std::vector<CentralEntry> central;
  std::string error;
};

uint32_t Recorded(const Packer& p, uint64_t fileOffset) {
  return static_cast<uint32_t>(p.options->offsetsFromFile ? fileOffset : fileOffset - p.archiveStart);
}

// Writer side: the local header, the encryption header and the data.
bool WriteJob(Packer* p, Job* j) {
  const Entry& e = *j->entry;
  if (!j->error.empty()) {
    p->error = j->error;
    return false;
  }
  CentralEntry c{};
  c.name = e.name;
  // APPNOTE 4.4.2 host systems. An ASCII name is the same text in every
  // code page: FAT. A name with other bytes is ANSI text: VFAT, whose names
  // the module takes as they are. With FAT the module would read them as OEM
  // text and convert them.
  c.host = kHostFat;
  for (unsigned char ch : e.name)
    if (ch >= 0x80) c.host = kHostVfat;
  c.time = e.time;
  c.date = e.date;
  c.attributes = e.attributes;
  c.offset = Recorded(*p, p->out->written);
  c.method = j->deflated ? kMethodDeflated : kMethodStored;
  c.versionNeeded = j->deflated ? kVersionDeflated : kVersionStored;
  c.size = static_cast<uint32_t>(e.size);
  c.crc = j->crc;

  uint8_t header[kEncryptionHeader];
  const bool encrypted = !p->password.empty() && !e.folder;
  if (encrypted) {
    // The body is the job's own copy here, never the mapped file.
    Encrypt(p->password, static_cast<uint8_t>(c.crc >> 24), header, j->packed, j->bodyLength);
    c.flags |= kFlagEncrypted;
    c.versionNeeded = kVersionDeflated;
  }
  c.compressedSize = static_cast<uint32_t>(j->bodyLength + (encrypted ? size_t{kEncryptionHeader} : 0));

  std::string local;
  Put32(&local, kLocalMagic);
  PutSharedFields(&local, c);
  local += c.name;
  bool ok = Emit(p->out, local);
  if (ok && encrypted) ok = Emit(p->out, header, kEncryptionHeader);
  if (ok && j->bodyLength) ok = Emit(p->out, j->body, j->bodyLength);
  if (!ok) return false;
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
  bool stop = false;   // the writer failed: workers end
};

void Work(JobQueue* q, int level, bool copyStored) {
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
      q->slotFree.wait(hold,
                       [q] { return q->stop || q->next >= q->jobs.size() || q->next < q->written + q->inFlight; });
      if (q->stop || q->next >= q->jobs.size()) break;
      i = q->next++;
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
int WorkerCount() {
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
    ok = WriteJob(p, &q.jobs[i]);
    ReleaseJob(&q.jobs[i]);
    std::lock_guard<std::mutex> hold(q.lock);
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
  std::string dir;
  for (const CentralEntry& c : p->central) {
    Put32(&dir, kCentralMagic);
    Put16(&dir, (static_cast<uint32_t>(c.host) << 8) | kVersionMadeBy);
    PutSharedFields(&dir, c);
    Put16(&dir, 0);  // comment
    Put16(&dir, 0);  // disk
    Put16(&dir, 0);  // internal attributes
    Put32(&dir, c.attributes);
    Put32(&dir, c.offset);
    dir += c.name;
  }
  std::string end;
  Put32(&end, kEndMagic);
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, static_cast<uint32_t>(p->central.size()));
  Put16(&end, static_cast<uint32_t>(p->central.size()));
  Put32(&end, static_cast<uint32_t>(dir.size()));
  Put32(&end, Recorded(*p, start));
  Put16(&end, static_cast<uint32_t>(comment.size()));
  end += comment;
  return Emit(p->out, dir) && Emit(p->out, end);
}

// --zip: the archive's bytes from its own start to its end record, then the
// end record again with the new comment. With offsets counted from the file,
// each central record's local-header offset and the directory's offset move
// by the bytes now in front of the archive.
bool CopyArchive(Packer* p, const std::string& zipPath, const std::string* newComment) {
  std::string data;
  if (!ReadWholeFile(zipPath, &data, &p->error)) return false;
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
    p->error = what + "not a ZIP archive (no end of central directory record)";
    return false;
  }
  EndRecord e;
  ParseEndRecord(z + end, &e);
  const uint32_t entries = e.totalEntries, dirSize = e.centralSize, dirOffset = e.centralOffset;
  if (entries == 0xFFFF || dirOffset == 0xFFFFFFFFu || e.thisDisk != 0) {
    p->error = what + "a ZIP64 or multi-part archive; the module reads neither";
    return false;
  }
  if (dirSize > end || dirOffset > end - dirSize) {
    p->error = what + "damaged: the central directory lies outside the file";
    return false;
  }
  // Bytes in front of the archive that its offsets do not count (an earlier
  // module, say) are left out.
  const size_t origin = end - dirSize - dirOffset;
  std::string copy = data.substr(origin, end - origin);
  uint8_t* a = reinterpret_cast<uint8_t*>(&copy[0]);
  const uint32_t shift = p->options->offsetsFromFile ? static_cast<uint32_t>(p->archiveStart) : 0;
  uint8_t centralSignature[kSignatureSize];
  AssembleSignature(centralSignature, kCentralRecordType);
  size_t at = dirOffset;
  for (uint32_t i = 0; i < entries; i++) {
    if (at + kCentralRecordSize > copy.size() || memcmp(a + at, centralSignature, kSignatureSize) != 0) {
      p->error = what + "damaged: central record " + std::to_string(i + 1) + " is missing";
      return false;
    }
    CentralRecord c;
    ParseCentralRecord(a + at, &c);
    const std::string name = copy.substr(at + kCentralRecordSize, c.nameLength);
    if (!ZipMethodSupported(c.method) || !ZipVersionSupported(c.versionNeeded, c.versionNeededHigh)) {
      p->error = what + "member \"" + name + "\" uses method " + std::to_string(c.method) + ", version " +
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
  return Emit(p->out, copy) && Emit(p->out, record) && Emit(p->out, comment);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string ToolFolder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  char* slash = strrchr(self, '/');
  if (slash) *slash = 0;
  return self;
}

bool ReadInputText(const std::string& path, const char* what, std::string* data, std::string* error) {
  if (!ReadWholeFile(path, data, error)) {
    *error = std::string(what) + " " + *error;
    return false;
  }
  return true;
}

// A text input (script, messages, password): UTF-8 on Linux, in the
// code page on Windows.
bool ConvertText(const std::string& path, const std::string& text, int codePage, std::string* out, std::string* error) {
  std::string bad;
  std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
  if (Utf8ToCodePage(body, codePage, out, &bad)) return true;
  *error = path + (bad.empty() ? ": not UTF-8 text"
                               : ": \"" + bad + "\" has no place in code page " + std::to_string(codePage));
  return false;
}

}  // namespace

int RunBuild(const BuildOptions& o) {
  if (o.output.empty()) return Fail("build: -o OUTPUT is required");
  if (o.zip.empty() == o.paths.empty()) return Fail("build: give PATH... or --zip ARCHIVE (not both)");
  if (!o.zip.empty() && (!o.passwordFile.empty() || o.levelGiven))
    return Fail("build: --zip takes the archive as it is; --password-file, --store and --level need PATHs");
  if (!CodePageKnown(o.codePage)) return Fail("code page " + std::to_string(o.codePage) + " is unknown");
  const std::string module = o.module.empty() ? ToolFolder() + "/zipsfx32.exe" : o.module;

  // Inputs, all read or stat'ed before anything is written.
  struct stat outputStat;
  const bool outputExists = stat(o.output.c_str(), &outputStat) == 0;
  std::vector<std::string> inputs = {module};
  for (const std::string* s : {&o.script, &o.messages, &o.passwordFile, &o.zip})
    if (!s->empty()) inputs.push_back(*s);
  inputs.insert(inputs.end(), o.paths.begin(), o.paths.end());
  for (const std::string& input : inputs) {
    struct stat st;
    if (stat(input.c_str(), &st) != 0) return Fail(input + ": " + strerror(errno));
    if (outputExists && SameFile(st, outputStat)) return Fail("the output " + o.output + " is also an input");
  }

  std::string error, moduleData;
  if (!ReadInputText(module, "module", &moduleData, &error)) return Fail(error);
  if (moduleData.empty()) return Fail("module " + module + " is empty");

  std::string comment;
  if (!o.script.empty()) {
    std::string raw;
    if (!ReadInputText(o.script, "script", &raw, &error)) return Fail(error);
    if (!ConvertText(o.script, raw, o.codePage, &comment, &error)) return Fail(error);
    if (comment.size() > kMaxCommentLength)
      return Fail(o.script + ": the script is " + std::to_string(comment.size()) +
                  " bytes; a ZIP archive comment holds at most 65535");
  }

  std::string block;
  if (!o.messages.empty()) {
    std::string raw;
    if (!ReadInputText(o.messages, "messages", &raw, &error)) return Fail(error);
    if (!ConvertText(o.messages, raw, o.codePage, &block, &error)) return Fail(error);
    if (!StartsWithMarker(block))
      return Fail(o.messages + ": a message file begins with the marker " + MarkerText() +
                  " (see mksfx messages --template)");
    if (block.find('\0') != std::string::npos) return Fail(o.messages + ": holds a zero byte");
    if (block.back() != '\n' && block.back() != '\r') block += "\r\n";
    if (block.size() > kBlockLimit)
      return Fail(o.messages + ": the message block is " + std::to_string(block.size()) +
                  " bytes; the module reads at most 65536");
    if (moduleData.size() > kBlockSearchLimit)
      return Fail("module " + module + " is " + std::to_string(moduleData.size()) +
                  " bytes: a message block after it would start beyond offset 523264, where the module stops "
                  "looking for one");
    if (moduleData.find(MarkerText()) != std::string::npos)
      return Fail("module " + module + " already holds a message block, which the module would find first");
    for (const std::string& p : CheckMessages(raw, o.codePage)) Warn(o.messages + ": " + p);
    block.push_back('\0');  // ends the block before the archive's bytes
  }

  std::string password;
  if (!o.passwordFile.empty()) {
    std::string raw;
    if (!ReadInputText(o.passwordFile, "password file", &raw, &error)) return Fail(error);
    raw = raw.substr(0, raw.find_first_of("\r\n"));
    if (raw.empty()) return Fail(o.passwordFile + ": the first line (the password) is empty");
    if (!ConvertText(o.passwordFile, raw, o.codePage, &password, &error)) return Fail(error);
    if (password.size() > kMaxPassword)
      return Fail(o.passwordFile + ": the password is longer than the 127 bytes the module's dialog keeps");
  }

  Walker walker;
  walker.options = &o;
  if (outputExists) walker.skip.push_back({outputStat.st_dev, outputStat.st_ino});
  if (!o.paths.empty() && !CollectEntries(&walker)) return Fail(walker.error);

  // The temporary output beside the final one.
  Output out;
  out.tempPath = o.output + ".mksfx-XXXXXX";
  out.fd = mkstemp(&out.tempPath[0]);
  if (out.fd < 0) return Fail(o.output + ": cannot create: " + strerror(errno));

  Packer packer;
  packer.options = &o;
  packer.out = &out;
  packer.password = password;
  packer.archiveStart = moduleData.size() + block.size();
  bool ok = Emit(&out, moduleData) && Emit(&out, block);
  moduleData.clear();
  if (ok && !o.zip.empty()) {
    ok = CopyArchive(&packer, o.zip, o.script.empty() ? nullptr : &comment);
  } else if (ok) {
    ok = PackEntries(&packer, walker.entries) && WriteDirectory(&packer, comment);
  }
  ok = ok && Flush(&out);
  if (ok && fchmod(out.fd, 0755) != 0) {
    ok = false;
    out.error = out.tempPath + ": " + strerror(errno);
  }
  if (close(out.fd) != 0 && ok) {
    ok = false;
    out.error = out.tempPath + ": " + strerror(errno);
  }
  if (ok && rename(out.tempPath.c_str(), o.output.c_str()) != 0) {
    ok = false;
    out.error = o.output + ": " + strerror(errno);
  }
  if (!ok) {
    unlink(out.tempPath.c_str());
    return Fail(!packer.error.empty() ? packer.error : out.error);
  }
  printf("%s: %llu bytes: module %llu, message block %llu, archive %llu (%zu members), script %zu bytes\n",
         o.output.c_str(), static_cast<unsigned long long>(out.written),
         static_cast<unsigned long long>(packer.archiveStart - block.size()),
         static_cast<unsigned long long>(block.size()),
         static_cast<unsigned long long>(out.written - packer.archiveStart),
         o.zip.empty() ? walker.entries.size() : static_cast<size_t>(0), comment.size());
  return 0;
}
