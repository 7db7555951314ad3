// The DEFLATE decoder on bit streams written here bit by bit (RFC 1951) and
// on streams made by zlib: block types, code sets that are incomplete or
// over-subscribed, the symbol counts a dynamic header may declare, symbols
// that are invalid when met, back-references across the window's wrap, the
// window carried from one member to the next, the end of the data, and a
// seeded round trip against a plain byte-by-byte expansion, decoded with
// either bit buffer of the fast loop and with the input all at hand or in
// pieces. Deflate64 on the same kinds of streams and on one made by 7-Zip:
// distance codes 30 and 31, length symbol 285 with 16 extra bits, history
// right after a match, and fixed blocks of both methods in turn.
#include "zip/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/piecesource.h"
#include "host/zipfixture.h"

using namespace zipfixture;

namespace {

// ---- writing bit streams -----------------------------------------------------

class BitWriter {
 public:
  // Header fields and extra bits: least significant bit first (3.1.1).
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; i++) {
      if (bit_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1 << bit_));
      bit_ = (bit_ + 1) & 7;
    }
  }
  // Huffman codes: most significant bit first.
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; i--) Bits((code >> i) & 1, 1);
  }
  void Align() { bit_ = 0; }
  size_t BitLength() const { return bytes_.size() * 8 - (bit_ ? 8 - bit_ : 0); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int bit_ = 0;
};

const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A prefix code given by its code lengths, with the canonical codes of 3.2.2.
struct Code {
  std::vector<int> lengths;
  std::vector<uint32_t> codes;

  explicit Code(std::vector<int> l) : lengths(std::move(l)), codes(lengths.size()) {
    int count[16] = {0};
    for (int len : lengths)
      if (len) count[len]++;
    uint32_t next[16] = {0};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; bits++) {
      code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
      next[bits] = code;
    }
    for (size_t i = 0; i < lengths.size(); i++)
      if (lengths[i]) codes[i] = next[lengths[i]]++;
  }
  void Put(BitWriter& w, int symbol) const {
    ASSERT_GT(lengths.at(static_cast<size_t>(symbol)), 0) << "symbol " << symbol << " has no code";
    w.Code(codes[static_cast<size_t>(symbol)], lengths[static_cast<size_t>(symbol)]);
  }
};

std::vector<int> FixedLiteralLengths(size_t n = 288) {
  std::vector<int> l(n);
  for (size_t v = 0; v < n; v++) l[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
  return l;
}

const Code& FixedLiterals() {
  static const Code code(FixedLiteralLengths());
  return code;
}
const Code& FixedDistances() {
  static const Code code(std::vector<int>(32, 5));
  return code;
}

// Deflate64: length symbol 285 stands for 3 plus 16 extra bits, distance
// codes 30 and 31 for 32769 and 49153 plus 14 extra bits.
const int kLongLengthExtra = 16;
const int kFarDistanceBase[2] = {32769, 49153};
const int kFarDistanceExtra = 14;

// With deflate64 set, lengths above 258, or any length when by285 is set
// too, go as symbol 285 and 16 extra bits.
void PutLength(BitWriter& w, const Code& literals, int length, bool deflate64 = false, bool by285 = false) {
  if (deflate64 && (length > 258 || by285)) {
    literals.Put(w, 285);
    w.Bits(static_cast<uint32_t>(length - 3), kLongLengthExtra);
    return;
  }
  int i = deflate64 ? 27 : 28;
  while (kLengthBase[i] > length) i--;
  literals.Put(w, 257 + i);
  w.Bits(static_cast<uint32_t>(length - kLengthBase[i]), kLengthExtra[i]);
}

// Distances above 32768 take Deflate64's codes 30 and 31.
void PutDistance(BitWriter& w, const Code& distances, int distance) {
  if (distance > kInflateMaxDistance) {
    const int far = distance >= kFarDistanceBase[1] ? 1 : 0;
    distances.Put(w, 30 + far);
    w.Bits(static_cast<uint32_t>(distance - kFarDistanceBase[far]), kFarDistanceExtra);
    return;
  }
  int i = 29;
  while (kDistanceBase[i] > distance) i--;
  distances.Put(w, i);
  w.Bits(static_cast<uint32_t>(distance - kDistanceBase[i]), kDistanceExtra[i]);
}

void PutMatch(BitWriter& w, const Code& literals, const Code& distances, int length, int distance,
              bool deflate64 = false, bool by285 = false) {
  PutLength(w, literals, length, deflate64, by285);
  PutDistance(w, distances, distance);
}

// The plain expansion of a match: length bytes, each the one distance back.
void Expand(std::string& out, int length, int distance) {
  for (int i = 0; i < length; i++) out.push_back(out[out.size() - static_cast<size_t>(distance)]);
}

void PutText(BitWriter& w, const Code& literals, const std::string& text) {
  for (unsigned char c : text) literals.Put(w, c);
}

// The header of a dynamic block (3.2.7) after BFINAL and BTYPE: each code
// length is sent as itself, with a code length code of four bits for the
// lengths 0..15.
void PutDynamicHeader(BitWriter& w, const std::vector<int>& literalLengths, const std::vector<int>& distanceLengths) {
  w.Bits(static_cast<uint32_t>(literalLengths.size() - 257), 5);
  w.Bits(static_cast<uint32_t>(distanceLengths.size() - 1), 5);
  w.Bits(19 - 4, 4);
  for (int symbol : kCodeLengthOrder) w.Bits(symbol < 16 ? 4 : 0, 3);
  for (int len : literalLengths) w.Code(static_cast<uint32_t>(len), 4);
  for (int len : distanceLengths) w.Code(static_cast<uint32_t>(len), 4);
}

void PutBlockStart(BitWriter& w, bool final, int type) {
  w.Bits(final ? 1 : 0, 1);
  w.Bits(static_cast<uint32_t>(type), 2);
}

// As many stored blocks as data needs (at most 65535 bytes each, 3.2.4).
void PutStored(BitWriter& w, bool final, const std::string& data) {
  size_t at = 0;
  do {
    const size_t piece = std::min<size_t>(data.size() - at, 65535);
    PutBlockStart(w, final && at + piece == data.size(), 0);
    w.Align();
    w.Bits(static_cast<uint32_t>(piece), 16);
    w.Bits(static_cast<uint32_t>(~piece & 0xFFFF), 16);
    for (size_t i = at; i < at + piece; i++) w.Bits(static_cast<unsigned char>(data[i]), 8);
    at += piece;
  } while (at < data.size());
}

// Complete literal/length lengths for n symbols: the fixed lengths, with as
// many 8-bit codes from symbol 280 on made 7 bits long as the missing
// symbols 286/287 leave room for.
std::vector<int> CompleteLiteralLengths(size_t n) {
  std::vector<int> l = FixedLiteralLengths(n);
  for (size_t v = 280; v < 280 + (288 - n); v++) l[v] = 7;
  return l;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FixtureDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../fixtures/deflate/";
}

// The decoder alone: the input all at hand, the output recorded by a sink
// that counts the ends of blocks and can stop the decoder at one of them.
class InflateTest : public ::testing::Test {
 protected:
  struct RecordingSink {
    InflateSink sink;  // first: the decoder's sink pointer is this record's
    InflateTest* test;
  };

  static int Record(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint point) {
    InflateTest* t = reinterpret_cast<RecordingSink*>(sink)->test;
    t->out_.append(reinterpret_cast<const char*>(data), length);
    if (point != InflateBlockEnd) return 0;
    t->blockEnds_++;
    return t->blockEnds_ == t->stopAtBlock_;
  }

  void SetUp() override {
    InflateRelease(&inflater_);
    inflater_ = Inflater{};
    inflater_.window = window_.data();
    blockEnds_ = 0;
    stopAtBlock_ = 0;
  }
  void TearDown() override { InflateRelease(&inflater_); }

  // Decodes the bytes as one stream into out_; the window keeps what the
  // stream before left in it.
  InflateResult Decode(const Bytes& data) {
    input_ = data;
    out_.clear();
    blockEnds_ = 0;
    InflateSource source = {input_.data(), static_cast<int32_t>(input_.size()), nullptr};
    RecordingSink sink = {{Record}, this};
    return Inflate(&inflater_, &source, &sink.sink);
  }

  // As Decode, for a stream whose final block ends inside the data: 32
  // bytes after it (ignored) let that block run in the fast loop, here with
  // the 32-bit bit buffer when narrow is set.
  InflateResult DecodeInFastLoop(const BitWriter& w, bool narrow = false) {
    Bytes bytes = w.bytes();
    bytes.resize(bytes.size() + 32, 0);
    InflateUseNarrowWord(narrow);
    const InflateResult result = Decode(bytes);
    InflateUseNarrowWord(false);
    return result;
  }

  // As Decode, with the input in pieces of the given size, each in a heap
  // block of its own (AddressSanitizer catches a read past the bytes at
  // hand), handed over by the source's refill.
  InflateResult DecodeInPieces(const Bytes& data, size_t piece) {
    PieceSource p(data, piece);
    out_.clear();
    blockEnds_ = 0;
    RecordingSink sink = {{Record}, this};
    return Inflate(&inflater_, &p.source, &sink.sink);
  }

  Inflater inflater_ = {};
  // A heap block of its exact size, so that AddressSanitizer catches a write
  // past the window's end.
  std::vector<uint8_t> window_ = std::vector<uint8_t>(kInflateWindowSize);
  Bytes input_;
  std::string out_;
  int blockEnds_ = 0;
  int stopAtBlock_ = 0;  // the block at whose end the sink stops the decoder, 0: none
};

// ---- block types -------------------------------------------------------------------

TEST_F(InflateTest, FixedCodeBlock) {
  BitWriter w;
  PutBlockStart(w, true, 1);
  PutText(w, FixedLiterals(), "Hello, ");
  PutMatch(w, FixedLiterals(), FixedDistances(), 12, 7);
  PutText(w, FixedLiterals(), "!\n");
  FixedLiterals().Put(w, 256);

  EXPECT_EQ(Decode(w.bytes()), InflateOk);
  EXPECT_EQ(out_, "Hello, Hello, Hello!\n");
  EXPECT_EQ(blockEnds_, 1);
}

TEST_F(InflateTest, StoredBlocksOnly) {
  const std::string a = FillerText(40000, 1), b = FillerText(30000, 2);
  BitWriter w;
  PutStored(w, false, a);
  PutStored(w, false, "");
  PutStored(w, true, b);

  EXPECT_EQ(Decode(w.bytes()), InflateOk);
  EXPECT_EQ(out_, a + b);
  EXPECT_EQ(blockEnds_, 3);
}

TEST_F(InflateTest, StoredLengthWithoutItsComplementIsBadData) {
  BitWriter w;
  PutBlockStart(w, true, 0);
  w.Align();
  w.Bits(3, 16);
  w.Bits(0xFFFC ^ 0x0100, 16);
  w.Bits('a', 8), w.Bits('b', 8), w.Bits('c', 8);
  EXPECT_EQ(Decode(w.bytes()), InflateBadData);
}

TEST_F(InflateTest, BlockTypeThreeIsInvalidBlock) {
  BitWriter w;
  PutBlockStart(w, true, 3);
  w.Bits(0, 16);
  EXPECT_EQ(Decode(w.bytes()), InflateBadBlock);
}

// zlib's output: a fixed-code block, a dynamic block of 120000 bytes of
// output, and many small dynamic blocks.
TEST_F(InflateTest, StreamsMadeByZlib) {
  std::ifstream manifest(FixtureDir() + "manifest.txt");
  std::string name;
  size_t size = 0;
  std::string crc;
  int checked = 0;
  while (manifest >> name >> size >> crc) {
    SCOPED_TRACE(name);
    SetUp();
    const std::string stream = ReadFile(FixtureDir() + name);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(Decode(Bytes(stream.begin(), stream.end())), InflateOk);
    EXPECT_EQ(out_.size(), size);
    EXPECT_EQ(Crc32(out_), std::stoul(crc, nullptr, 16));
    checked++;
  }
  EXPECT_EQ(checked, 3);
}

// ---- back-references ---------------------------------------------------------------

TEST_F(InflateTest, LongestMatchAtDistanceOneAcrossTheWindowWrap) {
  const std::string head = FillerText(kInflateWindowSize - 68, 4);
  BitWriter w;
  PutStored(w, false, head);
  PutBlockStart(w, true, 1);
  PutText(w, FixedLiterals(), "x");
  PutMatch(w, FixedLiterals(), FixedDistances(), 258, 1);  // runs from 65469 over the window's end
  PutMatch(w, FixedLiterals(), FixedDistances(), 258, 1);
  FixedLiterals().Put(w, 256);

  EXPECT_EQ(Decode(w.bytes()), InflateOk);
  EXPECT_EQ(out_, head + std::string(1 + 258 + 258, 'x'));
}

// Runs of literals, started at every offset, meet the window's end after
// every possible number of literals in the fast loop's last step; the
// window is flushed at its end and nothing is written past it.
TEST_F(InflateTest, LiteralRunsReachTheWindowEndAtEveryOffset) {
  const std::string text = FillerText(kInflateWindowSize + 300, 8);
  for (bool narrow : {false, true}) {
    for (size_t offset = 0; offset < 7; offset++) {
      SCOPED_TRACE(testing::Message() << (narrow ? "32" : "64") << "-bit word, offset " << offset);
      SetUp();
      BitWriter w;
      PutStored(w, false, text.substr(0, offset));
      PutBlockStart(w, true, 1);
      PutText(w, FixedLiterals(), text);
      FixedLiterals().Put(w, 256);
      ASSERT_EQ(DecodeInFastLoop(w, narrow), InflateOk);
      EXPECT_TRUE(out_ == text.substr(0, offset) + text);
    }
  }
}

// Matches copied by whole words that end a few bytes before the window's
// end: the words written past a match's end stay inside the window (the
// window is a heap block of its own, so AddressSanitizer sees any write
// past it), and the output is the plain expansion.
TEST_F(InflateTest, MatchesEndingNearTheWindowEndStayInside) {
  const std::string filler = FillerText(kInflateWindowSize, 9);
  for (bool narrow : {false, true}) {
    for (int length : {3, 17}) {
      for (int distance : {1, 3, 1000}) {
        for (int gap = 4; gap < 20; gap++) {
          SCOPED_TRACE(testing::Message() << (narrow ? "32" : "64") << "-bit word, length " << length << ", distance "
                                          << distance << ", ending " << gap << " bytes before the end");
          const std::string data = filler.substr(0, kInflateWindowSize - static_cast<size_t>(gap + length));
          SetUp();
          BitWriter w;
          PutStored(w, false, data);
          PutBlockStart(w, true, 1);
          PutMatch(w, FixedLiterals(), FixedDistances(), length, distance);
          FixedLiterals().Put(w, 256);
          ASSERT_EQ(DecodeInFastLoop(w, narrow), InflateOk);
          std::string expected = data;
          for (int i = 0; i < length; i++)
            expected.push_back(expected[expected.size() - static_cast<size_t>(distance)]);
          ASSERT_TRUE(out_ == expected);
        }
      }
    }
  }
}

// A match copied by whole words writes past its end; the history a distance
// of 32768 reaches right after it must be as it was, with the window's
// write position early, midway and late.
TEST_F(InflateTest, OldestHistoryRightAfterAMatchIsIntact) {
  for (size_t size : {size_t{40000}, size_t{kInflateWindowSize + 7232}, size_t{2 * kInflateWindowSize - 100}}) {
    for (int firstDistance : {1000, 1, 3}) {
      SCOPED_TRACE(testing::Message() << size << " bytes first, distance " << firstDistance);
      const std::string data = FillerText(size, 6);
      SetUp();
      BitWriter w;
      PutStored(w, false, data);
      PutBlockStart(w, true, 1);
      PutMatch(w, FixedLiterals(), FixedDistances(), 11, firstDistance);
      PutMatch(w, FixedLiterals(), FixedDistances(), 8, 32768);
      FixedLiterals().Put(w, 256);
      ASSERT_EQ(DecodeInFastLoop(w), InflateOk);
      std::string expected = data;
      for (int i = 0; i < 11; i++) expected.push_back(expected[expected.size() - static_cast<size_t>(firstDistance)]);
      for (int i = 0; i < 8; i++) expected.push_back(expected[expected.size() - 32768]);
      EXPECT_EQ(out_, expected);
    }
  }
}

// A member starts writing at the window's beginning, and the window keeps
// what the member before left in it: a distance reaching before the second
// member's first byte copies bytes of the first.
TEST_F(InflateTest, WindowCarriesFromOneMemberToTheNext) {
  const std::string first = FillerText(40000, 5);
  BitWriter a;
  PutStored(a, true, first);
  ASSERT_EQ(Decode(a.bytes()), InflateOk);

  // After one byte, the farthest distance reaches window position
  // 1 - 32768 + 65536, which the first member wrote.
  const int from = 1 - kInflateMaxDistance + kInflateWindowSize;
  ASSERT_LT(from + 50, 40000);
  BitWriter b;
  PutBlockStart(b, true, 1);
  PutText(b, FixedLiterals(), "Z");
  PutMatch(b, FixedLiterals(), FixedDistances(), 50, kInflateMaxDistance);
  FixedLiterals().Put(b, 256);
  ASSERT_EQ(Decode(b.bytes()), InflateOk);
  EXPECT_EQ(out_, "Z" + first.substr(static_cast<size_t>(from), 50));
}

// Output of a seeded sequence of literals and matches, in blocks of every
// kind and with codes long enough to need second-level lookups, against the
// plain expansion over a 32768-byte window: matches of every distance up to
// 32768, across the window's wrap and overlapping themselves. For Deflate64
// the window is 65536 bytes, distances reach that far, and some lengths go
// as symbol 285 with its 16 extra bits, up to 2000.
const int kRoundTripBlocks = 12;

void RoundTripStream(Bytes* stream, std::string* expectedOut, bool deflate64) {
  // Literal/length code with lengths 4 to 15 (complete): 8 common letters of
  // 4 bits, 190 bytes of 9, 10 of 10, 47 of 13, one of 15; lengths 8 bits;
  // end of block and 286/287 15 bits.
  std::vector<int> skewedLiterals(288);
  for (int v = 0, other = 0; v < 256; v++) {
    if (v >= 'a' && v < 'a' + 8) {
      skewedLiterals[v] = 4;
      continue;
    }
    skewedLiterals[v] = other < 190 ? 9 : other < 200 ? 10 : other < 247 ? 13 : 15;
    other++;
  }
  for (int v = 257; v < 286; v++) skewedLiterals[v] = 8;
  skewedLiterals[256] = skewedLiterals[286] = skewedLiterals[287] = 15;
  // Deflate64: symbol 285 of 15 bits, so that with its 16 extra bits it
  // outgrows what a refill holds.
  if (deflate64) std::swap(skewedLiterals[285], skewedLiterals[286]);
  // Distance code with one code each of 1..15 bits and a second of 15.
  int chainOrder[16] = {0, 29, 1, 28, 4, 27, 8, 26, 12, 24, 16, 20, 3, 2, 22, 25};
  if (deflate64) chainOrder[13] = 30, chainOrder[14] = 31;
  std::vector<int> chainDistances(32, 0);
  for (int i = 0; i < 16; i++) chainDistances[chainOrder[i]] = i < 15 ? i + 1 : 15;

  const Code skewed(skewedLiterals), chain(chainDistances), flat(std::vector<int>(32, 5));
  std::mt19937 random(20240601);
  const uint32_t windowMask = deflate64 ? 65535 : 32767;
  std::vector<uint8_t> window(windowMask + 1, 0);
  uint32_t position = 0;
  std::string expected;
  auto emit = [&](uint8_t byte) {
    window[position++ & windowMask] = byte;
    expected.push_back(static_cast<char>(byte));
  };

  BitWriter w;
  for (int block = 0; block < kRoundTripBlocks; block++) {
    const bool final = block == kRoundTripBlocks - 1;
    const int kind = block % 4;  // fixed, dynamic skewed/chain, dynamic fixed-like/flat, stored
    if (kind == 3) {
      std::string data;
      for (int i = 0; i < 5000 + block * 1000; i++) data.push_back(static_cast<char>(random() & 0xFF));
      PutStored(w, final, data);
      for (unsigned char c : data) emit(c);
      continue;
    }
    const Code* literals = &FixedLiterals();
    const Code* distances = &FixedDistances();
    PutBlockStart(w, final, kind == 0 ? 1 : 2);
    if (kind == 1) {
      PutDynamicHeader(w, skewedLiterals, chainDistances);
      literals = &skewed;
      distances = &chain;
    } else if (kind == 2) {
      PutDynamicHeader(w, FixedLiteralLengths(), std::vector<int>(32, 5));
      distances = &flat;
    }
    const size_t blockEnd = expected.size() + 30000 + static_cast<size_t>(random() % 20000);
    while (expected.size() < blockEnd) {
      if (random() % 100 < 55) {
        int v;
        do v = static_cast<int>(random() % 100 < 80 ? 'a' + random() % 8 : random() % 256);
        while (literals->lengths[static_cast<size_t>(v)] == 0);
        literals->Put(w, v);
        emit(static_cast<uint8_t>(v));
        continue;
      }
      int code;
      do code = static_cast<int>(random() % (deflate64 ? 32 : 30));
      while (distances->lengths[static_cast<size_t>(code)] == 0);
      const int distance = code < 30 ? kDistanceBase[code] + static_cast<int>(random() % (1u << kDistanceExtra[code]))
                                     : kFarDistanceBase[code - 30] + static_cast<int>(random() % (1u << 14));
      const int lengthChoice = static_cast<int>(random() % 10);
      int length = lengthChoice < 6   ? 3 + static_cast<int>(random() % 8)
                   : lengthChoice < 9 ? 3 + static_cast<int>(random() % 256)
                                      : 258;
      const bool by285 = deflate64 && lengthChoice == 9 && random() % 2;
      if (by285) length = 3 + static_cast<int>(random() % 2000);
      PutMatch(w, *literals, *distances, length, distance, deflate64, by285);
      for (int i = 0; i < length; i++) emit(window[(position - static_cast<uint32_t>(distance)) & windowMask]);
    }
    literals->Put(w, 256);
  }

  *stream = w.bytes();
  *expectedOut = expected;
}

// The fast loop with either bit buffer (64 bits, and 32 as in the i686
// module), and the input all at hand or in pieces, so that the decoder
// changes between the fast loop and the careful path at every kind of
// point: each way gives the plain expansion.
struct DecodingWay {
  const char* name;
  bool narrowWord;
  size_t piece;  // 0: all at hand
  bool deflate64 = false;
};

class RoundTripTest : public InflateTest, public ::testing::WithParamInterface<DecodingWay> {
 protected:
  void TearDown() override {
    InflateUseNarrowWord(false);
    InflateTest::TearDown();
  }
};

TEST_P(RoundTripTest, AgainstByteByByteExpansion) {
  Bytes stream;
  std::string expected;
  RoundTripStream(&stream, &expected, GetParam().deflate64);
  inflater_.deflate64 = GetParam().deflate64;
  InflateUseNarrowWord(GetParam().narrowWord);
  const size_t piece = GetParam().piece;
  ASSERT_EQ(piece ? DecodeInPieces(stream, piece) : Decode(stream), InflateOk);
  ASSERT_EQ(out_.size(), expected.size());
  EXPECT_TRUE(out_ == expected) << "first difference at "
                                << std::mismatch(out_.begin(), out_.end(), expected.begin()).first - out_.begin();
  EXPECT_EQ(blockEnds_, kRoundTripBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RoundTripTest,
    ::testing::Values(DecodingWay{"Word64AllAtHand", false, 0}, DecodingWay{"Word32AllAtHand", true, 0},
                      DecodingWay{"Word64PiecesOf1", false, 1}, DecodingWay{"Word64PiecesOf23", false, 23},
                      DecodingWay{"Word32PiecesOf17", true, 17}, DecodingWay{"Word64PiecesOf4096", false, 4096},
                      DecodingWay{"Word32PiecesOf4096", true, 4096},
                      DecodingWay{"Deflate64Word64AllAtHand", false, 0, true},
                      DecodingWay{"Deflate64Word32AllAtHand", true, 0, true},
                      DecodingWay{"Deflate64Word64PiecesOf1", false, 1, true},
                      DecodingWay{"Deflate64Word32PiecesOf17", true, 17, true}),
    [](const ::testing::TestParamInfo<DecodingWay>& info) { return info.param.name; });

// ---- what a dynamic header may declare ------------------------------------------

struct CountCase {
  size_t literalCount;
  size_t distanceCount;
};

class SymbolCountTest : public InflateTest, public ::testing::WithParamInterface<CountCase> {};

// 286/287 literal/length codes and 30/31 distance codes may have lengths
// (they take part in the code space) as long as they are not used.
TEST_P(SymbolCountTest, UnusedExtraSymbolsAreAccepted) {
  const std::vector<int> literalLengths = CompleteLiteralLengths(GetParam().literalCount);
  const std::vector<int> distanceLengths(GetParam().distanceCount, 5);
  const Code literals(literalLengths), distances(distanceLengths);
  BitWriter w;
  PutBlockStart(w, true, 2);
  PutDynamicHeader(w, literalLengths, distanceLengths);
  PutText(w, literals, "abcd");
  PutMatch(w, literals, distances, 8, 4);
  literals.Put(w, 256);

  EXPECT_EQ(Decode(w.bytes()), InflateOk);
  EXPECT_EQ(out_, "abcdabcdabcd");
}

INSTANTIATE_TEST_SUITE_P(Counts, SymbolCountTest,
                         ::testing::Values(CountCase{286, 30}, CountCase{287, 30}, CountCase{288, 30},
                                           CountCase{286, 31}, CountCase{286, 32}, CountCase{288, 32}));

struct InvalidSymbolCase {
  const char* name;
  int literal;   // literal/length symbol to send, or -1
  int distance;  // distance code to send after length symbol 257, or -1
  bool fixed;
};

class InvalidSymbolTest : public InflateTest, public ::testing::WithParamInterface<InvalidSymbolCase> {};

// Literal/length symbols 286 and 287 and, in DEFLATE, distance codes 30 and
// 31 have codes but no meaning: meeting one is bad data.
TEST_P(InvalidSymbolTest, IsBadDataWhenMet) {
  const InvalidSymbolCase& c = GetParam();
  const std::vector<int> distanceLengths(32, 5);
  const Code distances(distanceLengths);
  BitWriter w;
  PutBlockStart(w, true, c.fixed ? 1 : 2);
  if (!c.fixed) PutDynamicHeader(w, FixedLiteralLengths(), distanceLengths);
  const Code& literals = FixedLiterals();  // the dynamic block uses the same lengths
  PutText(w, literals, "abc");
  if (c.literal >= 0) literals.Put(w, c.literal);
  if (c.distance >= 0) {
    literals.Put(w, 257);
    distances.Put(w, c.distance);
  }
  literals.Put(w, 256);
  EXPECT_EQ(Decode(w.bytes()), InflateBadData);
}

INSTANTIATE_TEST_SUITE_P(Symbols, InvalidSymbolTest,
                         ::testing::Values(InvalidSymbolCase{"Literal286", 286, -1, false},
                                           InvalidSymbolCase{"Literal287", 287, -1, false},
                                           InvalidSymbolCase{"FixedLiteral286", 286, -1, true},
                                           InvalidSymbolCase{"Distance30", -1, 30, false},
                                           InvalidSymbolCase{"Distance31", -1, 31, false},
                                           InvalidSymbolCase{"FixedDistance30", -1, 30, true},
                                           InvalidSymbolCase{"FixedDistance31", -1, 31, true}),
                         [](const ::testing::TestParamInfo<InvalidSymbolCase>& info) { return info.param.name; });

// A single distance code is sent with one bit (3.2.7): an incomplete set.
TEST_F(InflateTest, SingleOneBitDistanceCodeDecodes) {
  const std::vector<int> literalLengths = FixedLiteralLengths();
  const std::vector<int> distanceLengths = {1};
  const Code distances(distanceLengths);
  BitWriter w;
  PutBlockStart(w, true, 2);
  PutDynamicHeader(w, literalLengths, distanceLengths);
  PutText(w, FixedLiterals(), "a");
  PutMatch(w, FixedLiterals(), distances, 10, 1);
  FixedLiterals().Put(w, 256);

  EXPECT_EQ(Decode(w.bytes()), InflateOk);
  EXPECT_EQ(out_, std::string(11, 'a'));
}

// Literal lengths complete for n symbols (257 or 258): 8 bits, the last
// 2n - 512 of them 9 bits.
std::vector<int> SmallLiteralLengths(size_t n) {
  std::vector<int> l(n, 8);
  for (size_t v = 512 - n; v < n; v++) l[v] = 9;
  return l;
}

TEST_F(InflateTest, LiteralsOnlyBlockNeedsNoDistanceCodes) {
  const std::vector<int> literalLengths = SmallLiteralLengths(257);
  const Code literals(literalLengths);
  BitWriter w;
  PutBlockStart(w, true, 2);
  PutDynamicHeader(w, literalLengths, {0});
  PutText(w, literals, "only literals \xFF");
  literals.Put(w, 256);

  EXPECT_EQ(Decode(w.bytes()), InflateOk);
  EXPECT_EQ(out_, "only literals \xFF");
}

TEST_F(InflateTest, LengthCodesWithoutDistanceCodesAreBadData) {
  const std::vector<int> literalLengths = SmallLiteralLengths(258);
  const Code literals(literalLengths);
  BitWriter w;
  PutBlockStart(w, true, 2);
  PutDynamicHeader(w, literalLengths, {0, 0});
  PutText(w, literals, "abc");
  literals.Put(w, 256);

  EXPECT_EQ(Decode(w.bytes()), InflateBadData);
}

struct CodeSetCase {
  const char* name;
  std::vector<int> literalLengths;  // literal/length code (257 or more symbols)
  std::vector<int> distanceLengths;
  int expected;
};

class CodeSetTest : public InflateTest, public ::testing::WithParamInterface<CodeSetCase> {};

// The header alone decides: an incomplete literal/length set is bad data, an
// over-subscribed set of any kind an invalid block.
TEST_P(CodeSetTest, HeaderVerdict) {
  BitWriter w;
  PutBlockStart(w, true, 2);
  PutDynamicHeader(w, GetParam().literalLengths, GetParam().distanceLengths);
  w.Bits(0, 32);
  EXPECT_EQ(Decode(w.bytes()), GetParam().expected);
}

std::vector<int> WithLength(std::vector<int> l, size_t symbol, int length) {
  l[symbol] = length;
  return l;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CodeSetTest,
    ::testing::Values(CodeSetCase{"IncompleteLiterals", WithLength(FixedLiteralLengths(), 0, 9), {5}, InflateBadData},
                      CodeSetCase{"NoLiteralCodes", std::vector<int>(257, 0), {5}, InflateBadData},
                      CodeSetCase{
                          "OversubscribedLiterals", WithLength(FixedLiteralLengths(), 0, 7), {5}, InflateBadBlock},
                      CodeSetCase{"OversubscribedDistances", FixedLiteralLengths(), {1, 1, 1}, InflateBadBlock},
                      // Accepted; the zero bits that follow are the 7-bit end of block.
                      CodeSetCase{"IncompleteDistances", FixedLiteralLengths(), {2, 3}, InflateOk}),
    [](const ::testing::TestParamInfo<CodeSetCase>& info) { return info.param.name; });

// End of block as the only literal/length code, one bit long: complete.
TEST_F(InflateTest, SingleOneBitEndOfBlockCodeDecodes) {
  std::vector<int> literalLengths(257, 0);
  literalLengths[256] = 1;
  BitWriter w;
  PutBlockStart(w, true, 2);
  PutDynamicHeader(w, literalLengths, {0});
  w.Bits(0, 1);  // end of block
  EXPECT_EQ(Decode(w.bytes()), InflateOk);
  EXPECT_EQ(out_, "");
}

TEST_F(InflateTest, CodeLengthCodeSets) {
  // Over-subscribed: three code length codes of one bit.
  BitWriter over;
  PutBlockStart(over, true, 2);
  over.Bits(0, 5), over.Bits(0, 5), over.Bits(15, 4);
  for (int i = 0; i < 19; i++) over.Bits(i < 3 ? 1 : 0, 3);
  over.Bits(0, 32);
  EXPECT_EQ(Decode(over.bytes()), InflateBadBlock);

  // Incomplete: a single code length code of two bits.
  SetUp();
  BitWriter incomplete;
  PutBlockStart(incomplete, true, 2);
  incomplete.Bits(0, 5), incomplete.Bits(0, 5), incomplete.Bits(0, 4);
  incomplete.Bits(0, 3), incomplete.Bits(0, 3), incomplete.Bits(2, 3), incomplete.Bits(0, 3);
  incomplete.Bits(0, 32);
  EXPECT_EQ(Decode(incomplete.bytes()), InflateBadData);
}

TEST_F(InflateTest, RepeatPastTheDeclaredLengthsIsBadData) {
  // Code length code: 18 (zeros) and 8 of one bit each.
  BitWriter w;
  PutBlockStart(w, true, 2);
  w.Bits(0, 5), w.Bits(0, 5), w.Bits(1, 4);                              // 257 + 1 lengths, 5 code length code lengths
  w.Bits(0, 3), w.Bits(0, 3), w.Bits(1, 3), w.Bits(0, 3), w.Bits(1, 3);  // 16, 17, 18, 0, 8
  // 8 -> code 0, 18 -> code 1
  w.Code(1, 1);
  w.Bits(127, 7);  // 138 zeros
  w.Code(1, 1);
  w.Bits(127, 7);  // 138 more: 276 > 258
  w.Bits(0, 32);
  EXPECT_EQ(Decode(w.bytes()), InflateBadData);
}

// ---- the end of the data -------------------------------------------------------

TEST_F(InflateTest, DataEndingBeforeTheFinalBlockIsBadData) {
  BitWriter w;
  PutBlockStart(w, false, 1);
  PutText(w, FixedLiterals(), "not final");
  FixedLiterals().Put(w, 256);
  EXPECT_EQ(Decode(w.bytes()), InflateBadData);

  SetUp();
  BitWriter cut;
  PutStored(cut, true, "stored block cut short");
  Bytes bytes = cut.bytes();
  bytes.resize(bytes.size() - 5);
  EXPECT_EQ(Decode(bytes), InflateBadData);
  EXPECT_EQ(out_, "") << "a partial window is not written";
}

TEST_F(InflateTest, DataAfterTheFinalBlockIsIgnored) {
  BitWriter w;
  PutBlockStart(w, true, 1);
  PutText(w, FixedLiterals(), "final");
  FixedLiterals().Put(w, 256);
  Bytes bytes = w.bytes();
  for (int i = 0; i < 40; i++) bytes.push_back(static_cast<uint8_t>(0xA5 + i));
  EXPECT_EQ(Decode(bytes), InflateOk);
  EXPECT_EQ(out_, "final");
  EXPECT_EQ(blockEnds_, 1);
}

// A last code shorter than the lookup width that ends with the data's last
// bit is still decoded: only the bits of the code itself are needed.
TEST_F(InflateTest, LastCodeEndingAtTheLastBitDecodes) {
  // End of block 1 bit, 'a' 2 bits, 'b' and 'c' 3 bits.
  std::vector<int> literalLengths(257, 0);
  literalLengths[256] = 1;
  literalLengths['a'] = 2;
  literalLengths['b'] = 3;
  literalLengths['c'] = 3;
  const Code literals(literalLengths);
  for (int trailing = 0; trailing < 8; trailing++) {
    SCOPED_TRACE(trailing);
    SetUp();
    BitWriter w;
    PutBlockStart(w, true, 2);
    PutDynamicHeader(w, literalLengths, {0});
    std::string text;
    while ((w.BitLength() + 1 + static_cast<size_t>(trailing)) % 8 != 0) {
      const char c = text.size() % 3 == 2 ? 'b' : 'a';
      literals.Put(w, c);
      text.push_back(c);
    }
    literals.Put(w, 256);
    EXPECT_EQ(Decode(w.bytes()), InflateOk);
    EXPECT_EQ(out_, text);
  }
  // The same with the fixed codes (lookup wider than the 7-bit end of block).
  SetUp();
  BitWriter f;
  PutBlockStart(f, true, 1);
  std::string fixedText;
  while ((f.BitLength() + 7) % 8 != 0) {
    FixedLiterals().Put(f, 0xC8);  // 9 bits
    fixedText.push_back('\xC8');
  }
  FixedLiterals().Put(f, 256);
  ASSERT_EQ(f.BitLength() % 8, 0u);
  EXPECT_EQ(Decode(f.bytes()), InflateOk);
  EXPECT_EQ(out_, fixedText);
}

// ---- the sink's answer -----------------------------------------------------------

TEST_F(InflateTest, SinkStopsTheDecoderAtABlockEnd) {
  BitWriter w;
  PutStored(w, false, "first");
  PutStored(w, true, "second");
  stopAtBlock_ = 1;
  EXPECT_EQ(Decode(w.bytes()), InflateStopped);
  EXPECT_EQ(out_, "first") << "the block's output comes with the flush that stops";
  EXPECT_EQ(blockEnds_, 1);
}

// ---- Deflate64 -------------------------------------------------------------------

class Inflate64Test : public InflateTest {
 protected:
  // Decodes the stream as Deflate64 three ways: all at hand, with 32 bytes
  // after it so that its last block runs in the fast loop too, with either
  // bit buffer; and one byte at a time (the careful path throughout). Each
  // must give the expected output.
  void ExpectDecoded(const Bytes& stream, const std::string& expected) {
    Bytes padded = stream;
    padded.resize(stream.size() + 32, 0);
    for (int way = 0; way < 3; way++) {
      SCOPED_TRACE(way == 0 ? "64-bit word" : way == 1 ? "32-bit word" : "pieces of 1 byte");
      SetUp();
      inflater_.deflate64 = true;
      InflateUseNarrowWord(way == 1);
      const InflateResult result = way < 2 ? Decode(padded) : DecodeInPieces(stream, 1);
      InflateUseNarrowWord(false);
      ASSERT_EQ(result, InflateOk);
      ASSERT_EQ(out_.size(), expected.size());
      EXPECT_TRUE(out_ == expected) << "first difference at "
                                    << std::mismatch(out_.begin(), out_.end(), expected.begin()).first - out_.begin();
    }
  }
};

struct FarMatchCase {
  const char* name;
  size_t history;  // bytes of stored blocks before the match
  int length;
  int distance;
  bool by285;    // the length as symbol 285 even when another symbol has it
  bool dynamic;  // a dynamic block with the fixed code lengths, else a fixed block
};

class FarMatchTest : public Inflate64Test, public ::testing::WithParamInterface<FarMatchCase> {};

// Distance codes 30 and 31 with their 14 extra bits, length symbol 285 with
// its 16, and matches that run over the window's end.
TEST_P(FarMatchTest, GivesThePlainExpansion) {
  const FarMatchCase& c = GetParam();
  const std::string history = FillerText(c.history, 11);
  BitWriter w;
  PutStored(w, false, history);
  PutBlockStart(w, true, c.dynamic ? 2 : 1);
  if (c.dynamic) PutDynamicHeader(w, FixedLiteralLengths(), std::vector<int>(32, 5));
  PutMatch(w, FixedLiterals(), FixedDistances(), c.length, c.distance, true, c.by285);
  PutText(w, FixedLiterals(), "!");
  FixedLiterals().Put(w, 256);
  std::string expected = history;
  Expand(expected, c.length, c.distance);
  expected += "!";
  ExpectDecoded(w.bytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Inflate64, FarMatchTest,
    ::testing::Values(FarMatchCase{"Code30Lowest", 40000, 5, 32769, false, false},
                      FarMatchCase{"Code30Highest", 60000, 20, 49152, false, false},
                      FarMatchCase{"Code31Lowest", 60000, 7, 49153, false, true},
                      FarMatchCase{"Code31Highest", 70000, 30, 65536, false, false},
                      // Through the window's wrap the source lies 6 bytes ahead of the destination.
                      FarMatchCase{"SourceJustAheadOfTheDestination", 70000, 40, 65530, false, false},
                      FarMatchCase{"Length3By285", 1000, 3, 10, true, false},
                      FarMatchCase{"Length258By284", 1000, 258, 3, false, false},
                      FarMatchCase{"Length258By285", 1000, 258, 1000, true, true},
                      FarMatchCase{"Length259", 1000, 259, 1000, false, false},
                      FarMatchCase{"Length259Distance1", 1000, 259, 1, false, true},
                      FarMatchCase{"Length65538Distance1", 100, 65538, 1, false, false},
                      FarMatchCase{"Length65538Distance65536", 70000, 65538, 65536, false, true},
                      FarMatchCase{"SourceRunsOverTheWindowEnd", 65536 + 40000, 300, 40100, false, false},
                      FarMatchCase{"DestinationRunsOverTheWindowEnd", 65400, 1000, 50000, false, false}),
    [](const ::testing::TestParamInfo<FarMatchCase>& info) { return info.param.name; });

// DEFLATE's fast loop leaves words written past a match's end in the half of
// the window no distance reaches; in Deflate64 every byte of the window is
// history: the bytes right after a match, 65536 and 65530 back from the next
// output, must be as they were.
TEST_F(Inflate64Test, OldestHistoryRightAfterAMatchIsIntact) {
  for (size_t size : {size_t{kInflateWindowSize + 7232}, size_t{2 * kInflateWindowSize - 100}}) {
    for (int firstDistance : {1000, 1, 3}) {
      SCOPED_TRACE(testing::Message() << size << " bytes first, distance " << firstDistance);
      const std::string data = FillerText(size, 6);
      BitWriter w;
      PutStored(w, false, data);
      PutBlockStart(w, true, 1);
      PutMatch(w, FixedLiterals(), FixedDistances(), 11, firstDistance, true);
      PutMatch(w, FixedLiterals(), FixedDistances(), 8, 65536, true);
      PutMatch(w, FixedLiterals(), FixedDistances(), 8, 65530, true);
      FixedLiterals().Put(w, 256);
      std::string expected = data;
      Expand(expected, 11, firstDistance);
      Expand(expected, 8, 65536);
      Expand(expected, 8, 65530);
      ExpectDecoded(w.bytes(), expected);
    }
  }
}

// One inflater decodes fixed-code blocks of both methods in turn: the fixed
// tables kept from a block of one method are not used for the other, where
// symbol 285 and distance codes 30 and 31 differ.
TEST_F(InflateTest, FixedBlocksOfBothMethodsAlternate) {
  const std::string history = FillerText(33000, 12);
  // DEFLATE: 285 is 258 with no extra bits.
  BitWriter deflate;
  PutBlockStart(deflate, true, 1);
  PutText(deflate, FixedLiterals(), "ab");
  PutMatch(deflate, FixedLiterals(), FixedDistances(), 258, 1);
  FixedLiterals().Put(deflate, 256);
  // DEFLATE: distance code 30 stands for nothing.
  BitWriter deflateFar;
  PutStored(deflateFar, false, history);
  PutBlockStart(deflateFar, true, 1);
  PutMatch(deflateFar, FixedLiterals(), FixedDistances(), 5, 32770);
  FixedLiterals().Put(deflateFar, 256);
  // Deflate64: 285 with 16 extra bits, and distance code 30.
  BitWriter deflate64;
  PutStored(deflate64, false, history);
  PutBlockStart(deflate64, true, 1);
  PutText(deflate64, FixedLiterals(), "ab");
  PutMatch(deflate64, FixedLiterals(), FixedDistances(), 10, 1, true, true);
  PutMatch(deflate64, FixedLiterals(), FixedDistances(), 5, 32770, true);
  FixedLiterals().Put(deflate64, 256);
  std::string expected64 = history + "ab";
  Expand(expected64, 10, 1);
  Expand(expected64, 5, 32770);

  const struct {
    const BitWriter* stream;
    bool deflate64;
    InflateResult result;
    std::string out;
  } kTurns[] = {
      {&deflate, false, InflateOk, "ab" + std::string(258, 'b')},
      {&deflate64, true, InflateOk, expected64},
      {&deflate, false, InflateOk, "ab" + std::string(258, 'b')},
      {&deflate64, true, InflateOk, expected64},
      {&deflateFar, false, InflateBadData, history},
  };
  for (size_t i = 0; i < sizeof kTurns / sizeof kTurns[0]; i++) {
    SCOPED_TRACE(i);
    inflater_.deflate64 = kTurns[i].deflate64;
    EXPECT_EQ(Decode(kTurns[i].stream->bytes()), kTurns[i].result);
    EXPECT_TRUE(out_ == kTurns[i].out);
  }
}

// The member data of tests/fixtures/deflate64/repeats.zip, as its
// make_fixture.py makes it: pieces of seeded noise that come back 41000 and
// 57500 bytes later, between two repeated sentences.
std::string SevenZipMemberData() {
  auto noise = [](size_t size, uint32_t state) {
    std::string out;
    for (size_t i = 0; i < size; i++) {
      state = state * 1103515245u + 12345u;
      out.push_back(static_cast<char>((state >> 16) & 0xFF));
    }
    return out;
  };
  auto pattern = [](size_t size, const std::string& text) {
    std::string out;
    while (out.size() < size) out += text;
    return out.substr(0, size);
  };
  const std::string a = noise(2500, 1), b = noise(2500, 2), c = noise(2500, 3);
  return a + b + pattern(36000, "Deflate64 keeps 64 KiB of history. ") + a + c +
         pattern(14000, "The window is the whole 65536 bytes; ") + b + a;
}

// 7-Zip's Deflate64 (7z a -tzip -mm=Deflate64): the member decodes to its
// data, whose CRC the archive holds, all at hand with either bit buffer and
// one byte at a time. (7-Zip sends distances up to 57500 here, with codes 30
// and 31, but no length above 257.)
TEST_F(Inflate64Test, StreamMadeBySevenZip) {
  const std::string zip = ReadFile(FixtureDir() + "../deflate64/repeats.zip");
  const Bytes archive(zip.begin(), zip.end());
  ASSERT_GT(archive.size(), 30u);
  ASSERT_EQ(GetLe32(archive, 0), 0x04034B50u);  // local header
  ASSERT_EQ(GetLe16(archive, 8), 9);            // method: Deflate64
  const uint32_t crc = GetLe32(archive, 14);
  const size_t start = 30u + GetLe16(archive, 26) + GetLe16(archive, 28);
  const size_t size = GetLe32(archive, 18);
  ASSERT_LE(start + size, archive.size());
  const Bytes stream(archive.begin() + static_cast<std::ptrdiff_t>(start),
                     archive.begin() + static_cast<std::ptrdiff_t>(start + size));
  const std::string expected = SevenZipMemberData();
  ASSERT_EQ(Crc32(expected), crc);
  ASSERT_EQ(GetLe32(archive, 22), expected.size());

  ExpectDecoded(stream, expected);
}

}  // namespace
