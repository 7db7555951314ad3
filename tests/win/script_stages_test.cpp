// The setup script's commands under the real system: Title and Path on a
// start dialog made from the module's own template, Delete on real files
// and folders, the remembered destination in the registry, the temporary
// folder's name, question and removal, and the system's environment
// expansion. Files live in fresh folders of the temporary directory; the
// registry values are removed again.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it builds on
#include <commctrl.h>

#include <string>
#include <vector>

#include "driver/runstate.h"
#include "resource.h"
#include "script/savepath.h"
#include "script/scriptread.h"
#include "script/stages.h"
#include "script/tempmode.h"
#include "win/testtree.h"

namespace {

// The HKEY_CURRENT_USER subkey that holds remembered destinations. The registry fixture removes it
// only when it is empty.
const char kRememberedKey[] = "Software\\Pellix SFX";

// The content is written before the attributes are set, so read-only and hidden files can still
// get data. An ASSERT here returns only from this helper; the test carries on.
void MakeFile(const std::string& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD done = 0;
  WriteFile(h, "data", 4, &done, nullptr);
  CloseHandle(h);
  SetFileAttributesA(path.c_str(), attributes);
}

// The path from GetTempPathA ends with a backslash, so names are appended directly.
std::string TempDirectory() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  return temp;
}

// A process-unique name part.
std::string Unique(const char* stem) {
  static unsigned counter;
  char name[96];
  wsprintfA(name, "%s-%lu-%u", stem, GetCurrentProcessId(), ++counter);
  return name;
}

// Returning TRUE for WM_INITDIALOG lets the dialog manager set the default focus. Every other
// message gets default handling.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A fresh run record, a start dialog from the template, a work folder that
// is the current directory (as the destination is during Install), and the
// script of the test.
class ScriptWin : public testing::Test {
 protected:
  // The run record is reset before anything else. Common controls are registered before the dialog
  // is created, because the start template uses them. The old current directory is saved before
  // the work folder replaces it.
  void SetUp() override {
    InitRunState();
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_START, nullptr, PlainDialogProc, 0);
    ASSERT_NE(dialog_, nullptr);
    GetCurrentDirectoryA(MAX_PATH, savedCurrent_);
    work_ = TempDirectory() + Unique("pellix-script");
    ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(work_.c_str()));
  }
  // The old directory comes back before RemoveTree, since a folder that is some process's current
  // directory cannot be removed. The script pointer is cleared because it points into script_.
  void TearDown() override {
    SetCurrentDirectoryA(savedCurrent_);
    RemoveTree(work_);
    if (dialog_) DestroyWindow(dialog_);
    MemFree(gRun.collectedText);
    MemFree(gRun.licenceText);
    gRun.collectedText = gRun.licenceText = nullptr;
    gRun.script = nullptr;
  }

  // gRun.script points into script_, so it stays valid only until the next SetScript or the end of
  // the fixture.
  void SetScript(const std::string& text) {
    script_ = text;
    gRun.script = &script_[0];
    gRun.scriptLength = static_cast<int>(script_.size());
  }
  void Stage(int stage) { RunScriptStage(stage, dialog_); }
  // Runs stages 0 to 7 except one, to show that a command acts at its own stage only.
  void AllStagesBut(int skipped) {
    for (int stage = 0; stage < 8; stage++)
      if (stage != skipped) Stage(stage);
  }

  std::string Caption() {
    char text[256];
    GetWindowTextA(dialog_, text, sizeof text);
    return text;
  }
  std::string Box() {
    char text[kPathBuffer];
    GetDlgItemTextA(dialog_, IDC_START_DESTINATION, text, sizeof text);
    return text;
  }
  std::vector<std::string> BoxList() {
    std::vector<std::string> items;
    const LRESULT count = SendDlgItemMessageA(dialog_, IDC_START_DESTINATION, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
      char text[kPathBuffer];
      SendDlgItemMessageA(dialog_, IDC_START_DESTINATION, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      items.push_back(text);
    }
    return items;
  }
  std::string In(const std::string& name) { return work_ + "\\" + name; }

  HWND dialog_ = nullptr;
  std::string work_;
  std::string script_;
  char savedCurrent_[MAX_PATH];
};

// Returns "" when the key or the value cannot be read. The Path test turns that into a failure.
std::string ProgramFilesDir() {
  char data[MAX_PATH] = "";
  DWORD size = sizeof data;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) ==
      ERROR_SUCCESS) {
    RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
  }
  return data;
}

// ---- Title and Path -------------------------------------------------------

TEST_F(ScriptWin, TitleSetsTheCaptionAtStageZeroOnly) {
  SetScript("Title=Pellix Tool setup\r\n");
  // The caption starts as the template's own text, so it is still unchanged after the other stages
  // only if Title acts at its own stage alone.
  const std::string original = Caption();
  EXPECT_EQ(original, "Pellix self-extracting archive");
  AllStagesBut(StageTexts);
  EXPECT_EQ(Caption(), original);
  Stage(StageTexts);
  EXPECT_EQ(Caption(), "Pellix Tool setup");
}

TEST_F(ScriptWin, PathPutsTheDefaultUnderProgramFilesIntoTheBox) {
  const std::string programFiles = ProgramFilesDir();
  ASSERT_FALSE(programFiles.empty()) << "Wine keeps ProgramFilesDir";
  SetDlgItemTextA(dialog_, IDC_START_DESTINATION, "C:\\before");
  SetScript("Path=Pellix Tool\r\n");
  AllStagesBut(StageTexts);
  EXPECT_EQ(Box(), "C:\\before");
  EXPECT_TRUE(BoxList().empty());
  Stage(StageTexts);
  // A separator is added only when the registry value lacks one. For example, "C:\Program Files"
  // gives "C:\Program Files\" followed by the name.
  const std::string expected = programFiles + (programFiles.back() == '\\' ? "" : "\\") + "Pellix Tool";
  EXPECT_EQ(Box(), expected);
  EXPECT_EQ(BoxList(), std::vector<std::string>{expected});
  EXPECT_EQ(std::string(gRun.scriptDestination), expected);
}

TEST_F(ScriptWin, PathWithDriveAndQuotesIsUsedAsItIs) {
  // The quotes are stripped, and a path with a drive is not placed under the program folder.
  SetScript("Path=\"D:\\My Apps\\Tool\"\r\n");
  Stage(StageTexts);
  EXPECT_EQ(Box(), "D:\\My Apps\\Tool");
}

// ---- the remembered destination -------------------------------------------

class ScriptRegistryWin : public ScriptWin {
 protected:
  void TearDown() override {
    // Only the values this test made go; the key goes when nothing else is
    // in it.
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRememberedKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      for (const std::string& name : madeValues_) RegDeleteValueA(key, name.c_str());
      // Both counts start at 1, so a failed RegQueryInfoKeyA leaves the key in place.
      DWORD subkeys = 1, values = 1;
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr);
      RegCloseKey(key);
      if (subkeys == 0 && values == 0) RegDeleteKeyA(HKEY_CURRENT_USER, kRememberedKey);
    }
    ScriptWin::TearDown();
  }

  // The stored value: its type and bytes; type 0 when it is missing.
  std::pair<DWORD, std::string> Stored(const std::string& name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRememberedKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {0, ""};
    char data[2048];
    DWORD size = sizeof data, type = 0;
    // For REG_SZ, size includes the terminator, so the returned string ends with '\0'.
    const LONG result = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return {0, ""};
    return {type, std::string(data, size)};
  }

  std::vector<std::string> madeValues_;
};

TEST_F(ScriptRegistryWin, InstallStoresTheChosenFolderUnderTheDefaultsName) {
  const std::string unique = Unique("Tool");
  const std::string defaultFolder = "D:\\Pellix\\" + unique;
  // As this expected name shows, the value is named after the default folder with ':' and each '\'
  // turned into '%', so "D:\A\B" becomes "D%%A%B".
  const std::string name = "D%%Pellix%" + unique;
  madeValues_.push_back(name);
  SetScript("SavePath\r\nPath=" + defaultFolder + "\r\n");
  Stage(StageScriptRead);
  Stage(StageTexts);
  EXPECT_EQ(Box(), defaultFolder);
  EXPECT_EQ(Stored(name).first, 0u) << "nothing stored before Install";

  SaveRememberedDestination("E:\\Chosen folder");
  const auto stored = Stored(name);
  EXPECT_EQ(stored.first, static_cast<DWORD>(REG_SZ));
  // 16 characters plus the terminator make 17 bytes.
  EXPECT_EQ(stored.second, std::string("E:\\Chosen folder", 17)) << "with its terminator";

  // The next run of an archive with the same default offers the chosen
  // folder and lists both.
  DestroyWindow(dialog_);
  // A new dialog and a reset run record stand in for a later run of the same archive. The default
  // folder is listed first and the remembered one second.
  dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_START, nullptr, PlainDialogProc, 0);
  InitRunState();
  SetScript("SavePath\r\nPath=" + defaultFolder + "\r\n");
  Stage(StageScriptRead);
  Stage(StageTexts);
  EXPECT_EQ(Box(), "E:\\Chosen folder");
  EXPECT_EQ(BoxList(), (std::vector<std::string>{defaultFolder, "E:\\Chosen folder"}));
}

TEST_F(ScriptRegistryWin, WithoutSavePathNothingIsStoredOrLoaded) {
  const std::string unique = Unique("Other");
  const std::string defaultFolder = "D:\\Pellix\\" + unique;
  const std::string name = "D%%Pellix%" + unique;
  madeValues_.push_back(name);
  SetScript("Path=" + defaultFolder + "\r\n");
  Stage(StageScriptRead);
  Stage(StageTexts);
  SaveRememberedDestination("E:\\Chosen");
  EXPECT_EQ(Stored(name).first, 0u);

  // A stored value is not offered without SavePath either.
  gRun.savePath = true;
  SaveRememberedDestination("E:\\Chosen");
  ASSERT_EQ(Stored(name).first, static_cast<DWORD>(REG_SZ));
  gRun.savePath = false;
  char text[kPathBuffer];
  lstrcpyA(text, defaultFolder.c_str());
  LoadRememberedDestination(text);
  EXPECT_EQ(std::string(text), defaultFolder);
  gRun.savePath = true;
  LoadRememberedDestination(text);
  EXPECT_EQ(std::string(text), "E:\\Chosen");
}

// ---- Delete -----------------------------------------------------------------

TEST_F(ScriptWin, DeleteRemovesMatchingFilesAtStageTwoOnly) {
  MakeFile(In("a.tmp"));
  // Read-only and hidden files must still be deleted.
  MakeFile(In("b.tmp"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  MakeFile(In("keep.txt"));
  SetScript("Delete=*.tmp\r\n");
  AllStagesBut(StageDelete);
  EXPECT_TRUE(Exists(In("a.tmp")));
  EXPECT_TRUE(Exists(In("b.tmp")));
  Stage(StageDelete);
  EXPECT_FALSE(Exists(In("a.tmp")));
  EXPECT_FALSE(Exists(In("b.tmp")));
  EXPECT_TRUE(Exists(In("keep.txt")));
}

TEST_F(ScriptWin, DeleteRemovesAWholeFolderTree) {
  ASSERT_TRUE(CreateDirectoryA(In("old").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(In("old\\deeper").c_str(), nullptr));
  MakeFile(In("old\\deeper\\file.txt"), FILE_ATTRIBUTE_READONLY);
  MakeFile(In("old\\top.txt"));
  // "older" starts with "old", so it shows that names match whole and not by prefix.
  ASSERT_TRUE(CreateDirectoryA(In("older").c_str(), nullptr));
  SetScript("Delete=old\r\n");
  Stage(StageDelete);
  EXPECT_FALSE(Exists(In("old")));
  EXPECT_TRUE(Exists(In("older")));
}

TEST_F(ScriptWin, DeleteWildcardInASubfolderStaysThere) {
  ASSERT_TRUE(CreateDirectoryA(In("logs").c_str(), nullptr));
  MakeFile(In("logs\\a.log"));
  MakeFile(In("logs\\b.txt"));
  MakeFile(In("c.log"));
  // The second line names a missing folder; it must neither delete anything nor stop the first
  // line.
  SetScript("Delete=logs\\*.log\r\nDelete=missing\\*.*\r\n");
  Stage(StageDelete);
  EXPECT_FALSE(Exists(In("logs\\a.log")));
  EXPECT_TRUE(Exists(In("logs\\b.txt")));
  EXPECT_TRUE(Exists(In("c.log")));
}

// A program file that is mapped as an image cannot be deleted but can be
// renamed: it moves to the first free "name.N.tmp" and is marked for deletion
// at the next reboot.
TEST_F(ScriptWin, DeleteRenamesAFileInUse) {
  char self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  // A copy of the test executable gives a valid image for the SEC_IMAGE mapping.
  ASSERT_TRUE(CopyFileA(self, In("app.exe").c_str(), FALSE));
  // The ".0" name is already taken, so the rename must go to ".1".
  MakeFile(In("app.exe.0.tmp"));
  HANDLE file = CreateFileA(In("app.exe").c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
  // The handle can be closed at once; the mapping keeps the file open.
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  ASSERT_FALSE(DeleteFileA(In("app.exe").c_str())) << "the mapping keeps the file";

  const char kSession[] = "System\\CurrentControlSet\\Control\\Session Manager";
  SetScript("Delete=app.exe\r\n");
  Stage(StageDelete);

  EXPECT_FALSE(Exists(In("app.exe")));
  EXPECT_TRUE(Exists(In("app.exe.0.tmp")));
  EXPECT_TRUE(Exists(In("app.exe.1.tmp")));
  HKEY key;
  std::string pending;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSession, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    std::vector<char> data(65536);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                         &size) == ERROR_SUCCESS)
      pending.assign(data.data(), size);
    RegCloseKey(key);
  }
  std::string wanted = In("app.exe.1.tmp");
  // Both strings are lower-cased in ASCII only, so the search ignores the case of the recorded
  // path.
  for (std::string* text : {&pending, &wanted})
    for (char& c : *text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  EXPECT_NE(pending.find(wanted), std::string::npos) << "marked for deletion at reboot";

  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

// At a drive root a wildcard Delete stops at the first folder it meets;
// without a wildcard the named folder goes. Only folders of this test's own
// name are at stake if the guard failed.
TEST_F(ScriptWin, DeleteAtADriveRootStopsAtTheFirstFolderForAWildcard) {
  // Runs at the root of drive C:. Results are captured first and the folders are removed before
  // the checks, so the cleanup happens even when a check fails.
  const std::string stem = "C:\\" + Unique("pellix-guard");
  ASSERT_TRUE(CreateDirectoryA((stem + "-a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((stem + "-b").c_str(), nullptr));
  MakeFile(stem + "-a\\inner.txt");
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  // substr(3) drops "C:\", and "-?" matches both the "-a" and the "-b" folders.
  SetScript("Delete=" + stem.substr(3) + "-?\r\n");
  Stage(StageDelete);
  const bool aKept = Exists(stem + "-a"), bKept = Exists(stem + "-b");
  SetScript("Delete=" + stem.substr(3) + "-a\r\n");
  Stage(StageDelete);
  const bool aAfterNamed = Exists(stem + "-a");
  RemoveTree(stem + "-a");
  RemoveTree(stem + "-b");
  EXPECT_TRUE(aKept);
  EXPECT_TRUE(bKept);
  EXPECT_FALSE(aAfterNamed);
}

// ---- temporary-folder mode --------------------------------------------------

// Answers the message box the test expects, recording what it showed.
struct BoxAnswer {
  HWND owner;
  int button;  // IDYES or IDNO
  std::string title;
  std::vector<std::string> texts;
  bool answered;
};
// A global, because the timer callback gets no context pointer.
BoxAnswer gBoxAnswer;

BOOL CALLBACK CollectText(HWND child, LPARAM) {
  char text[512];
  if (GetWindowTextA(child, text, sizeof text) > 0) gBoxAnswer.texts.push_back(text);
  return TRUE;
}

BOOL CALLBACK FindBox(HWND window, LPARAM) {
  // Skips the dialog itself and every window it does not own. The first window it owns is taken as
  // the message box, and returning FALSE ends the enumeration.
  if (window == gBoxAnswer.owner || GetWindow(window, GW_OWNER) != gBoxAnswer.owner) return TRUE;
  char title[256];
  GetWindowTextA(window, title, sizeof title);
  gBoxAnswer.title = title;
  EnumChildWindows(window, CollectText, 0);
  gBoxAnswer.answered = true;
  // Posted rather than sent, so the callback returns before the box handles the button and closes
  // with that result.
  PostMessageA(window, WM_COMMAND, gBoxAnswer.button, 0);
  return FALSE;
}

// A thread timer fires inside the message box's modal loop, which runs on this thread, so
// EnumThreadWindows can find the box.
void CALLBACK AnswerTimer(HWND, UINT, UINT_PTR id, DWORD) {
  if (gBoxAnswer.answered) return;
  EnumThreadWindows(GetCurrentThreadId(), FindBox, 0);
  if (gBoxAnswer.answered) KillTimer(nullptr, id);
}

class ScriptTempModeWin : public ScriptWin {
 protected:
  void TearDown() override {
    for (const std::string& folder : made_) RemoveTree(folder);
    ScriptWin::TearDown();
  }
  // Runs the stage while a timer answers the question box.
  void StageAnswering(int stage, int button) {
    // The record is reset for every call, so an answer from an earlier call cannot leak into this
    // one.
    gBoxAnswer = BoxAnswer{dialog_, button, "", {}, false};
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, AnswerTimer);
    Stage(stage);
    // The timer is killed even when no box appeared, as in the command-line case.
    KillTimer(nullptr, timer);
  }
  std::vector<std::string> made_;
};

TEST_F(ScriptTempModeWin, OffersTheFirstFreeNumberAndCreatesNothing) {
  const std::string temp = TempDirectory();
  int first = 0;
  while (Exists(temp + "KivSFX" + std::to_string(first))) first++;
  for (int n = first; n < first + 2; n++) {
    made_.push_back(temp + "KivSFX" + std::to_string(n));
    ASSERT_TRUE(CreateDirectoryA(made_.back().c_str(), nullptr));
  }
  const std::string expected = temp + "KivSFX" + std::to_string(first + 2);
  SetScript("TempMode\r\n");
  Stage(StageScriptRead);
  EXPECT_TRUE(gRun.tempMode);
  EXPECT_EQ(gRun.silentMode, SilentAutoStart);
  EXPECT_NE(Box(), expected) << "the folder is chosen at stage 1";
  Stage(StageLicenceAccepted);
  EXPECT_EQ(Box(), expected);
  EXPECT_FALSE(Exists(expected));
  EXPECT_EQ(gRun.cancelState, CancelNone);
}

TEST_F(ScriptTempModeWin, QuestionInCommaAndAtSignFormsAnsweredYes) {
  // "\\n" is a literal backslash-n in the script, and it must reach the box as a real newline. The
  // part after ',' or '@' becomes the title.
  for (const char* value : {"Extract to a temporary folder?\\nThen run setup.,Pellix Tool",
                            "Extract to a temporary folder?\\nThen run setup.@Pellix Tool"}) {
    InitRunState();
    SetScript(std::string("TempMode=") + value + "\r\n");
    Stage(StageScriptRead);
    StageAnswering(StageLicenceAccepted, IDYES);
    ASSERT_TRUE(gBoxAnswer.answered) << value;
    EXPECT_EQ(gBoxAnswer.title, "Pellix Tool");
    bool found = false;
    for (const std::string& t : gBoxAnswer.texts) found |= t == "Extract to a temporary folder?\nThen run setup.";
    EXPECT_TRUE(found) << value;
    EXPECT_FALSE(gRun.tempModeDeclined);
    EXPECT_EQ(gRun.cancelState, CancelNone);
  }
}

TEST_F(ScriptTempModeWin, AnsweredNoCancelsTheRun) {
  SetScript("TempMode=Go on?\r\n");
  Stage(StageScriptRead);
  StageAnswering(StageLicenceAccepted, IDNO);
  ASSERT_TRUE(gBoxAnswer.answered);
  // Without a separator the box has no title.
  EXPECT_EQ(gBoxAnswer.title, "");
  EXPECT_TRUE(gRun.tempModeDeclined);
  EXPECT_EQ(gRun.cancelState, CancelRequested);
}

TEST_F(ScriptTempModeWin, NoQuestionWithTheCommandLineSwitch) {
  gRun.silentFromCommandLine = true;
  gRun.silentMode = SilentHidden;
  SetScript("TempMode=Go on?\r\n");
  Stage(StageScriptRead);
  StageAnswering(StageLicenceAccepted, IDNO);
  EXPECT_FALSE(gBoxAnswer.answered);
  EXPECT_FALSE(gRun.tempModeDeclined);
  // Compares only the temporary path plus the 6-character prefix, since the number depends on
  // which folders exist.
  EXPECT_EQ(Box().substr(0, TempDirectory().size() + 6), TempDirectory() + "KivSFX");
}

// RemoveTempFolder takes the current folder, steps out of it and removes it
// with its contents, only when its name starts with the prefix.
TEST_F(ScriptTempModeWin, RemoveTempFolder) {
  // Covers a matching prefix, a lower-case prefix (matching ignores case), a declined run (the
  // folder is kept), and names that do not start with the prefix.
  struct Case {
    std::string name;
    bool declined;
    bool removed;
  } cases[] = {
      {Unique("KivSFX"), false, true},         {Unique("kivsfx"), false, true},   {Unique("KivSFX"), true, false},
      {Unique("pellix-notemp"), false, false}, {Unique("xKivSFX"), false, false},
  };
  const std::string temp = TempDirectory();
  for (const Case& c : cases) {
    const std::string folder = temp + c.name;
    made_.push_back(folder);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
    MakeFile(folder + "\\sub\\setup.log", FILE_ATTRIBUTE_READONLY);
    MakeFile(folder + "\\app.exe");
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    InitRunState();
    gRun.tempMode = true;
    gRun.tempModeDeclined = c.declined;
    RemoveTempFolder();
    EXPECT_EQ(!Exists(folder), c.removed) << c.name;
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    std::string parent = temp;
    // The trailing backslash of the temporary path is dropped, except for a bare root such as
    // "C:\", which is 3 characters long.
    if (parent.size() > 3 && parent.back() == '\\') parent.pop_back();
    EXPECT_EQ(std::string(current), c.removed ? parent : folder) << c.name;
  }
  // Leaves the last kept case folder, so TearDown can remove every folder in made_.
  SetCurrentDirectoryA(work_.c_str());
}

// ---- the archive comment ----------------------------------------------------

TEST_F(ScriptWin, ArchiveCommentFromTheEndOfALargeFile) {
  // A module-sized prefix, then an end record (APPNOTE 4.3.16) whose comment
  // is the script.
  const std::string comment = "Title=From the file\r\nPath=Tool\r\n";
  std::string content(100000, 'm');
  // The end record's signature, then 16 zero bytes for the disk numbers, entry counts, size and
  // offset. The 2-byte comment length follows as a low byte and a zero, which covers this 32-byte
  // comment.
  content += std::string("PK\x05\x06", 4) + std::string(16, '\0');
  content += static_cast<char>(comment.size());
  content += '\0';
  content += comment;
  const std::string path = In("module.exe");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
  CloseHandle(h);

  char* script = nullptr;
  int length = 0;
  ReadArchiveComment(path.c_str(), &script, &length);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(std::string(script, length), comment);
  gRun.script = script;
  gRun.scriptLength = length;
  Stage(StageTexts);
  EXPECT_EQ(Caption(), "From the file");
  MemFree(script);
  gRun.script = nullptr;

  script = nullptr;
  // -1 marks the length as untouched, and it must stay so for a missing file.
  length = -1;
  ReadArchiveComment(In("missing.exe").c_str(), &script, &length);
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(length, -1);
}

// ---- the system's environment expansion -----------------------------------

TEST_F(ScriptWin, ValuesAreExpandedByTheSystem) {
  ASSERT_TRUE(SetEnvironmentVariableA("sfxname", "C:\\Downloads\\tool.exe"));
  SetEnvironmentVariableA("PELLIX_UNSET_VARIABLE", nullptr);
  char keyword[kScriptBuffer];
  char value[kScriptBuffer];
  bool hasValue = false;
  // %sfxname% is expanded, while a variable that is not set stays as written.
  ReadScriptLine("Setup=%sfxname% /x %PELLIX_UNSET_VARIABLE%\r\n", keyword, value, &hasValue);
  EXPECT_STREQ(keyword, "Setup");
  EXPECT_STREQ(value, "C:\\Downloads\\tool.exe /x %PELLIX_UNSET_VARIABLE%");
  EXPECT_TRUE(hasValue);

  // An expansion beyond the value buffer makes the line no command.
  ASSERT_TRUE(SetEnvironmentVariableA("PELLIX_LONG_VARIABLE", std::string(3000, 'x').c_str()));
  // The two expansions make 6000 characters, which overflows the value buffer, so nothing is
  // returned.
  ReadScriptLine("Delete=%PELLIX_LONG_VARIABLE%%PELLIX_LONG_VARIABLE%\r\n", keyword, value, &hasValue);
  EXPECT_STREQ(keyword, "");
  EXPECT_STREQ(value, "");
  EXPECT_FALSE(hasValue);
  // 3000 expanded characters plus 1095 literal ones make 4095, which the test expects to be kept
  // whole.
  ReadScriptLine(("Delete=%PELLIX_LONG_VARIABLE%" + std::string(1095, 'v')).c_str(), keyword, value, &hasValue);
  EXPECT_STREQ(keyword, "Delete");
  EXPECT_EQ(StrLength(value), 4095u);
  SetEnvironmentVariableA("PELLIX_LONG_VARIABLE", nullptr);
}

}  // namespace
