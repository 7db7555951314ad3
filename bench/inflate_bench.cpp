// Speed of the engine's member decoding against its peers, on one corpus:
//
//   inflate  the engine's DEFLATE decoder over a member held in memory (no
//            file written), against zlib's inflate (raw DEFLATE) and
//            libdeflate; and at level 6 the decoder with the CRC of its
//            output, as member output runs it, against libdeflate followed
//            by libdeflate's CRC-32;
//   lzma     the engine's LZMA decoder against liblzma's, on the corpus
//            compressed by liblzma at preset 5 as a ZIP member holds it (raw
//            LZMA1, no end marker, the size known);
//   crc32    the engine's CRC-32 against zlib's crc32;
//   decrypt  the traditional decryption loop of the member byte reader;
//   aes      WinZip AES decryption of a member (AES-256 in counter mode and
//            the HMAC-SHA1 of the encrypted data), against OpenSSL's
//            aes-256-ctr and HMAC-SHA1 over the same bytes;
//   deflate64  the engine's decoder on the corpus compressed by 7-Zip as
//            Deflate64, against the same on 7-Zip's DEFLATE (both at 7-Zip's
//            default level; skipped without 7zz or 7z).
//
// The corpus: generated text plus the files of the installed mingw-w64
// packages in sorted order, more than 50 MB in all, compressed by zlib at the
// levels 1, 6 and 9 when the program starts. The program ends with one line
// per comparison, "ratio <what>/<peer>: x.xx", where x.xx is the engine's
// throughput divided by the peer's over all levels together.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zip/engine.h"
#include "zip/lzma.h"
#include "zip/winzipaes.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const size_t kTextBytes = 16u << 20;
const size_t kBinaryBytes = 40u << 20;
const int kLevels[] = {1, 6, 9};

// Pseudo-English: words of a fixed vocabulary, numbers and punctuation,
// chosen by a linear congruential generator.
void AppendText(Bytes& out, size_t size) {
  static const char* const kWords[] = {
      "the",     "archive", "member",   "of",       "and",     "window",  "to",         "a",       "decoder",
      "in",      "block",   "is",       "for",      "that",    "with",    "extraction", "file",    "folder",
      "setup",   "when",    "password", "it",       "as",      "on",      "progress",   "install", "header",
      "central", "local",   "record",   "distance", "length",  "literal", "code",       "table",   "bits",
      "stored",  "final",   "dynamic",  "fixed",    "Windows", "program", "module",     "dialog",  "message",
      "user",    "cancel",  "error",    "name",     "path",    "system",  "version",    "data",    "output"};
  const size_t words = sizeof kWords / sizeof kWords[0];
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xFFFFFF;
  };
  std::string line;
  while (size > 0) {
    line.clear();
    const int count = 6 + static_cast<int>(next() % 12);
    for (int i = 0; i < count; i++) {
      if (i) line += ' ';
      const uint32_t r = next();
      if (r % 23 == 0)
        line += std::to_string(r % 100000);
      else
        line += kWords[(r >> 4) % words];
    }
    line += next() % 5 == 0 ? ".\n" : ",\n";
    const size_t take = std::min(size, line.size());
    out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(take));
    size -= take;
  }
}

// Regular files below the folders, in sorted path order, until `size` bytes.
size_t AppendFiles(Bytes& out, size_t size) {
  std::vector<std::string> paths;
  for (const char* root : {"/usr/lib/gcc/x86_64-w64-mingw32", "/usr/x86_64-w64-mingw32/lib"}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  size_t added = 0;
  for (const std::string& path : paths) {
    if (added >= size) break;
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t take = std::min(size - added, data.size());
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    added += take;
  }
  return added;
}

Bytes Deflate(const Bytes& data, int level) {
  z_stream z = {};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Corpus {
  Bytes data;
  uint32_t crc = 0;
  std::map<int, Bytes> compressed;  // by zlib level
};

const Corpus& TheCorpus() {
  static Corpus* corpus = nullptr;
  if (corpus) return *corpus;
  corpus = new Corpus;
  AppendText(corpus->data, kTextBytes);
  const size_t binaries = AppendFiles(corpus->data, kBinaryBytes);
  if (binaries < kBinaryBytes) AppendText(corpus->data, kBinaryBytes - binaries);  // no mingw-w64 here
  corpus->crc = static_cast<uint32_t>(crc32(0, corpus->data.data(), static_cast<uInt>(corpus->data.size())));
  fprintf(stderr, "corpus: %zu bytes (%zu text, %zu from mingw-w64 files)\n", corpus->data.size(), kTextBytes,
          binaries);
  for (int level : kLevels) {
    corpus->compressed[level] = Deflate(corpus->data, level);
    fprintf(stderr, "zlib level %d: %zu bytes\n", level, corpus->compressed[level].size());
  }
  return *corpus;
}

// ---- DEFLATE -----------------------------------------------------------------

// The sinks of the engine's decoder: one that only counts the output (the
// decoder alone) and one that also sums it by the CRC, as member output does.
struct CountSink {
  InflateSink sink;  // first: the decoder's sink pointer is this record's
  size_t bytes;
  uint32_t crc;
};

int CountOutput(InflateSink* sink, const uint8_t*, uint32_t length, InflateFlushPoint) {
  reinterpret_cast<CountSink*>(sink)->bytes += length;
  return 0;
}

int SumOutput(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint) {
  CountSink* s = reinterpret_cast<CountSink*>(sink);
  s->bytes += length;
  s->crc = Crc32Update(s->crc, data, length);
  return 0;
}

// Decodes the compressed corpus (as Deflate64 with deflate64 set); with
// summing set, each iteration also sums the output by the CRC. A first
// untimed decode checks the output against the corpus either way.
void InflateEngine(benchmark::State& state, Bytes input, bool summing, bool deflate64 = false) {
  const Corpus& c = TheCorpus();
  static uint8_t window[kInflateWindowSize];
  Inflater inflater = {};
  inflater.window = window;
  inflater.deflate64 = deflate64;
  auto decode = [&](decltype(InflateSink::flush) write, uint32_t* crc) {
    InflateSource source = {input.data(), static_cast<int32_t>(input.size()), nullptr};
    CountSink sink = {{write}, 0, 0};
    const bool ok = Inflate(&inflater, &source, &sink.sink) == InflateOk && sink.bytes == c.data.size();
    *crc = sink.crc;
    return ok;
  };
  uint32_t crc = 0;
  if (!decode(SumOutput, &crc) || crc != c.crc) state.SkipWithError("engine decoded something else");
  for (auto _ : state) {
    if (!decode(summing ? SumOutput : CountOutput, &crc) || (summing && crc != c.crc)) {
      state.SkipWithError("engine decoded something else");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
  InflateRelease(&inflater);
}

const Bytes& AtLevel(const benchmark::State& state) {
  return TheCorpus().compressed.at(static_cast<int>(state.range(0)));
}
void BM_InflateEngine(benchmark::State& state) { InflateEngine(state, AtLevel(state), false); }
void BM_InflateEngineCrc(benchmark::State& state) { InflateEngine(state, AtLevel(state), true); }

void BM_InflateZlib(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  const Bytes& input = c.compressed.at(static_cast<int>(state.range(0)));
  Bytes output(c.data.size());
  for (auto _ : state) {
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (r != Z_STREAM_END || z.total_out != c.data.size()) {
      state.SkipWithError("zlib failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

// libdeflate's decoder into one buffer the size of the corpus; with summing
// set, libdeflate's CRC-32 of the output after each decode, as an extractor
// built on it would check a member.
void InflateLibdeflate(benchmark::State& state, bool summing) {
  const Corpus& c = TheCorpus();
  const Bytes& input = c.compressed.at(static_cast<int>(state.range(0)));
  Bytes output(c.data.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t actual = 0;
    if (libdeflate_deflate_decompress(d, input.data(), input.size(), output.data(), output.size(), &actual) !=
            LIBDEFLATE_SUCCESS ||
        actual != c.data.size() || (summing && libdeflate_crc32(0, output.data(), actual) != c.crc)) {
      state.SkipWithError("libdeflate decoded something else");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

void BM_InflateLibdeflate(benchmark::State& state) { InflateLibdeflate(state, false); }
void BM_InflateLibdeflateCrc(benchmark::State& state) { InflateLibdeflate(state, true); }

// ---- LZMA ------------------------------------------------------------------------

const uint8_t kLzmaProperties[5] = {(2 * 5 + 0) * 9 + 3, 0, 0, 0x80, 0};  // lc 3, lp 0, pb 2, 8 MiB: preset 5

lzma_options_lzma LzmaOptions(uint64_t size) {
  lzma_options_lzma o;
  if (lzma_lzma_preset(&o, 5) || o.dict_size != 8u << 20 || o.lc != 3 || o.lp != 0 || o.pb != 2) abort();
  o.ext_flags = 0;  // no end marker
  lzma_set_ext_size(o, size);
  return o;
}

// The corpus compressed once, when an LZMA benchmark first needs it.
const Bytes& LzmaStream() {
  static Bytes* stream = nullptr;
  if (stream) return *stream;
  const Corpus& c = TheCorpus();
  lzma_options_lzma o = LzmaOptions(c.data.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) abort();
  stream = new Bytes(c.data.size() + c.data.size() / 8 + 65536);
  s.next_in = c.data.data();
  s.avail_in = c.data.size();
  s.next_out = stream->data();
  s.avail_out = stream->size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) abort();
  stream->resize(s.total_out);
  lzma_end(&s);
  fprintf(stderr, "liblzma preset 5: %zu bytes\n", stream->size());
  return *stream;
}

void BM_LzmaEngine(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  Bytes input = LzmaStream();
  LzmaDecoder decoder = {};
  auto decode = [&](decltype(InflateSink::flush) write, uint32_t* crc) {
    InflateSource source = {input.data(), static_cast<int32_t>(input.size()), nullptr};
    CountSink sink = {{write}, 0, 0};
    const bool ok = LzmaDecodeRaw(&decoder, kLzmaProperties, &source, &sink.sink, c.data.size(), false) == LzmaOk &&
                    sink.bytes == c.data.size();
    *crc = sink.crc;
    return ok;
  };
  uint32_t crc = 0;
  if (!decode(SumOutput, &crc) || crc != c.crc) state.SkipWithError("engine decoded something else");
  for (auto _ : state) {
    if (!decode(CountOutput, &crc)) {
      state.SkipWithError("engine decoded something else");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
  LzmaRelease(&decoder);
}

// liblzma's raw decoder into one buffer the size of the corpus.
void BM_LzmaLiblzma(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  const Bytes& input = LzmaStream();
  Bytes output(c.data.size());
  lzma_options_lzma o = LzmaOptions(c.data.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  for (auto _ : state) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) abort();
    s.next_in = input.data();
    s.avail_in = input.size();
    s.next_out = output.data();
    s.avail_out = output.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    const uint64_t produced = s.total_out;
    lzma_end(&s);
    if (r != LZMA_STREAM_END || produced != c.data.size()) {
      state.SkipWithError("liblzma failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

// ---- Deflate64 -------------------------------------------------------------------

// The corpus compressed by 7-Zip with the method ("Deflate" or "Deflate64")
// as the one member of a ZIP archive, and that member's data; empty when
// 7-Zip is not installed or its archive is not as expected.
Bytes SevenZipMember(const char* method) {
  const char* seven = system("command -v 7zz >/dev/null 2>&1") == 0 ? "7zz" : "7z";
  const std::string dir = std::filesystem::temp_directory_path() / ("sfx_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir + "/corpus", std::ios::binary);
    out.write(reinterpret_cast<const char*>(TheCorpus().data.data()),
              static_cast<std::streamsize>(TheCorpus().data.size()));
  }
  const std::string command =
      "cd '" + dir + "' && " + seven + " a -tzip -mm=" + method + " corpus.zip corpus >/dev/null 2>&1";
  Bytes zip;
  if (system(command.c_str()) == 0) {
    std::ifstream in(dir + "/corpus.zip", std::ios::binary);
    zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  // The end record (no comment), the first central record, its local header.
  auto le = [&zip](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | zip[at + static_cast<size_t>(i)];
    return v;
  };
  if (zip.size() < 22 || le(zip.size() - 22, 4) != 0x06054B50) return {};
  const size_t central = le(zip.size() - 22 + 16, 4);
  if (central + 46 > zip.size() || le(central, 4) != 0x02014B50) return {};
  const size_t size = le(central + 20, 4), local = le(central + 42, 4);
  if (local + 30 > zip.size()) return {};
  const size_t start = local + 30 + le(local + 26, 2) + le(local + 28, 2);
  if (start + size > zip.size()) return {};
  fprintf(stderr, "7-Zip %s: %zu bytes\n", method, size);
  return Bytes(zip.begin() + static_cast<std::ptrdiff_t>(start),
               zip.begin() + static_cast<std::ptrdiff_t>(start + size));
}

void InflateSevenZip(benchmark::State& state, bool deflate64) {
  static const Bytes deflate = SevenZipMember("Deflate"), deflate64Member = SevenZipMember("Deflate64");
  const Bytes& input = deflate64 ? deflate64Member : deflate;
  if (input.empty()) {
    state.SkipWithError("no 7-Zip (7zz or 7z) to compress the corpus");
    return;
  }
  InflateEngine(state, input, false, deflate64);
}

void BM_InflateSevenZipDeflate(benchmark::State& state) { InflateSevenZip(state, false); }
void BM_InflateSevenZipDeflate64(benchmark::State& state) { InflateSevenZip(state, true); }

// ---- CRC-32 and decryption ---------------------------------------------------

void BM_Crc32Engine(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  for (auto _ : state) {
    const uint32_t crc = Crc32Update(0, c.data.data(), c.data.size());
    if (crc != c.crc) {
      state.SkipWithError("engine CRC differs");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  for (auto _ : state) {
    uLong crc = crc32(0, c.data.data(), static_cast<uInt>(c.data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

void BM_DecryptEngine(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  Bytes buffer(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(c.data.size(), 8u << 20)));
  Cipher cipher = {};
  CipherInit(&cipher, "benchmark password");
  for (auto _ : state) {
    CipherDecrypt(&cipher, buffer.data(), static_cast<int32_t>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

// ---- WinZip AES ---------------------------------------------------------------

// The corpus as the encrypted data of an AES-256 member: each iteration
// decrypts it whole from the cipher as the key derivation left it, and
// checks the code. The derivation (PBKDF2, 1000 iterations) is made once.
void BM_AesHmacEngine(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  Bytes buffer = c.data;
  const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t verifier[2] = {0, 0};
  const uint8_t code[kAesAuthenticationCodeSize] = {};
  WinZipAes* ready = new WinZipAes;
  WinZipAes* cipher = new WinZipAes;
  WinZipAesSetup(ready, reinterpret_cast<const uint8_t*>("benchmark"), 9, salt, 3, verifier);
  for (auto _ : state) {
    *cipher = *ready;
    WinZipAesDecrypt(cipher, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(WinZipAesCheckCode(cipher, code));
    benchmark::DoNotOptimize(buffer.data());
  }
  delete cipher;
  delete ready;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

void BM_AesHmacOpenssl(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  Bytes buffer = c.data;
  uint8_t key[32], macKey[32], counter[16] = {1};
  for (int i = 0; i < 32; i++) key[i] = macKey[i] = static_cast<uint8_t>(i);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    int written = 0;
    if (!HMAC(EVP_sha1(), macKey, sizeof macKey, buffer.data(), buffer.size(), mac, &macLength) ||
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, counter) != 1 ||
        EVP_EncryptUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(buffer.size())) != 1) {
      state.SkipWithError("OpenSSL failed");
      break;
    }
    benchmark::DoNotOptimize(mac);
    benchmark::DoNotOptimize(buffer.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

BENCHMARK(BM_InflateEngine)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateLibdeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateEngineCrc)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateLibdeflateCrc)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaLiblzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateSevenZipDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateSevenZipDeflate64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesHmacEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesHmacOpenssl)->Unit(benchmark::kMillisecond);

// Shows the runs as the console reporter does and keeps, per benchmark
// family, the bytes and the seconds of all its runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Total {
    double bytes = 0;
    double seconds = 0;
  };
  std::map<std::string, Total> totals;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end() || run.iterations == 0) continue;
      // CPU time: the rates are measured on it (the machine may be shared).
      const double seconds = run.cpu_accumulated_time;
      const std::string family = run.run_name.function_name;
      totals[family].bytes += rate->second.value * seconds;
      totals[family].seconds += seconds;
    }
  }

  // Engine throughput over peer throughput, or a negative value when either
  // did not run.
  double Ratio(const std::string& engine, const std::string& peer) const {
    auto a = totals.find(engine), b = totals.find(peer);
    if (a == totals.end() || b == totals.end() || a->second.seconds <= 0 || b->second.seconds <= 0) return -1;
    return (a->second.bytes / a->second.seconds) / (b->second.bytes / b->second.seconds);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fflush(stdout);
  const struct {
    const char* label;
    const char* engine;
    const char* peer;
  } kComparisons[] = {
      {"inflate/zlib", "BM_InflateEngine", "BM_InflateZlib"},
      {"inflate/libdeflate", "BM_InflateEngine", "BM_InflateLibdeflate"},
      {"inflate+crc32/libdeflate+crc32", "BM_InflateEngineCrc", "BM_InflateLibdeflateCrc"},
      {"lzma/liblzma", "BM_LzmaEngine", "BM_LzmaLiblzma"},
      {"crc32/zlib", "BM_Crc32Engine", "BM_Crc32Zlib"},
      {"aes/openssl", "BM_AesHmacEngine", "BM_AesHmacOpenssl"},
      {"deflate64/deflate", "BM_InflateSevenZipDeflate64", "BM_InflateSevenZipDeflate"},
  };
  for (const auto& c : kComparisons) {
    const double ratio = reporter.Ratio(c.engine, c.peer);
    if (ratio >= 0) printf("ratio %s: %.2f\n", c.label, ratio);
  }
  return 0;
}
