// The ZIP64 parts of the format home: the extra field's blocks (APPNOTE
// 4.5.1), the ZIP64 extended information field (4.5.3) and the ZIP64 end
// record's values in place of the end record's (4.4.1.4, 4.3.14).
#include <gtest/gtest.h>

#include <vector>

#include "zip/zipformat.h"

namespace {

std::vector<uint8_t> Le64s(std::initializer_list<uint64_t> values) {
  std::vector<uint8_t> out;
  for (uint64_t v : values) {
    uint8_t b[8];
    WriteLe64(b, v);
    out.insert(out.end(), b, b + 8);
  }
  return out;
}

// A central record whose size, packed size, offset and disk are 1, 2, 3
// and 4, or all ones where escaped.
CentralRecord Escaping(bool size, bool packed, bool offset, bool disk) {
  CentralRecord c = {};
  c.uncompressedSize = size ? uint64_t{kZip64Escape32} : 1;
  c.compressedSize = packed ? uint64_t{kZip64Escape32} : 2;
  c.localOffset = offset ? uint64_t{kZip64Escape32} : 3;
  c.diskStart = disk ? uint32_t{kZip64Escape16} : 4;
  return c;
}

TEST(Zip64Field, HoldsTheEscapedValuesInOrderOrEachAtItsPlace) {
  const uint64_t A = 0x100000000ull, B = 0x200000000ull, C = 0x300000000ull;
  struct Case {
    const char* label;
    CentralRecord record;
    std::vector<uint8_t> block;
    bool read;
    uint64_t size, packed, offset;
    uint32_t disk;
  } cases[] = {
      {"offset alone", Escaping(false, false, true, false), Le64s({C}), true, 1, 2, C, 4},
      {"size and offset, packed left out", Escaping(true, false, true, false), Le64s({A, C}), true, A, 2, C, 4},
      {"all four", Escaping(true, true, true, true),
       [&] {
         auto b = Le64s({A, B, C});
         b.insert(b.end(), {7, 0, 0, 0});
         return b;
       }(),
       true, A, B, C, 7},
      // Writers that store both sizes whichever is escaped: each value at
      // its own place.
      {"packed alone, both sizes stored", Escaping(false, true, false, false), Le64s({A, B}), true, 1, B, 3, 4},
      {"offset alone, all three stored", Escaping(false, false, true, false), Le64s({A, B, C}), true, 1, 2, C, 4},
      // More than needed but not reaching the value's own place: the
      // escaped value comes first, the rest is left.
      {"offset alone, padding behind", Escaping(false, false, true, false), Le64s({C, 0}), true, 1, 2, C, 4},
      {"shorter than the values it must hold", Escaping(true, true, false, false), Le64s({A}), false, 0, 0, 0, 0},
      {"nothing escaped", Escaping(false, false, false, false), Le64s({A}), true, 1, 2, 3, 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    CentralRecord r = c.record;
    ASSERT_EQ(ReadZip64Field(c.block.data(), static_cast<uint32_t>(c.block.size()), &r), c.read);
    if (!c.read) continue;
    EXPECT_EQ(r.uncompressedSize, c.size);
    EXPECT_EQ(r.compressedSize, c.packed);
    EXPECT_EQ(r.localOffset, c.offset);
    EXPECT_EQ(r.diskStart, c.disk);
  }
}

TEST(ExtraField, BlocksUpToOneThatRunsPastTheField) {
  const uint8_t field[] = {0x55, 0x54, 1, 0, 9,      // a block of another id, 1 byte
                           1,    0,    0, 0,         // an empty ZIP64 block
                           0x75, 0x70, 9, 0, 1, 2};  // 9 bytes announced, 2 there
  uint32_t at = 0;
  ExtraBlock block;
  ASSERT_TRUE(NextExtraBlock(field, sizeof field, &at, &block));
  EXPECT_EQ(block.id, 0x5455);
  EXPECT_EQ(block.size, 1);
  EXPECT_EQ(block.data[0], 9);
  ASSERT_TRUE(NextExtraBlock(field, sizeof field, &at, &block));
  EXPECT_EQ(block.id, kExtraZip64);
  EXPECT_EQ(block.size, 0);
  EXPECT_FALSE(NextExtraBlock(field, sizeof field, &at, &block));
  // A header cut short ends the field too.
  at = 0;
  EXPECT_FALSE(NextExtraBlock(field, 3, &at, &block));
}

TEST(Zip64EndRecord, ReplacesTheEndRecordAndMustAgreeWithIt) {
  const EndRecord escaped = {
      kZip64Escape16, kZip64Escape16, kZip64Escape16, kZip64Escape16, kZip64Escape32, kZip64Escape32, 5};
  const Zip64EndRecord zip64 = {44, 0, 0, 70000, 70000, 0x123456789ull, 0x80000000ull};
  struct Case {
    const char* label;
    EndRecord end;
    Zip64EndRecord zip64;
    bool agree;
  } cases[] = {
      {"all escaped", escaped, zip64, true},
      {"count cut to 16 bits", {0, 0, 70000 & 0xFFFF, kZip64Escape16, kZip64Escape32, 0x80000000u, 5}, zip64, false},
      {"offset fits and agrees", {0, 0, kZip64Escape16, kZip64Escape16, kZip64Escape32, 0x80000000u, 5}, zip64, true},
      {"offset disagrees", {0, 0, kZip64Escape16, kZip64Escape16, kZip64Escape32, 0x80000001u, 5}, zip64, false},
      {"entries on this disk differ from the total", escaped, {44, 0, 0, 69999, 70000, 1, 2}, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    EndRecord e = c.end;
    EXPECT_TRUE(EndRecordNeedsZip64(e));
    EXPECT_EQ(ApplyZip64EndRecord(c.zip64, &e), c.agree);
    EXPECT_EQ(e.totalEntries, c.zip64.totalEntries);
    EXPECT_EQ(e.centralSize, c.zip64.centralSize);
    EXPECT_EQ(e.centralOffset, c.zip64.centralOffset);
    EXPECT_EQ(e.commentLength, 5);
  }
  const EndRecord classic = {0, 0, 3, 3, 100, 200, 0};
  EXPECT_FALSE(EndRecordNeedsZip64(classic));
}

}  // namespace
