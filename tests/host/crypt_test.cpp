// Traditional decryption (APPNOTE 6.1) against members encrypted by real
// creators (Info-ZIP with a data descriptor, 7-Zip without), the three
// code-page forms of a password, and an encryption header that spans two
// input blocks.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "driver/runstate.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "host/zipfixture.h"
#include "zip/engine.h"

using namespace memberfixture;
using zipfixture::GetLe16;
using zipfixture::GetLe32;

namespace {

// One member of a real archive, as the engine would see it after the local
// header: its flags, the check-byte sources and its data.
struct RealMember {
  uint16_t flags = 0;
  uint16_t time = 0;
  uint32_t crc = 0;
  Bytes data;  // encryption header and the encrypted content
};

RealMember FindMember(const std::string& archive, const std::string& name) {
  const std::string text = ReadFile(RealArchives() + "/" + archive);
  const Bytes bytes(text.begin(), text.end());
  size_t end = text.rfind(std::string("PK\5\6", 4));
  EXPECT_NE(end, std::string::npos);
  size_t at = GetLe32(bytes, end + 16);
  for (int i = 0; i < GetLe16(bytes, end + 10); i++) {
    const uint16_t nameLength = GetLe16(bytes, at + 28);
    if (text.compare(at + 46, nameLength, name) == 0) {
      RealMember m;
      m.flags = GetLe16(bytes, at + 8);
      m.time = GetLe16(bytes, at + 12);
      m.crc = GetLe32(bytes, at + 16);
      const uint32_t local = GetLe32(bytes, at + 42);
      const size_t data = local + 30 + GetLe16(bytes, local + 26) + GetLe16(bytes, local + 28);
      m.data.assign(bytes.begin() + static_cast<long>(data),
                    bytes.begin() + static_cast<long>(data + GetLe32(bytes, at + 20)));
      return m;
    }
    at += 46 + nameLength + GetLe16(bytes, at + 30) + GetLe16(bytes, at + 32);
  }
  ADD_FAILURE() << name << " not in " << archive;
  return RealMember();
}

class CryptTest : public ::testing::Test {
 protected:
  // The cipher alone, with the member input and the member it works on.
  void SetUp() override {
    ResetUi();
    cipher_ = Cipher{};
    reader_ = ArchiveReader{};
    input_ = MemberInput{};
    input_.reader = &reader_;
    info_ = MemberInfo{};
    local_ = LocalRecord{};
    member_ = MemberReport{"member", &local_, &info_, 0};
  }
  void TearDown() override { ForgetPassword(&cipher_); }

  // The member's data after the encryption header is held by the reader,
  // the whole of it within the member's budget.
  void Present(const RealMember& m) {
    info_.flags = kMemberEncrypted | ((m.flags & 8) ? kMemberDataDescriptor : 0);
    local_.time = m.time;
    local_.crc = m.crc;
    header_.assign(m.data.begin(), m.data.begin() + 12);
    rest_.assign(m.data.begin() + 12, m.data.end());
    reader_.pointer = rest_.data();
    reader_.count = static_cast<int32_t>(rest_.size());
    input_.compressedLeft = static_cast<int32_t>(rest_.size());
  }
  // The password step, then the data at hand decrypted as the engine
  // begins it.
  int Test(const char* password) {
    const int fits = TestPassword(&cipher_, &member_, header_.data(), password);
    if (fits == 0) Begin();
    return fits;
  }
  void Begin() {
    input_.cipher = &cipher_;
    StartMemberData(&input_);
  }
  std::string Rest() const { return std::string(rest_.begin(), rest_.end()); }

  Cipher cipher_ = {};
  ArchiveReader reader_ = {};
  MemberInput input_ = {};
  MemberInfo info_ = {};
  LocalRecord local_ = {};
  MemberReport member_ = {};
  Bytes header_, rest_;
};

struct CreatorCase {
  const char* archive;
  const char* member;
  bool dataDescriptor;  // decides which byte the header is checked against
};

class CreatorKeyTest : public CryptTest, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(CreatorKeyTest, RightPasswordDecryptsWhatTheCreatorEncrypted) {
  const RealMember m = FindMember(GetParam().archive, GetParam().member);
  ASSERT_EQ((m.flags & 8) != 0, GetParam().dataDescriptor);
  const std::string plain = ReadFile(RealArchives() + "/src/tree/" + GetParam().member);

  Present(m);
  EXPECT_EQ(Test("wrong"), -1);
  EXPECT_EQ(Rest(), std::string(m.data.begin() + 12, m.data.end())) << "nothing decrypted after a miss";
  EXPECT_EQ(Test("secret"), 0);
  EXPECT_EQ(Rest(), plain);
}

INSTANTIATE_TEST_SUITE_P(Creators, CreatorKeyTest,
                         ::testing::Values(CreatorCase{"infozip_enc_store.zip", "readme.txt", true},
                                           CreatorCase{"7z_enc.zip", "data/random.bin", false}));

// Only what the buffer holds of the member is decrypted when its data begins; the rest
// comes later through the member reader with the keys left in step.
TEST_F(CryptTest, DecryptsOnlyTheMembersBytesInTheBuffer) {
  const RealMember m = FindMember("7z_enc.zip", "data/random.bin");
  Present(m);
  input_.compressedLeft = 100;
  ASSERT_EQ(Test("secret"), 0);
  const std::string plain = ReadFile(RealArchives() + "/src/tree/data/random.bin");
  EXPECT_EQ(Rest().substr(0, 100), plain.substr(0, 100));
  EXPECT_EQ(Rest().substr(100), std::string(m.data.begin() + 112, m.data.end()));
  // Going on from the keys where the first 100 bytes left them.
  uint8_t next = static_cast<uint8_t>(rest_[100] ^ CipherStreamByte(&cipher_));
  EXPECT_EQ(next, static_cast<uint8_t>(plain[100]));
}

struct FormCase {
  const char* archive;
  const char* typed;
  bool fits;
};

class PasswordFormTest : public CryptTest, public ::testing::WithParamInterface<FormCase> {};

// "été" typed on the ANSI code page (é 0xE9), or its OEM bytes (0x82) typed
// as they are, against archives that stored it on either page.
TEST_P(PasswordFormTest, PasswordIsTriedAsTypedInOemAndFromOem) {
  Present(FindMember(GetParam().archive, "readme.txt"));
  char typed[16];
  StrCopyFit(typed, GetParam().typed, sizeof typed);
  EXPECT_EQ(TryPasswordForms(&cipher_, &member_, header_.data(), typed), GetParam().fits ? 0 : -1);
  if (GetParam().fits) {
    Begin();
    EXPECT_EQ(Rest(), ReadFile(RealArchives() + "/src/tree/readme.txt"));
  }
  EXPECT_STREQ(typed, GetParam().typed) << "the owner's password is not changed";
}

INSTANTIATE_TEST_SUITE_P(Forms, PasswordFormTest,
                         ::testing::Values(FormCase{"ansi_password.zip", "\xE9t\xE9", true},   // as typed
                                           FormCase{"oem_password.zip", "\xE9t\xE9", true},    // to OEM
                                           FormCase{"ansi_password.zip", "\x82t\x82", true},   // from OEM
                                           FormCase{"oem_password.zip", "\xE8t\xE8", false},   // another word
                                           FormCase{"infozip_enc_store.zip", "Secret", false}  // case counts
                                           ));

// The 12-byte encryption header of the second member begins five bytes before
// an 8192-byte block ends. Its bytes are read undecrypted across the refill,
// and the data after it is decrypted as it arrives.
TEST(CryptRunTest, EncryptionHeaderAcrossTwoInputBlocks) {
  for (int before : {5, 12, 0}) {
    SCOPED_TRACE(before);
    ResetUi();
    Destination destination;
    MemberLayout first;
    first.name = "first.bin";
    MemberLayout second;
    second.name = "second.txt";
    second.data = zipfixture::FillerText(20000, 4);
    second.password = "pw";
    ZipLayout layout;
    layout.members = {first, second};
    const size_t firstDataOffset = 30 + first.name.size();
    const size_t secondDataOffset = firstDataOffset + 30 + second.name.size();  // with an empty first member
    layout.members[0].data = zipfixture::FillerText(8192 - before - secondDataOffset, 2);
    const BuiltZip zip = BuildZip(layout);
    ASSERT_EQ(zip.dataOffsets[1] % 8192, static_cast<uint32_t>((8192 - before) % 8192));

    Questions().typedPassword = "pw";
    RunEngineOn(zip.bytes);
    EXPECT_EQ(gRun.errorCount, 0) << LogTranscript();
    EXPECT_EQ(ReadFile("second.txt"), second.data);
    EXPECT_EQ(Questions().passwordAsked, 1);
  }
}

}  // namespace
