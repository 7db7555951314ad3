// The engine's block reader (SeekArchive, SkipArchive, ReadArchive) and the
// position ProcessArchive leaves it at, on files the tests write.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "driver/engineui.h"
#include "host/ui_double.h"
#include "host/zipfixture.h"
#include "zip/engine.h"

using namespace zipfixture;

namespace {

// The archive reader alone: its buffer and, when a file is given, the open
// archive with no block held. Its lines go to the user interface's doubles.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUi();
    reader_ = ArchiveReader{};
    reader_.input = static_cast<uint8_t*>(MemAlloc(kInputBufferSize));
    memset(reader_.input, 0, kInputBufferSize);
    reader_.subject = subject_;
    log_ = EngineLog{&gUiObserver, FailureNone, nullptr};
    reader_.log = &log_;
  }
  void TearDown() override {
    CloseArchive(&reader_);
    MemFree(reader_.input);
  }

  void Open(const Bytes& bytes) {
    content_ = bytes;
    path_ = dir_.Write("data.bin", bytes);
    reader_.path = path_.c_str();
    reader_.handle = RawOpen(path_.c_str(), "r");
    ASSERT_NE(reader_.handle, nullptr);
    reader_.size = static_cast<uint32_t>(bytes.size());
    reader_.blockStart = -kInputBlock;  // no block held yet
    reader_.pointer = reader_.input;
    reader_.count = 0;
  }

  int64_t Position() const { return reader_.blockStart + (reader_.pointer - reader_.input); }

  Bytes Read(uint32_t count) {
    Bytes out(count, 0);
    out.resize(ReadArchive(&reader_, out.data(), count));
    return out;
  }
  Bytes Expected(size_t at, size_t count) const {
    return Bytes(content_.begin() + static_cast<long>(at), content_.begin() + static_cast<long>(at + count));
  }

  TempDir dir_;
  std::string path_;
  Bytes content_;
  EngineLog log_ = {};
  ArchiveReader reader_ = {};
  char subject_[64] = "";
};

const size_t kFileSize = 2 * 8192 + 3616;  // two whole blocks and a partial one

TEST_F(ReaderTest, SeekInsideTheHeldBlockCostsNoRead) {
  Open(Filler(kFileSize));
  ASSERT_EQ(SeekArchive(&reader_, 100), EngineOk);
  EXPECT_EQ(Read(4), Expected(100, 4));

  // Change the file behind the reader: a seek within the held block must
  // still deliver what was read before.
  FILE* f = fopen(path_.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, 5000, SEEK_SET);
  fputs("CHANGED", f);
  fclose(f);

  ASSERT_EQ(SeekArchive(&reader_, 5000), EngineOk);
  EXPECT_EQ(Read(7), Expected(5000, 7));
  EXPECT_EQ(reader_.blockStart, 0);

  // Leaving the block and coming back reads it anew.
  ASSERT_EQ(SeekArchive(&reader_, 9000), EngineOk);
  EXPECT_EQ(reader_.blockStart, 8192);
  ASSERT_EQ(SeekArchive(&reader_, 5000), EngineOk);
  const char changed[] = "CHANGED";
  EXPECT_EQ(Read(7), Bytes(changed, changed + 7));
}

TEST_F(ReaderTest, SeekResults) {
  Open(Filler(kFileSize));
  struct {
    int32_t offset;
    int result;
  } const cases[] = {
      {-1, EngineSevere},
      {-8192, EngineSevere},
      {0, EngineOk},
      {static_cast<int32_t>(kFileSize) - 1, EngineOk},
      {3 * 8192, EngineShortData},  // the first block wholly past the end
      {100000, EngineShortData},
      {8191, EngineOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(SeekArchive(&reader_, c.offset), c.result);
    if (c.result == EngineOk) {
      EXPECT_EQ(Position(), c.offset);
      EXPECT_EQ(Read(1), Expected(static_cast<size_t>(c.offset), 1));
    }
  }
  EXPECT_EQ(LogTranscript(), "");
}

TEST_F(ReaderTest, ReadCrossesBlocksAndStopsAtTheEnd) {
  Open(Filler(kFileSize));
  ASSERT_EQ(SeekArchive(&reader_, 8190), EngineOk);
  EXPECT_EQ(Read(10), Expected(8190, 10));
  EXPECT_EQ(reader_.blockStart, 8192);
  EXPECT_EQ(Position(), 8200);

  // A read that meets the end of the file delivers what there was.
  ASSERT_EQ(SeekArchive(&reader_, static_cast<int32_t>(kFileSize) - 4), EngineOk);
  EXPECT_EQ(Read(10), Expected(kFileSize - 4, 4));
  EXPECT_EQ(Read(1).size(), 0u) << "at the end: nothing";
  EXPECT_EQ(LogTranscript(), "") << "the end of the file is not a read error";
}

TEST_F(ReaderTest, LongReadSpansSeveralBlocks) {
  Open(Filler(kFileSize));
  ASSERT_EQ(SeekArchive(&reader_, 10), EngineOk);
  EXPECT_EQ(Read(kFileSize - 10), Expected(10, kFileSize - 10));
}

TEST_F(ReaderTest, SkipMovesFromTheCurrentPosition) {
  Open(Filler(kFileSize));
  ASSERT_EQ(SeekArchive(&reader_, 100), EngineOk);
  ASSERT_EQ(SkipArchive(&reader_, 8000), EngineOk);
  EXPECT_EQ(Position(), 8100);
  EXPECT_EQ(Read(4), Expected(8100, 4));
  ASSERT_EQ(SkipArchive(&reader_, 200), EngineOk);  // into the next block
  EXPECT_EQ(Position(), 8304);
  EXPECT_EQ(Read(4), Expected(8304, 4));
  EXPECT_EQ(SkipArchive(&reader_, -9000), EngineSevere);
  EXPECT_EQ(SkipArchive(&reader_, 20000), EngineShortData);
}

// A field that ends where the file ends is whole, also when the end of the
// file is a block boundary and the block there is empty; one byte more is not
// in the file.
TEST_F(ReaderTest, SkipReachesTheEndOfTheFileButNotPastIt) {
  for (size_t size : {size_t{2 * 8192}, kFileSize}) {
    SCOPED_TRACE(size);
    if (reader_.handle) RawClose(reader_.handle);
    Open(Filler(size));
    ASSERT_EQ(SeekArchive(&reader_, 100), EngineOk);
    EXPECT_EQ(SkipArchive(&reader_, static_cast<int32_t>(size) - 100), EngineOk);
    EXPECT_EQ(Position(), static_cast<int64_t>(size));
    EXPECT_EQ(Read(1).size(), 0u);
    ASSERT_EQ(SeekArchive(&reader_, 100), EngineOk);
    EXPECT_EQ(SkipArchive(&reader_, static_cast<int32_t>(size) - 99), EngineShortData);
  }
  EXPECT_EQ(LogTranscript(), "");
}

TEST_F(ReaderTest, FailedReadIsReportedWithTheMemberName) {
  // A folder opens but cannot be read; its size is made up, so the file
  // position (0) shows that the read stopped before the end.
  const std::string folder = dir_.path();
  reader_.path = folder.c_str();
  reader_.handle = RawOpen(folder.c_str(), "r");
  ASSERT_NE(reader_.handle, nullptr);
  reader_.size = 100;
  reader_.pointer = reader_.input;
  strcpy(subject_, "docs/readme.txt");

  uint8_t out[4];
  EXPECT_EQ(ReadArchive(&reader_, out, 4), 0u);
  EXPECT_EQ(LogTranscript(), "E:docs/readme.txt\nE:Read error in the file docs/readme.txt\n");
}

// ---- where ProcessArchive leaves the reader --------------------------------

struct PositionCase {
  size_t prefix;
  bool fromFileStart;
  size_t gapBeforeEnd;
  int32_t prefixLength;
};

class DirectoryPositionTest : public ReaderTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(DirectoryPositionTest, ReaderIsLeftAtTheFirstCentralRecord) {
  ArchiveLayout layout;
  layout.members = {{"a.txt", "alpha"}, {"b.txt", FillerText(9000, 8)}};
  layout.prefixSize = GetParam().prefix;
  layout.offsetsFromFileStart = GetParam().fromFileStart;
  layout.gapBeforeEnd = GetParam().gapBeforeEnd;
  const Archive a = BuildArchive(layout);
  const std::string path = dir_.Write("setup.exe", a.bytes);
  Engine* engine = new Engine;
  const EngineContext context = {engine, path.c_str(), &gUiObserver, OutputToFiles, 1};
  ASSERT_TRUE(PrepareEngine(&context));

  // The walk extracts the members into the current folder.
  TempDir destination;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(destination.path().c_str()), 0);
  ProcessArchive(engine);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(engine->location.prefixLength, GetParam().prefixLength);
  // The walk read the directory from its first record on, and after the
  // batch gave the reader back where the directory ends.
  EXPECT_EQ(LogTranscript(), "I:Extracting a.txt\nI:Extracting b.txt\n");
  const ArchiveReader& r = engine->reader;
  EXPECT_EQ(r.blockStart + (r.pointer - r.input), a.centralStart + a.centralSize);
  EXPECT_EQ(r.handle, nullptr) << "closed when the walk returns";
  ReleaseEngine(engine);
  delete engine;
}

INSTANTIATE_TEST_SUITE_P(Positions, DirectoryPositionTest,
                         ::testing::Values(PositionCase{0, true, 0, 0}, PositionCase{12345, true, 0, 0},
                                           PositionCase{12345, false, 0, 12345},
                                           // Found only at the uncorrected position.
                                           PositionCase{12345, true, 10, 0}));

}  // namespace
