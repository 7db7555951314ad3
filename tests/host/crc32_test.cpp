// CRC-32: every path against the bitwise definition (APPNOTE 4.4.7: the
// reflected polynomial 0xEDB88320, register all ones at the start,
// complemented at the end).
#include "zip/crc32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc_reference.h"

namespace {

typedef uint32_t (*CrcPath)(uint32_t, const uint8_t*, size_t);

struct NamedPath {
  const char* name;
  CrcPath path;
};

std::vector<NamedPath> Paths() {
  std::vector<NamedPath> paths = {{"update", Crc32Update}, {"bytewise", Crc32Bytewise}, {"sliced", Crc32Sliced}};
  if (Crc32FoldingAvailable()) paths.push_back({"folded", Crc32Folded});
  return paths;
}

TEST(Crc32Test, CheckValue) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  for (const NamedPath& p : Paths()) EXPECT_EQ(p.path(0, check, sizeof check), 0xCBF43926u) << p.name;
}

// Every length from 0 to 300 (below, at and past each path's block sizes
// and thresholds), at random offsets of a random buffer, starting from a
// random CRC, so that the register enters the first block.
TEST(Crc32Test, EveryPathMatchesTheDefinition) {
  std::mt19937 random(17);
  std::vector<uint8_t> data(4096);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  const std::vector<NamedPath> paths = Paths();
  for (size_t length = 0; length <= 300; length++) {
    for (int round = 0; round < 4; round++) {
      const size_t offset = random() % (data.size() - length + 1);
      const uint32_t start = round == 0 ? 0 : static_cast<uint32_t>(random());
      const uint32_t expected = BitwiseCrc(start, data.data() + offset, length);
      for (const NamedPath& p : paths)
        ASSERT_EQ(p.path(start, data.data() + offset, length), expected)
            << p.name << " length " << length << " offset " << offset;
    }
  }
}

// The folded path's four-lane loop and its combination only run on longer
// input; all ones and all zeros take every product to its widest.
TEST(Crc32Test, LongRunsMatchTheDefinition) {
  std::mt19937 random(71);
  for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
    std::vector<uint8_t> data(70000, fill);
    if (fill == 0x5A)
      for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    for (size_t length : {size_t{1023}, size_t{4096}, size_t{32768 + 17}, size_t{69999}}) {
      const uint32_t expected = BitwiseCrc(0x12345678u, data.data() + 1, length);
      for (const NamedPath& p : Paths())
        EXPECT_EQ(p.path(0x12345678u, data.data() + 1, length), expected) << p.name << " length " << length;
    }
  }
}

// The processor's flags as the kernel lists them (the first processor's
// "flags" line of /proc/cpuinfo), to tell independently of CPUID whether
// the folded path must be the one taken: the host back end says the system
// saves the XMM registers.
TEST(Crc32Test, FoldingIsChosenWhereTheProcessorHasIt) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.compare(0, 5, "flags") != 0) {
  }
  ASSERT_EQ(line.compare(0, 5, "flags"), 0) << "no flags line in /proc/cpuinfo";
  std::istringstream words(line.substr(line.find(':') + 1));
  std::set<std::string> flags;
  for (std::string w; words >> w;) flags.insert(w);
#if defined(__i386__) || defined(__x86_64__)
  const bool folding = flags.count("pclmulqdq") && flags.count("sse2");
#else
  const bool folding = false;
#endif
  EXPECT_EQ(Crc32FoldingAvailable(), folding) << line;
}

}  // namespace
