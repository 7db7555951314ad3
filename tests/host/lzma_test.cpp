// The LZMA decoder on streams made by liblzma (raw LZMA1, with and without
// the end marker) and on streams written symbol by symbol here by a small
// encoder (StreamWriter), which reaches what liblzma does not write: lc + lp
// above 4, distances beyond the output or the dictionary, repeats before any
// output, end markers in the wrong place. Each stream is decoded with the
// input all at hand and in one-byte pieces, and through the ZIP header.
#include "zip/lzma.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fs/host.h"
#include "host/piecesource.h"
#include "host/zipfixture.h"

using namespace zipfixture;

namespace {

struct Properties {
  int lc, lp, pb;
  uint32_t dictionary;
};

Bytes PropertiesBytes(const Properties& p) {
  Bytes b = {static_cast<uint8_t>((p.pb * 5 + p.lp) * 9 + p.lc)};
  Append32(b, p.dictionary);
  return b;
}

// ---- liblzma -------------------------------------------------------------------

lzma_options_lzma LiblzmaOptions(const Properties& p, int preset, bool endMarker) {
  lzma_options_lzma o;
  if (lzma_lzma_preset(&o, static_cast<uint32_t>(preset))) abort();
  o.lc = static_cast<uint32_t>(p.lc);
  o.lp = static_cast<uint32_t>(p.lp);
  o.pb = static_cast<uint32_t>(p.pb);
  o.dict_size = p.dictionary;
  o.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  return o;
}

// Runs a raw coder over the input to its end; false when it fails.
bool RunCoder(lzma_stream* s, const Bytes& in, Bytes* out) {
  s->next_in = in.data();
  s->avail_in = in.size();
  uint8_t buffer[65536];
  lzma_ret r;
  do {
    s->next_out = buffer;
    s->avail_out = sizeof buffer;
    r = lzma_code(s, LZMA_FINISH);
    out->insert(out->end(), buffer, buffer + (sizeof buffer - s->avail_out));
  } while (r == LZMA_OK);
  lzma_end(s);
  return r == LZMA_STREAM_END;
}

// The range-coded stream alone, as it follows the properties in a ZIP member.
Bytes LiblzmaEncode(const Bytes& data, const Properties& p, int preset, bool endMarker) {
  lzma_options_lzma o = LiblzmaOptions(p, preset, endMarker);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) abort();
  Bytes out;
  if (!RunCoder(&s, data, &out)) abort();
  return out;
}

// liblzma's reading of a stream of the known size, the end marker allowed
// there; false when it refuses it.
bool LiblzmaDecode(const Bytes& stream, const Properties& p, uint64_t size, Bytes* out) {
  lzma_options_lzma o = LiblzmaOptions(p, 6, true);
  lzma_set_ext_size(o, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  return RunCoder(&s, stream, out);
}

// ---- a stream written symbol by symbol ---------------------------------------

// An LZMA encoder of given symbols: a range encoder and the same adaptive
// model as the decoder. It keeps the output the symbols stand for (a match
// reaching before it copies nothing).
class StreamWriter {
 public:
  explicit StreamWriter(const Properties& p) : p_(p), literals_(static_cast<size_t>(0x300) << (p.lc + p.lp), kHalf) {
    for (uint16_t* a : {isMatch_, isRep0Long_}) std::fill(a, a + 192, kHalf);
    for (uint16_t* a : {isRep_, isRepG0_, isRepG1_, isRepG2_}) std::fill(a, a + 12, kHalf);
    std::fill(slots_, slots_ + 256, kHalf);
    std::fill(special_, special_ + 115, kHalf);
    std::fill(align_, align_ + 16, kHalf);
  }

  void Literal(uint8_t value) {
    Bit(isMatch_[Context()], 0);
    uint16_t* probs = &literals_[0x300 * ((((out_.size() & LpMask()) << p_.lc) + (Previous() >> (8 - p_.lc))))];
    uint32_t symbol = 1;
    bool matched = state_ >= 7;
    const uint32_t matchByte = matched ? Back(rep_[0] + 1) : 0;
    for (int i = 7; i >= 0; i--) {
      const uint32_t bit = (value >> i) & 1;
      if (matched) {
        const uint32_t matchBit = (matchByte >> i) & 1;
        Bit(probs[((1 + matchBit) << 8) + symbol], bit);
        matched = matchBit == bit;
      } else {
        Bit(probs[symbol], bit);
      }
      symbol = (symbol << 1) | bit;
    }
    static const int kNext[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
    state_ = kNext[state_];
    out_.push_back(static_cast<char>(value));
  }
  void Text(const std::string& text) {
    for (char c : text) Literal(static_cast<uint8_t>(c));
  }

  // A match of distance 1.. (0x100000000: the end marker) and length 2..273.
  void Match(uint64_t distance, uint32_t length) {
    Bit(isMatch_[Context()], 1);
    Bit(isRep_[state_], 0);
    Length(matchLength_, length);
    const uint32_t d = static_cast<uint32_t>(distance - 1);
    uint32_t slot = d;
    if (d >= 4) {
      int top = 31;
      while (!(d >> top)) top--;
      slot = static_cast<uint32_t>(2 * top) + ((d >> (top - 1)) & 1);
    }
    Tree(&slots_[64 * std::min<uint32_t>(length - 2, 3)], 6, slot);
    if (slot >= 4) {
      const int bits = static_cast<int>(slot >> 1) - 1;
      const uint32_t base = (2 | (slot & 1)) << bits;
      const uint32_t rest = d - base;
      if (slot < 14) {
        Reverse(&special_[base - slot], bits, rest);
      } else {
        for (int i = bits - 5; i >= 0; i--) Direct((rest >> (i + 4)) & 1);
        Reverse(align_, 4, rest & 15);
      }
    }
    rep_[3] = rep_[2], rep_[2] = rep_[1], rep_[1] = rep_[0], rep_[0] = d;
    state_ = state_ < 7 ? 7 : 10;
    Copy(length);
  }
  void EndMarker() { Match(0x100000000ull, 2); }

  // A repeat of one of the last four distances (index 0..3).
  void Rep(int index, uint32_t length) {
    Bit(isMatch_[Context()], 1);
    Bit(isRep_[state_], 1);
    if (index == 0) {
      Bit(isRepG0_[state_], 0);
      Bit(isRep0Long_[Context()], 1);
    } else {
      Bit(isRepG0_[state_], 1);
      Bit(isRepG1_[state_], index > 1);
      if (index > 1) Bit(isRepG2_[state_], index > 2);
    }
    const uint32_t d = rep_[index];
    for (int i = index; i > 0; i--) rep_[i] = rep_[i - 1];
    rep_[0] = d;
    Length(repLength_, length);
    state_ = state_ < 7 ? 8 : 11;
    Copy(length);
  }
  // One byte at the last distance.
  void ShortRep() {
    Bit(isMatch_[Context()], 1);
    Bit(isRep_[state_], 1);
    Bit(isRepG0_[state_], 0);
    Bit(isRep0Long_[Context()], 0);
    state_ = state_ < 7 ? 9 : 11;
    Copy(1);
  }

  // The stream: the range encoder's last bytes flushed.
  Bytes Finish() {
    for (int i = 0; i < 5; i++) ShiftLow();
    return bytes_;
  }
  const std::string& output() const { return out_; }
  uint32_t rep0() const { return rep_[0]; }

 private:
  static constexpr uint16_t kHalf = 1024;
  struct LengthCoder {
    uint16_t choice = kHalf, choice2 = kHalf;
    uint16_t low[16][8], mid[16][8], high[256];
    LengthCoder() {
      std::fill(&low[0][0], &low[0][0] + 128, kHalf);
      std::fill(&mid[0][0], &mid[0][0] + 128, kHalf);
      std::fill(high, high + 256, kHalf);
    }
  };

  uint32_t LpMask() const { return (1u << p_.lp) - 1; }
  size_t Context() const { return static_cast<size_t>(state_ * 16) + (out_.size() & ((1u << p_.pb) - 1)); }
  uint32_t Previous() const { return out_.empty() ? 0 : static_cast<uint8_t>(out_.back()); }
  uint32_t Back(uint32_t distance) const {
    return distance <= out_.size() ? static_cast<uint8_t>(out_[out_.size() - distance]) : 0;
  }
  void Copy(uint32_t length) {
    if (rep_[0] >= out_.size()) return;
    for (uint32_t i = 0; i < length; i++) out_.push_back(static_cast<char>(Back(rep_[0] + 1)));
  }

  void ShiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t next = cache_;
      do {
        bytes_.push_back(static_cast<uint8_t>(next + carry));
        next = 0xFF;
      } while (--pending_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    pending_++;
    low_ = (low_ & 0x00FFFFFF) << 8;
  }
  void Normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  void Bit(uint16_t& probability, uint32_t bit) {
    const uint32_t bound = (range_ >> 11) * probability;
    if (!bit) {
      range_ = bound;
      probability = static_cast<uint16_t>(probability + ((2048 - probability) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      probability = static_cast<uint16_t>(probability - (probability >> 5));
    }
    Normalize();
  }
  void Direct(uint32_t bit) {
    range_ >>= 1;
    if (bit) low_ += range_;
    Normalize();
  }
  void Tree(uint16_t* probs, int bits, uint32_t value) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; i--) {
      const uint32_t bit = (value >> i) & 1;
      Bit(probs[m], bit);
      m = (m << 1) | bit;
    }
  }
  void Reverse(uint16_t* probs, int bits, uint32_t value) {
    uint32_t m = 1;
    for (int i = 0; i < bits; i++, value >>= 1) {
      Bit(probs[m], value & 1);
      m = (m << 1) | (value & 1);
    }
  }
  void Length(LengthCoder& c, uint32_t length) {
    const uint32_t l = length - 2;
    const size_t ps = out_.size() & ((1u << p_.pb) - 1);
    Bit(c.choice, l >= 8);
    if (l < 8) return Tree(c.low[ps], 3, l);
    Bit(c.choice2, l >= 16);
    if (l < 16) return Tree(c.mid[ps], 3, l - 8);
    Tree(c.high, 8, l - 16);
  }

  Properties p_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
  Bytes bytes_;
  std::string out_;
  int state_ = 0;
  uint32_t rep_[4] = {0, 0, 0, 0};
  uint16_t isMatch_[192], isRep0Long_[192], isRep_[12], isRepG0_[12], isRepG1_[12], isRepG2_[12];
  uint16_t slots_[256], special_[115], align_[16];
  LengthCoder matchLength_, repLength_;
  std::vector<uint16_t> literals_;
};

// Random symbols over the whole alphabet: literals from a few letters (so
// that literals after a match sometimes agree with the match byte), matches
// at distances of every slot the output reaches, repeats of each index and
// short repeats, lengths of all three length coders.
void MixedSymbols(StreamWriter& w, size_t outputSize, uint32_t seed, uint32_t dictionary) {
  std::mt19937 random(seed);
  auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const uint32_t lengths[] = {2, 3, 5, 9, 10, 17, 18, 64, 200, 273};
  int matches = 0;
  while (w.output().size() < outputSize) {
    const size_t have = w.output().size();
    const uint32_t kind = pick(10);
    const uint32_t length = lengths[pick(10)];
    if (have < 8 || kind < 4) {
      w.Literal(static_cast<uint8_t>("abcdxy\0\xff"[pick(8)]));
    } else if (kind < 7 || matches < 4) {
      const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(have, dictionary));
      const int bits = static_cast<int>(pick(32));
      const uint32_t distance = 1 + ((bits < 31 ? random() & ((2u << bits) - 1) : random()) % reach);
      w.Match(distance, length);
      matches++;
    } else if (kind < 9) {
      w.Rep(static_cast<int>(pick(4)), length);
    } else {
      w.ShortRep();
    }
  }
}

// Deterministic test data: text, or bytes with long and short repeats and
// noise.
Bytes TextData(size_t size, uint32_t seed) {
  const std::string t = FillerText(size, seed);
  return Bytes(t.begin(), t.end());
}

Bytes MixedData(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b;
  while (b.size() < size) {
    const uint32_t r = random();
    if (b.size() > 300 && r % 3 == 0) {
      const size_t from = b.size() - 1 - random() % std::min<size_t>(b.size() - 1, 200000);
      for (size_t n = 3 + random() % 80; n && b.size() < size; n--) b.push_back(b[from + (b.size() - from) % 7]);
    } else {
      b.push_back(static_cast<uint8_t>(r % 5 == 0 ? r >> 8 : "LZMA "[r % 5]));
    }
  }
  return b;
}

// ---- the decoder -------------------------------------------------------------------

class LzmaTest : public ::testing::Test {
 protected:
  struct RecordingSink {
    InflateSink sink;  // first: the decoder's sink pointer is this record's
    LzmaTest* test;
  };

  static int Record(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint point) {
    LzmaTest* t = reinterpret_cast<RecordingSink*>(sink)->test;
    t->out_.append(reinterpret_cast<const char*>(data), length);
    t->flushes_.push_back(point);
    t->flushLengths_.push_back(length);
    return static_cast<int>(t->flushes_.size()) == t->stopAtFlush_;
  }

  void TearDown() override { LzmaRelease(&decoder_); }

  // Decodes a raw stream given its properties into out_; piece 0: the input
  // all at hand, otherwise in pieces of that size, each in a heap block of
  // its own (AddressSanitizer catches a read past the bytes at hand).
  LzmaResult Decode(const Bytes& properties, const Bytes& stream, uint64_t size, bool endMarker, size_t piece = 0) {
    return Run(stream, piece, [&](InflateSource* s, InflateSink* k) {
      return LzmaDecodeRaw(&decoder_, properties.data(), s, k, size, endMarker);
    });
  }

  // The same through the ZIP member header.
  LzmaResult DecodeZip(const Bytes& member, uint64_t size, bool endMarker, size_t piece = 0) {
    return Run(member, piece,
               [&](InflateSource* s, InflateSink* k) { return LzmaDecodeZip(&decoder_, s, k, size, endMarker); });
  }

  LzmaResult Run(const Bytes& data, size_t piece, const std::function<LzmaResult(InflateSource*, InflateSink*)>& call) {
    PieceSource p(data, piece);
    out_.clear();
    flushes_.clear();
    flushLengths_.clear();
    RecordingSink sink = {{Record}, this};
    const LzmaResult result = call(&p.source, &sink.sink);
    unused_ = p.Unused();
    return result;
  }

  static Bytes ZipMember(const Properties& p, const Bytes& stream) {
    Bytes member = {9, 20, 5, 0};  // written by version 9.20
    const Bytes props = PropertiesBytes(p);
    member.insert(member.end(), props.begin(), props.end());
    member.insert(member.end(), stream.begin(), stream.end());
    return member;
  }

  LzmaDecoder decoder_ = {};
  std::string out_;
  std::vector<InflateFlushPoint> flushes_;
  std::vector<uint32_t> flushLengths_;
  int stopAtFlush_ = 0;  // the flush at which the sink stops the decoder, 0: none
  size_t unused_ = 0;    // input bytes the decoder left
};

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- streams made by liblzma -------------------------------------------------------

struct LiblzmaCase {
  const char* name;
  Properties properties;
  int preset;
  bool text;
  size_t size;
};

const LiblzmaCase kLiblzmaCases[] = {
    {"text, lc3 lp0 pb2", {3, 0, 2, 1u << 20}, 6, true, 60000},
    {"mixed, lc0 lp2 pb2", {0, 2, 2, 1u << 16}, 5, false, 60000},
    {"text, lc4 lp0 pb4", {4, 0, 4, 1u << 22}, 9, true, 40000},
    {"mixed, lc1 lp3 pb0", {1, 3, 0, 1u << 20}, 1, false, 40000},
    {"mixed, lc2 lp2 pb1", {2, 2, 1, 1u << 20}, 7, false, 40000},
    // The dictionary buffer of 4 KB wraps twenty times.
    {"mixed over a 4 KB dictionary", {3, 0, 2, 4096}, 5, false, 84000},
    {"empty", {3, 0, 2, 1u << 20}, 6, true, 0},
    {"one byte", {3, 0, 2, 1u << 20}, 6, true, 1},
};

// Every stream decodes to its data with the input whole and in one-byte
// pieces, raw and through the ZIP header: without the end marker when the
// size is reached, with it whether the member's flag announces it or not,
// and with it when the size is not known.
TEST_F(LzmaTest, StreamsMadeByLiblzma) {
  for (const LiblzmaCase& c : kLiblzmaCases) {
    const Bytes data = c.text ? TextData(c.size, 7) : MixedData(c.size, 7);
    const Bytes props = PropertiesBytes(c.properties);
    for (bool marker : {false, true}) {
      const Bytes stream = LiblzmaEncode(data, c.properties, c.preset, marker);
      const Bytes member = ZipMember(c.properties, stream);
      SCOPED_TRACE(testing::Message() << c.name << (marker ? ", end marker" : ", no end marker"));
      for (size_t piece : {size_t{0}, size_t{1}}) {
        ASSERT_EQ(Decode(props, stream, data.size(), marker, piece), LzmaOk) << "pieces of " << piece;
        EXPECT_TRUE(out_ == AsString(data));
        EXPECT_EQ(unused_, 0u);
        EXPECT_EQ(flushes_.back(), InflateBlockEnd);
        EXPECT_EQ(std::count(flushes_.begin(), flushes_.end(), InflateWindowFull),
                  static_cast<std::ptrdiff_t>(data.size() / decoder_.dictionaryCapacity));
      }
      ASSERT_EQ(DecodeZip(member, data.size(), marker, 5), LzmaOk);
      EXPECT_TRUE(out_ == AsString(data));
      if (marker) {
        ASSERT_EQ(Decode(props, stream, data.size(), false), LzmaOk);
        EXPECT_TRUE(out_ == AsString(data));
        ASSERT_EQ(Decode(props, stream, kLzmaSizeUnknown, false), LzmaOk);
        EXPECT_TRUE(out_ == AsString(data));
      } else {
        // Nothing marks the end: past the size the code, all zeros, reads
        // as literals.
        EXPECT_EQ(Decode(props, stream, data.size(), true), LzmaTooLong);
        EXPECT_EQ(Decode(props, stream, kLzmaSizeUnknown, true), LzmaBadData);
      }
    }
  }
}

// The buffer holds the dictionary, or the output when that is less, and the
// 8 bytes a match copied by words may run past its end, in whole 4 KB units;
// a member whose dictionary and output both pass the limit allocates
// nothing.
TEST_F(LzmaTest, DictionaryBufferSize) {
  const Properties small = {3, 0, 2, 100000};
  const Bytes data = MixedData(30000, 3);
  const Bytes stream = LiblzmaEncode(data, small, 6, true);
  const struct {
    uint32_t dictionary;
    uint64_t size;
    LzmaResult result;
    uint32_t capacity;
  } cases[] = {
      {100000, data.size(), LzmaOk, 32768},
      {100000, kLzmaSizeUnknown, LzmaOk, 102400},
      {0, kLzmaSizeUnknown, LzmaBadData, 8192},  // read as 4 KB, which the distances pass
      {0xFFFFFFFFu, data.size(), LzmaOk, 32768},
      {0xFFFFFFFFu, kLzmaSizeUnknown, LzmaNoMemory, 0},
      {0xFFFFFFFFu, uint64_t{1} << 40, LzmaNoMemory, 0},
      {kLzmaMaxDictionary + 1, kLzmaMaxDictionary + 1, LzmaNoMemory, 0},
      {kLzmaMaxDictionary + 1, kLzmaMaxDictionary, LzmaTooShort, kLzmaMaxDictionary + 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dictionary " << c.dictionary << ", size " << c.size);
    LzmaRelease(&decoder_);
    HostFailAllocations(0, 0);
    const LzmaResult result = Decode(PropertiesBytes({3, 0, 2, c.dictionary}), stream, c.size, true);
    const int allocations = HostAllocationCount();
    const size_t first = HostAllocationSize(1);
    HostAllocationsOff();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(decoder_.dictionaryCapacity, c.capacity);
    if (c.capacity) {
      EXPECT_EQ(first, c.capacity);
    } else {
      EXPECT_EQ(allocations, 0);
    }
  }
}

// The decoder's buffers are kept from one stream to the next and grown when
// a stream needs more; a failed allocation leaves the decoder usable.
TEST_F(LzmaTest, BuffersAcrossStreamsAndAllocationFailures) {
  const Bytes data = MixedData(50000, 5);
  const Properties a = {0, 0, 0, 1u << 14}, b = {4, 0, 2, 1u << 18};
  const Bytes sa = LiblzmaEncode(data, a, 6, false), sb = LiblzmaEncode(data, b, 6, false);
  ASSERT_EQ(Decode(PropertiesBytes(b), sb, data.size(), false), LzmaOk);
  ASSERT_EQ(Decode(PropertiesBytes(a), sa, data.size(), false), LzmaOk);
  EXPECT_TRUE(out_ == AsString(data));
  EXPECT_EQ(decoder_.dictionaryCapacity, 53248u);  // the larger one is kept
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    LzmaRelease(&decoder_);
    HostFailAllocations(nth, 1);
    const LzmaResult failed = Decode(PropertiesBytes(a), sa, data.size(), false);
    HostAllocationsOff();
    EXPECT_EQ(failed, LzmaNoMemory);
    EXPECT_TRUE(out_.empty());
    ASSERT_EQ(Decode(PropertiesBytes(b), sb, data.size(), false), LzmaOk);
    EXPECT_TRUE(out_ == AsString(data));
  }
}

// ---- streams written symbol by symbol -------------------------------------------

struct WriterCase {
  const char* name;
  Properties properties;
  size_t size;
};

const WriterCase kWriterCases[] = {
    {"lc0 lp0 pb0", {0, 0, 0, 1u << 20}, 60000},   {"lc8 lp0 pb0", {8, 0, 0, 1u << 20}, 60000},
    {"lc0 lp4 pb0", {0, 4, 0, 1u << 20}, 60000},   {"lc8 lp4 pb4", {8, 4, 4, 1u << 20}, 60000},
    {"lc3 lp0 pb2", {3, 0, 2, 1u << 20}, 60000},   {"lc4 lp0 pb4", {4, 0, 4, 1u << 20}, 60000},
    {"lc3 lp1 pb3, 4 KB", {3, 1, 3, 4096}, 40000}, {"lc5 lp3 pb1, 8 KB", {5, 3, 1, 8192}, 40000},
};

// Every kind of symbol under lc, lp and pb up to their largest: the decoder
// gives what the writer meant, and liblzma agrees where it takes the
// properties (lc + lp up to 4).
TEST_F(LzmaTest, AllSymbolsUnderEachProperties) {
  for (const WriterCase& c : kWriterCases) {
    SCOPED_TRACE(c.name);
    StreamWriter w(c.properties);
    MixedSymbols(w, c.size, 11, c.properties.dictionary);
    w.EndMarker();
    const Bytes stream = w.Finish();
    const Bytes props = PropertiesBytes(c.properties);
    ASSERT_EQ(Decode(props, stream, w.output().size(), true), LzmaOk);
    EXPECT_TRUE(out_ == w.output());
    ASSERT_EQ(Decode(props, stream, w.output().size(), true, 1), LzmaOk);
    EXPECT_TRUE(out_ == w.output());
    if (c.properties.lc + c.properties.lp <= 4) {
      Bytes peer;
      ASSERT_TRUE(LiblzmaDecode(stream, c.properties, w.output().size(), &peer));
      EXPECT_TRUE(AsString(peer) == w.output());
    }
  }
}

// Streams that break a rule, and what the decoder answers.
struct BrokenCase {
  const char* name;
  std::function<void(StreamWriter&)> write;
  uint64_t size;  // expected size, or kLzmaSizeUnknown
  bool endMarker;
  LzmaResult result;
};

TEST_F(LzmaTest, BrokenStreams) {
  const std::string fill = FillerText(5000, 2);
  const BrokenCase cases[] = {
      {"distance beyond the output", [](StreamWriter& w) { w.Literal('a'), w.Match(2, 2), w.EndMarker(); },
       kLzmaSizeUnknown, true, LzmaBadData},
      {"distance beyond the dictionary", [&](StreamWriter& w) { w.Text(fill), w.Match(4097, 2), w.EndMarker(); },
       kLzmaSizeUnknown, true, LzmaBadData},
      {"distance of the whole dictionary", [&](StreamWriter& w) { w.Text(fill), w.Match(4096, 273), w.EndMarker(); },
       kLzmaSizeUnknown, true, LzmaOk},
      // The bytes a distance of the whole dictionary reaches lie right after
      // the last match's end, where a copy by words may have written.
      {"the whole dictionary back after a match",
       [&](StreamWriter& w) { w.Text(fill), w.Match(100, 9), w.Match(4096, 20), w.Match(4090, 30), w.EndMarker(); },
       kLzmaSizeUnknown, true, LzmaOk},
      {"repeat before any output", [](StreamWriter& w) { w.Rep(2, 5), w.EndMarker(); }, kLzmaSizeUnknown, true,
       LzmaBadData},
      {"short repeat before any output", [](StreamWriter& w) { w.ShortRep(), w.EndMarker(); }, 1, false, LzmaBadData},
      {"short repeat of the first byte", [](StreamWriter& w) { w.Literal('z'), w.ShortRep(), w.ShortRep(); }, 3, false,
       LzmaOk},
      {"end marker before the size", [](StreamWriter& w) { w.Text("abc"), w.EndMarker(); }, 5, true, LzmaTooShort},
      {"end marker before the size, flag clear", [](StreamWriter& w) { w.Text("abc"), w.EndMarker(); }, 5, false,
       LzmaTooShort},
      {"literal past the size", [](StreamWriter& w) { w.Text("abcdef"), w.EndMarker(); }, 3, true, LzmaTooLong},
      {"match past the size", [](StreamWriter& w) { w.Text("ab"), w.Match(1, 10); }, 5, false, LzmaTooLong},
      {"repeat past the size", [](StreamWriter& w) { w.Text("ab"), w.Match(2, 2), w.Rep(0, 3); }, 6, false,
       LzmaTooLong},
      {"no end marker where the flag says one", [](StreamWriter& w) { w.Text("abcdef"); }, 6, true, LzmaTooLong},
      {"no end marker, size unknown", [](StreamWriter& w) { w.Text("abcdef"); }, kLzmaSizeUnknown, false, LzmaBadData},
      {"no output at all", [](StreamWriter& w) { w.EndMarker(); }, 0, true, LzmaOk},
      {"no symbols at all", [](StreamWriter&) {}, 0, false, LzmaOk},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Properties p = {3, 0, 2, 4096};
    StreamWriter w(p);
    c.write(w);
    const Bytes stream = w.Finish();
    for (size_t piece : {size_t{0}, size_t{1}}) {
      EXPECT_EQ(Decode(PropertiesBytes(p), stream, c.size, c.endMarker, piece), c.result);
      if (c.result == LzmaOk) {
        EXPECT_TRUE(out_ == w.output());
      }
    }
  }
}

// ---- hostile input -------------------------------------------------------------------

TEST_F(LzmaTest, BadPropertiesAndHeaders) {
  const Properties p = {3, 0, 2, 1u << 16};
  const Bytes data = TextData(3000, 1);
  const Bytes stream = LiblzmaEncode(data, p, 6, true);
  Bytes props = PropertiesBytes(p);
  props[0] = 225;
  EXPECT_EQ(Decode(props, stream, data.size(), true), LzmaBadProperties);
  props[0] = 255;
  EXPECT_EQ(Decode(props, stream, data.size(), true), LzmaBadProperties);

  const Bytes member = ZipMember(p, stream);
  ASSERT_EQ(DecodeZip(member, data.size(), true), LzmaOk);
  for (size_t cut : {0, 3, 4, 8, 9, 12}) {
    SCOPED_TRACE(testing::Message() << "member cut to " << cut << " bytes");
    EXPECT_EQ(DecodeZip(Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(cut)), data.size(), true),
              LzmaBadData);
  }
  Bytes four = member;
  four[2] = 4;  // four properties bytes: refused before they are read
  EXPECT_EQ(DecodeZip(four, data.size(), true), LzmaBadProperties);
  EXPECT_EQ(DecodeZip(Bytes(four.begin(), four.begin() + 4), data.size(), true), LzmaBadProperties);
  four[2] = 5, four[3] = 1;  // 261
  EXPECT_EQ(DecodeZip(four, data.size(), true), LzmaBadProperties);
  // 224 is lc 8, lp 4, pb 4, the largest there is.
  StreamWriter w({8, 4, 4, 4096});
  w.Text("largest properties");
  EXPECT_EQ(Decode({224, 0, 16, 0, 0}, w.Finish(), 18, false), LzmaOk);
  EXPECT_EQ(out_, "largest properties");
}

// A stream cut anywhere fails as bad data, and the first byte must be zero.
TEST_F(LzmaTest, CutStreamsAndTheFirstByte) {
  const Properties p = {3, 0, 2, 1u << 16};
  const Bytes data = MixedData(20000, 9);
  for (bool marker : {false, true}) {
    const Bytes stream = LiblzmaEncode(data, p, 6, marker);
    for (size_t keep : {size_t{0}, size_t{4}, size_t{5}, stream.size() / 2, stream.size() - 5, stream.size() - 1}) {
      SCOPED_TRACE(testing::Message() << (marker ? "end marker, " : "") << keep << " of " << stream.size());
      const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_EQ(Decode(PropertiesBytes(p), cut, data.size(), marker), LzmaBadData);
      EXPECT_EQ(Decode(PropertiesBytes(p), cut, data.size(), marker, 1), LzmaBadData);
    }
    Bytes first = stream;
    first[0] = 1;
    EXPECT_EQ(Decode(PropertiesBytes(p), first, data.size(), marker), LzmaBadData);
    // The last byte changed: the code is not at zero after the last symbol.
    Bytes last = stream;
    last.back() ^= 0x40;
    if (marker) {
      EXPECT_EQ(Decode(PropertiesBytes(p), last, data.size(), marker), LzmaBadData);
    } else {
      EXPECT_NE(Decode(PropertiesBytes(p), last, data.size(), marker), LzmaOk);
    }
  }
}

// A stream whose last byte is zero, cut before it: the zero the decoder
// reads in its place must not pass for it.
TEST_F(LzmaTest, CutBeforeAFinalZero) {
  const Properties p = {3, 0, 2, 4096};
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "end marker" : "no end marker");
    Bytes stream;
    std::string text;
    for (int n = 1; n < 5000 && (stream.empty() || stream.back() != 0); n++) {
      StreamWriter w(p);
      text = FillerText(static_cast<size_t>(n), 5);
      w.Text(text);
      if (marker) w.EndMarker();
      stream = w.Finish();
    }
    ASSERT_EQ(stream.back(), 0);
    ASSERT_EQ(Decode(PropertiesBytes(p), stream, text.size(), marker), LzmaOk);
    stream.pop_back();
    EXPECT_EQ(Decode(PropertiesBytes(p), stream, text.size(), marker), LzmaBadData);
    EXPECT_EQ(Decode(PropertiesBytes(p), stream, marker ? kLzmaSizeUnknown : text.size(), marker, 1), LzmaBadData);
  }
}

// Each byte of a stream flipped in turn: the decoder returns one of its
// results without reading or writing out of bounds, and an accepted stream
// gives exactly the expected size.
TEST_F(LzmaTest, FlippedBytes) {
  const Properties p = {3, 0, 2, 8192};
  const Bytes data = MixedData(12000, 4);
  const Bytes stream = LiblzmaEncode(data, p, 6, false);
  int failed = 0;
  for (size_t at = 0; at < stream.size(); at++) {
    Bytes flipped = stream;
    flipped[at] ^= static_cast<uint8_t>(1 + at % 255);
    const LzmaResult result = Decode(PropertiesBytes(p), flipped, data.size(), false);
    ASSERT_GE(result, LzmaOk);
    ASSERT_LE(result, LzmaTooShort);
    if (result == LzmaOk) {
      ASSERT_EQ(out_.size(), data.size()) << "flipped at " << at;
    } else {
      failed++;
    }
  }
  EXPECT_GT(failed, static_cast<int>(stream.size() / 2));
}

// The sink stops the decoder when the buffer fills and at the end.
TEST_F(LzmaTest, SinkStops) {
  const Properties p = {3, 0, 2, 4096};
  const Bytes data = MixedData(20000, 6);
  const Bytes stream = LiblzmaEncode(data, p, 6, true);
  for (int stopAt : {1, 2, 3}) {
    SCOPED_TRACE(stopAt);
    stopAtFlush_ = stopAt;
    EXPECT_EQ(Decode(PropertiesBytes(p), stream, data.size(), true), LzmaStopped);
    EXPECT_EQ(static_cast<int>(flushes_.size()), stopAt);
    EXPECT_TRUE(out_ == AsString(data).substr(0, out_.size()));
    EXPECT_EQ(out_.size(), stopAt < 3 ? decoder_.dictionaryCapacity * static_cast<unsigned>(stopAt) : data.size());
  }
}

// A dictionary larger than the output never wraps; the output still comes
// at least every 64 KiB (and at most a longest match, 273 bytes, later), as
// block ends, where a caller shows progress and heeds Cancel.
TEST_F(LzmaTest, OutputComesInSpansWhileTheDictionaryFills) {
  const Properties p = {3, 0, 2, 1u << 22};
  const Bytes data = MixedData(300000, 8);
  EXPECT_EQ(Decode(PropertiesBytes(p), LiblzmaEncode(data, p, 6, true), data.size(), true), LzmaOk);
  EXPECT_TRUE(out_ == AsString(data));
  ASSERT_GE(flushLengths_.size(), 5u);
  for (size_t i = 0; i + 1 < flushLengths_.size(); i++) {
    EXPECT_EQ(flushes_[i], InflateBlockEnd);
    EXPECT_GE(flushLengths_[i], 65536u);
    EXPECT_LE(flushLengths_[i], 65536u + 273);
  }
}

// The source stands after the stream's last byte: what follows is left.
TEST_F(LzmaTest, InputAfterTheStreamIsLeft) {
  const Properties p = {3, 0, 2, 1u << 16};
  const Bytes data = TextData(5000, 8);
  for (bool marker : {false, true}) {
    Bytes stream = LiblzmaEncode(data, p, 6, marker);
    stream.insert(stream.end(), {'n', 'e', 'x', 't'});
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      ASSERT_EQ(Decode(PropertiesBytes(p), stream, data.size(), marker, piece), LzmaOk);
      EXPECT_EQ(unused_, 4u);
    }
  }
}

}  // namespace
