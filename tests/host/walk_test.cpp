// The central directory walk on archives built byte by byte: batches of 64,
// the acceptance test of versions and methods, the local header and its
// name, name cutting and OEM conversion, the prefix retry, data descriptors,
// damaged directories, and the walk's final result.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "fs/host.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "host/zipfixture.h"
#include "zip/engine.h"

using namespace memberfixture;
using zipfixture::FillerText;
using zipfixture::PutLe32;

namespace {

const char kBad[] = "E:The archive is either in unknown format or damaged\n";

std::string Extracting(const std::string& name) { return "I:Extracting " + name + "\n"; }

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetUi(); }
  std::string Run(const Bytes& bytes) {
    ResetUi();
    return RunEngineOn(bytes, nullptr, &outcome_);
  }
  Destination destination_;
  EngineOutcome outcome_ = {};
};

// ---- batches ----------------------------------------------------------------

TEST_F(WalkTest, SixtyFiveMembersAreWalkedInTwoBatches) {
  ZipLayout layout;
  std::map<std::string, std::string> expected;
  std::string log;
  for (int i = 0; i < 65; i++) {
    const std::string name = "m" + std::to_string(i) + ".txt";
    layout.members.push_back(Stored(name, FillerText(100 + i, i)));
    expected[name] = layout.members.back().data;
    log += Extracting(name);
  }
  BuiltZip zip = BuildZip(layout);

  EXPECT_EQ(Run(zip.bytes), log);
  EXPECT_EQ(destination_.Tree(), expected);
  EXPECT_EQ(outcome_.result, EngineOk);
  EXPECT_EQ(outcome_.membersReached, 65);

  // The 65th central record is read only after the first 64 members were
  // extracted: its damage is reported after them.
  zip.bytes[zip.centralOffsets[64] + 2] = 9;
  std::string first64;
  for (int i = 0; i < 64; i++) first64 += Extracting("m" + std::to_string(i) + ".txt");
  EXPECT_EQ(Run(zip.bytes), first64 + kBad);
  EXPECT_EQ(outcome_.result, EngineSevere);
}

// ---- acceptance -------------------------------------------------------------

struct VersionCase {
  uint8_t needed;
  uint8_t neededHigh;
  uint16_t method;
  bool accepted;
};

class AcceptanceTest : public WalkTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AcceptanceTest, VersionAndMethodDecideWhetherAMemberIsExtracted) {
  ZipLayout layout;
  MemberLayout m = Stored("m.txt", "content");
  m.versionNeeded = GetParam().needed;
  m.versionNeededHigh = GetParam().neededHigh;
  m.method = GetParam().method;
  layout.members = {m, Stored("after.txt", "after")};
  BuiltZip zip = BuildZip(layout);
  // A rejected member's local header is never read: damage there would
  // bring a line of its own.
  if (!GetParam().accepted) zip.bytes[zip.localOffsets[0]] = 'X';

  const std::string log = Run(zip.bytes);
  if (GetParam().accepted) {
    EXPECT_EQ(log, Extracting("m.txt") + Extracting("after.txt"));
    EXPECT_EQ(ReadFile("m.txt"), "content");
    EXPECT_EQ(outcome_.result, EngineOk);
  } else {
    EXPECT_EQ(log, "E:Unknown method in m.txt\n" + Extracting("after.txt"));
    EXPECT_FALSE(PathExists("m.txt"));
    EXPECT_EQ(outcome_.result, EngineSkipped);
  }
  EXPECT_EQ(ReadFile("after.txt"), "after");
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AcceptanceTest,
    ::testing::Values(VersionCase{10, 0, 0, true}, VersionCase{20, 0, 0, true}, VersionCase{21, 0, 0, false},
                      VersionCase{21, 2, 0, true}, VersionCase{42, 2, 0, true}, VersionCase{43, 2, 0, false},
                      VersionCase{42, 3, 0, false}, VersionCase{20, 0, 8, true}, VersionCase{20, 0, 12, false},
                      VersionCase{20, 0, 1, false}, VersionCase{45, 2, 12, false},
                      // Versions 2.1 and 6.3 are for Deflate64 and LZMA only;
                      // method 99 without its AE-x block is unknown too.
                      VersionCase{21, 0, 8, false}, VersionCase{22, 0, 9, false}, VersionCase{63, 0, 0, false},
                      VersionCase{64, 0, 14, false}, VersionCase{51, 0, 99, false}));

TEST_F(WalkTest, ArchiveOfOnlyRejectedMembersEndsWithTheSkippedResult) {
  ZipLayout layout;
  MemberLayout m = Stored("m.txt", "x");
  m.method = 12;
  layout.members = {m, m};
  EXPECT_EQ(Run(BuildZip(layout).bytes), "E:Unknown method in m.txt\nE:Unknown method in m.txt\n");
  EXPECT_EQ(outcome_.result, EngineSkipped);
  EXPECT_EQ(outcome_.skippedCount, 2);
  EXPECT_EQ(destination_.Tree().size(), 0u);
}

// ---- the local header and names ------------------------------------------------

TEST_F(WalkTest, LocalNameIsTheOneExtractedAndReported) {
  ZipLayout layout;
  MemberLayout m = Stored("central.txt", "data");
  m.ownLocalName = true;
  m.localName = "local.txt";
  layout.members = {m};
  EXPECT_EQ(Run(BuildZip(layout).bytes), Extracting("local.txt"));
  EXPECT_EQ(destination_.Tree(), (std::map<std::string, std::string>{{"local.txt", "data"}}));
}

// A member whose name is empty, in its central record or in its local
// header, takes no name from the member before it (by then an output path):
// its header is reported as corrupt with an empty name, it is skipped, and
// the next member is extracted. Replacing everything does not change that.
TEST_F(WalkTest, MemberWithoutANameIsSkipped) {
  const std::string corrupt = "E:The file \"\" header is corrupt\n";
  struct {
    const char* what;
    std::string central, local;
    std::string log;
  } const cases[] = {
      // The central records are all read before the first member is
      // extracted, so the central fault is reported first.
      {"central name empty", "", "second.txt", corrupt + Extracting("first.txt") + Extracting("third.txt")},
      {"central name a zero byte", std::string(1, '\0'), "second.txt",
       corrupt + Extracting("first.txt") + Extracting("third.txt")},
      {"local name empty", "second.txt", "", Extracting("first.txt") + corrupt + Extracting("third.txt")},
      {"both names empty", "", "", corrupt + Extracting("first.txt") + Extracting("third.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : destination_.Tree()) remove(entry.first.c_str());
    ZipLayout layout;
    MemberLayout second = Stored(c.central, "second");
    second.ownLocalName = true;
    second.localName = c.local;
    layout.members = {Stored("first.txt", "first"), second, Stored("third.txt", "third")};
    ResetUi();
    gRun.overwriteAll = true;

    EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes, nullptr, &outcome_), c.log);
    EXPECT_EQ(destination_.Tree(),
              (std::map<std::string, std::string>{{"first.txt", "first"}, {"third.txt", "third"}}));
    EXPECT_EQ(outcome_.result, EngineDamaged);
    EXPECT_EQ(gRun.errorCount, 1);
  }
}

TEST_F(WalkTest, NameOf300CharactersIsCutTo259) {
  const std::string a(100, 'a'), b(100, 'b'), c(98, 'c');
  const std::string name = a + "/" + b + "/" + c;
  ASSERT_EQ(name.size(), 300u);
  ZipLayout layout;
  MemberLayout m = Stored(name, "long");
  m.extra = std::string("XY\x02\x00zz", 6);  // the field after the name is still found
  layout.members = {m, Stored("next.txt", "next")};
  const std::string cut = name.substr(0, 259);

  EXPECT_EQ(Run(BuildZip(layout).bytes), Extracting(cut) + Extracting("next.txt"));
  EXPECT_EQ(ReadFile(cut), "long");
  EXPECT_EQ(ReadFile("next.txt"), "next");
  EXPECT_EQ(outcome_.result, EngineWarning);
}

struct HostCase {
  uint8_t host;
  uint8_t versionMade;
  const char* expected;
};

class OemNameTest : public WalkTest, public ::testing::WithParamInterface<HostCase> {};

// "café.txt" with é in the OEM code page (0x82): converted to the ANSI code
// page (0xE9) for FAT and HPFS hosts and for one NTFS maker, else taken as is.
TEST_P(OemNameTest, NamesFromFatAndHpfsHostsAreConvertedFromOem) {
  ZipLayout layout;
  MemberLayout m = Stored("caf\x82.txt", "x");
  m.host = GetParam().host;
  m.versionMade = GetParam().versionMade;
  layout.members = {m};
  EXPECT_EQ(Run(BuildZip(layout).bytes), Extracting(GetParam().expected));
  EXPECT_EQ(ReadFile(GetParam().expected), "x");
}

INSTANTIATE_TEST_SUITE_P(Hosts, OemNameTest,
                         ::testing::Values(HostCase{0, 20, "caf\xE9.txt"}, HostCase{6, 20, "caf\xE9.txt"},
                                           HostCase{11, 50, "caf\xE9.txt"}, HostCase{11, 20, "caf\x82.txt"},
                                           HostCase{11, 63, "caf\x82.txt"}, HostCase{3, 20, "caf\x82.txt"},
                                           HostCase{10, 20, "caf\x82.txt"}));

// ---- how names are decoded -----------------------------------------------------

// Each row's member, then "next.txt", in both kinds of name text: UTF-8 (the
// NT family) and ANSI (the 9x family; the host simulates code page 1252).
// The name is the one extracted, or for a refused member the one its
// "Skipping" line shows; a refused member leaves no file.
struct DecodeCase {
  const char* what;
  uint8_t host, versionMade;
  uint16_t flags;
  std::string name;         // raw, in both headers
  std::string unicodePath;  // UTF-8 name of a Unicode Path field; empty: none
  bool crcMatches;          // the field's CRC-32 is the raw name's
  std::string utf8;
  bool utf8Refused;
  std::string ansi;
  bool ansiRefused;
};

class NameDecodingTest : public WalkTest, public ::testing::WithParamInterface<DecodeCase> {
 protected:
  void TearDown() override { HostSetNamesInUtf8(false); }
};

TEST_P(NameDecodingTest, FlagThenUnicodePathThenUtf8FromUnixThenCodePage) {
  const DecodeCase& c = GetParam();
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8 name text" : "ANSI name text");
    HostSetNamesInUtf8(utf8);
    Destination destination;
    MemberLayout m = Stored(c.name, "x");
    m.host = c.host;
    m.versionMade = c.versionMade;
    m.flags = c.flags;
    if (!c.unicodePath.empty())
      m.extra = UnicodePathField(c.unicodePath, zipfixture::Crc32(c.name) ^ (c.crcMatches ? 0 : 1));
    ZipLayout layout;
    layout.members = {m, Stored("next.txt", "n")};
    const std::string& name = utf8 ? c.utf8 : c.ansi;
    const bool refused = utf8 ? c.utf8Refused : c.ansiRefused;
    std::map<std::string, std::string> tree = {{"next.txt", "n"}};
    if (!refused) tree[name] = "x";

    EXPECT_EQ(Run(BuildZip(layout).bytes),
              Extracting(name) + (refused ? "E:Skipping " + name + "\n" : "") + Extracting("next.txt"));
    EXPECT_EQ(destination.Tree(), tree);
    EXPECT_EQ(outcome_.result, refused ? EngineDamaged : EngineOk);
  }
}

const std::string kResume = "R\xC3\xA9sum\xC3\xA9.txt";  // UTF-8
const std::string kUber =
    "\xC3\xBC"
    "ber.txt";                                  // UTF-8
const std::string kNaive = "na\xC3\xAFve.txt";  // UTF-8

INSTANTIATE_TEST_SUITE_P(
    Names, NameDecodingTest,
    ::testing::Values(
        DecodeCase{"bit 11", 0, 20, 0x800, kResume, "", false, kResume, false, "R\xE9sum\xE9.txt", false},
        DecodeCase{"bit 11, beyond the code page", 3, 20, 0x800, "\xCE\xA9.txt", "", false, "\xCE\xA9.txt", false,
                   "?.txt", true},
        DecodeCase{"bit 11, cut sequence", 0, 20, 0x800, "bad\xC3(.txt", "", false, "bad\xEF\xBF\xBD(.txt", true,
                   "bad?(.txt", true},
        DecodeCase{"bit 11, overlong '/'", 3, 20, 0x800, "a\xC0\xAFx", "", false, "a\xEF\xBF\xBD\xEF\xBF\xBDx", true,
                   "a??x", true},
        DecodeCase{"bit 11, encoded surrogate", 3, 20, 0x800, "s\xED\xA0\x80.txt", "", false,
                   "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt", true, "s???.txt", true},
        DecodeCase{"bit 11 before a Unicode Path", 0, 20, 0x800, "a.txt", "b.txt", true, "a.txt", false, "a.txt",
                   false},
        DecodeCase{"Unicode Path", 0, 20, 0, "old.txt", kNaive, true, kNaive, false, "na\xEFve.txt", false},
        DecodeCase{"Unicode Path of another name", 0, 20, 0, "old.txt", kNaive, false, "old.txt", false, "old.txt",
                   false},
        DecodeCase{"Unicode Path, invalid UTF-8", 0, 20, 0, "old.txt", "x\xFF.txt", true, "x\xEF\xBF\xBD.txt", true,
                   "x?.txt", true},
        DecodeCase{"Unix, valid UTF-8", 3, 20, 0, kUber, "", false, kUber, false,
                   "\xFC"
                   "ber.txt",
                   false},
        DecodeCase{"OS X, valid UTF-8", 19, 20, 0, kUber, "", false, kUber, false,
                   "\xFC"
                   "ber.txt",
                   false},
        DecodeCase{"Unix, legacy 8-bit", 3, 20, 0,
                   "\xFC"
                   "ber.txt",
                   "", false, kUber, false,
                   "\xFC"
                   "ber.txt",
                   false},
        DecodeCase{"NTFS, UTF-8 bytes are code-page text", 11, 20, 0, kUber, "", false,
                   "\xC3\x83\xC2\xBC"
                   "ber.txt",
                   false, kUber, false},
        DecodeCase{"FAT, OEM", 0, 20, 0, "caf\x82.txt", "", false, "caf\xC3\xA9.txt", false, "caf\xE9.txt", false},
        // OEM text (sharp s, e acute twice) whose bytes are also UTF-8 (U+1082):
        // only a Unix or OS X host makes them UTF-8.
        DecodeCase{"FAT, OEM that is valid UTF-8", 0, 20, 0, "\xE1\x82\x82.txt", "", false,
                   "\xC3\x9F\xC3\xA9\xC3\xA9.txt", false, "\xDF\xE9\xE9.txt", false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return "row" + std::to_string(info.index); });

// FAT and NTFS 5.0 names are OEM text, names of later NTFS versions ANSI
// text, a Unix name that is valid UTF-8 UTF-8: each member by its own
// central record, also when the record read last (the NTFS 2.0 one) says
// otherwise.
TEST_F(WalkTest, EachMemberIsDecodedByItsOwnCentralRecord) {
  struct {
    const char* raw;
    uint8_t host, versionMade;
    std::string utf8, ansi;
  } const members[] = {
      {"caf\x82.txt", 0, 20, "caf\xC3\xA9.txt", "caf\xE9.txt"},
      {"na\x8Bve.txt", 11, 50, kNaive, "na\xEFve.txt"},
      {"\xC3\xBC"
       "ber.txt",
       3, 20, kUber,
       "\xFC"
       "ber.txt"},
      {"d\xE9j\xE0.txt", 11, 20, "d\xC3\xA9j\xC3\xA0.txt", "d\xE9j\xE0.txt"},
  };
  ZipLayout layout;
  for (const auto& m : members) {
    MemberLayout member = Stored(m.raw, m.raw);
    member.host = m.host;
    member.versionMade = m.versionMade;
    layout.members.push_back(member);
  }
  const Bytes bytes = BuildZip(layout).bytes;
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8 name text" : "ANSI name text");
    HostSetNamesInUtf8(utf8);
    Destination destination;
    std::string log;
    std::map<std::string, std::string> tree;
    for (const auto& m : members) {
      log += Extracting(utf8 ? m.utf8 : m.ansi);
      tree[utf8 ? m.utf8 : m.ansi] = m.raw;
    }
    EXPECT_EQ(Run(bytes), log);
    EXPECT_EQ(destination.Tree(), tree);
  }
  HostSetNamesInUtf8(false);
}

// A UTF-8 name is cut to 259 characters, not bytes; a legacy name of 259
// characters in UTF-8 name text is kept whole though its UTF-8 form is
// longer (its rule counts bytes of its code page, as before).
TEST_F(WalkTest, Utf8NamesAreCutAt259Characters) {
  auto repeat = [](const std::string& c, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += c;
    return s;
  };
  const std::string utf8 = repeat("\xC3\xA9", 100) + "/" + repeat("\xC3\xBC", 100) + "/" + repeat("\xC3\xB6", 98);
  const std::string legacy = repeat("\xE9", 100) + "/" + repeat("\xFC", 100) + "/" + repeat("\xF6", 57);
  const std::string cut = repeat("\xC3\xA9", 100) + "/" + repeat("\xC3\xBC", 100) + "/" + repeat("\xC3\xB6", 57);
  MemberLayout flagged = Stored(utf8, "u");
  flagged.flags = 0x800;
  MemberLayout ansi = Stored(legacy, "a");
  ansi.host = 11;
  ZipLayout layout;
  layout.members = {flagged, ansi};
  HostSetNamesInUtf8(true);
  ResetUi();
  gRun.overwriteAll = true;
  EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes, nullptr, &outcome_), Extracting(cut) + Extracting(cut));
  HostSetNamesInUtf8(false);
  EXPECT_EQ(ReadFile(cut), "a") << "the second member replaced the first, both under the same name";
  EXPECT_EQ(outcome_.result, EngineWarning);
}

TEST_F(WalkTest, DataDescriptorMemberTakesCrcAndSizeFromTheCentralRecord) {
  ZipLayout layout;
  MemberLayout stored = Stored("stored.txt", FillerText(5000, 3));
  stored.dataDescriptor = true;
  MemberLayout deflated = Stored("deflated.txt", FillerText(70000, 4));
  deflated.dataDescriptor = true;
  deflated.method = 8;
  layout.members = {stored, deflated};
  EXPECT_EQ(Run(BuildZip(layout).bytes), Extracting("stored.txt") + Extracting("deflated.txt"));
  EXPECT_EQ(ReadFile("stored.txt"), stored.data);
  EXPECT_EQ(ReadFile("deflated.txt"), deflated.data);
  EXPECT_EQ(gRun.errorCount, 0);
}

// What a listing run (OutputListed: members reported, their data not read)
// saw of each member's local header once its turn began.
std::vector<LocalRecord> gListed;

bool ListedStarted(const EngineObserver*, const MemberReport* member) {
  gListed.push_back(*member->local);
  return true;
}
void ListedFinished(const EngineObserver*, const MemberReport*) {}
void ListedLine(const EngineObserver*, bool isError, int, const char* line) {
  LoggedLines().push_back({isError, line});
}
OverwriteAnswer ListedOverwrite(const EngineObserver*, char*, uint64_t, uint32_t) { return OverwriteNo; }
const char* ListedPassword(const EngineObserver*, const char*) { return nullptr; }
void ListedProgress(const EngineObserver*, uint64_t, uint64_t) {}
void ListedPump(const EngineObserver*) {}
bool ListedCancelled(const EngineObserver*) { return false; }
const EngineObserver kListingObserver = {ListedStarted,  ListedFinished, ListedLine, ListedOverwrite,
                                         ListedPassword, ListedProgress, ListedPump, ListedCancelled};

void AppendLe64(Bytes& b, uint64_t v) {
  zipfixture::Append32(b, static_cast<uint32_t>(v));
  zipfixture::Append32(b, static_cast<uint32_t>(v >> 32));
}

// A streaming writer's member of 4 GiB + 5 zero bytes, stored: local sizes
// zero beside a ZIP64 field of zeros, a 64-bit data descriptor after the
// data, the sizes in the central record's ZIP64 field (APPNOTE 4.3.9.2,
// 4.5.3), then the ZIP64 end record and its locator. The data is a hole of
// a sparse file, so the archive takes a few blocks of disk. Its packed size
// reaches the listing only through the central record.
TEST_F(WalkTest, DataDescriptorMemberOf4GiBKeepsItsSizesPast32Bits) {
  const uint64_t size = (uint64_t{1} << 32) + 5;
  const uint32_t crc = 0xB1C2A1A3u;  // zlib.crc32 of the 4 GiB + 5 zero bytes
  const std::string name = "big.bin";
  using zipfixture::Append16;
  using zipfixture::Append32;
  using zipfixture::AppendText;
  Bytes head;
  AppendText(head, std::string("PK\3\4", 4));
  Append16(head, kVersionZip64);
  Append16(head, kFlagDataDescriptor);
  Append16(head, 0);            // stored
  Append32(head, 0x58216000u);  // 2024-01-01 12:00:00
  Append32(head, 0);            // CRC, packed size and size: in the descriptor
  Append32(head, 0);
  Append32(head, 0);
  Append16(head, static_cast<uint16_t>(name.size()));
  Append16(head, 20);
  AppendText(head, name);
  Append16(head, kExtraZip64);
  Append16(head, 16);
  AppendLe64(head, 0);
  AppendLe64(head, 0);

  Bytes tail;
  AppendText(tail, std::string("PK\7\10", 4));
  Append32(tail, crc);
  AppendLe64(tail, size);
  AppendLe64(tail, size);
  const uint64_t central = head.size() + size + tail.size();
  AppendText(tail, std::string("PK\1\2", 4));
  Append16(tail, 0x0300 | kVersionZip64);  // Unix
  Append16(tail, kVersionZip64);
  Append16(tail, kFlagDataDescriptor);
  Append16(tail, 0);
  Append32(tail, 0x58216000u);
  Append32(tail, crc);
  Append32(tail, kZip64Escape32);
  Append32(tail, kZip64Escape32);
  Append16(tail, static_cast<uint16_t>(name.size()));
  Append16(tail, 20);
  Append32(tail, 0);  // comment length and disk
  Append16(tail, 0);  // internal attributes
  Append32(tail, 0);  // external attributes
  Append32(tail, 0);  // the local header's offset
  AppendText(tail, name);
  Append16(tail, kExtraZip64);
  Append16(tail, 16);
  AppendLe64(tail, size);
  AppendLe64(tail, size);
  const uint64_t centralSize = head.size() + size + tail.size() - central;
  const uint64_t zip64End = central + centralSize;
  AppendText(tail, std::string("PK\6\6", 4));
  AppendLe64(tail, 44);
  Append16(tail, 0x0300 | kVersionZip64);
  Append16(tail, kVersionZip64);
  Append32(tail, 0);
  Append32(tail, 0);
  AppendLe64(tail, 1);
  AppendLe64(tail, 1);
  AppendLe64(tail, centralSize);
  AppendLe64(tail, central);
  AppendText(tail, std::string("PK\6\7", 4));
  Append32(tail, 0);
  AppendLe64(tail, zip64End);
  Append32(tail, 1);
  AppendText(tail, std::string("PK\5\6", 4));
  Append32(tail, 0);
  Append16(tail, 1);
  Append16(tail, 1);
  Append32(tail, static_cast<uint32_t>(centralSize));
  Append32(tail, kZip64Escape32);
  Append16(tail, 0);

  zipfixture::TempDir dir;
  const std::string path = dir.PathOf("big.zip");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(head.data(), 1, head.size(), f), head.size());
  ASSERT_EQ(fseeko(f, static_cast<off_t>(head.size() + size), SEEK_SET), 0);
  ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
  ASSERT_EQ(fclose(f), 0);

  gListed.clear();
  std::unique_ptr<Engine> parts(new Engine);
  const EngineContext context = {parts.get(), path.c_str(), &kListingObserver, OutputListed, 1};
  const EngineOutcome outcome = RunEngine(&context);
  EXPECT_EQ(LogTranscript(), "");
  EXPECT_EQ(outcome.result, EngineOk);
  EXPECT_TRUE(outcome.location.zip64);
  ASSERT_EQ(gListed.size(), 1u);
  EXPECT_EQ(gListed[0].compressedSize, size);
  EXPECT_EQ(gListed[0].uncompressedSize, size);
  EXPECT_EQ(gListed[0].crc, crc);
}

// ---- the prefix retry ---------------------------------------------------------

// The end record's directory offset counts from the archive start, the local
// offsets from the file start: the first member is found only at its bare
// offset, and the walk goes on without the correction. A later member whose
// offset counts from the archive start switches it back.
TEST_F(WalkTest, FirstMemberFoundOnlyAtItsBareOffset) {
  ZipLayout layout;
  layout.prefixSize = 3000;
  // Big enough that every position missed by 3000 bytes still lies in the
  // file (a position past its end skips the member without a retry).
  const std::string alpha = FillerText(5000, 1);
  layout.members = {Stored("a.txt", alpha), Stored("b.txt", "beta"), Stored("c.txt", "gamma")};
  BuiltZip zip = BuildZip(layout);
  PutLe32(zip.bytes, zip.endOffset + 16, zipfixture::GetLe32(zip.bytes, zip.endOffset + 16) - 3000);

  EXPECT_EQ(Run(zip.bytes), kBad + Extracting("a.txt") + Extracting("b.txt") + Extracting("c.txt"));
  EXPECT_EQ(destination_.Tree(),
            (std::map<std::string, std::string>{{"a.txt", alpha}, {"b.txt", "beta"}, {"c.txt", "gamma"}}));
  EXPECT_EQ(outcome_.location.prefixLength, 0);
  EXPECT_EQ(outcome_.result, EngineDamaged);

  // b.txt and c.txt count from the archive start.
  for (int i : {1, 2}) PutLe32(zip.bytes, zip.centralOffsets[i] + 42, zip.localOffsets[i] - 3000);
  EXPECT_EQ(Run(zip.bytes), kBad + Extracting("a.txt") + kBad + Extracting("b.txt") + Extracting("c.txt"));
  EXPECT_EQ(outcome_.location.prefixLength, 3000);
  EXPECT_EQ(gRun.errorCount, 2);
}

TEST_F(WalkTest, LocalHeaderMissingElsewhereSkipsTheMember) {
  ZipLayout layout;
  layout.members = {Stored("a.txt", "alpha"), Stored("b.txt", "beta")};
  BuiltZip zip = BuildZip(layout);
  zip.bytes[zip.localOffsets[0] + 3] = 9;
  EXPECT_EQ(Run(zip.bytes), kBad + Extracting("b.txt"));
  EXPECT_EQ(destination_.Tree(), (std::map<std::string, std::string>{{"b.txt", "beta"}}));
  EXPECT_EQ(outcome_.result, EngineDamaged);
}

// ---- damaged directories ------------------------------------------------------

TEST_F(WalkTest, DamagedCentralRecordsEndTheDirectory) {
  ZipLayout layout;
  layout.members = {Stored("a.txt", "alpha"), Stored("b.txt", "beta"), Stored("c.txt", "gamma")};
  const BuiltZip zip = BuildZip(layout);

  struct {
    const char* what;
    size_t field;  // offset in the second central record
    uint32_t value;
    int width;
    const char* log;
    int result;
  } const cases[] = {
      // The members read before are still extracted.
      {"signature", 0, 0x02094B50u, 4, "E:The archive is either in unknown format or damaged\nI:Extracting a.txt\n",
       EngineSevere},
      // A comment that runs past the end of the file.
      {"comment length", 32, 0xFFFF, 2, "E:The file \"b.txt\" header is corrupt\nI:Extracting a.txt\n",
       EngineShortData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = zip.bytes;
    if (c.width == 2)
      zipfixture::PutLe16(bytes, zip.centralOffsets[1] + c.field, static_cast<uint16_t>(c.value));
    else
      PutLe32(bytes, zip.centralOffsets[1] + c.field, c.value);
    EXPECT_EQ(Run(bytes), c.log);
    EXPECT_EQ(outcome_.result, c.result);
    EXPECT_EQ(destination_.Tree(), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
  }
}

TEST_F(WalkTest, DirectoryCutShortReadsNothingMore) {
  ZipLayout layout;
  layout.members = {Stored("a.txt", "alpha")};
  BuiltZip zip = BuildZip(layout);
  // Two members claimed; the second record would start at the end record.
  zipfixture::PutLe16(zip.bytes, zip.endOffset + 10, 2);
  EXPECT_EQ(Run(zip.bytes), kBad + Extracting("a.txt"));
  EXPECT_EQ(ReadFile("a.txt"), "alpha");
}

// ---- records read into the member table --------------------------------------

struct RecordCase {
  uint8_t host;
  uint32_t external;
  int32_t storedHost;
  bool label;
  int32_t attributes;
};

class CentralRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CentralRecordTest, HostLabelAndAttributesAreKept) {
  ZipLayout layout;
  MemberLayout m = Stored("m", "");
  m.host = GetParam().host;
  m.externalAttributes = GetParam().external;
  m.password = "pw";
  m.dataDescriptor = true;
  layout.members = {m};
  const BuiltZip zip = BuildZip(layout);
  zipfixture::TempDir dir;
  const std::string path = dir.Write("a.zip", zip.bytes);

  // The reader and the walk alone, the reader at the record's first field.
  ArchiveReader reader = {};
  reader.input = static_cast<uint8_t*>(MemAlloc(kInputBufferSize));
  reader.handle = RawOpen(path.c_str(), "r");
  reader.blockStart = -kInputBlock;
  reader.pointer = reader.input;
  EngineLog log = {&gUiObserver, FailureNone, nullptr};
  reader.log = &log;
  Walk* walk = new Walk{};
  walk->log = &log;
  walk->member = &walk->members[0];
  ASSERT_EQ(SeekArchive(&reader, static_cast<int32_t>(zip.centralOffsets[0] + 4)), EngineOk);
  ASSERT_EQ(ReadCentralRecord(&reader, walk), EngineOk);
  EXPECT_EQ(walk->member->host, GetParam().storedHost);
  EXPECT_EQ((walk->member->flags & kMemberVolumeLabel) != 0, GetParam().label);
  ASSERT_EQ(AcceptMember(walk), 1);
  EXPECT_EQ(walk->member->attributes, GetParam().attributes);
  EXPECT_EQ(walk->member->flags & (kMemberEncrypted | kMemberDataDescriptor), kMemberEncrypted | kMemberDataDescriptor);
  EXPECT_EQ(walk->member->offset, zip.localOffsets[0]);
  EXPECT_EQ(walk->member->compressedSize, 12u);
  CloseArchive(&reader);
  MemFree(reader.input);
  delete walk;
}

INSTANTIATE_TEST_SUITE_P(Records, CentralRecordTest,
                         ::testing::Values(RecordCase{0, 0x08, 0, true, 0x28}, RecordCase{5, 0x08, 5, true, 0x28},
                                           RecordCase{6, 0x08, 6, true, 0x28}, RecordCase{11, 0x08, 11, true, 0x28},
                                           RecordCase{3, 0x08, 3, false, 0x28}, RecordCase{7, 0x08, 7, false, 0x28},
                                           RecordCase{0, 0x81A40001u, 0, false, 0x21},
                                           RecordCase{30, 0x10, 18, false, 0x30}));

}  // namespace
