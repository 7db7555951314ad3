// Out of memory: every place where the engine, the script reader and the
// message table allocate, made to fail through the host heap's switch
// (fs/host.h). A table gives each place's documented message or result; a
// sweep fails every allocation of every scenario, alone and with all later
// ones, and checks that no run crashes or leaves a partial or changed file.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/msgkey.h"
#include "driver/runstate.h"
#include "fs/host.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "lang/messages.h"
#include "lang/msgtable.h"
#include "script/scriptread.h"
#include "script/stages.h"
#include "zip/engine.h"

using namespace memberfixture;

namespace {

typedef std::map<std::string, std::string> Files;

enum Scenario {
  // A stored member with an extra field, over an existing file that the
  // user chose to replace.
  kReplaced,
  // A member encrypted with "\x82t\x82" (OEM), typed as "\xE9t\xE9" (ANSI):
  // only the converted spelling fits.
  kOemPassword,
  kFixedBlock,    // a deflated member: one block with the fixed codes
  kDynamicBlock,  // a deflated member: one block with its own codes
  kComment,       // the setup script read from the end of the module file
  kStages,        // script stages 0 and 3: a Text line, a Text block, a License block
  kMessages,      // the message block read from the module file
};
const Scenario kScenarios[] = {kReplaced, kOemPassword, kFixedBlock, kDynamicBlock, kComment, kStages, kMessages};

// What a run left: the log (or the script's or message table's state) with
// the engine's result, and every file in the destination.
struct Outcome {
  std::string said;
  Files files;
};

const char kExisting[] = "mine, before the run";
const char kFixedText[] = "fixed codes, fixed codes\n";
const char kDynamicText[] = "aaabbbababbbbabbaaaaabbaabaabb";

// An engine run's log, result and exit code.
std::string Ran(const std::string& log, int result, int exitCode = 0) {
  return log + "result " + std::to_string(result) + ", exit code " + std::to_string(exitCode);
}

// The engine on a one-member archive; the archive's own path shows as ARCHIVE.
Outcome RunEngine(const MemberLayout& member, const char* existing) {
  ZipLayout layout;
  layout.members = {member};
  Destination destination;
  if (existing) destination.Put(member.name, existing);
  std::string archive;
  EngineOutcome outcome;
  // The members one after another: the sites counted are the engine's own,
  // not those of the workers' pool.
  gRun.threads = 1;
  std::string log = RunEngineOn(BuildZip(layout).bytes, &archive, &outcome);
  for (size_t at; (at = log.find(archive)) != std::string::npos;) log.replace(at, archive.size(), "ARCHIVE");
  return Outcome{Ran(log, outcome.result, gRun.exitCode), FilesBelow(destination.path())};
}

// A file with the given contents for the script reader and the message table.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& contents) {
    char name[] = "/tmp/pellix-oom-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
    path_ = name;
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

Outcome RunScenario(Scenario scenario) {
  ResetUi();
  switch (scenario) {
    case kReplaced: {
      MemberLayout m = Stored("keep.txt", "theirs");
      // An extended timestamp field (tag 0x5455): flags, then two times.
      m.extra = std::string("\x55\x54\x09\x00\x03\x00\x00\x00\x60\x00\x00\x00\x60", 13);
      Questions().overwriteAnswers = "Y";
      return RunEngine(m, kExisting);
    }
    case kOemPassword: {
      MemberLayout m = Stored("sealed.txt", "sealed");
      m.password = "\x82t\x82";
      Questions().typedPassword = "\xE9t\xE9";
      return RunEngine(m, nullptr);
    }
    case kFixedBlock:
    case kDynamicBlock: {
      // Raw DEFLATE streams made by zlib (level 6 and 9): one final block
      // each, with matches, so that both code tables are needed.
      const bool fixed = scenario == kFixedBlock;
      MemberLayout m = Stored("inflated.txt", fixed ? kFixedText : kDynamicText);
      m.method = 8;
      m.rawData = fixed
                      ? std::string("\x4b\xcb\xac\x48\x4d\x51\x48\xce\x4f\x49\x2d\xd6\x51\x48\x43\x70\xb8\x00", 18)
                      : std::string("\x15\x85\x01\x09\x00\x00\x00\x40\xb6\xf2\x7f\x84\x48\x00\x2a\xde\xc3\xbc\x35", 19);
      return RunEngine(m, nullptr);
    }
    case kComment: {
      ZipLayout layout;
      layout.comment = "Title=Comment\r\n";
      const Bytes zip = BuildZip(layout).bytes;
      const ScratchFile module("MZ module" + std::string(zip.begin(), zip.end()));
      char* script = nullptr;
      int length = 0;
      ReadArchiveComment(module.path(), &script, &length);
      const std::string said = script ? "script " + std::string(script, static_cast<size_t>(length)) : "no script";
      MemFree(script);
      return Outcome{said, Files()};
    }
    case kStages: {
      char script[] = "Text=A\r\nText\r\n{\r\nB\r\n}\r\nLicense=Terms\r\n{\r\nC\r\n}\r\n";
      gRun.script = script;
      gRun.scriptLength = static_cast<int>(sizeof script - 1);
      RunScriptStage(StageTexts, nullptr);
      RunScriptStage(StageLicence, nullptr);
      std::string said = std::string("text ") + (gRun.collectedText ? gRun.collectedText : "none") + ", licence " +
                         (gRun.licenceText ? gRun.licenceText : "none");
      MemFree(gRun.collectedText);
      MemFree(gRun.licenceText);
      InitRunState();
      return Outcome{said, Files()};
    }
    case kMessages: {
      // The marker in two pieces, so that this program's own file holds none.
      const ScratchFile module(
          "MZ module **"
          "*messages**\r\n" +
          msgkey::Key("sNot enough memory") + "=\"Kein Speicher\"\r\n");
      ReloadMessageTableForTesting(module.path());
      const std::string said = MessageText(MsgNoMemory);
      ReloadMessageTableForTesting(nullptr);
      return Outcome{said, Files()};
    }
  }
  return Outcome();
}

// The run with calls nth to nth + count - 1 of the heap failing.
Outcome RunFailing(Scenario scenario, int nth, int count) {
  HostFailAllocations(nth, count);
  Outcome outcome = RunScenario(scenario);
  HostAllocationsOff();
  return outcome;
}

// The sizes of every allocation of a run with enough memory.
std::vector<size_t> AllocationSizes(Scenario scenario) {
  RunFailing(scenario, 0, 0);
  std::vector<size_t> sizes;
  for (int i = 1; i <= HostAllocationCount(); i++) sizes.push_back(HostAllocationSize(i));
  return sizes;
}

// Which allocation of a scenario a case fails: the occurrence-th of `size`
// bytes (of any size when 0), then `later` allocations further on.
struct Which {
  size_t size;
  int occurrence;
  int later;
};

int Locate(const std::vector<size_t>& sizes, const Which& which) {
  int seen = 0;
  for (size_t i = 0; i < sizes.size(); i++)
    if ((which.size == 0 || sizes[i] == which.size) && ++seen == which.occurrence)
      return static_cast<int>(i) + 1 + which.later;
  return 0;
}

struct SiteCase {
  const char* site;
  Scenario scenario;
  Which which;
  int count;  // allocations that fail from there
  std::string said;
  Files files;
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.site; }

const std::string kExtracting = "I:Extracting keep.txt\n";
const std::string kNoBuffers = Ran("E:Not enough memory\n", EngineNoMemory, ExitWriteFailed);
const std::string kReplacedWell = Ran(kExtracting, EngineOk);
const std::string kSkipped = Ran(kExtracting + "E:Not enough memory\n", EngineDamaged, ExitWriteFailed);
const std::string kWrongPassword = "I:Extracting sealed.txt\nE:Wrong password for sealed.txt\n";
const std::string kDecoderNoMemory =
    Ran("I:Extracting inflated.txt\nE:inflated.txt\nE:Not enough memory\n", EngineInflateMemory, ExitWriteFailed);
const Files kKept = {{"keep.txt", kExisting}};
const Files kReplacedFiles = {{"keep.txt", "theirs"}};
const size_t kRawFile = sizeof(RawFile);
const size_t kExtraField = 13, kPathBuffer = sizeof "keep.txt", kPasswordCopy = sizeof "\xE9t\xE9";
const size_t kScriptCopy = sizeof "Title=Comment\r\n";

class OutOfMemory : public ::testing::TestWithParam<SiteCase> {};

TEST_P(OutOfMemory, GivesTheDocumentedOutcome) {
  const SiteCase& c = GetParam();
  const int nth = Locate(AllocationSizes(c.scenario), c.which);
  ASSERT_GT(nth, 0) << "no such allocation";
  const Outcome outcome = RunFailing(c.scenario, nth, c.count);
  EXPECT_EQ(outcome.said, c.said);
  EXPECT_EQ(outcome.files, c.files);
}

// clang-format off
const SiteCase kSites[] = {
    // The engine's input buffer: message 107, the archive untouched.
    SiteCase{"input buffer", kReplaced, {kInputBufferSize, 1, 0}, 1, kNoBuffers, kKept},
    // The archive's file record: it cannot be opened (109, reported again
    // with the result).
    SiteCase{"archive file record", kReplaced, {kRawFile, 1, 0}, 1,
             Ran("E:Cannot open ARCHIVE\nE:Cannot open ARCHIVE\n", EngineCannotOpen, ExitFatalFileError), kKept},
    // An extra field without memory is stepped over.
    SiteCase{"central extra field", kReplaced, {kExtraField, 1, 0}, 1, kReplacedWell, kReplacedFiles},
    SiteCase{"local extra field", kReplaced, {kExtraField, 2, 0}, 1, kReplacedWell, kReplacedFiles},
    // The two path buffers: 107, the member skipped.
    SiteCase{"virtual path", kReplaced, {kPathBuffer, 1, 0}, 1, kSkipped, kKept},
    SiteCase{"real path", kReplaced, {kPathBuffer, 2, 0}, 1, kSkipped, kKept},
    // The output file's record: the second try makes the file; when that
    // fails too, 110 and exit code 9, and the existing file keeps its
    // contents.
    SiteCase{"output file record, first try", kReplaced, {kRawFile, 2, 0}, 1, kReplacedWell, kReplacedFiles},
    SiteCase{"output file record, both tries", kReplaced, {kRawFile, 2, 0}, 2,
             Ran(kExtracting + "E:Cannot create keep.txt\n", EngineWriteFailed, ExitCannotCreate), kKept},
    // The work copy for the converted spellings of the password: the
    // password counts as not fitting.
    SiteCase{"password copy", kOemPassword, {kPasswordCopy, 1, 0}, 1,
             Ran(kWrongPassword, EngineAllWrongPassword, ExitPassword), {}},
    // The decoder's tables, after the output file's record: the path and
    // 107, and no partial file.
    SiteCase{"fixed literal/length table", kFixedBlock, {kRawFile, 2, 1}, 1, kDecoderNoMemory, {}},
    SiteCase{"fixed distance table", kFixedBlock, {kRawFile, 2, 2}, 1, kDecoderNoMemory, {}},
    SiteCase{"code length table", kDynamicBlock, {kRawFile, 2, 1}, 1, kDecoderNoMemory, {}},
    SiteCase{"dynamic literal/length table", kDynamicBlock, {kRawFile, 2, 2}, 1, kDecoderNoMemory, {}},
    SiteCase{"dynamic distance table", kDynamicBlock, {kRawFile, 2, 3}, 1, kDecoderNoMemory, {}},
    // The setup script: without its file's record, the search's block or
    // the script's copy there is none, and nothing is reported.
    SiteCase{"comment file record", kComment, {kRawFile, 1, 0}, 1, "no script", {}},
    SiteCase{"comment search block", kComment, {kInputBufferSize, 1, 0}, 1, "no script", {}},
    SiteCase{"script copy", kComment, {kScriptCopy, 1, 0}, 1, "no script", {}},
    // A stage without its line record does nothing; a text or a block
    // without memory is left out, and what was collected before stays.
    SiteCase{"stage 0 line record", kStages, {0, 1, 0}, 1, "text none, licence C\r\n", {}},
    SiteCase{"first text", kStages, {0, 2, 0}, 1, "text B\r\n, licence C\r\n", {}},
    SiteCase{"text block", kStages, {kScriptBlockSize, 1, 0}, 1, "text A, licence C\r\n", {}},
    SiteCase{"text block joined", kStages, {kScriptBlockSize, 1, 1}, 1, "text A, licence C\r\n", {}},
    SiteCase{"stage 3 line record", kStages, {kScriptBlockSize, 1, 2}, 1, "text A<br>B\r\n, licence none", {}},
    SiteCase{"licence block", kStages, {kScriptBlockSize, 2, 0}, 1, "text A<br>B\r\n, licence none", {}},
    // The message block: the table stays empty, every text English.
    SiteCase{"message block", kMessages, {0, 1, 0}, 1, "Not enough memory", {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Sites, OutOfMemory, ::testing::ValuesIn(kSites),
                         [](const ::testing::TestParamInfo<SiteCase>& info) {
                           std::string name = info.param.site;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Every allocation of every scenario fails, alone and together with all
// after it: no crash (the sanitizers watch), and the destination holds
// only whole members and the existing file, each as a run with enough
// memory or as before it.
TEST(OutOfMemorySweep, NoRunCrashesOrLeavesAPartialFile) {
  for (Scenario scenario : kScenarios) {
    const Outcome enough = RunFailing(scenario, 0, 0);
    const int allocations = HostAllocationCount();
    for (int nth = 1; nth <= allocations; nth++) {
      for (int count : {1, allocations}) {
        SCOPED_TRACE("scenario " + std::to_string(scenario) + ", allocation " + std::to_string(nth) + ", " +
                     std::to_string(count) + " failing");
        const Outcome outcome = RunFailing(scenario, nth, count);
        for (const auto& file : outcome.files) {
          const auto made = enough.files.find(file.first);
          const bool whole = made != enough.files.end() && made->second == file.second;
          EXPECT_TRUE(whole || file.second == kExisting) << file.first << ": " << file.second;
        }
      }
    }
  }
}

}  // namespace
