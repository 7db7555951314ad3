// The engine's front end on archives built byte by byte: the end record
// search over 8192-byte blocks and its carry area, the prefix correction,
// the comment skip, the reports of every failure, and the block reader.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "host/zipfixture.h"
#include "script/scriptread.h"
#include "zip/engine.h"
#include "zip/peformat.h"

using namespace zipfixture;

namespace {

const char kBad[] = "E:The archive is either in unknown format or damaged\n";
const char kBadThenCut[] = "E:The archive is either in unknown format or damaged\nE:Unexpected end of archive\n";
const char kCommentCorrupt[] = "E:The archive comment is corrupt\n";

std::string CannotOpen(const std::string& path) { return "E:Cannot open " + path + "\n"; }

ArchiveLayout TwoMembers() {
  ArchiveLayout layout;
  layout.members = {{"readme.txt", "Hello from the archive.\n"}, {"bin/tool.dat", FillerText(300, 3)}};
  return layout;
}

class LocatorTest : public ::testing::Test {
 protected:
  // The members that a run finds are extracted into the current folder: a
  // fresh one for each test.
  void SetUp() override {
    ResetUi();
    ASSERT_NE(getcwd(savedFolder_, sizeof savedFolder_), nullptr);
    ASSERT_EQ(chdir(destination_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(savedFolder_), 0); }

  // Writes the bytes as the module file and runs the engine over it.
  std::string Run(const Bytes& bytes) {
    path_ = dir_.Write("setup.exe", bytes);
    return RunPath(path_);
  }
  // The error lines of the run; the members' "Extracting" lines are the
  // walk's and are left out.
  std::string RunPath(const std::string& path) {
    ResetUi();
    outcome_ = ExtractArchive(parts_.get(), path.c_str());
    std::string errors;
    for (const LoggedLine& l : LoggedLines())
      if (l.isError) errors += "E:" + l.text + "\n";
    return errors;
  }

  TempDir dir_;
  TempDir destination_;
  char savedFolder_[4096];
  std::string path_;
  std::unique_ptr<Engine> parts_{new Engine};
  EngineOutcome outcome_ = {};
};

// ---- offsets from the file start or from the archive start ----------------

struct PrefixCase {
  size_t prefix;
  bool fromFileStart;
};

class PrefixTest : public LocatorTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, FindsEndRecordAndMeasuresPrefix) {
  ArchiveLayout layout = TwoMembers();
  layout.prefixSize = GetParam().prefix;
  layout.offsetsFromFileStart = GetParam().fromFileStart;
  layout.comment = "Title=Demo\nSilent=0\n";
  const Archive a = BuildArchive(layout);

  EXPECT_EQ(Run(a.bytes), "");
  const int32_t expectedPrefix = GetParam().fromFileStart ? 0 : static_cast<int32_t>(GetParam().prefix);
  EXPECT_EQ(outcome_.result, EngineOk);
  EXPECT_EQ(outcome_.location.endOffset, static_cast<int32_t>(a.endOffset));
  EXPECT_EQ(outcome_.location.prefixLength, expectedPrefix);
  EXPECT_EQ(outcome_.location.expectedEndOffset, static_cast<int32_t>(a.endOffset) - expectedPrefix);
  EXPECT_EQ(outcome_.location.end.totalEntries, 2);
  EXPECT_EQ(outcome_.location.end.centralOffset, a.centralStart - static_cast<uint32_t>(expectedPrefix));
  EXPECT_EQ(outcome_.location.end.centralSize, a.centralSize);
  EXPECT_EQ(outcome_.location.end.commentLength, layout.comment.size());
  EXPECT_EQ(parts_->reader.handle, nullptr) << "archive closed at the end of the run";
  EXPECT_EQ(parts_->reader.input, nullptr) << "buffers released at the end of the run";
  EXPECT_EQ(gRun.errorCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PrefixTest,
                         ::testing::Values(PrefixCase{0, true}, PrefixCase{0, false}, PrefixCase{1000, true},
                                           PrefixCase{1000, false}, PrefixCase{8192, false}, PrefixCase{70001, true},
                                           PrefixCase{70001, false}));

// ---- the carry area ---------------------------------------------------------

struct StraddleCase {
  uint32_t position;  // of the end signature within its block
  size_t comment;     // bytes after the record: decides which block the carry comes from
  uint32_t tail;      // resulting size % 8192, checked to keep the table honest
};

class StraddleTest : public LocatorTest, public ::testing::WithParamInterface<StraddleCase> {};

TEST_P(StraddleTest, SignatureAcrossBlocksIsFoundThroughCarry) {
  ArchiveLayout layout = TwoMembers();
  layout.comment = FillerText(GetParam().comment, 5);
  layout.offsetsFromFileStart = false;
  const Archive a = BuildWithEndAt(layout, GetParam().position);
  ASSERT_EQ(a.endOffset % 8192, GetParam().position);
  ASSERT_EQ(a.bytes.size() % 8192, GetParam().tail);

  EXPECT_EQ(Run(a.bytes), "");
  EXPECT_EQ(outcome_.result, EngineOk);
  EXPECT_EQ(outcome_.location.endOffset, static_cast<int32_t>(a.endOffset));
  // The fields after the signature come from the following block.
  EXPECT_EQ(outcome_.location.end.totalEntries, 2);
  EXPECT_EQ(outcome_.location.end.centralSize, a.centralSize);
  EXPECT_EQ(outcome_.location.end.commentLength, GetParam().comment);
  EXPECT_EQ(outcome_.location.prefixLength, static_cast<int32_t>(a.localOffsets[0]));
}

INSTANTIATE_TEST_SUITE_P(Carry, StraddleTest,
                         ::testing::Values(
                             // Carry from the partial last block of 19 to 21 bytes, which is
                             // read but not scanned.
                             StraddleCase{8189, 0, 19}, StraddleCase{8190, 0, 20}, StraddleCase{8191, 0, 21},
                             // Carry from a whole block that follows the record's block.
                             StraddleCase{8189, 9000, (8189 + 22 + 9000) % 8192},
                             StraddleCase{8190, 9000, (8190 + 22 + 9000) % 8192},
                             StraddleCase{8191, 9000, (8191 + 22 + 9000) % 8192}));

// A signature whose last bytes would lie in a last block too short to be read
// (18 bytes or less) is not taken: the record could not fit in the file.
TEST_F(LocatorTest, CarryFromUnreadTailNeverMatches) {
  ArchiveLayout layout = TwoMembers();
  layout.offsetsFromFileStart = false;
  Archive a = BuildWithEndAt(layout, 8190);
  a.bytes.resize(a.endOffset + 4);  // signature, then the file ends: tail of 2 bytes
  ASSERT_EQ(a.bytes.size() % 8192, 2u);
  const std::string log = Run(a.bytes);
  EXPECT_EQ(log, kBad + CannotOpen(path_));
  EXPECT_EQ(outcome_.result, EngineCannotOpen);
}

// ---- tails and small files --------------------------------------------------

class TailTest : public LocatorTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TailTest, RecordAtTheEndIsFoundForEveryTail) {
  ArchiveLayout layout = TwoMembers();
  layout.offsetsFromFileStart = false;
  layout.prefixSize = 8192;  // more than one block for every tail
  // The record is the last 22 bytes: it ends where the file does.
  const Archive a = BuildWithEndAt(layout, (GetParam() + 8192 - 22) % 8192);
  ASSERT_EQ(a.bytes.size() % 8192, GetParam());
  ASSERT_GT(a.bytes.size(), 8192u);

  EXPECT_EQ(Run(a.bytes), "");
  EXPECT_EQ(outcome_.result, EngineOk);
  EXPECT_EQ(outcome_.location.endOffset, static_cast<int32_t>(a.bytes.size() - 22));
  EXPECT_EQ(outcome_.location.end.totalEntries, 2);
}

INSTANTIATE_TEST_SUITE_P(Tails, TailTest, ::testing::Values(0u, 1u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 4000u));

TEST_F(LocatorTest, FileOfExactlyOneBlockIsReadInOnePiece) {
  struct {
    size_t comment;
    const char* log;
    int result;
  } const cases[] = {
      {0, "", EngineOk},
      // A comment that ends the block ends the file: it is whole.
      {5000, "", EngineOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    ArchiveLayout layout = TwoMembers();
    layout.comment = FillerText(c.comment, 9);
    const size_t bare = BuildArchive(layout).bytes.size();
    layout.prefixSize = 8192 - bare;
    const Archive a = BuildArchive(layout);
    ASSERT_EQ(a.bytes.size(), 8192u);

    EXPECT_EQ(Run(a.bytes), c.log);
    EXPECT_EQ(outcome_.result, c.result);
    EXPECT_EQ(outcome_.location.endOffset, static_cast<int32_t>(a.endOffset));
    EXPECT_EQ(outcome_.location.prefixLength, 0);
  }
}

TEST_F(LocatorTest, FilesTooSmallForARecordHoldNone) {
  // Each holds an end signature at its start, but not the 22 bytes of a record.
  for (size_t size : {size_t{0}, size_t{4}, size_t{21}}) {
    SCOPED_TRACE(size);
    Bytes bytes = Filler(size);
    const uint8_t signature[4] = {'P', 'K', 5, 6};
    for (size_t i = 0; i < size && i < 4; i++) bytes[i] = signature[i];
    const std::string log = Run(bytes);
    EXPECT_EQ(log, kBad + CannotOpen(path_));
    EXPECT_EQ(outcome_.result, EngineCannotOpen);
    EXPECT_EQ(gRun.errorCount, 2);
  }
}

TEST_F(LocatorTest, SmallestArchiveIsJustTheEndRecord) {
  const Archive a = BuildArchive(ArchiveLayout{});
  ASSERT_EQ(a.bytes.size(), 22u);
  EXPECT_EQ(Run(a.bytes), kBad) << "an archive without members";
  EXPECT_EQ(outcome_.result, EngineWarning);
  EXPECT_EQ(outcome_.location.endOffset, 0);
}

// ---- the searched range -----------------------------------------------------

TEST_F(LocatorTest, LongestCommentStillLiesInTheSearchedRange) {
  ArchiveLayout layout = TwoMembers();
  layout.comment = FillerText(65535, 2);
  layout.prefixSize = 20000;
  layout.offsetsFromFileStart = false;
  const Archive a = BuildArchive(layout);
  ASSERT_GE(a.bytes.size(), 66000u);
  ASSERT_NE(a.bytes.size() % 8192, 0u);

  EXPECT_EQ(Run(a.bytes), "");
  EXPECT_EQ(outcome_.result, EngineOk);
  EXPECT_EQ(outcome_.location.end.commentLength, 65535);
  EXPECT_EQ(outcome_.location.endOffset, static_cast<int32_t>(a.endOffset));
  EXPECT_EQ(outcome_.location.prefixLength, 20000);
}

struct RangeCase {
  uint32_t tail;      // size % 8192
  uint32_t distance;  // from the end signature to the end of the file
  bool found;
};

class SearchRangeTest : public LocatorTest, public ::testing::WithParamInterface<RangeCase> {};

// The last 66000 bytes are searched, extended to whole blocks, plus the
// partial last block: 9 blocks when the tail is below 464 bytes.
TEST_P(SearchRangeTest, RecordIsFoundOnlyInsideTheRange) {
  const RangeCase c = GetParam();
  ArchiveLayout layout = TwoMembers();
  layout.prefixSize = 100000;
  const Archive plain = BuildArchive(layout);
  // Stray bytes after the record, not counted as its comment.
  Bytes bytes = plain.bytes;
  const Bytes after = Filler(c.distance - 22, 4);
  bytes.insert(bytes.end(), after.begin(), after.end());
  // Lengthen the prefix so that the file size has the tail asked for; the
  // offsets count from the file start, so they move with it.
  layout.prefixSize += (c.tail + 8192 - bytes.size() % 8192) % 8192;
  const Archive a = BuildArchive(layout);
  bytes = a.bytes;
  bytes.insert(bytes.end(), after.begin(), after.end());
  ASSERT_EQ(bytes.size() % 8192, c.tail);
  ASSERT_EQ(bytes.size() - a.endOffset, c.distance);

  if (c.found) {
    EXPECT_EQ(Run(bytes), "");
    EXPECT_EQ(outcome_.result, EngineOk);
    EXPECT_EQ(outcome_.location.endOffset, static_cast<int32_t>(a.endOffset));
  } else {
    const std::string log = Run(bytes);
    EXPECT_EQ(log, kBad + CannotOpen(path_));
    EXPECT_EQ(outcome_.result, EngineCannotOpen);
  }
}

INSTANTIATE_TEST_SUITE_P(Range, SearchRangeTest,
                         ::testing::Values(RangeCase{0, 9 * 8192, true}, RangeCase{0, 9 * 8192 + 1, false},
                                           RangeCase{100, 100 + 9 * 8192, true},
                                           RangeCase{100, 100 + 9 * 8192 + 1, false},
                                           RangeCase{1000, 1000 + 8 * 8192, true},
                                           RangeCase{1000, 1000 + 8 * 8192 + 1, false}, RangeCase{5, 80000, false}));

// ---- prefix corrections -----------------------------------------------------

TEST_F(LocatorTest, NegativePrefixIsReportedAndKept) {
  ArchiveLayout layout = TwoMembers();
  Archive a = BuildArchive(layout);
  // The directory claims to lie 100 bytes further on than it does.
  PutLe32(a.bytes, a.EndField(kEndCentralOffset), a.centralStart + 100);

  // The walk then misses the first local header by the same 100 bytes and
  // finds it at its recorded offset: the line comes once more.
  EXPECT_EQ(Run(a.bytes), std::string(kBad) + kBad);
  EXPECT_EQ(outcome_.location.prefixLength, 0);
  EXPECT_EQ(outcome_.result, EngineDamaged);
}

TEST_F(LocatorTest, ZeroDirectoryOffsetIsTakenAsEndingAtTheEndRecord) {
  ArchiveLayout layout = TwoMembers();
  layout.prefixSize = 500;
  layout.offsetsFromFileStart = false;
  Archive a = BuildArchive(layout);
  PutLe32(a.bytes, a.EndField(kEndCentralOffset), 0);

  // The local offsets still count from the archive start, so the walk then
  // misses both members' headers.
  EXPECT_EQ(Run(a.bytes), std::string(kBad) + kBad + kBad);
  EXPECT_EQ(outcome_.location.end.centralOffset, a.centralStart);
  EXPECT_EQ(outcome_.location.prefixLength, 0);
  EXPECT_EQ(outcome_.result, EngineDamaged);
}

struct EmptyCase {
  size_t prefix;
  bool fromFileStart;
  const char* log;
  int result;
};

class EmptyArchiveTest : public LocatorTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyArchiveTest, ArchiveWithoutMembersIsReported) {
  ArchiveLayout layout;
  layout.prefixSize = GetParam().prefix;
  layout.offsetsFromFileStart = GetParam().fromFileStart;
  layout.comment = "Title=Nothing here";
  EXPECT_EQ(Run(BuildArchive(layout).bytes), GetParam().log);
  EXPECT_EQ(outcome_.result, GetParam().result);
  EXPECT_EQ(gRun.errorCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Empty, EmptyArchiveTest,
                         ::testing::Values(EmptyCase{0, true, kBad, EngineWarning},
                                           EmptyCase{3000, false, kBad, EngineWarning},
                                           // Offsets adjusted to the file: the recorded directory
                                           // offset is the prefix, so the emptiness is only noticed
                                           // when no central record is found there.
                                           EmptyCase{3000, true, kBad, EngineSevere}));

struct MissingCase {
  size_t prefix;
  bool fromFileStart;
};

class MissingDirectoryTest : public LocatorTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingDirectoryTest, NoCentralSignatureAtEitherPosition) {
  ArchiveLayout layout = TwoMembers();
  layout.prefixSize = GetParam().prefix;
  layout.offsetsFromFileStart = GetParam().fromFileStart;
  Archive a = BuildArchive(layout);
  a.bytes[a.centralStart + 2] = 9;  // "PK" 9 2

  EXPECT_EQ(Run(a.bytes), kBad);
  EXPECT_EQ(outcome_.result, EngineSevere);
  EXPECT_EQ(outcome_.location.prefixLength, 0) << "the uncorrected try leaves it at 0";
}

INSTANTIATE_TEST_SUITE_P(Missing, MissingDirectoryTest,
                         ::testing::Values(MissingCase{0, true}, MissingCase{300, false}, MissingCase{300, true}));

TEST_F(LocatorTest, DirectoryFoundOnlyWithoutCorrection) {
  // File offsets, but stray bytes between the directory and the end record
  // make the measured prefix wrong.
  ArchiveLayout layout = TwoMembers();
  layout.prefixSize = 700;
  layout.gapBeforeEnd = 10;
  const Archive a = BuildArchive(layout);

  EXPECT_EQ(Run(a.bytes), "");
  EXPECT_EQ(outcome_.location.prefixLength, 0);
  EXPECT_EQ(outcome_.location.end.centralOffset, a.centralStart);
  EXPECT_EQ(outcome_.result, EngineDamaged);
}

TEST_F(LocatorTest, UnreachableDirectoryPositionEndsTheRunAsCutShort) {
  struct {
    uint32_t centralSize;  // written over the recorded size
    const char* log;
    int result;
  } const cases[] = {
      // A size larger than everything in front of the end record: the
      // prefix is negative (reported) and the corrected position lies in
      // front of the file.
      {1000000, kBadThenCut, EngineSevere},
      // Near 4 GiB: offsets are 64-bit, so the sum with the offset does not
      // wrap round to a position past the end of the file; it lies in front
      // of the file as above.
      {0u - 2 * 8192, kBadThenCut, EngineSevere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.centralSize);
    Archive a = BuildArchive(TwoMembers());
    PutLe32(a.bytes, a.EndField(kEndCentralSize), c.centralSize);
    EXPECT_EQ(Run(a.bytes), c.log);
    EXPECT_EQ(outcome_.result, c.result);
    EXPECT_EQ(gRun.exitCode, ExitDamaged);
    EXPECT_EQ(parts_->reader.handle, nullptr);
  }
}

TEST_F(LocatorTest, DiskNumbersAreNotTested) {
  ArchiveLayout layout = TwoMembers();
  Archive a = BuildArchive(layout);
  PutLe16(a.bytes, a.EndField(kEndThisDisk), 3);
  PutLe16(a.bytes, a.EndField(kEndCentralDisk), 2);
  PutLe16(a.bytes, a.EndField(kEndEntriesThisDisk), 0);

  EXPECT_EQ(Run(a.bytes), "");
  EXPECT_EQ(outcome_.result, EngineOk);
  EXPECT_EQ(outcome_.location.end.thisDisk, 3);
  EXPECT_EQ(outcome_.location.end.centralDisk, 2);
  EXPECT_EQ(outcome_.location.end.entriesThisDisk, 0);
  EXPECT_EQ(outcome_.location.end.totalEntries, 2);
}

// ---- the comment ------------------------------------------------------------

// A comment is whole when it ends at or before the end of the file, also at
// a file size that is a multiple of 8192, where nothing follows it in its
// block; one that runs past the end is reported and the run goes on.
TEST_F(LocatorTest, CommentIsWholeUpToTheEndOfTheFile) {
  struct {
    const char* what;
    uint32_t tail;   // file size % 8192
    size_t missing;  // bytes of the recorded comment that are not in the file
    const char* log;
    int result;
  } const cases[] = {
      {"ends at a block boundary", 0, 0, "", EngineOk},
      {"ends inside a block", 100, 0, "", EngineOk},
      {"runs past a block boundary", 0, 1, kCommentCorrupt, EngineWarning},
      {"runs past the end inside a block", 100, 1, kCommentCorrupt, EngineWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveLayout layout = TwoMembers();
    layout.prefixSize = 20000;
    layout.offsetsFromFileStart = false;
    const size_t bare = BuildArchive(layout).bytes.size();
    layout.comment = FillerText(2 * 8192 + (c.tail + c.missing + 8192 - bare % 8192) % 8192, 6);
    Archive a = BuildArchive(layout);
    a.bytes.resize(a.bytes.size() - c.missing);
    ASSERT_EQ(a.bytes.size() % 8192, c.tail);

    EXPECT_EQ(Run(a.bytes), c.log);
    EXPECT_EQ(outcome_.result, c.result);
    EXPECT_EQ(outcome_.location.end.commentLength, layout.comment.size());
    EXPECT_EQ(outcome_.location.prefixLength, 20000) << "the directory is still found";
  }
}

// ---- the path ---------------------------------------------------------------

TEST_F(LocatorTest, MissingPathIsReportedOnce) {
  const std::string path = dir_.PathOf("absent.exe");
  EXPECT_EQ(RunPath(path), CannotOpen(path));
  EXPECT_EQ(outcome_.result, EngineCannotOpen);
}

TEST_F(LocatorTest, FolderIsPassedOverSilently) {
  EXPECT_EQ(RunPath(dir_.path()), "");
  EXPECT_EQ(outcome_.result, EngineCannotOpen);
  EXPECT_EQ(gRun.errorCount, 0);
}

TEST_F(LocatorTest, PathThatCannotBeOpenedIsReportedTwice) {
  // A socket is listed by the directory but cannot be opened for reading.
  const std::string path = dir_.PathOf("socket");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(RunPath(path), CannotOpen(path) + CannotOpen(path));
  EXPECT_EQ(outcome_.result, EngineCannotOpen);
  close(fd);
}

// ---- signed files ------------------------------------------------------------

// A signed installer as a signing tool leaves it: the archive behind a
// stand-in module with PE headers (PE32 or PE32+), zeros up to a multiple of
// 8, then the certificate table, which the security entry of the data
// directories names by file offset and size. The table's bytes hold an end
// record of their own, which a search from the end of the file would take.
Bytes SignedFile(const ArchiveLayout& layout, bool pe32plus, size_t tableSize, uint32_t* tableStart) {
  Bytes b = BuildArchive(layout).bytes;
  const size_t pe = 0x80, optional = pe + 24, directories = optional + (pe32plus ? 112 : 96);
  b[0] = 'M', b[1] = 'Z';
  PutLe32(b, 0x3C, pe);
  b[pe] = 'P', b[pe + 1] = 'E', b[pe + 2] = 0, b[pe + 3] = 0;
  PutLe16(b, optional, pe32plus ? 0x20B : 0x10B);
  PutLe32(b, optional + (pe32plus ? 108 : 92), 16);
  while (b.size() % 8) b.push_back(0);
  *tableStart = static_cast<uint32_t>(b.size());
  PutLe32(b, directories + 4 * 8, *tableStart);
  PutLe32(b, directories + 4 * 8 + 4, static_cast<uint32_t>(tableSize));
  Bytes table = Filler(tableSize, 7);
  const uint8_t stray[] = {'P', 'K', 5, 6};
  for (size_t i = 0; i < 4; i++) table[tableSize - 200 + i] = stray[i];
  b.insert(b.end(), table.begin(), table.end());
  return b;
}

TEST_F(LocatorTest, SignedFileEndsItsArchiveWhereTheCertificateTableBegins) {
  // PE32 and PE32+, a small table and one past the 66000 bytes searched.
  for (const bool pe32plus : {false, true}) {
    for (const size_t tableSize : {size_t{1000}, size_t{70000}}) {
      SCOPED_TRACE(std::to_string(pe32plus) + " " + std::to_string(tableSize));
      ArchiveLayout layout = TwoMembers();
      layout.prefixSize = 2048;
      layout.comment = "Title=Signed\r\n";
      uint32_t table = 0;
      const Bytes file = SignedFile(layout, pe32plus, tableSize, &table);
      EXPECT_EQ(Run(file), "");
      EXPECT_EQ(outcome_.result, EngineOk);
      EXPECT_EQ(outcome_.location.signatureStart, table);
      EXPECT_EQ(outcome_.location.prefixLength, 0);
      EXPECT_EQ(memberfixture::ReadFile("readme.txt"), "Hello from the archive.\n");
      // The setup script too, though the end record lies further from the
      // end of the file than the comment reader's window reaches.
      char* script = nullptr;
      int length = 0;
      ReadArchiveComment(path_.c_str(), &script, &length);
      ASSERT_NE(script, nullptr);
      EXPECT_EQ(std::string(script, static_cast<size_t>(length)), "Title=Signed\r\n");
      MemFree(script);
      unlink("readme.txt");
      unlink("bin/tool.dat");
      rmdir("bin");
    }
  }
}

TEST_F(LocatorTest, CertificateTableThatIsNotThereIsNoSignature) {
  // The table cut off: its entry points at the end of the file. The file's
  // end is the archive's, as without a signature.
  ArchiveLayout layout = TwoMembers();
  layout.prefixSize = 2048;
  uint32_t table = 0;
  Bytes file = SignedFile(layout, false, 1000, &table);
  file.resize(table);
  EXPECT_EQ(Run(file), "");
  EXPECT_EQ(outcome_.location.signatureStart, 0u);

  // The headers as SignedFile writes them, each row changing one 32-bit
  // field; the file holds the table (1000 bytes from its start) unless a
  // row says otherwise.
  const size_t optional = 0x80 + 24, entry = optional + 96 + 4 * 8, unchanged = SIZE_MAX;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    uint64_t fileSize;  // 0: the table's end
    bool signature;
  } cases[] = {
      {"the table as written", unchanged, 0, 0, true},
      {"a table of size 0", entry + 4, 0, 0, false},
      {"a table one byte past the end of the file", unchanged, 0, table + 999, false},
      {"a table that starts past the end of the file", entry, table + 2000, 0, false},
      {"a start of 0", entry, 0, 0, false},
      {"four data directories, so no security entry", optional + 92, 4, 0, false},
      {"five data directories", optional + 92, 5, 0, true},
      {"no MZ", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes head(file.begin(), file.begin() + 1024);
    if (c.at != unchanged) PutLe32(head, c.at, c.value);
    EXPECT_EQ(SignatureStart(head.data(), 1024, c.fileSize ? c.fileSize : table + 1000),
              c.signature ? uint64_t{table} : 0u);
  }
}

}  // namespace
