// Whole engine runs: archives from real creators appended to a stand-in
// module in both layouts, 65 members, encrypted archives and the password
// policy, the replace question's answers, member names that would lead out
// of the destination, folders, and damaged members.
#include "zip/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "fs/host.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "host/zipfixture.h"
#include "lang/messages.h"

using namespace memberfixture;
using zipfixture::GetLe16;
using zipfixture::GetLe32;
using zipfixture::PutLe32;

namespace {

typedef std::map<std::string, std::string> Files;

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

enum Layout { kBare, kFromArchiveStart, kFromFileStart };

// The archive behind a stand-in module of 20000 bytes: as it is
// concatenated (offsets from the archive start), or with every offset moved
// by the module's size (offsets from the file start, as `zip -A` leaves them).
Bytes Appended(const Bytes& archive, Layout layout) {
  if (layout == kBare) return archive;
  const uint32_t prefix = 20000;
  Bytes out = zipfixture::Filler(prefix, 5);
  out.insert(out.end(), archive.begin(), archive.end());
  if (layout == kFromFileStart) {
    const size_t end = out.size() - 22;  // no archive here has a comment
    EXPECT_EQ(GetLe32(out, end), 0x06054B50u);
    size_t at = prefix + GetLe32(out, end + 16);
    for (int i = 0; i < GetLe16(out, end + 10); i++) {
      PutLe32(out, at + 42, GetLe32(out, at + 42) + prefix);
      at += 46 + GetLe16(out, at + 28) + GetLe16(out, at + 30) + GetLe16(out, at + 32);
    }
    PutLe32(out, end + 16, GetLe32(out, end + 16) + prefix);
  }
  return out;
}

std::string Extracting(const std::string& name) { return "I:Extracting " + name + "\n"; }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetUi(); }
  void TearDown() override { HostSetCodePage(1252); }
};

// ---- real creators -----------------------------------------------------------

struct CreatorCase {
  const char* archive;
  const char* password;
};

class CreatorTest : public EngineTest, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(CreatorTest, ExtractsTheTreeByteForByteInEveryLayout) {
  const std::string tree = RealArchives() + "/src/tree";
  const Files expected = FilesBelow(tree);
  const Bytes archive = ReadBytes(RealArchives() + "/" + GetParam().archive);
  for (Layout layout : {kBare, kFromArchiveStart, kFromFileStart}) {
    SCOPED_TRACE(layout);
    ResetUi();
    Questions().typedPassword = GetParam().password;
    Destination destination;
    EngineOutcome outcome;
    const std::string log = RunEngineOn(Appended(archive, layout), nullptr, &outcome);
    EXPECT_EQ(FilesBelow(destination.path()), expected);
    EXPECT_EQ(gRun.errorCount, 0) << log;
    EXPECT_EQ(gRun.exitCode, 0);
    EXPECT_EQ(outcome.result, EngineOk);
    EXPECT_EQ(outcome.location.prefixLength, layout == kFromArchiveStart ? 20000 : 0);
    EXPECT_EQ(Questions().passwordAsked, GetParam().password[0] ? 1 : 0) << "one question for all members";
    EXPECT_NE(log.find(Extracting("deep/a/b/c/leaf.txt")), std::string::npos) << log;
    // The member's time, as the creator recorded it from the source file.
    struct stat made, source;
    ASSERT_EQ(stat("docs/guide.txt", &made), 0);
    ASSERT_EQ(stat((tree + "/docs/guide.txt").c_str(), &source), 0);
    EXPECT_EQ(made.st_mtime, source.st_mtime);
  }
}

INSTANTIATE_TEST_SUITE_P(Creators, CreatorTest,
                         ::testing::Values(CreatorCase{"zipfile_stored.zip", ""},
                                           CreatorCase{"zipfile_deflated.zip", ""}, CreatorCase{"infozip.zip", ""},
                                           CreatorCase{"infozip_store.zip", ""}, CreatorCase{"7z_mx1.zip", ""},
                                           CreatorCase{"7z_mx5.zip", ""}, CreatorCase{"7z_mx9.zip", ""},
                                           CreatorCase{"bsdtar.zip", ""}, CreatorCase{"infozip_enc.zip", "secret"},
                                           CreatorCase{"7z_enc.zip", "secret"}));

TEST_F(EngineTest, SixtyFiveMembersFromARealCreator) {
  Destination destination;
  const std::string log = RunEngineOn(ReadBytes(RealArchives() + "/many.zip"));
  EXPECT_EQ(FilesBelow(destination.path()), FilesBelow(RealArchives() + "/src/many"));
  EXPECT_EQ(destination.Tree().size(), 65u);
  EXPECT_EQ(gRun.errorCount, 0) << log;
}

// ---- the run's failure -------------------------------------------------------

// The exit code that a run's error lines add up to, by the module's rule: a
// file that cannot be read (2) only where nothing else has failed, every
// other failure in place of the one before; a line without a failure
// changes nothing.
TEST(EngineLogTest, FailuresAddUpByTheExitCodeRule) {
  struct {
    std::vector<int> failures;
    int expected;
  } const cases[] = {
      {{}, FailureNone},
      {{FailureNone}, FailureNone},
      {{FailureUnreadable}, FailureUnreadable},
      {{FailureDamaged, FailureUnreadable}, FailureDamaged},
      {{FailureUnreadable, FailureDamaged}, FailureDamaged},
      {{FailureCrc, FailureCannotCreate}, FailureCannotCreate},
      {{FailureCannotCreate, FailureCrc, FailureNone}, FailureCrc},
  };
  for (const auto& c : cases) {
    ResetUi();
    EngineLog log = {&gUiObserver, FailureNone, nullptr};
    for (int failure : c.failures) EngineLogError(&log, failure, MsgBadArchive);
    EXPECT_EQ(log.failure, c.expected);
    EXPECT_EQ(gRun.exitCode, ExitSuccess) << "the driver raises the exit code from the outcome alone";
  }
}

// ---- passwords --------------------------------------------------------------

TEST_F(EngineTest, WrongPasswordSkipsEveryEncryptedMemberAfterOneQuestion) {
  for (const char* archive : {"infozip_enc.zip", "7z_enc.zip"}) {
    SCOPED_TRACE(archive);
    ResetUi();
    Questions().typedPassword = "not it";
    Destination destination;
    EngineOutcome outcome;
    const std::string log = RunEngineOn(ReadBytes(RealArchives() + "/" + archive), nullptr, &outcome);
    EXPECT_EQ(Questions().passwordAsked, 1);
    EXPECT_TRUE(FilesBelow(destination.path()).empty()) << log;
    for (const char* name : {"readme.txt", "docs/guide.txt", "data/big.txt", "data/empty.dat", "deep/a/b/c/leaf.txt"})
      EXPECT_NE(log.find(Extracting(name) + "E:Wrong password for " + name + "\n"), std::string::npos) << name;
    EXPECT_EQ(gRun.errorCount, 6);
    EXPECT_EQ(gRun.exitCode, ExitPassword) << "a wrong password is no CRC error";
    EXPECT_EQ(outcome.wrongPasswordCount, 6);
  }
}

// Two members under two passwords: the first password is asked for once,
// and the member it does not fit is skipped without a second question.
TEST_F(EngineTest, SecondPasswordIsNeverAskedFor) {
  Questions().typedPassword = "first";
  Destination destination;
  EngineOutcome outcome;
  EXPECT_EQ(RunEngineOn(ReadBytes(RealArchives() + "/two_passwords.zip"), nullptr, &outcome),
            Extracting("one.txt") + Extracting("two.txt") + "E:Wrong password for two.txt\n");
  EXPECT_EQ(destination.Tree(), (Files{{"one.txt", "member one.txt\n"}}));
  EXPECT_EQ(Questions().passwordAsked, 1);
  EXPECT_EQ(outcome.result, EngineWarning);
}

TEST_F(EngineTest, CancelInThePasswordDialogStopsTheRun) {
  Questions().passwordCancels = true;
  Destination destination;
  EXPECT_EQ(RunEngineOn(ReadBytes(RealArchives() + "/two_passwords.zip")),
            Extracting("one.txt") + "E:Wrong password for one.txt\n" + Extracting("two.txt"));
  EXPECT_TRUE(destination.Tree().empty());
  EXPECT_EQ(gRun.cancelState, CancelRequested);
  EXPECT_EQ(gRun.exitCode, ExitSuccess) << "a cancelled run, not a wrong password: the driver makes it 255";
  EXPECT_EQ(Questions().passwordAsked, 1);
}

// An empty password is tried like any other; when it does not fit, nothing
// more is asked in this run.
TEST_F(EngineTest, EmptyPasswordEndsTheAsking) {
  Questions().typedPassword = "";
  Destination destination;
  EngineOutcome outcome;
  EXPECT_EQ(RunEngineOn(ReadBytes(RealArchives() + "/two_passwords.zip"), nullptr, &outcome),
            Extracting("one.txt") + "E:Wrong password for one.txt\n" + Extracting("two.txt") +
                "E:Wrong password for two.txt\n");
  EXPECT_TRUE(destination.Tree().empty());
  EXPECT_EQ(Questions().passwordAsked, 1);
  EXPECT_EQ(outcome.result, EngineAllWrongPassword);
}

// A password as long as the dialog takes (127 characters) is used whole.
TEST_F(EngineTest, LongPasswordIsNotCut) {
  const std::string password(127, 'k');
  ZipLayout layout;
  MemberLayout m = Stored("s.txt", "sealed");
  m.password = password;
  layout.members = {m};
  for (const std::string& typed : {password, password.substr(0, 80)}) {
    ResetUi();
    Questions().typedPassword = typed;
    Destination destination;
    RunEngineOn(BuildZip(layout).bytes);
    EXPECT_EQ(PathExists("s.txt"), typed.size() == 127) << typed.size();
  }
}

// ---- the replace question -------------------------------------------------------

struct ReplaceCase {
  const char* answers;
  std::vector<std::string> newNames;
  Files after;
  std::vector<std::string> asked;
};

class ReplaceTest : public EngineTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, AnswersDecideWhatHappensToExistingFiles) {
  Destination destination;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) destination.Put(name, "old");
  ZipLayout layout;
  layout.members = {Stored("a.txt", "new a"), Stored("b.txt", "new b"), Stored("c.txt", "new c")};
  Questions().overwriteAnswers = GetParam().answers;
  Questions().newNames = GetParam().newNames;
  RunEngineOn(BuildZip(layout).bytes);
  EXPECT_EQ(FilesBelow(destination.path()), GetParam().after) << LogTranscript();
  EXPECT_EQ(Questions().askedPaths, GetParam().asked);
  EXPECT_EQ(gRun.errorCount, 0);
}

const std::vector<std::string> kAllThree = {"a.txt", "b.txt", "c.txt"};

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplaceTest,
    ::testing::Values(ReplaceCase{"YNY", {}, {{"a.txt", "new a"}, {"b.txt", "old"}, {"c.txt", "new c"}}, kAllThree},
                      // Yes to All and No to All answer the later questions by themselves.
                      ReplaceCase{"NA", {}, {{"a.txt", "old"}, {"b.txt", "new b"}, {"c.txt", "new c"}}, kAllThree},
                      ReplaceCase{"YL", {}, {{"a.txt", "new a"}, {"b.txt", "old"}, {"c.txt", "old"}}, kAllThree},
                      // A new name that is free; one in a folder of its own; one that
                      // exists too and brings the question again; an empty one.
                      ReplaceCase{"RNN",
                                  {"renamed.txt"},
                                  {{"a.txt", "old"}, {"renamed.txt", "new a"}, {"b.txt", "old"}, {"c.txt", "old"}},
                                  kAllThree},
                      ReplaceCase{"RNN",
                                  {"sub\\renamed.txt"},
                                  {{"a.txt", "old"}, {"sub/renamed.txt", "new a"}, {"b.txt", "old"}, {"c.txt", "old"}},
                                  kAllThree},
                      ReplaceCase{"RYNN",
                                  {"c.txt"},
                                  {{"a.txt", "old"}, {"b.txt", "old"}, {"c.txt", "new a"}},
                                  {"a.txt", "c.txt", "b.txt", "c.txt"}},
                      ReplaceCase{"RYNN",
                                  {""},
                                  {{"a.txt", "new a"}, {"b.txt", "old"}, {"c.txt", "old"}},
                                  {"a.txt", "a.txt", "b.txt", "c.txt"}},
                      // Cancel: nothing further is extracted or asked.
                      ReplaceCase{
                          "YC", {}, {{"a.txt", "new a"}, {"b.txt", "old"}, {"c.txt", "old"}}, {"a.txt", "b.txt"}}));

TEST_F(EngineTest, RunFlagsAnswerWithoutTheScript) {
  ZipLayout layout;
  layout.members = {Stored("a.txt", "new a"), Stored("b.txt", "new b")};
  for (bool replaceAll : {true, false}) {
    SCOPED_TRACE(replaceAll);
    ResetUi();
    Destination destination;
    destination.Put("a.txt", "old");
    gRun.overwriteAll = replaceAll;
    gRun.skipAll = !replaceAll;
    Questions().overwriteAnswers = "C";  // never used
    EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes), Extracting("a.txt") + Extracting("b.txt"));
    EXPECT_EQ(FilesBelow(destination.path()), (Files{{"a.txt", replaceAll ? "new a" : "old"}, {"b.txt", "new b"}}));
    EXPECT_EQ(Questions().overwriteAnswers, "C");
  }
}

// ---- names that lead out of the destination ------------------------------------

TEST_F(EngineTest, MemberNamesNeverLeadOutOfTheDestination) {
  zipfixture::TempDir outer;
  const std::string destinationPath = outer.path() + "/dest";
  ASSERT_EQ(mkdir(destinationPath.c_str(), 0755), 0);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(destinationPath.c_str()), 0);

  const std::vector<std::string> unsafe = {
      "../up.txt",     "a/../../up2.txt", "..\\up3.txt",    "a\\..\\..\\up4.txt", outer.path() + "/rooted.txt",
      "\\rooted2.txt", "C:drive.txt",     "c:\\drive2.txt", "a.txt:evil",         "x/../../../up5.txt"};
  ZipLayout layout;
  std::string log;
  for (const std::string& name : unsafe) {
    layout.members.push_back(Stored(name, "escaped"));
    log += Extracting(name) + "E:Skipping " + name + "\n";
  }
  layout.members.push_back(Stored("inside.txt", "stays"));
  log += Extracting("inside.txt");

  EngineOutcome outcome;
  EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes, nullptr, &outcome), log);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(FilesBelow(outer.path()), (Files{{"dest/inside.txt", "stays"}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outer.path()), {}), 1) << "nothing beside dest";
  EXPECT_EQ(outcome.result, EngineDamaged);
  EXPECT_EQ(gRun.exitCode, ExitSkipped);
}

// In code page 932 a double-byte character may end in the byte of '\': the
// name "a<0x83 0x5C>.." is one component, not "a?" and "..".
TEST_F(EngineTest, DoubleByteNameWithBackslashTrailByteIsExtracted) {
  HostSetCodePage(932);
  Destination destination;
  ZipLayout layout;
  layout.members = {Stored("a\x83\\..", "dbcs")};
  EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes), Extracting("a\x83\\.."));
  EXPECT_EQ(FilesBelow(destination.path()), (Files{{"a\x83\\..", "dbcs"}}));
}

// ---- folders -------------------------------------------------------------------------

TEST_F(EngineTest, FolderMembersAndAFileWhereAFolderIsNeeded) {
  Destination destination;
  destination.Put("docs", "a file");
  ZipLayout layout;
  layout.members = {Stored("empty/", ""), Stored("docs/", ""), Stored("docs/a.txt", "a"), Stored("b.txt", "b")};
  EngineOutcome outcome;
  EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes, nullptr, &outcome),
            Extracting("empty/") + Extracting("docs/") + "E:Cannot create folder docs\n" + Extracting("docs/a.txt") +
                "E:Cannot create folder docs\n" + Extracting("b.txt"));
  EXPECT_EQ(destination.Tree(), (Files{{"empty/", ""}, {"docs", "a file"}, {"b.txt", "b"}}));
  EXPECT_EQ(outcome.result, EngineDamaged);
  EXPECT_EQ(gRun.exitCode, ExitCannotCreate);
}

// ---- damaged members -------------------------------------------------------------------

TEST_F(EngineTest, CrcMismatchDeletesTheFileAndRaisesTheExitCode) {
  Destination destination;
  ZipLayout layout;
  MemberLayout bad = Stored("bad.txt", "payload");
  bad.crcWrong = true;
  layout.members = {bad, Stored("good.txt", "fine")};
  EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes),
            Extracting("bad.txt") + "E:CRC failed in bad.txt\n" + Extracting("good.txt"));
  EXPECT_EQ(destination.Tree(), (Files{{"good.txt", "fine"}}));
  EXPECT_EQ(gRun.exitCode, 3);
}

// A member whose DEFLATE data breaks after a full window has been written,
// over an existing file. Replaced, the file goes: the user gave it up, and
// what was decoded before the damage is not left looking like the member.
// Kept, the file stays as it was and the member is not decoded.
TEST_F(EngineTest, DamagedMemberOverAnExistingFileLeavesNoPartialFile) {
  MemberLayout m = Stored("keep.txt", "");
  m.method = 8;
  const std::string decoded = zipfixture::FillerText(40000, 3);
  const Bytes stored = DeflateStored(decoded);
  m.rawData.assign(stored.begin(), stored.end());
  m.rawData[0] = 0;     // BFINAL 0: another block follows,
  m.rawData += "\x07";  // and it has the reserved block type 3 (RFC 1951 3.2.3)
  m.data = decoded;     // the CRC the member claims
  ZipLayout layout;
  layout.members = {m};
  for (const char* answer : {"Y", "N"}) {
    SCOPED_TRACE(answer);
    ResetUi();
    Destination destination;
    destination.Put("keep.txt", "mine");
    Questions().overwriteAnswers = answer;
    EngineOutcome outcome;
    const std::string log = RunEngineOn(BuildZip(layout).bytes, nullptr, &outcome);
    EXPECT_EQ(Questions().askedPaths, std::vector<std::string>{"keep.txt"});
    if (answer[0] == 'Y') {
      EXPECT_EQ(log, Extracting("keep.txt") + "E:keep.txt\nE:The archive is either in unknown format or damaged\n");
      EXPECT_EQ(FilesBelow(destination.path()), Files());
      EXPECT_EQ(outcome.result, EngineDamaged);
    } else {
      EXPECT_EQ(log, Extracting("keep.txt"));
      EXPECT_EQ(FilesBelow(destination.path()), (Files{{"keep.txt", "mine"}}));
    }
  }
}

}  // namespace

// ---- times -----------------------------------------------------------------------------

// An extended timestamp (0x5455) with its modification time gives the file
// that UTC time, whatever the DOS time says and whatever the zone; without
// the time bit, too short, or absent, the DOS time counts as local time.
TEST_F(EngineTest, ExtendedTimestampSetsTheTimeInUtc) {
  const time_t utc = 1700000000;                  // 2023-11-14 22:13:20 UTC
  const std::string time("\x00\xF1\x53\x65", 4);  // the same, little-endian
  struct {
    const char* what;
    std::string extra;
    bool fromTimestamp;
  } const cases[] = {
      {"modification time", std::string("\x55\x54\x05\x00\x01", 5) + time, true},
      {"access time only", std::string("\x55\x54\x05\x00\x02", 5) + time, false},
      {"block too short", std::string("\x55\x54\x04\x00\x01", 5) + time.substr(0, 3), false},
      {"after another block", std::string("\x99\x99\x01\x00\x00\x55\x54\x05\x00\x01", 10) + time, true},
      {"no block", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetUi();
    Destination destination;
    MemberLayout m = Stored("timed.txt", "on time");
    m.extra = c.extra;
    ZipLayout layout;
    layout.members = {m};
    EXPECT_EQ(RunEngineOn(BuildZip(layout).bytes), Extracting("timed.txt"));
    struct stat st;
    ASSERT_EQ(stat((destination.path() + "/timed.txt").c_str(), &st), 0);
    if (c.fromTimestamp)
      EXPECT_EQ(st.st_mtime, utc);
    else
      EXPECT_NE(st.st_mtime, utc);
  }
}
