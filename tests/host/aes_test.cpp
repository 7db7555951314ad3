// The WinZip AES primitives: AES against the FIPS-197 examples, SHA-1
// against the FIPS 180 examples, HMAC-SHA1 against RFC 2202, PBKDF2 against
// RFC 6070, all of them against OpenSSL's libcrypto on random input, and the
// member cipher against members that 7-Zip encrypted
// (tests/fixtures/aes/make_fixtures.sh).
#include "zip/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zip/inflate.h"
#include "zip/sha1.h"
#include "zip/winzipaes.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Reads two hex digits per byte, high digit first, so "0a1" gives only {0x0a}: the loop needs i +
// 1 inside the string, which drops an odd last digit. std::stoi throws on text that is not
// hexadecimal.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), 0, 16)));
  return out;
}

// Lowercase digits, high nibble first, two per byte, so that results compare directly with the
// lowercase hex in the tables below.
std::string ToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; i++) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each byte is the low eight bits of one draw. Every test seeds its own generator, so the data is
// the same on each run, but only while the order of draws stays the same.
Bytes Random(std::mt19937& random, size_t length) {
  Bytes out(length);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// ---- AES ----------------------------------------------------------------------

struct AesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 Appendix B and Appendix C.1 to C.3.
const AesVector kAesVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// The paths a block can take here: the table, and the AES instructions
// where this processor has them.
std::vector<int> AesPaths() {
  // A zero key is set only to learn whether AesSetKey chose the instructions; path 0 is the table,
  // path 1 the instructions.
  const uint8_t key[16] = {};
  Aes aes;
  AesSetKey(&aes, key, sizeof key);
  return aes.instructions ? std::vector<int>{0, 1} : std::vector<int>{0};
}

TEST(AesTest, EncryptsTheStandardExamples) {
  for (int path : AesPaths()) {
    for (const AesVector& v : kAesVectors) {
      const Bytes key = FromHex(v.key);
      Bytes block = FromHex(v.plain);
      Aes aes;
      AesSetKey(&aes, key.data(), static_cast<int>(key.size()));
      // Setting the path after AesSetKey forces it, which works only because one key schedule
      // serves both paths.
      aes.instructions = path;
      // 16, 24 and 32 key bytes give 10, 12 and 14 rounds (4, 6 or 8 words plus 6).
      EXPECT_EQ(aes.rounds, static_cast<int>(key.size()) / 4 + 6);
      AesEncryptBlock(&aes, block.data(), block.data());
      EXPECT_EQ(ToHex(block.data(), block.size()), v.cipher) << "key " << v.key << ", path " << path;
    }
  }
}

TEST(AesTest, InstructionsAgreeWithTheTable) {
  if (AesPaths().size() < 2) GTEST_SKIP() << "this processor has no AES instructions";
  std::mt19937 random(6);
  for (int keyBytes : {16, 24, 32}) {
    for (int i = 0; i < 100; i++) {
      const Bytes key = Random(random, static_cast<size_t>(keyBytes));
      const Bytes plain = Random(random, 16);
      Aes aes;
      AesSetKey(&aes, key.data(), keyBytes);
      // Both blocks come from the same key schedule: first with the path AesSetKey chose, then
      // with the table forced.
      Bytes byInstructions(16), byTable(16);
      AesEncryptBlock(&aes, plain.data(), byInstructions.data());
      aes.instructions = 0;
      AesEncryptBlock(&aes, plain.data(), byTable.data());
      ASSERT_EQ(byInstructions, byTable) << keyBytes << " key bytes";
    }
  }
}

// OpenSSL's counter mode counts big-endian; each block is encrypted with its
// own counter block as the initial one, counted little-endian from start.
Bytes OpensslCtr(const Bytes& key, Bytes counter, const Bytes& data) {
  // Any key that is not 16 or 24 bytes gets the 256-bit cipher.
  const EVP_CIPHER* type = key.size() == 16   ? EVP_aes_128_ctr()
                           : key.size() == 24 ? EVP_aes_192_ctr()
                                              : EVP_aes_256_ctr();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size());
  // The cipher is set up again for every 16-byte block with the current counter as its IV, so only
  // OpenSSL's first key-stream block is ever used and its big-endian increment never applies. The
  // last block may be short.
  for (size_t at = 0; at < data.size(); at += 16) {
    int written = 0;
    const int n = static_cast<int>(std::min<size_t>(16, data.size() - at));
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, type, nullptr, key.data(), counter.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data() + at, &written, data.data() + at, n), 1);
    // Little-endian increment: it adds one to byte 0 and carries while a byte wraps to zero. All
    // ones becomes all zeros after sixteen carries.
    for (size_t k = 0; k < 16 && ++counter[k] == 0; k++) {
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The counter's first block, as a little-endian integer: 1, one that carries
// into the ninth byte after two blocks, and all ones, which wraps to zero.
TEST(AesTest, CounterModeAgreesWithOpenssl) {
  std::mt19937 random(1);
  // For the second start, one increment makes the low eight bytes ff, and the next wraps them to
  // 00 and makes byte 8 01.
  const Bytes kStarts[] = {FromHex("01000000000000000000000000000000"), FromHex("feffffffffffffff0000000000000000"),
                           FromHex("ffffffffffffffffffffffffffffffff")};
  for (int path : AesPaths()) {
    for (const Bytes& start : kStarts) {
      for (int keyBytes : {16, 24, 32}) {
        // The lengths are a partial block, exactly one block, a partial last block, one byte past
        // 256 blocks, and 1250 whole blocks.
        for (size_t length : {size_t(1), size_t(16), size_t(100), size_t(4097), size_t(20000)}) {
          const Bytes key = Random(random, static_cast<size_t>(keyBytes));
          const Bytes plain = Random(random, length);
          AesCtr ctr;
          AesCtrInit(&ctr, key.data(), keyBytes);
          ctr.aes.instructions = path;
          // The start is copied over whatever counter AesCtrInit set, after it, so each case
          // begins at a chosen value.
          std::copy(start.begin(), start.end(), ctr.counter);
          Bytes data = plain;
          AesCtrApply(&ctr, data.data(), data.size());
          EXPECT_EQ(data, OpensslCtr(key, start, plain))
              << keyBytes << " key bytes, " << length << " bytes, path " << path;
        }
      }
    }
  }
}

// ---- SHA-1 and HMAC-SHA1 ------------------------------------------------------

std::string Sha1Hex(const Bytes& data) {
  Sha1 sha;
  uint8_t digest[kSha1DigestSize];
  Sha1Init(&sha);
  Sha1Update(&sha, data.data(), data.size());
  Sha1Final(&sha, digest);
  return ToHex(digest, sizeof digest);
}

TEST(Sha1Test, HashesTheStandardExamples) {
  const struct {
    Bytes message;
    const char* digest;
  } kCases[] = {
      {FromText(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {FromText("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {FromText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Bytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Sha1Hex(c.message), c.digest) << c.message.size() << " bytes";
}

// Lengths about the padding's edges (55, 56 and 64 bytes in the last block),
// fed in two pieces split anywhere.
TEST(Sha1Test, AgreesWithOpensslInPieces) {
  std::mt19937 random(2);
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
    const Bytes data = Random(random, length);
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected, &size, EVP_sha1(), nullptr), 1);
    // The split lies anywhere from 0 to length, so either piece can be empty; an empty message is
    // split at 0.
    const size_t split = length ? random() % (length + 1) : 0;
    Sha1 sha;
    uint8_t digest[kSha1DigestSize];
    Sha1Init(&sha);
    Sha1Update(&sha, data.data(), split);
    Sha1Update(&sha, data.data() + split, length - split);
    Sha1Final(&sha, digest);
    EXPECT_EQ(ToHex(digest, sizeof digest), ToHex(expected, size)) << length << " bytes split at " << split;
  }
}

std::string HmacHex(const Bytes& key, const Bytes& data) {
  HmacSha1 mac;
  uint8_t code[kSha1DigestSize];
  HmacSha1Init(&mac, key.data(), key.size());
  HmacSha1Update(&mac, data.data(), data.size());
  HmacSha1Final(&mac, code);
  return ToHex(code, sizeof code);
}

// RFC 2202, section 3: keys shorter than, as long as and (hashed first)
// longer than the block.
TEST(HmacSha1Test, MatchesTheRfcCases) {
  const struct {
    Bytes key;
    Bytes data;
    const char* code;
  } kCases[] = {
      {Bytes(20, 0x0b), FromText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {FromText("Jefe"), FromText("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(20, 0x0c), FromText("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : kCases) EXPECT_EQ(HmacHex(c.key, c.data), c.code) << c.code;
}

TEST(HmacSha1Test, AgreesWithOpenssl) {
  std::mt19937 random(3);
  // 63, 64 and 65 lie about SHA-1's 64-byte block, and 200 makes the key be hashed first; 0 is the
  // empty key.
  for (size_t keyLength : {0, 1, 20, 32, 63, 64, 65, 200}) {
    const Bytes key = Random(random, keyLength);
    const Bytes data = Random(random, random() % 300);
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // HMAC returns null when it fails, so a non-null result means the expected code is valid.
    ASSERT_NE(HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), expected, &size),
              nullptr);
    EXPECT_EQ(HmacHex(key, data), ToHex(expected, size)) << keyLength << " key bytes";
  }
}

// ---- PBKDF2 -------------------------------------------------------------------

std::string Pbkdf2Hex(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length) {
  Bytes out(length);
  Pbkdf2HmacSha1(password.data(), password.size(), salt.data(), salt.size(), iterations, out.data(), length);
  return ToHex(out.data(), out.size());
}

// RFC 6070, but for its case of 16,777,216 iterations.
TEST(Pbkdf2Test, MatchesTheRfcCases) {
  const struct {
    Bytes password;
    Bytes salt;
    uint32_t iterations;
    const char* key;
  } kCases[] = {
      {FromText("password"), FromText("salt"), 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {FromText("password"), FromText("salt"), 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {FromText("password"), FromText("salt"), 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {FromText("passwordPASSWORDpassword"), FromText("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {Bytes{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, Bytes{'s', 'a', 0, 'l', 't'}, 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  // The output length comes from the expected hex: 40 digits give 20 bytes, the fourth case 25 and
  // the last 16.
  for (const auto& c : kCases)
    EXPECT_EQ(Pbkdf2Hex(c.password, c.salt, c.iterations, strlen(c.key) / 2), c.key) << c.key;
}

// The lengths WinZip AES derives (34, 50, 66 bytes), and others about the
// 20-byte blocks; passwords beyond the block size.
TEST(Pbkdf2Test, AgreesWithOpenssl) {
  std::mt19937 random(4);
  // 1, 19, 20 and 21 lie about one 20-byte SHA-1 output block.
  for (size_t length : {1, 19, 20, 21, 34, 50, 66, 100}) {
    // Passwords are 0 to 99 bytes, salts 1 to 20, and iterations 1 to 1200, so the run stays
    // short.
    const Bytes password = Random(random, random() % 100);
    const Bytes salt = Random(random, 1 + random() % 20);
    const uint32_t iterations = 1 + random() % 1200;
    Bytes expected(length);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                     salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations),
                                     static_cast<int>(length), expected.data()),
              1);
    EXPECT_EQ(Pbkdf2Hex(password, salt, iterations, length), ToHex(expected.data(), length))
        << length << " bytes, " << password.size() << "-byte password, " << iterations << " iterations";
  }
}

// ---- WinZip AES members made by 7-Zip -----------------------------------------

std::string FixtureDir() {
  // The fixture folder is found relative to this source's own path, which needs '/' as the
  // separator in __FILE__.
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../fixtures/aes/";
}

// Little-endian reads. The caller keeps at + 1 (at + 3 for Le32) inside b.
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16; }

// The first member of a fixture: the key strength and the real method from
// its 0x9901 extra field, and its data (salt, verifier, encrypted data, code).
struct AesMember {
  int strength = 0;
  int method = -1;
  Bytes data;
};

AesMember ReadMember(const std::string& name) {
  std::ifstream in(FixtureDir() + name, std::ios::binary);
  const Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AesMember m;
  // The local file header is 30 bytes, with its signature at 0 and its method at 8. Any other
  // first member adds a failure and returns the defaults (strength 0, method -1).
  if (zip.size() < 30 || Le32(zip, 0) != 0x04034b50 || Le16(zip, 8) != kMethodAes) {
    ADD_FAILURE() << name << ": no WinZip AES member first";
    return m;
  }
  // The name follows the fixed header (length at 26), then the extra field (length at 28); the
  // member's data follows both.
  const size_t extra = 30 + Le16(zip, 26), data = extra + Le16(zip, 28);
  // Each extra record is a 2-byte id and a 2-byte size, then that many bytes; the walk stops once
  // fewer than four bytes remain before the data.
  for (size_t at = extra; at + 4 <= data; at += 4 + Le16(zip, at + 2)) {
    if (Le16(zip, at) == kExtraAes) {
      // The strength is byte 8 of the record and the real method the two bytes after it. A later
      // record with the same id replaces an earlier one.
      m.strength = zip[at + 8];
      m.method = Le16(zip, at + 9);
    }
  }
  // The data's length is the compressed size at offset 18 of the local header, so it must be
  // written there and not only after the data.
  m.data.assign(zip.begin() + static_cast<long>(data), zip.begin() + static_cast<long>(data + Le32(zip, 18)));
  return m;
}

// What the fixtures hold, as tests/fixtures/aes/make_fixtures.sh writes it.
std::string NotesText() {
  // These texts must match the fixtures byte for byte, or the decryption tests fail even when
  // decryption is right.
  return "WinZip AES fixture, a stored member: more than one block, not a whole number of them.\n";
}
std::string LinesText() {
  std::string out;
  for (int i = 0; i < 40; i++) out += "line " + std::to_string(i) + " of a text that deflates well\n";
  return out;
}

struct FixtureCase {
  const char* file;
  int strength;
  int method;
  std::string (*text)();
};

const FixtureCase kFixtures[] = {
    {"stored-aes256.zip", 3, 0, NotesText},
    {"stored-aes192.zip", 2, 0, NotesText},
    {"deflated-aes128.zip", 1, 8, LinesText},
};

// The stream is taken by value because the source points into it for the whole decode.
std::string Inflated(Bytes stream) {
  struct Collector {
    InflateSink sink;  // first: the decoder's sink pointer is this record's
    std::string out;
  };
  // The window is static and shared by every call, so calls must not overlap.
  static uint8_t window[kInflateWindowSize];
  Inflater inflater = {};
  inflater.window = window;
  // A lambda without captures converts to the sink's function pointer; it finds its Collector by
  // casting the sink pointer back.
  Collector collector = {{[](InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint) {
                           reinterpret_cast<Collector*>(sink)->out.append(reinterpret_cast<const char*>(data), length);
                           return 0;
                         }},
                         {}};
  // The length is narrowed to int32_t, which the fixtures' small streams fit.
  InflateSource source = {stream.data(), static_cast<int32_t>(stream.size()), nullptr};
  const InflateResult result = Inflate(&inflater, &source, &collector.sink);
  InflateRelease(&inflater);
  // On failure the marker text cannot equal any expected text, so the comparison fails and shows
  // it.
  return result == InflateOk ? collector.out : "(not a DEFLATE stream)";
}

// A member's parts, and its decryption in pieces of the given size (0: all
// at once).
class WinZipAesTest : public ::testing::Test {
 protected:
  void Load(const FixtureCase& f) {
    member_ = ReadMember(f.file);
    // The salt size also fixes the key size, twice the salt: 8, 12 or 16 bytes of salt go with 16,
    // 24 or 32 key bytes.
    salt_ = WinZipAesSaltSize(member_.strength);
    // At least one byte of encrypted data must lie between the salt with its verifier and the
    // authentication code.
    ASSERT_GT(member_.data.size(), static_cast<size_t>(salt_ + kAesPasswordVerifierSize + kAesAuthenticationCodeSize));
  }
  // The member data is laid out as salt, the 2-byte verifier, the encrypted data, then the
  // authentication code.
  const uint8_t* Salt() const { return member_.data.data(); }
  uint8_t* Verifier() { return member_.data.data() + salt_; }
  size_t DataStart() const { return static_cast<size_t>(salt_ + kAesPasswordVerifierSize); }
  size_t DataLength() const { return member_.data.size() - DataStart() - kAesAuthenticationCodeSize; }
  // Setup compares the key it derives with the stored verifier, which tests can change in member_
  // first; a mismatch returns false.
  bool Prepare(const std::string& password) {
    return WinZipAesSetup(&cipher_, reinterpret_cast<const uint8_t*>(password.data()), password.size(), Salt(),
                          member_.strength, Verifier());
  }
  // The decrypted data, and in *authentic whether the code checks out.
  Bytes Decrypt(size_t piece, bool* authentic) {
    // Decryption works on a copy, so member_ stays encrypted and can be decrypted again after
    // another Prepare.
    Bytes data(member_.data.begin() + static_cast<long>(DataStart()),
               member_.data.begin() + static_cast<long>(DataStart() + DataLength()));
    for (size_t at = 0; at < data.size();) {
      // For example, 100 bytes in pieces of 16 are six pieces of 16 and one of 4.
      const size_t n = piece ? std::min(piece, data.size() - at) : data.size();
      WinZipAesDecrypt(&cipher_, data.data() + at, n);
      at += n;
    }
    *authentic = WinZipAesCheckCode(&cipher_, member_.data.data() + member_.data.size() - kAesAuthenticationCodeSize);
    return data;
  }
  void TearDown() override { WinZipAesWipe(&cipher_); }

  AesMember member_;
  int salt_ = 0;
  WinZipAes cipher_;
};

TEST_F(WinZipAesTest, DecryptsMembersOf7Zip) {
  for (const FixtureCase& f : kFixtures) {
    SCOPED_TRACE(f.file);
    Load(f);
    EXPECT_EQ(member_.strength, f.strength);
    EXPECT_EQ(member_.method, f.method);
    ASSERT_TRUE(Prepare("Secret"));
    bool authentic = false;
    const Bytes plain = Decrypt(0, &authentic);
    EXPECT_TRUE(authentic);
    // The deflated fixture (method 8) is inflated before comparing; the stored ones compare as
    // they are.
    EXPECT_EQ(f.method == 8 ? Inflated(plain) : std::string(plain.begin(), plain.end()), f.text());
  }
}

// The key stream's place and the HMAC carry from piece to piece.
TEST_F(WinZipAesTest, PiecesOfAnySizeAgreeWithTheWhole) {
  for (const FixtureCase& f : kFixtures) {
    Load(f);
    ASSERT_TRUE(Prepare("Secret"));
    bool authentic = false;
    const Bytes whole = Decrypt(0, &authentic);
    for (size_t piece : {1, 7, 16, 4096}) {
      // Each pieced run needs a fresh Prepare: without it the counter and the HMAC would go on
      // from the run before.
      ASSERT_TRUE(Prepare("Secret"));
      EXPECT_EQ(Decrypt(piece, &authentic), whole) << f.file << " in pieces of " << piece;
      EXPECT_TRUE(authentic) << f.file << " in pieces of " << piece;
    }
  }
}

// The verifier refuses these at once; the same password in another case or
// with a byte more or less.
TEST_F(WinZipAesTest, WrongPasswordFailsTheVerifier) {
  for (const FixtureCase& f : kFixtures) {
    Load(f);
    // Each differs from "Secret" in case, by one byte more or less, or is empty.
    for (const char* password : {"secret", "Secret ", "Secre", ""}) EXPECT_FALSE(Prepare(password)) << password;
  }
}

// One wrong password in 65,536 passes the verifier: made here by storing the
// verifier that a wrong password derives. The code finds it out.
TEST_F(WinZipAesTest, WrongKeyPastTheVerifierFailsTheCode) {
  for (const FixtureCase& f : kFixtures) {
    Load(f);
    const std::string wrong = "Wrong";
    // The derived keys are the encryption key, the authentication key, then the 2-byte verifier.
    // For AES-256 that is 32 + 32 + 2 = 66 bytes, with the verifier at 64 and 65.
    const size_t keySize = 2 * static_cast<size_t>(salt_);
    Bytes keys(2 * keySize + kAesPasswordVerifierSize);
    Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size(), Salt(), static_cast<size_t>(salt_),
                   kWinZipAesIterations, keys.data(), keys.size());
    // Storing the wrong password's verifier lets Prepare accept it. Load rereads the file for each
    // fixture, so the change does not carry over.
    Verifier()[0] = keys[2 * keySize];
    Verifier()[1] = keys[2 * keySize + 1];
    ASSERT_TRUE(Prepare(wrong)) << f.file;
    bool authentic = true;
    Decrypt(0, &authentic);
    EXPECT_FALSE(authentic) << f.file;
  }
}

// A changed byte anywhere in the encrypted data or in the code.
TEST_F(WinZipAesTest, ChangedByteFailsTheCode) {
  for (const FixtureCase& f : kFixtures) {
    Load(f);
    const size_t last = member_.data.size() - 1;
    // The positions are the first, middle and last byte of the encrypted data, then the first and
    // last byte of the code.
    for (size_t at : {DataStart(), DataStart() + DataLength() / 2, DataStart() + DataLength() - 1,
                      last - kAesAuthenticationCodeSize + 1, last}) {
      // The member is restored after each flip, so each case changes one byte only.
      const Bytes original = member_.data;
      member_.data[at] ^= 0x01;
      ASSERT_TRUE(Prepare("Secret"));
      bool authentic = true;
      Decrypt(0, &authentic);
      EXPECT_FALSE(authentic) << f.file << ", byte " << at << " of " << member_.data.size();
      member_.data = original;
    }
  }
}

TEST(WinZipAesSaltTest, SizesByStrength) {
  // Strengths 1 to 3 give salts of 8, 12 and 16 bytes; 0, 4 and -1 all give 0.
  const int kSizes[] = {0, 8, 12, 16, 0};
  for (int strength = 0; strength <= 4; strength++) EXPECT_EQ(WinZipAesSaltSize(strength), kSizes[strength]);
  EXPECT_EQ(WinZipAesSaltSize(-1), 0);
}

}  // namespace
