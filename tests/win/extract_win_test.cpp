// Extracted files finished under the real API: the member's DOS time as the
// last write and last access time (through local time), its attributes, a
// read-only file of the same name replaced after its attributes are cleared,
// a date the system refuses, and an output path that is a folder. The engine
// is driven directly: its reader on an archive file holding the member's
// data, the records filled in as the walk leaves them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "zip/engine.h"

namespace {

std::vector<std::string> gLines;

void CollectLine(bool isError, const char* line) { gLines.push_back((isError ? "E:" : "I:") + std::string(line)); }

uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

std::string Contents(const std::string& path) {
  std::string out;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

void WriteFileText(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  CloseHandle(h);
}

uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

class ExtractWinTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    folder_ = std::string(temp) + "extract-win-" + std::to_string(GetCurrentProcessId()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(folder_.c_str(), nullptr);
    output_ = folder_ + "\\member.txt";
    InitRunState();
    gLines.clear();
    gLogSink = CollectLine;
    // The parts extraction uses, joined as the engine joins them.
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
    info_ = MemberInfo{};
    info_.attributes = 0x20;
    local_ = LocalRecord{};
    member_ = MemberReport{name_, &local_, &info_, 0};
    StrCopyFit(name_, output_.c_str(), sizeof name_);
  }
  void TearDown() override {
    CloseArchive(&reader_);
    MemFree(reader_.input);
    delete out_;
    InflateRelease(&inflater_);
    LzmaRelease(&lzma_);
    gLogSink = nullptr;
    for (const std::string& path : {output_, archive_}) {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(output_.c_str());
    RemoveDirectoryA(folder_.c_str());
  }

  // A member: the archive holds 100 bytes, the member's data, 100 bytes.
  void PlaceMember(const std::string& data, uint16_t method, uint32_t crc) {
    archive_ = folder_ + "\\archive.zip";
    WriteFileText(archive_, std::string(100, 'x') + data + std::string(100, 'y'));
    reader_.handle = RawOpen(archive_.c_str(), "r");
    ASSERT_NE(reader_.handle, nullptr);
    reader_.blockStart = -1;
    ASSERT_EQ(SeekArchive(&reader_, 100), EngineOk);
    input_.compressedLeft = static_cast<int32_t>(data.size());
    local_.method = method;
    local_.crc = crc;
    local_.date = DosDate(2024, 1, 1);
    local_.time = DosTime(12, 0, 0);
  }
  void PlaceStored(const std::string& data) {
    PlaceMember(data, 0, Crc32Update(0, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }

  int Extract() { return ExtractMember(out_, &input_, &inflater_, &lzma_, &member_, reader_.size); }

  EngineLog log_ = {};
  ArchiveReader reader_ = {};
  MemberInput input_ = {};
  MemberOutput* out_ = nullptr;
  LzmaDecoder lzma_ = {};
  Inflater inflater_ = {};
  MemberInfo info_ = {};
  LocalRecord local_ = {};
  char name_[kMemberNameBuffer] = "";
  MemberReport member_ = {};
  std::string folder_, output_, archive_;
};

// The decoder as the module's compiler builds it, on zlib's output (the
// source tree seen through wine's drive Z:).
TEST_F(ExtractWinTest, DeflatedMemberFromZlib) {
  std::string fixture = __FILE__;
  fixture = fixture.substr(0, fixture.rfind('/')) + "/../fixtures/deflate/text-l9.bin";
  for (char& c : fixture)
    if (c == '/') c = '\\';
  if (fixture[0] == '\\') fixture = "Z:" + fixture;
  const std::string stream = Contents(fixture);
  if (stream == "<missing>") GTEST_SKIP() << "no fixture at " << fixture;
  PlaceMember(stream, 8, 0x0E9D291Au);

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_TRUE(gLines.empty());
  EXPECT_EQ(Contents(output_).size(), 120000u);
}

TEST_F(ExtractWinTest, MemberGetsItsTimeAndAttributes) {
  PlaceStored("read-only, hidden and system");
  info_.attributes = 0x27;
  local_.date = DosDate(2021, 6, 15);
  local_.time = DosTime(13, 45, 30);

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_TRUE(gLines.empty());
  EXPECT_EQ(GetFileAttributesA(output_.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  FILETIME local, expected;
  ASSERT_TRUE(DosDateTimeToFileTime(local_.date, local_.time, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &expected));
  HANDLE h = CreateFileA(output_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME accessed, written;
  ASSERT_TRUE(GetFileTime(h, nullptr, &accessed, &written));
  CloseHandle(h);
  EXPECT_EQ(Ticks(written), Ticks(expected));
  EXPECT_EQ(Ticks(accessed), Ticks(expected));
  EXPECT_EQ(Contents(output_), "read-only, hidden and system");
}

TEST_F(ExtractWinTest, ArchiveBitAloneLeavesTheNewFilesAttributes) {
  PlaceStored("plain");
  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_EQ(GetFileAttributesA(output_.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
}

// A hidden, read-only file cannot be created anew over; the second attempt,
// after its attributes are cleared, can.
TEST_F(ExtractWinTest, ExistingHiddenReadOnlyFileIsReplaced) {
  WriteFileText(output_, "old contents, longer than the new");
  ASSERT_TRUE(SetFileAttributesA(output_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Wine running as root lets the first attempt through; Windows does not.
  HANDLE probe = CreateFileA(output_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool refused = probe == INVALID_HANDLE_VALUE;
  if (!refused) CloseHandle(probe);
  PlaceStored("new");

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_TRUE(gLines.empty());
  EXPECT_EQ(Contents(output_), "new");
  if (refused) {
    EXPECT_EQ(GetFileAttributesA(output_.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u)
        << "cleared for the second attempt";
  }
}

TEST_F(ExtractWinTest, DateTheSystemRefusesSetsNoTime) {
  PlaceStored("no date");
  local_.date = DosDate(2024, 0, 1);  // month 0
  FILETIME probe;
  ASSERT_FALSE(DosDateTimeToFileTime(local_.date, local_.time, &probe));
  FILETIME before;
  GetSystemTimeAsFileTime(&before);

  EXPECT_EQ(Extract(), EngineOk);
  EXPECT_TRUE(gLines.empty());
  HANDLE h = CreateFileA(output_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  EXPECT_GE(Ticks(written) + 20000000u, Ticks(before)) << "the time of writing";
}

TEST_F(ExtractWinTest, OutputPathThatIsAFolderCannotBeCreated) {
  ASSERT_TRUE(CreateDirectoryA(output_.c_str(), nullptr));
  PlaceStored("data");

  EXPECT_EQ(Extract(), EngineWriteFailed);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "E:Cannot create " + output_);
  EXPECT_EQ(log_.failure, ExitCannotCreate);
}

}  // namespace

namespace {

// A read-only member that did not come out whole (its CRC fails, its data is
// damaged): its attributes are applied when the file is closed, and the
// system refuses to delete a read-only file, so the file must lose the
// attribute before it is deleted.
TEST_F(ExtractWinTest, ReadOnlyMemberThatFailsIsDeleted) {
  struct {
    const char* what;
    std::string data;
    uint16_t method;
    int exitCode;
  } const cases[] = {
      {"bad CRC", "damaged data", 0, ExitCrcError},
      {"reserved block type", "\x07", 8, ExitDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    PlaceMember(c.data, c.method, 0x12345678u);
    info_.attributes = 0x21;
    EXPECT_EQ(Extract(), EngineDamaged);
    EXPECT_EQ(GetFileAttributesA(output_.c_str()), INVALID_FILE_ATTRIBUTES) << Contents(output_);
    EXPECT_EQ(log_.failure, c.exitCode);
  }
}

}  // namespace
