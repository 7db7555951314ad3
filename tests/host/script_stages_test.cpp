// The script executor on the host: which command acts at which stage, and
// what each command decides. The system side is the recording stand-in of
// scriptsys_host.cpp, so every dialog, registry, delete and launch call shows
// up in its transcript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/runstate.h"
#include "script/savepath.h"
#include "script/scriptsys.h"
#include "script/scriptsys_host.h"
#include "script/stages.h"
#include "script/tempmode.h"

namespace {

// As numbers these are 7, 0, 3, 1, 5, 2, 6, 4, the same sequence WholeRunInStageOrder passes to
// Run.
const int kRunOrder[] = {StageScriptRead,    StageTexts,  StageLicence,      StageLicenceAccepted,
                         StageBeforeExtract, StageDelete, StageAfterExtract, StageAfterDialog};

// Each test starts with a fresh run record and an empty host transcript, and gRun.script points
// into the fixture's own string.
class ScriptStages : public testing::Test {
 protected:
  void SetUp() override {
    InitRunState();
    ResetHostScriptSys();
  }
  // The two texts the stages allocate are freed here, and the script pointer is dropped because
  // script_ goes away with the fixture.
  void TearDown() override {
    MemFree(gRun.collectedText);
    MemFree(gRun.licenceText);
    gRun.script = nullptr;
  }

  // gRun.script points into script_'s buffer, so it stays valid only until the next SetScript; the
  // length leaves out the terminator.
  void SetScript(const std::string& text) {
    script_ = text;
    gRun.script = &script_[0];
    gRun.scriptLength = static_cast<int>(script_.size());
  }

  // Runs the stages, returns what they did to the system.
  std::string Run(std::initializer_list<int> stages) {
    // All stages share one run record, so what an earlier stage sets, such as savePath at 7, is
    // seen by later ones.
    for (int stage : stages) RunScriptStage(stage, this);
    return gHostScriptSys.transcript;
  }

  // Everything a stage can change: the system calls and the run record.
  static std::string Effects() {
    // Each line is added only when its flag or text is set, so an empty result means the stage
    // changed nothing.
    std::string out = gHostScriptSys.transcript;
    if (gRun.silentMode) out += "silent " + std::to_string(gRun.silentMode) + "\n";
    if (gRun.overwriteAll) out += "overwriteAll\n";
    if (gRun.skipAll) out += "skipAll\n";
    if (gRun.collectedText) out += std::string("text ") + gRun.collectedText + "\n";
    if (gRun.licenceText) out += std::string("licence ") + gRun.licenceText + "\n";
    if (gRun.tempMode) out += "tempMode\n";
    if (gRun.tempModeDeclined) out += "declined\n";
    if (gRun.savePath) out += "savePath\n";
    if (gRun.scriptDestination[0]) out += std::string("destination ") + gRun.scriptDestination + "\n";
    if (gRun.cancelState) out += "cancel " + std::to_string(gRun.cancelState) + "\n";
    return out;
  }

  void Fresh() {
    MemFree(gRun.collectedText);
    MemFree(gRun.licenceText);
    char* script = gRun.script;
    const int length = gRun.scriptLength;
    InitRunState();
    ResetHostScriptSys();
    gRun.script = script;
    gRun.scriptLength = length;
  }

  // Holds the script text that gRun.script points into.
  std::string script_;
};

// Every command alone, at every stage: it acts at its own stages only.
TEST_F(ScriptStages, EachCommandActsAtItsOwnStagesOnly) {
  // stages lists the stage numbers at which the line must act, and effect is what Effects() must
  // show there; at every other stage it must be empty.
  struct Case {
    const char* line;
    std::vector<int> stages;
    const char* effect;
  } cases[] = {
      {"Delete=*.tmp", {2}, "delete C:\\dest\\*.tmp|*.tmp\n"},
      {"Text=Hello", {0}, "text Hello\n"},
      {"Title=Caption", {0}, "caption Caption\n"},
      {"Path=D:\\Apps", {0}, "box D:\\Apps\nchoice D:\\Apps\ndestination D:\\Apps\n"},
      {"Silent=3", {0, 1, 2, 3, 4, 5, 6, 7}, "silent 3\n"},
      {"Overwrite=2", {0, 1, 2, 3, 4, 5, 6, 7}, "skipAll\n"},
      {"Setup=setup.exe /q", {4}, "setup setup.exe /q\n"},
      {"License=Terms\r\nAgree", {3}, "caption Terms\nlicence Agree\r\n\n"},
      {"Presetup=pre.exe", {5}, "presetup pre.exe\n"},
      {"Shortcut=D,app.exe,,,My App", {6}, "shortcut D|app.exe|||My App|\n"},
      {"SavePath", {7}, "savePath\n"},
      {"ExtSign=1234", {}, ""},
      {"Unknown=1", {}, ""},
  };
  for (const Case& c : cases) {
    SetScript(c.line);
    for (int stage = 0; stage < 8; stage++) {
      // Each stage runs on a fresh record, so an effect can only come from that stage alone.
      Fresh();
      RunScriptStage(stage, this);
      const bool own = std::find(c.stages.begin(), c.stages.end(), stage) != c.stages.end();
      EXPECT_EQ(Effects(), own ? c.effect : "") << c.line << " at stage " << stage;
    }
  }
}

// TempMode has two halves: the mode at 7, the folder and question at 1.
TEST_F(ScriptStages, TempModeActsAtStagesSevenAndOne) {
  // The text before the comma is the question and the part after it the title.
  SetScript("TempMode=Extract to a temporary folder?,Setup");
  for (int stage = 0; stage < 8; stage++) {
    Fresh();
    RunScriptStage(stage, this);
    // At 7 the mode is set along with silent mode 2; at 1 the box gets the host's C:\Temp joined
    // with the prefix KivSFX and 0, and then the question is asked.
    const char* expected = stage == 7   ? "silent 2\ntempMode\n"
                           : stage == 1 ? "box C:\\Temp\\KivSFX0\nask Extract to a temporary folder?|Setup\n"
                                        : "";
    EXPECT_EQ(Effects(), expected) << "stage " << stage;
  }
}

TEST_F(ScriptStages, WholeRunInStageOrder) {
  // The lines are deliberately out of stage order and include ExtSign, which acts nowhere; the
  // transcript must still come out in stage order.
  SetScript(
      "ExtSign=abc\r\n"
      "Setup=setup.exe\r\n"
      "Shortcut=P,app.exe,Tool\r\n"
      "Delete=old\\*.*\r\n"
      "Presetup=check.exe\r\n"
      "License=Licence\r\n"
      "{\r\n"
      "You agree.\r\n"
      "}\r\n"
      "Path=Tool\r\n"
      "Title=Tool setup\r\n"
      "Text=Welcome\r\n"
      "SavePath\r\n");
  // Traced: 7 sets only savePath; 0 gives the Path box and choice under C:\Program Files and the
  // Title caption; 3 gives the Licence caption; 1 adds nothing without TempMode; then 5 presetup,
  // 2 delete, 6 shortcut and 4 setup.
  EXPECT_EQ(Run({7, 0, 3, 1, 5, 2, 6, 4}),
            "box C:\\Program Files\\Tool\n"
            "choice C:\\Program Files\\Tool\n"
            "caption Tool setup\n"
            "caption Licence\n"
            "presetup check.exe\n"
            "delete C:\\dest\\old\\*.*|old\\*.*\n"
            "shortcut P|app.exe|Tool|||\n"
            "setup setup.exe\n");
  // Text is collected at 0, the licence block at 3 and the SavePath flag at 7.
  EXPECT_STREQ(gRun.collectedText, "Welcome");
  EXPECT_STREQ(gRun.licenceText, "You agree.\r\n");
  EXPECT_TRUE(gRun.savePath);
}

TEST_F(ScriptStages, NoScriptOrNothingKnownChangesNothing) {
  gRun.script = nullptr;
  gRun.scriptLength = 0;
  for (int stage : kRunOrder) RunScriptStage(stage, this);
  EXPECT_EQ(Effects(), "");
  // None of these lines is a command that acts: ExtSign acts at no stage, "Title =x" keeps its
  // space in the keyword, and "silent x" has no '=' so the whole line is the keyword.
  SetScript("ExtSign=1\r\nExtSign\r\nFoo=bar\r\nTitle =x\r\n\r\n=\r\nsilent x\r\n");
  for (int stage : kRunOrder) RunScriptStage(stage, this);
  EXPECT_EQ(Effects(), "");
}

TEST_F(ScriptStages, Silent) {
  struct Case {
    int before;
    const char* script;
    int after;
  } cases[] = {
      {0, "Silent=1\nSilent=0", 1},  // 1 sticks
      {0, "Silent=2\nSilent=0", 0},  // the later one wins
      {1, "Silent=0", 1},            // the command line's 1 sticks too
      {0, "Silent", 2},
      {0, "Silent=", 2},
      {0, "Silent=x", 2},
      {0, "Silent=9", 9},
      {0, "Silent=42", 4},
      {3, "SILENT=0", 0},
  };
  // Silent acts at every stage, so StageTexts alone is enough; 1 is never lowered, a missing,
  // empty or non-digit value gives 2, only the first digit counts (42 gives 4), and the keyword
  // ignores case.
  for (const Case& c : cases) {
    SetScript(c.script);
    Fresh();
    gRun.silentMode = c.before;
    RunScriptStage(StageTexts, this);
    EXPECT_EQ(gRun.silentMode, c.after) << c.script;
  }
}

TEST_F(ScriptStages, Overwrite) {
  struct Case {
    bool all, skip;
    const char* script;
    bool allAfter, skipAfter;
  } cases[] = {
      {false, false, "Overwrite", true, false},
      {false, false, "Overwrite=", true, false},
      {false, false, "Overwrite=1", true, false},
      {false, true, "Overwrite=1x", true, false},
      {false, false, "Overwrite=2", false, true},
      {true, false, "Overwrite=2", false, true},
      {true, false, "Overwrite=0", false, false},
      {false, true, "Overwrite=0", false, false},
      {true, false, "Overwrite=3", true, false},
      {false, true, "Overwrite= 1", false, true},
      {false, false, "Overwrite=2\nOverwrite=1", true, false},
  };
  // Missing, empty, "1" or a value starting with 1 sets overwriteAll and clears skipAll; 2 does
  // the reverse; 0 clears both; anything else, " 1" included, leaves both alone; the last line
  // wins.
  for (const Case& c : cases) {
    SetScript(c.script);
    Fresh();
    gRun.overwriteAll = c.all;
    gRun.skipAll = c.skip;
    RunScriptStage(StageDelete, this);
    EXPECT_EQ(gRun.overwriteAll, c.allAfter) << c.script;
    EXPECT_EQ(gRun.skipAll, c.skipAfter) << c.script;
  }
}

TEST_F(ScriptStages, TextsAreJoined) {
  struct Case {
    const char* script;
    const char* text;
  } cases[] = {
      {"Text=A\r\nText=B", "A<br>B"},
      {"Text=\r\nText=B", "B"},
      {"Text=A\r\nText=", "A<br>"},
      {"Text\r\n{\r\nfirst  \r\nsecond\r\n}\r\nText=B", "first\r\nsecond\r\n<br>B"},
      // A block runs to the end without braces, and is not expanded.
      {"Text=A\r\nText\r\n%PATH% stays", "A<br>%PATH% stays\r\n"},
  };
  // Texts are joined with <br>, but an empty first Text adds neither text nor separator, while an
  // empty later one still adds the separator; a Text without value takes the following block.
  for (const Case& c : cases) {
    SetScript(c.script);
    Fresh();
    RunScriptStage(StageTexts, this);
    ASSERT_NE(gRun.collectedText, nullptr) << c.script;
    EXPECT_STREQ(gRun.collectedText, c.text) << c.script;
  }
}

// The lines of a block are read again as ordinary lines: a command inside
// one acts at its stage as well.
TEST_F(ScriptStages, CommandInsideABlockActsToo) {
  // The block's line is both kept in the text and read again as a Title line at stage 0.
  SetScript("Text\r\n{\r\nTitle=Inner\r\n}\r\n");
  EXPECT_EQ(Run({StageTexts}), "caption Inner\n");
  EXPECT_STREQ(gRun.collectedText, "Title=Inner\r\n");
}

TEST_F(ScriptStages, LicenceBlockReplacesTheEarlierOne) {
  // Only the first License has a value, so there is one caption; the second, value-less License's
  // block replaces the first text.
  SetScript("License=First\r\n{\r\nOne\r\n}\r\nLicense\r\n{\r\nTwo\r\n}\r\n");
  EXPECT_EQ(Run({StageLicence}), "caption First\n");
  EXPECT_STREQ(gRun.licenceText, "Two\r\n");
}

TEST_F(ScriptStages, PathComputesTheDefaultDestination) {
  struct Case {
    const char* programFiles;  // null: the registry read fails
    const char* value;
    const char* destination;
  } cases[] = {
      {"C:\\Program Files", "Tool", "C:\\Program Files\\Tool"},
      {"C:\\Program Files\\", "Tool", "C:\\Program Files\\Tool"},
      {"C:\\Program Files", "\"My Tool\"", "C:\\Program Files\\My Tool"},
      {"C:\\Program Files", "Vendor\\Tool\"", "C:\\Program Files\\Vendor\\Tool"},
      {"C:\\Program Files", ".\\sub\\dir", "sub\\dir"},
      {"C:\\Program Files", "\".\\sub\"", "sub"},
      {"C:\\Program Files", "\\Apps\\Tool", "\\Apps\\Tool"},
      {"C:\\Program Files", "D:\\Apps", "D:\\Apps"},
      {"C:\\Program Files", "\"D:\\My Apps\"", "D:\\My Apps"},
      {"C:\\Program Files", "D:", "D:"},
      {"C:\\Program Files", ".", "C:\\Program Files\\."},
      {"C:\\Program Files", "", "C:\\Program Files\\"},
      {"C:\\Program Files", "a\"b\"", "C:\\Program Files\\a\"b"},
      {"", "Tool", "Tool"},
      {nullptr, "Tool", "Tool"},
  };
  for (const Case& c : cases) {
    SetScript(std::string("Path=") + c.value);
    Fresh();
    gHostScriptSys.programFilesDir = c.programFiles;
    RunScriptStage(StageTexts, this);
    EXPECT_STREQ(gRun.scriptDestination, c.destination) << c.value;
    // Both the box and the choice list must get the same computed destination.
    EXPECT_EQ(std::string(gHostScriptSys.transcript),
              std::string("box ") + c.destination + "\nchoice " + c.destination + "\n")
        << c.value;
  }
}

// A destination longer than the path buffers is not offered: the box keeps
// what it had and no default is recorded.
TEST_F(ScriptStages, OverlongPathIsNotOffered) {
  // With no Fresh yet, this and the next check run on the record SetUp prepared.
  SetScript("Path=D:\\" + std::string(1021, 'p'));  // 1024 characters
  EXPECT_EQ(Run({StageTexts}), "");
  EXPECT_STREQ(gRun.scriptDestination, "");
  // 3 + 1020 = 1023 characters, the longest that fits.
  SetScript("Path=D:\\" + std::string(1020, 'p'));  // 1023: fits
  EXPECT_NE(Run({StageTexts}), "");
  EXPECT_EQ(StrLength(gRun.scriptDestination), 1023u);
  SetScript("Path=" + std::string(1020, 'p'));  // fits alone, not under Program Files
  Fresh();
  EXPECT_EQ(Run({StageTexts}), "");
}

TEST_F(ScriptStages, DestinationValueName) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"D:\\Apps\\Tool", "D%%Apps%Tool"},
      {"\\\\server\\share/x", "%%server%share%x"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char name[kPathBuffer];
    // Each ':', '\' and '/' becomes '%', so D:\Apps\Tool gives D%%Apps%Tool of the same length.
    DestinationValueName(c.text, name);
    EXPECT_STREQ(name, c.name) << c.text;
  }
}

TEST_F(ScriptStages, RememberedDestinationIsOfferedWithSavePath) {
  SetScript("SavePath\r\nPath=D:\\Apps\\Tool\r\n");
  WriteRememberedValue("D%%Apps%Tool", "E:\\Mine");
  // WriteRememberedValue's own call is recorded too; clearing both fields empties the transcript
  // so only the stages' calls are compared.
  gHostScriptSys.length = 0;
  gHostScriptSys.transcript[0] = 0;
  // With SavePath, the remembered E:\Mine fills the box, and the choice list offers the script
  // default first, then the remembered folder.
  EXPECT_EQ(Run({StageScriptRead, StageTexts}), "box E:\\Mine\nchoice D:\\Apps\\Tool\nchoice E:\\Mine\n");
  // The recorded default stays the script's own Path, not the remembered value.
  EXPECT_STREQ(gRun.scriptDestination, "D:\\Apps\\Tool");

  // Without SavePath nothing is looked up.
  SetScript("Path=D:\\Apps\\Tool\r\n");
  // No Fresh runs here, so the flag left by the previous script is cleared by hand; the remembered
  // value in the host is still present but is not looked up.
  gRun.savePath = false;
  gHostScriptSys.length = 0;
  gHostScriptSys.transcript[0] = 0;
  EXPECT_EQ(Run({StageScriptRead, StageTexts}), "box D:\\Apps\\Tool\nchoice D:\\Apps\\Tool\n");
}

TEST_F(ScriptStages, SaveRememberedDestination) {
  // No SavePath: nothing is written.
  SetScript("Path=D:\\Apps\\Tool");
  Run({StageScriptRead, StageTexts});
  gHostScriptSys.length = 0;
  gHostScriptSys.transcript[0] = 0;
  // Writing needs both SavePath and a Path default, and the value name comes from that default,
  // not from the folder passed in.
  SaveRememberedDestination("F:\\Chosen");
  EXPECT_EQ(std::string(gHostScriptSys.transcript), "");

  // SavePath without Path: no name to store under.
  SetScript("SavePath");
  Fresh();
  Run({StageScriptRead, StageTexts});
  SaveRememberedDestination("F:\\Chosen");
  EXPECT_EQ(std::string(gHostScriptSys.transcript), "");

  // Both: stored under the script's default, whatever the box holds.
  SetScript("SavePath\r\nPath=D:\\Apps\\Tool");
  Fresh();
  Run({StageScriptRead, StageTexts});
  SaveRememberedDestination("F:\\Chosen");
  EXPECT_EQ(std::string(gHostScriptSys.transcript),
            "box D:\\Apps\\Tool\nchoice D:\\Apps\\Tool\nregwrite D%%Apps%Tool=F:\\Chosen\n");
  // The next run with the same default offers it.
  gHostScriptSys.length = 0;
  gHostScriptSys.transcript[0] = 0;
  // Stage 0 alone is enough because savePath is still set from the stage 7 run above.
  Run({StageTexts});
  EXPECT_EQ(std::string(gHostScriptSys.transcript), "box F:\\Chosen\nchoice D:\\Apps\\Tool\nchoice F:\\Chosen\n");
}

TEST_F(ScriptStages, DeletePatternIsRelativeToTheCurrentFolder) {
  struct Case {
    const char* current;  // null: the query fails
    const char* value;
    const char* transcript;
  } cases[] = {
      {"C:\\dest", "*.tmp", "delete C:\\dest\\*.tmp|*.tmp\n"},
      {"C:\\", "old", "delete C:\\old|old\n"},
      {nullptr, "old", ""},
  };
  // The pattern is joined to the current folder without doubling the root's backslash, the raw
  // pattern is passed alongside, and a failed folder query deletes nothing.
  for (const Case& c : cases) {
    SetScript(std::string("Delete=") + c.value);
    Fresh();
    gHostScriptSys.currentFolder = c.current;
    RunScriptStage(StageDelete, this);
    EXPECT_EQ(std::string(gHostScriptSys.transcript), c.transcript) << c.value;
  }
}

// A pattern that would not fit the path buffer is skipped, never cut.
TEST_F(ScriptStages, OverlongDeletePatternIsSkipped) {
  // The folder is 1003 characters; with the backslash the pattern must fit in 1023 - 1004 = 19.
  const std::string folder = "C:\\" + std::string(1000, 'f');
  gHostScriptSys.currentFolder = folder.c_str();
  SetScript("Delete=" + std::string(20, 'n'));  // 1024 + 20 > 1023
  EXPECT_EQ(Run({StageDelete}), "");
  SetScript("Delete=" + std::string(19, 'n'));  // 1023 exactly
  EXPECT_EQ(Run({StageDelete}), "delete " + folder + "\\" + std::string(19, 'n') + "|" + std::string(19, 'n') + "\n");
  // A value too long for the value buffer never reaches Delete.
  Fresh();
  gHostScriptSys.currentFolder = "C:\\d";
  SetScript("Delete=" + std::string(5000, 'n') + "\r\nDelete=x");
  EXPECT_EQ(Run({StageDelete}), "delete C:\\d\\x|x\n");
}

TEST_F(ScriptStages, RootFolders) {
  struct Case {
    const char* folder;
    bool root;
  } cases[] = {
      {"C:\\", true},
      {"c:", true},
      {"", true},
      {"C:\\a", false},
      {"C:\\dest\\", false},
      {"\\\\srv\\share", true},
      {"\\\\srv\\share\\", true},
      {"\\\\srv\\share\\dir", false},
      {"\\dir", false},
  };
  // A drive with or without a backslash, an empty path, and \\server\share with or without a
  // trailing backslash count as roots; anything deeper, or \dir, does not.
  for (const Case& c : cases) EXPECT_EQ(IsRootFolder(c.folder), c.root) << c.folder;
}

// At stage 7 TempMode sets SilentAutoStart only when no silent mode is set: an earlier Silent=3
// line and a preset SilentHidden are both kept.
TEST_F(ScriptStages, TempModeSilentMode) {
  SetScript("TempMode");
  RunScriptStage(StageScriptRead, this);
  EXPECT_TRUE(gRun.tempMode);
  EXPECT_EQ(gRun.silentMode, SilentAutoStart);
  Fresh();
  SetScript("Silent=3\r\nTempMode");
  RunScriptStage(StageScriptRead, this);
  EXPECT_EQ(gRun.silentMode, 3);
  Fresh();
  gRun.silentMode = SilentHidden;
  RunScriptStage(StageScriptRead, this);
  EXPECT_EQ(gRun.silentMode, SilentHidden);
}

TEST_F(ScriptStages, TempModeQuestionForms) {
  struct Case {
    const char* value;
    const char* asked;  // "" when no question is asked
  } cases[] = {
      {"Install into a temporary folder?,Setup", "ask Install into a temporary folder?|Setup\n"},
      {"Install into a temporary folder?@Setup", "ask Install into a temporary folder?|Setup\n"},
      {"Just asking", "ask Just asking|\n"},
      {"Line one\\nLine two@Title", "ask Line one\nLine two|Title\n"},
      {"Line one\\nLine two,Title", "ask Line one\nLine two|Title\n"},
      {"a@b,c", "ask a@b|c\n"},
      {"\"x, y\",Title", "ask x, y|Title\n"},
      {"msg@", "ask msg|\n"},
      {"@Title only", "ask |Title only\n"},
      {"C:\\\\path\\n@T", "ask C:\\path\n|T\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SetScript(std::string("TempMode=") + c.value);
    Fresh();
    // StageLicenceAccepted is stage 1, where the box is filled and the question asked.
    RunScriptStage(StageLicenceAccepted, this);
    EXPECT_EQ(std::string(gHostScriptSys.transcript), std::string("box C:\\Temp\\KivSFX0\n") + c.asked) << c.value;
  }
}

TEST_F(ScriptStages, TempModeQuestionSkippedWithCommandLineSwitchOnly) {
  // The question is skipped only when silent mode came from the command line; after Fresh, the
  // script's Silent=1 alone still lets it be asked.
  SetScript("Silent=1\r\nTempMode=Go?");
  gRun.silentFromCommandLine = true;
  gRun.silentMode = SilentHidden;
  EXPECT_EQ(Run({StageScriptRead, StageLicenceAccepted}), "box C:\\Temp\\KivSFX0\n");
  Fresh();
  EXPECT_EQ(Run({StageScriptRead, StageLicenceAccepted}), "box C:\\Temp\\KivSFX0\nask Go?|\n");
}

TEST_F(ScriptStages, TempModeAnsweredNoCancelsTheRun) {
  SetScript("TempMode=Go?@Title");
  gHostScriptSys.answerYes = false;
  // A no answer records an end call, sets the declined flag and requests cancellation.
  EXPECT_EQ(Run({StageScriptRead, StageLicenceAccepted}), "box C:\\Temp\\KivSFX0\nask Go?|Title\nend\n");
  EXPECT_TRUE(gRun.tempModeDeclined);
  EXPECT_EQ(gRun.cancelState, CancelRequested);
}

TEST_F(ScriptStages, TempModeWithoutTemporaryFolderStillAsks) {
  SetScript("TempMode=Go?");
  // Without a usable temporary folder the box is skipped but the question is still asked.
  gHostScriptSys.tempFolder = nullptr;
  EXPECT_EQ(Run({StageLicenceAccepted}), "ask Go?|\n");
  // A temporary folder too long for a name with prefix and number.
  const std::string longTemp(1010, 't');
  Fresh();
  gHostScriptSys.tempFolder = longTemp.c_str();
  EXPECT_EQ(Run({StageLicenceAccepted}), "ask Go?|\n");
}

TEST_F(ScriptStages, TempFolderNames) {
  struct Case {
    const char* folder;
    bool temp;
  } cases[] = {
      {"C:\\Temp\\KivSFX0", true}, {"C:\\Temp\\kivsfx12", true},  {"C:\\Temp\\KIVSFXabc", true},
      {"C:\\Temp\\KivSF", false},  {"C:\\KivSFX0\\sub", false},   {"C:\\", false},
      {"KivSFX3", true},           {"C:\\Temp\\xKivSFX0", false}, {"", false},
  };
  // The last path component must begin with the prefix, ignoring case; the prefix in an earlier
  // component or after other characters does not count.
  for (const Case& c : cases) EXPECT_EQ(IsTempFolderName(c.folder), c.temp) << c.folder;
  // With an empty prefix no name matches.
  gRun.tempPrefix = "";
  EXPECT_FALSE(IsTempFolderName("C:\\Temp\\anything"));
}

TEST_F(ScriptStages, ShortcutGetsTheSixFields) {
  // The quoted second field yields a literal quote for each doubled pair, the unquoted " -x "
  // after the closing quote joins the same field with its spaces, and the seventh field is
  // dropped.
  SetScript("Shortcut=P, \"\"\"quoted\"\" app.exe\" -x ,Tool,Desc,Name,icon.ico,extra");
  EXPECT_EQ(Run({StageAfterExtract}), "shortcut P|\"quoted\" app.exe -x |Tool|Desc|Name|icon.ico\n");
}

// Environment references are expanded before the host sees the value, and Presetup's quotes are
// passed on unchanged.
TEST_F(ScriptStages, SetupAndPresetupGetTheExpandedValue) {
  setenv("PELLIX_STAGE_TEST", "C:\\Dist", 1);
  SetScript("Setup=%PELLIX_STAGE_TEST%\\setup.exe /q\r\nPresetup=\"%PELLIX_STAGE_TEST%\\pre.exe\"");
  // StageBeforeExtract is 5 and StageAfterDialog is 4, so presetup comes first.
  EXPECT_EQ(Run({StageBeforeExtract, StageAfterDialog}),
            "presetup \"C:\\Dist\\pre.exe\"\nsetup C:\\Dist\\setup.exe /q\n");
}

TEST_F(ScriptStages, CommandActsAtTable) {
  // Column per stage 0..7.
  const char* const table[kScriptCommandCount] = {
      "..x.....",  // Delete 2
      "x.......",  // Text 0
      "x.......",  // Title 0
      "x.......",  // Path 0
      "xxxxxxxx",  // Silent
      "xxxxxxxx",  // Overwrite
      "....x...",  // Setup 4
      ".x.....x",  // TempMode 1, 7
      "...x....",  // License 3
      ".....x..",  // Presetup 5
      "........",  // ExtSign
      "......x.",  // Shortcut 6
      ".......x",  // SavePath 7
  };
  // Every command is checked at every stage 0..7 against its row's 'x' marks.
  for (int command = 0; command < kScriptCommandCount; command++)
    for (int stage = 0; stage < 8; stage++)
      EXPECT_EQ(CommandActsAt(command, stage), table[command][stage] == 'x') << command << " at " << stage;
  // An index outside the command table acts at no stage.
  EXPECT_FALSE(CommandActsAt(-1, 0));
}

}  // namespace
