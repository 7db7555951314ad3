// Member extraction driven directly: the engine's reader is opened on an
// archive file with the member's data somewhere inside it, the local record
// and member entry are filled in as the walk leaves them, and ExtractMember
// writes the output file. Covered: the stored copy's pieces and pumped
// messages, the member's limits in the input buffer, decryption across
// input blocks, the CRC verdicts, output that cannot be created or written,
// an unknown local method (no file left), Cancel, and the file's time and attributes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "host/zipfixture.h"
#include "zip/engine.h"

using memberfixture::Bytes;
using zipfixture::Crc32;
using zipfixture::Filler;
using zipfixture::FillerText;
using zipfixture::TempDir;

namespace {

std::string ReadFile(const std::string& path) { return memberfixture::ReadFile(path); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

std::string FixtureDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../fixtures/deflate/";
}

Bytes Bytes_(const std::string& s) { return Bytes(s.begin(), s.end()); }

const char kBadData[] = "E:The archive is either in unknown format or damaged\n";

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUi();
    gPumpedMessages = 0;
    // The parts extraction uses, joined as the engine joins them: the
    // reader, member input and output, the decoder and the cipher, and the
    // member as the walk leaves it.
    reader_ = ArchiveReader{};
    reader_.input = static_cast<uint8_t*>(MemAlloc(kInputBufferSize));
    reader_.subject = name_;
    log_ = EngineLog{&gUiObserver, FailureNone, nullptr};
    reader_.log = &log_;
    input_ = MemberInput{};
    input_.reader = &reader_;
    out_ = new MemberOutput{};
    out_->log = &log_;
    inflater_ = Inflater{};
    cipher_ = Cipher{};
    info_ = MemberInfo{};
    info_.attributes = 0x20;
    local_ = LocalRecord{};
    member_ = MemberReport{name_, &local_, &info_, 0};
    output_ = dir_.PathOf("out.bin");
    SetOutput(output_);
  }
  void TearDown() override {
    CloseArchive(&reader_);
    if (out_->file) RawClose(out_->file);
    delete out_;
    MemFree(reader_.input);
    ForgetPassword(&cipher_);
    InflateRelease(&inflater_);
    LzmaRelease(&lzma_);
  }

  void SetOutput(const std::string& path) { StrCopyFit(name_, path.c_str(), sizeof name_); }

  // Writes an archive file of `before` bytes, the member's data and a
  // trailer, opens it as the engine's archive and leaves the reader at the
  // data with the member's budget set, as the walk does after the local
  // header. The local record gets the method and the CRC.
  void PlaceMember(const Bytes& data, uint16_t method, uint32_t crc, size_t before = 5000) {
    Bytes file = Filler(before, 1);
    file.insert(file.end(), data.begin(), data.end());
    trailer_ = Filler(300, 9);
    file.insert(file.end(), trailer_.begin(), trailer_.end());
    const std::string path = archiveDir_.Write("archive.zip", file);
    reader_.path = nullptr;
    reader_.handle = RawOpen(path.c_str(), "r");
    ASSERT_NE(reader_.handle, nullptr);
    reader_.size = static_cast<uint32_t>(file.size());
    reader_.blockStart = -1;  // nothing held yet
    ASSERT_EQ(SeekArchive(&reader_, static_cast<int32_t>(before)), EngineOk);
    input_.compressedLeft = static_cast<int32_t>(data.size());
    local_.method = method;
    local_.crc = crc;
    local_.compressedSize = static_cast<uint32_t>(data.size());
    local_.date = 0x5821;  // 2024-01-01
    local_.time = 0x6000;  // 12:00:00
  }
  void PlaceStored(const std::string& data) { PlaceMember(Bytes_(data), 0, Crc32(data)); }

  // The next bytes the reader delivers: the member's data must have been
  // used up exactly, with the rest of the buffer in view again.
  Bytes NextBytes(size_t n) {
    Bytes b(n);
    b.resize(ReadArchive(&reader_, b.data(), static_cast<uint32_t>(n)));
    return b;
  }

  int Extract() { return ExtractMember(out_, &input_, &inflater_, &lzma_, &member_, reader_.size); }
  // The password step as the walk takes it: on success the member's data is
  // decrypted as it comes in.
  int Password() {
    const int result = PreparePassword(&cipher_, &aes_, &input_, &member_, &log_);
    if (result == EngineOk && !input_.aes) input_.cipher = &cipher_;
    if (result == EngineOk) StartMemberData(&input_);
    return result;
  }

  WinZipAes aes_ = {};
  EngineLog log_ = {};  // the exit code of the lines is its failure
  ArchiveReader reader_ = {};
  MemberInput input_ = {};
  MemberOutput* out_ = nullptr;  // its window is too large for the stack of a test
  LzmaDecoder lzma_ = {};
  Inflater inflater_ = {};
  Cipher cipher_ = {};
  MemberInfo info_ = {};
  LocalRecord local_ = {};
  char name_[kMemberNameBuffer] = "";
  MemberReport member_ = {};
  TempDir dir_, archiveDir_;
  std::string output_;
  Bytes trailer_;
};

// ---- stored members ------------------------------------------------------------

struct StoredCase {
  size_t size;
  int pumps;  // one per full window
};

class StoredSizeTest : public ExtractTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredSizeTest, CopiedThroughTheWindow) {
  const std::string data = FillerText(GetParam().size, 3);
  PlaceStored(data);

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  EXPECT_EQ(ReadFile(output_), data);
  EXPECT_EQ(out_->crc, Crc32(data));
  EXPECT_EQ(gPumpedMessages, GetParam().pumps);
  EXPECT_EQ(NextBytes(16), Bytes(trailer_.begin(), trailer_.begin() + 16)) << "reader stands after the member";
  EXPECT_EQ(out_->file, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredSizeTest,
                         ::testing::Values(StoredCase{0, 0}, StoredCase{1, 0}, StoredCase{3192, 0}, StoredCase{3193, 0},
                                           StoredCase{32767, 0}, StoredCase{32768, 1}, StoredCase{32769, 1},
                                           StoredCase{65536, 2}, StoredCase{100000, 3}));

TEST_F(ExtractTest, ZeroLengthMemberMatchesCrcZero) {
  PlaceMember({}, 0, 0);
  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_TRUE(Exists(output_));
  EXPECT_EQ(ReadFile(output_), "");
  EXPECT_EQ(LogTranscript(), "");
}

// ---- CRC verdicts -----------------------------------------------------------------

TEST_F(ExtractTest, CrcMismatchDeletesTheFileAndRaisesTheExitCode) {
  const std::string data = FillerText(5000, 4);
  PlaceMember(Bytes_(data), 0, Crc32(data) ^ 1);

  EXPECT_EQ(Extract(), EngineDamaged);
  EXPECT_EQ(LogTranscript(), "E:CRC failed in " + output_ + "\n");
  EXPECT_EQ(log_.failure, ExitCrcError);
  EXPECT_FALSE(Exists(output_));
}

// The encrypted member is decrypted as it comes in, also in the blocks read
// after the password step; a CRC mismatch then points at the password and
// leaves the exit code alone.
TEST_F(ExtractTest, EncryptedMemberDecryptsAcrossInputBlocks) {
  const std::string data = FillerText(30000, 5);
  for (bool crcRight : {true, false}) {
    SCOPED_TRACE(crcRight);
    TearDown();
    SetUp();
    const uint32_t crc = crcRight ? Crc32(data) : Crc32(data) ^ 0x100;
    PlaceMember(memberfixture::Encrypt("secret", Bytes_(data), static_cast<uint8_t>(crc >> 24)), 0, crc, 8000);
    info_.flags = kMemberEncrypted;
    Questions().typedPassword = "secret";
    ASSERT_EQ(Password(), 0);

    if (crcRight) {
      EXPECT_EQ(Extract(), EngineOk);
      EXPECT_EQ(LogTranscript(), "");
      EXPECT_EQ(ReadFile(output_), data);
    } else {
      EXPECT_EQ(Extract(), EngineDamaged);
      EXPECT_EQ(LogTranscript(), "E:CRC failed in the encrypted file " + output_ + " (wrong password ?)\n");
      EXPECT_EQ(log_.failure, ExitPassword);
      EXPECT_FALSE(Exists(output_));
    }
  }
}

// A member with a data descriptor is checked against the CRC of its central
// record, which the walk puts into the local record.
TEST(ExtractRunTest, DataDescriptorMemberIsCheckedAgainstTheCentralCrc) {
  memberfixture::Destination destination;
  for (bool crcWrong : {false, true}) {
    SCOPED_TRACE(crcWrong);
    ResetUi();
    memberfixture::MemberLayout m;
    m.name = crcWrong ? "wrong.txt" : "right.txt";
    m.data = FillerText(20000, 6);
    m.method = 8;
    m.dataDescriptor = true;
    m.crcWrong = crcWrong;
    memberfixture::ZipLayout layout;
    layout.members = {m};
    const std::string log = memberfixture::RunEngineOn(memberfixture::BuildZip(layout).bytes);
    if (crcWrong) {
      EXPECT_EQ(log, "I:Extracting wrong.txt\nE:CRC failed in wrong.txt\n");
      EXPECT_FALSE(Exists(destination.path() + "/wrong.txt"));
    } else {
      EXPECT_EQ(log, "I:Extracting right.txt\n");
      EXPECT_EQ(ReadFile(destination.path() + "/right.txt"), m.data);
    }
  }
}

// ---- deflated members -------------------------------------------------------------

TEST_F(ExtractTest, DeflatedMembersFromZlib) {
  const std::string big = ReadFile(FixtureDir() + "text-l9.bin");  // one block
  PlaceMember(Bytes_(big), 8, 0x0E9D291Au);
  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  EXPECT_EQ(ReadFile(output_).size(), 120000u);
  EXPECT_EQ(gPumpedMessages, 1);

  TearDown();
  SetUp();
  const std::string blocks = ReadFile(FixtureDir() + "blocks-l9.bin");
  PlaceMember(Bytes_(blocks), 8, 0xF92C1BD0u);
  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  EXPECT_EQ(ReadFile(output_).size(), 20000u);
  EXPECT_GT(gPumpedMessages, 1) << "one message per block";
}

// A member whose DEFLATE data is bad or runs out did not come out whole: what
// was written of it is deleted, as after a CRC mismatch, and the path and
// message 120 say why.
TEST_F(ExtractTest, DamagedDeflatedMemberIsReportedAndDeleted) {
  std::string half = ReadFile(FixtureDir() + "text-l9.bin");
  half.resize(half.size() / 2);
  // A stored block that is not the last (RFC 1951 3.2.4), of more than one
  // window, so that a window is written before the damage is met.
  const std::string stored = FillerText(40000, 2);
  const std::string storedBlock = std::string("\x00\x40\x9C\xBF\x63", 5) + stored;
  const std::string badType = "\x07";  // BFINAL 1, BTYPE 11 (reserved)
  struct {
    const char* what;
    std::string stream;
  } const cases[] = {
      {"data ends before the final block", half},
      {"reserved block type first", badType},
      {"reserved block type after a window was written", storedBlock + badType},
      {"stored block cut short after a window was written", storedBlock.substr(0, 5 + 35000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    PlaceMember(Bytes_(c.stream), 8, 0x0E9D291Au);

    EXPECT_EQ(Extract(), EngineDamaged);
    EXPECT_EQ(LogTranscript(), "E:" + output_ + "\n" + kBadData);
    EXPECT_EQ(log_.failure, ExitDamaged);
    EXPECT_FALSE(Exists(output_));
    EXPECT_EQ(out_->file, nullptr);
  }
}

// ---- output that cannot be made ---------------------------------------------------

TEST_F(ExtractTest, OutputPathThatIsAFolderCannotBeCreated) {
  ASSERT_EQ(mkdir(output_.c_str(), 0755), 0);
  PlaceStored("data");

  EXPECT_EQ(Extract(), EngineWriteFailed);
  EXPECT_EQ(LogTranscript(), "E:Cannot create " + output_ + "\n");
  EXPECT_EQ(log_.failure, ExitCannotCreate);
  struct stat st;
  ASSERT_EQ(stat(output_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ExtractTest, ExistingReadOnlyFileIsReplaced) {
  {
    FILE* f = fopen(output_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("old contents, longer than the new ones", f);
    fclose(f);
  }
  ASSERT_EQ(chmod(output_.c_str(), 0444), 0);
  PlaceStored("new");

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  EXPECT_EQ(ReadFile(output_), "new");
}

TEST_F(ExtractTest, UnknownLocalMethodLeavesNoFile) {
  PlaceMember(Bytes_("whatever"), 12, 0);
  const int descriptors = OpenDescriptors();

  EXPECT_EQ(Extract(), EngineWarning);
  EXPECT_EQ(LogTranscript(), "E:Unknown method in " + output_ + "\n");
  EXPECT_FALSE(Exists(output_));
  EXPECT_EQ(out_->file, nullptr);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the output file is closed";
  EXPECT_EQ(log_.failure, ExitSkipped);
}

// A write that delivers less (the disk is full): reported at the write and
// after the member, the file deleted, and the walk told to stop.
TEST_F(ExtractTest, WriteFailureDeletesTheFile) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string link = dir_.PathOf("full.bin");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  SetOutput(link);
  const std::string data = FillerText(40000, 7);
  PlaceStored(data);
  local_.date = 0;

  EXPECT_EQ(Extract(), EngineWriteFailed);
  const std::string writeError = "E:Write error in the file " + link + ". Probably the disk is full\n";
  EXPECT_EQ(LogTranscript(), writeError + "E:" + link + "\n" + writeError);
  EXPECT_TRUE(out_->diskFull);
  EXPECT_FALSE(Exists(link));
  EXPECT_EQ(log_.failure, ExitWriteFailed);
}

// ---- Cancel ----------------------------------------------------------------------

// Cancel that came in during an earlier message stops the member at its next
// message: after the first full window of a stored member, after the first
// block of a deflated one. The member is deleted without a line.
TEST_F(ExtractTest, CancelDuringAStoredMemberDeletesItWithoutALine) {
  PlaceStored(FillerText(100000, 8));
  gRun.cancelState = CancelRequested;

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  EXPECT_EQ(gPumpedMessages, 1);
  EXPECT_FALSE(Exists(output_));
  EXPECT_EQ(log_.failure, ExitSuccess);
  EXPECT_EQ(gRun.errorCount, 0);
}

TEST_F(ExtractTest, CancelDuringADeflatedMemberDeletesItWithoutALine) {
  const std::string stream = ReadFile(FixtureDir() + "blocks-l9.bin");
  PlaceMember(Bytes_(stream), 8, 0xF92C1BD0u);
  gRun.cancelState = CancelRequested;

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  EXPECT_EQ(gPumpedMessages, 0);
  EXPECT_FALSE(Exists(output_));
  EXPECT_EQ(log_.failure, ExitSuccess);
  EXPECT_EQ(gRun.errorCount, 0);
}

// ---- time and attributes ----------------------------------------------------------

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST_F(ExtractTest, ReadOnlyMemberKeepsItsAttributeAndGetsItsTime) {
  PlaceStored("read-only contents");
  info_.attributes = 0x21;
  local_.date = static_cast<uint16_t>(((2021 - 1980) << 9) | (6 << 5) | 15);
  local_.time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (30 / 2));

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  struct stat st;
  ASSERT_EQ(stat(output_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only";
  EXPECT_EQ(st.st_mtime, LocalTime(2021, 6, 15, 13, 45, 30));
  EXPECT_EQ(st.st_atime, st.st_mtime);
  EXPECT_EQ(ReadFile(output_), "read-only contents");
}

TEST_F(ExtractTest, DateTheSystemRefusesLeavesTheSystemsTimes) {
  PlaceStored("no date");
  local_.date = static_cast<uint16_t>((44 << 9) | (0 << 5) | 1);  // month 0
  const time_t before = time(nullptr);

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(LogTranscript(), "");
  struct stat st;
  ASSERT_EQ(stat(output_.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before - 1) << "the time of writing, not a converted date";
  EXPECT_NE(st.st_mode & 0200, 0u) << "archive bit alone changes no attribute";
}

}  // namespace

// ---- CRC-32 -------------------------------------------------------------------

TEST(Crc32Test, CheckValueAndTable) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32Update(0, reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(CrcTable()[1], 0x77073096u);
  EXPECT_EQ(CrcTable()[255], 0x2D02EF8Du);
}

// Long runs go through the sliced path, short ones byte by byte; split at
// any point, both give the value of the byte-by-byte rule.
TEST(Crc32Test, SlicedAndBytewiseAgreeAtEveryLengthAndSplit) {
  const Bytes data = Filler(3000, 11);
  const uint32_t* table = CrcTable();
  for (size_t length : {0u, 1u, 15u, 16u, 255u, 256u, 257u, 1000u, 2999u}) {
    uint32_t expected = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) expected = table[(expected ^ data[i + 1]) & 0xFF] ^ (expected >> 8);
    expected = ~expected;
    for (size_t split : {size_t{0}, length / 3, length}) {
      SCOPED_TRACE(testing::Message() << length << " split " << split);
      const uint8_t* p = data.data() + 1;  // unaligned on purpose
      EXPECT_EQ(Crc32Update(Crc32Update(0, p, split), p + split, length - split), expected);
    }
    EXPECT_EQ(Crc32Update(0, data.data() + 1, length), Crc32(std::string(data.begin() + 1, data.begin() + 1 + length)));
  }
}
