// The shortcut maker under the real shell link object. The four special
// folders that the place letters choose are pointed at fresh folders of the
// test for its duration (the user's shell-folder settings), so no link lands
// on the real desktop or Start menu; every saved link is loaded back through
// IShellLinkA and IPersistFile and its fields compared.
#include "script/shortcut.h"

#include <gtest/gtest.h>
#include <windows.h>
// (after windows.h)
#include <ole2.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "fs/prims.h"
#include "win/testtree.h"

namespace {

const CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Lists the names in a folder, without "." and "..", in the order FindFirstFileA and FindNextFileA
// give them. A missing folder gives an empty list, and so does an empty one, because only the two
// dot entries are dropped. The tests use it to count the links a call made.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

// Compares whole null-terminated strings (length -1) ignoring letter case under the invariant
// locale, so a path the shell hands back in other case still matches. Separators and short names
// are not normalised.
bool SamePath(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// A saved link as the shell reads it back.
struct LinkFields {
  // Stays false unless Load succeeds; the text fields then stay empty and iconIndex stays -1.
  bool loaded = false;
  std::string path, arguments, workingFolder, description, icon;
  int iconIndex = -1;
};

// Opens and closes OLE around the single read. OleUninitialize is paired with every successful
// OleInitialize, including S_FALSE on a thread that already had OLE. If OleInitialize fails, the
// unloaded result returns at once with nothing to undo.
LinkFields ReadLink(const std::string& linkPath) {
  LinkFields out;
  if (FAILED(OleInitialize(nullptr))) return out;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wide[MAX_PATH];
      // IPersistFile::Load takes a wide path, so the ANSI path is widened with the ANSI code page.
      MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH);
      if (SUCCEEDED(file->Load(wide, STGM_READ))) {
        out.loaded = true;
        char text[1024];
        WIN32_FIND_DATAA found;
        // Each buffer is reset before each getter, so a getter that writes nothing leaves its
        // field empty rather than holding the previous field's text.
        text[0] = 0;
        // SLGP_RAWPATH returns the path as stored, without expanding environment strings.
        link->GetPath(text, MAX_PATH, &found, SLGP_RAWPATH);
        out.path = text;
        text[0] = 0;
        link->GetArguments(text, sizeof text);
        out.arguments = text;
        text[0] = 0;
        link->GetWorkingDirectory(text, MAX_PATH);
        out.workingFolder = text;
        text[0] = 0;
        link->GetDescription(text, sizeof text);
        out.description = text;
        text[0] = 0;
        // The icon index is written straight into the result, replacing the -1 default.
        link->GetIconLocation(text, MAX_PATH, &out.iconIndex);
        out.icon = text;
      }
      file->Release();
    }
    link->Release();
  }
  OleUninitialize();
  return out;
}

// The user's shell-folder setting of one special folder, pointed elsewhere
// for the test and given back afterwards.
class FolderSetting {
 public:
  // Opens or creates the key under HKEY_CURRENT_USER, keeps the current value's bytes and type,
  // then writes the test folder as REG_SZ. had_ is set only when the query fits the 2048-byte
  // buffer. If the key cannot be opened, key_ stays null and neither constructor nor destructor
  // touches the registry.
  FolderSetting(const char* valueName, const std::string& folder) : name_(valueName) {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    BYTE data[2048];
    DWORD size = sizeof data;
    if (RegQueryValueExA(key_, name_, nullptr, &type_, data, &size) == ERROR_SUCCESS) {
      had_ = true;
      old_.assign(data, data + size);
    }
    // The size counts the terminating null, as REG_SZ data carries it.
    RegSetValueExA(key_, name_, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
  }
  // Puts back the saved bytes under their saved type, so a REG_EXPAND_SZ value stays expandable. A
  // value that did not exist before is deleted.
  ~FolderSetting() {
    if (!key_) return;
    if (had_)
      RegSetValueExA(key_, name_, 0, type_, old_.data(), static_cast<DWORD>(old_.size()));
    else
      RegDeleteValueA(key_, name_);
    RegCloseKey(key_);
  }

 private:
  static constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // Only the pointer is kept, so the name must outlive the object; every caller passes a string
  // literal.
  const char* name_;
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_SZ;
  std::vector<BYTE> old_;
};

class ShortcutTest : public testing::Test {
 protected:
  // Builds a root folder under the temp path, named from the process id, tick count and a counter,
  // so repeated tests and parallel runs get separate trees. The four special folders are
  // redirected into it and checked through the shell before any link is made. Then the current
  // directory moves to dest_, so relative targets such as "app.exe" resolve to the three empty
  // files made there.
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    // Shared by every test in the process, so two SetUps within one tick still differ.
    static unsigned counter;
    char name[64];
    wsprintfA(name, "pellix-shortcut-%lu-%lu-%u", GetCurrentProcessId(), GetTickCount(), ++counter);
    root_ = std::string(temp) + name;
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr)) << root_;
    dest_ = root_ + "\\dest";
    ASSERT_TRUE(CreateDirectoryA(dest_.c_str(), nullptr));
    for (const char* folder : {"desktop", "programs", "startmenu", "startup"})
      ASSERT_TRUE(CreateDirectoryA((root_ + "\\" + folder).c_str(), nullptr));
    settings_.emplace_back(new FolderSetting("Desktop", root_ + "\\desktop"));
    settings_.emplace_back(new FolderSetting("Programs", root_ + "\\programs"));
    settings_.emplace_back(new FolderSetting("Start Menu", root_ + "\\startmenu"));
    settings_.emplace_back(new FolderSetting("Startup", root_ + "\\startup"));
    char path[kPathBuffer];
    SpecialFolderPath(kCsidlDesktopDirectory, path);
    // Stops the test if the desktop setting was not honoured, since later links would land in the
    // real folder.
    ASSERT_TRUE(SamePath(path, Place("desktop"))) << "the shell ignores the test's folder setting: " << path;

    // Saved so TearDown can return to it.
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, savedCwd_), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(dest_.c_str()));
    for (const char* file : {"app.exe", "my prog.exe", "tool.exe"}) MakeFile(Dest(file));
  }

  // gtest runs TearDown even after a fatal failure in SetUp, so settings_ may hold fewer than four
  // entries. The empty check covers a failure before root_ was set. The current directory is left
  // before the tree holding it is removed, and the folder settings are restored before the folders
  // go.
  void TearDown() override {
    SetCurrentDirectoryA(savedCwd_);
    for (FolderSetting* s : settings_) delete s;
    settings_.clear();
    if (!root_.empty()) RemoveTree(root_);
  }

  // A failed ASSERT here returns only from this helper. CREATE_ALWAYS makes an empty file, or
  // truncates an existing one.
  static void MakeFile(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    CloseHandle(h);
  }

  // Paths under the target folder, which is also the current directory.
  std::string Dest(const std::string& relative) const { return dest_ + "\\" + relative; }
  // Paths under the root, where the four redirected special folders live.
  std::string Place(const std::string& relative) const { return root_ + "\\" + relative; }

  std::string root_;
  std::string dest_;
  char savedCwd_[MAX_PATH];
  std::vector<FolderSetting*> settings_;
};

// The relative target is expected back as a full path under dest_, with the working folder set to
// the target's folder and icon index 0.
TEST_F(ShortcutTest, DesktopLinkDescribesTheTarget) {
  CreateScriptShortcut("D", "app.exe", "", "Starts the app", "My App", "C:\\icons\\app.ico");
  const LinkFields link = ReadLink(Place("desktop\\My App.lnk"));
  ASSERT_TRUE(link.loaded);
  EXPECT_TRUE(SamePath(link.path, Dest("app.exe"))) << link.path;
  EXPECT_EQ(link.arguments, "");
  EXPECT_TRUE(SamePath(link.workingFolder, dest_)) << link.workingFolder;
  EXPECT_EQ(link.description, "Starts the app");
  EXPECT_EQ(link.icon, "C:\\icons\\app.ico");
  EXPECT_EQ(link.iconIndex, 0);
}

// An empty place letter still lands on the desktop.
TEST_F(ShortcutTest, EmptyFieldsLeaveTheLinkFieldsEmpty) {
  CreateScriptShortcut("", "tool.exe", "", "", "Plain", "");
  const LinkFields link = ReadLink(Place("desktop\\Plain.lnk"));
  ASSERT_TRUE(link.loaded);
  EXPECT_TRUE(SamePath(link.path, Dest("tool.exe"))) << link.path;
  EXPECT_EQ(link.arguments, "");
  EXPECT_EQ(link.description, "");
  EXPECT_EQ(link.icon, "");
}

// Each case checks both that SpecialFolderPath reports the redirected folder and that the link
// lands there. Lowercase letters match their capitals, and both an empty letter and an unknown "Q"
// fall back to the desktop. An empty place gives the name "Link none". Each link is deleted before
// the next case.
TEST_F(ShortcutTest, PlaceLettersChooseTheSpecialFolder) {
  struct Case {
    const char* place;
    int csidl;
    const char* folder;
  } cases[] = {
      {"P", kCsidlPrograms, "programs"},        {"p", kCsidlPrograms, "programs"},
      {"S", kCsidlStartMenu, "startmenu"},      {"s", kCsidlStartMenu, "startmenu"},
      {"T", kCsidlStartup, "startup"},          {"t", kCsidlStartup, "startup"},
      {"D", kCsidlDesktopDirectory, "desktop"}, {"", kCsidlDesktopDirectory, "desktop"},
      {"Q", kCsidlDesktopDirectory, "desktop"},
  };
  for (const Case& c : cases) {
    char path[kPathBuffer];
    SpecialFolderPath(c.csidl, path);
    EXPECT_TRUE(SamePath(path, Place(c.folder))) << c.csidl << ": " << path;
    const std::string name = std::string("Link ") + (c.place[0] ? c.place : "none");
    CreateScriptShortcut(c.place, "app.exe", "", "", name.c_str(), "");
    const std::string link = Place(c.folder) + "\\" + name + ".lnk";
    EXPECT_TRUE(ReadLink(link).loaded) << "[" << c.place << "] " << link;
    DeleteFileA(link.c_str());
  }
}

// The subfolder field may nest and may end in a backslash. An empty name yields the target's file
// name plus ".lnk", as in "app.exe.lnk".
TEST_F(ShortcutTest, SubfoldersAreCreated) {
  CreateScriptShortcut("P", "app.exe", "Tool", "", "My App", "");
  EXPECT_TRUE(ReadLink(Place("programs\\Tool\\My App.lnk")).loaded);
  CreateScriptShortcut("S", "app.exe", "Vendor\\Suite\\", "", "", "");
  EXPECT_TRUE(ReadLink(Place("startmenu\\Vendor\\Suite\\app.exe.lnk")).loaded);
}

// Expected names: an existing ".lnk" ending is kept in any case, any other ending gets ".lnk"
// appended, an empty name uses the target's file name, and only the last part of a name with a
// backslash is used. Each link is deleted, so the folder holds exactly one entry per case.
TEST_F(ShortcutTest, LinkNames) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"Tool.lnk", "Tool.lnk"}, {"TOOL.LNK", "TOOL.LNK"}, {"Tool.exe", "Tool.exe.lnk"},
      {"", "app.exe.lnk"},      {"Tool", "Tool.lnk"},     {"sub\\Named", "Named.lnk"},
  };
  for (const Case& c : cases) {
    CreateScriptShortcut("D", "app.exe", "names", "", c.name, "");
    const std::vector<std::string> made = Entries(Place("desktop\\names"));
    ASSERT_EQ(made.size(), 1u) << "[" << c.name << "]";
    EXPECT_EQ(made[0], c.file) << "[" << c.name << "]";
    EXPECT_TRUE(ReadLink(Place("desktop\\names\\") + made[0]).loaded);
    DeleteFileA((Place("desktop\\names\\") + made[0]).c_str());
  }
}

// A quoted path ends at its closing quote, and the rest stays as arguments with its leading space
// (" -x -y"). An unquoted path is split after the name of a file in the folder: "my prog.exe  -a
// -b" keeps the space in the name and drops the spaces before "-a -b". "app.exe/x" splits at the
// slash. The working folder is always the target's folder.
TEST_F(ShortcutTest, SourceFieldGivesTargetAndArguments) {
  const std::string quoted = "\"" + Dest("my prog.exe") + "\"";
  struct Case {
    std::string source;
    std::string target;
    const char* arguments;
  } cases[] = {
      {quoted + " -x -y", Dest("my prog.exe"), " -x -y"},
      {quoted, Dest("my prog.exe"), ""},
      {"my prog.exe", Dest("my prog.exe"), ""},
      {"my prog.exe  -a -b", Dest("my prog.exe"), "-a -b"},
      {"app.exe -x", Dest("app.exe"), "-x"},
      {"app.exe/x", Dest("app.exe"), "/x"},
      {Dest("tool.exe") + " /q", Dest("tool.exe"), "/q"},
  };
  for (const Case& c : cases) {
    CreateScriptShortcut("D", c.source.c_str(), "", "", "Split", "");
    const std::string link = Place("desktop\\Split.lnk");
    const LinkFields fields = ReadLink(link);
    ASSERT_TRUE(fields.loaded) << c.source;
    EXPECT_TRUE(SamePath(fields.path, c.target)) << c.source << " -> " << fields.path;
    EXPECT_EQ(fields.arguments, c.arguments) << c.source;
    EXPECT_TRUE(SamePath(fields.workingFolder, dest_)) << fields.workingFolder;
    DeleteFileA(link.c_str());
  }
}

TEST_F(ShortcutTest, QuotedSourceWithoutNameSavesNothing) {
  // The link name comes from the raw field, quote and all, which no file
  // can be called.
  CreateScriptShortcut("D", ("\"" + Dest("app.exe") + "\" -x").c_str(), "", "", "", "");
  // Not even a partly named file may appear on the desktop.
  EXPECT_TRUE(Entries(Place("desktop")).empty());
}

// The working folder of a root target keeps its backslash: "C:\\", not "C:". The target file need
// not exist.
TEST_F(ShortcutTest, TargetInADriveRootKeepsItsBackslash) {
  ASSERT_TRUE(
      WriteShellLink("C:\\pellix-root-target.exe", Place("desktop\\Root.lnk").c_str(), nullptr, nullptr, nullptr));
  const LinkFields link = ReadLink(Place("desktop\\Root.lnk"));
  ASSERT_TRUE(link.loaded);
  EXPECT_EQ(link.workingFolder, "C:\\");
}

// The link is saved with the description "d" and the arguments "-a", as the checks show. Saving
// fails for a folder that does not exist and for a name of 300 letters.
TEST_F(ShortcutTest, WriteShellLinkReportsWhetherTheLinkWasSaved) {
  EXPECT_TRUE(WriteShellLink(Dest("app.exe").c_str(), Place("desktop\\Saved.lnk").c_str(), "d", "-a", nullptr));
  const LinkFields link = ReadLink(Place("desktop\\Saved.lnk"));
  ASSERT_TRUE(link.loaded);
  EXPECT_EQ(link.arguments, "-a");
  EXPECT_EQ(link.description, "d");
  // A folder that does not exist, and a path longer than Save takes.
  EXPECT_FALSE(WriteShellLink(Dest("app.exe").c_str(), Place("none\\Lost.lnk").c_str(), nullptr, nullptr, nullptr));
  const std::string deep = Place("desktop\\") + std::string(300, 'n') + ".lnk";
  EXPECT_FALSE(WriteShellLink(Dest("app.exe").c_str(), deep.c_str(), nullptr, nullptr, nullptr));
  // A failed save does not create the missing folder.
  EXPECT_FALSE(Exists(Place("none")));
}

// The 2000-letter name and the 2000-letter subfolder each give no link at all.
TEST_F(ShortcutTest, OverlongFieldsMakeNoLink) {
  const std::string longName(2000, 'n');
  CreateScriptShortcut("D", "app.exe", "", "", longName.c_str(), "");
  CreateScriptShortcut("D", "app.exe", longName.c_str(), "", "x", "");
  const std::string longSource = "app.exe " + std::string(3000, 'a');
  CreateScriptShortcut("D", longSource.c_str(), "", "", "Long", "");
  // Only the last one fits: its arguments are cut to the buffer.
  const std::vector<std::string> made = Entries(Place("desktop"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0], "Long.lnk");
}

// OLE is initialised and uninitialised in pairs: a thread that had no OLE
// before a link was written has none afterwards, and a caller that holds OLE
// itself keeps it. Each runs on a fresh thread, whose COM state is known.
struct OleProbe {
  std::string target, link;
  HRESULT before = E_FAIL, after = E_FAIL;
  bool saved = false;
  bool stillUsable = false;
};

// Nothing sets up OLE on this thread before the write. If OleInitialize then returns S_OK rather
// than S_FALSE, the write left no OLE initialisation behind. The OleUninitialize that follows
// balances that S_OK.
DWORD WINAPI FreshThreadProbe(void* context) {
  OleProbe* probe = static_cast<OleProbe*>(context);
  probe->saved = WriteShellLink(probe->target.c_str(), probe->link.c_str(), nullptr, nullptr, nullptr);
  probe->after = OleInitialize(nullptr);
  OleUninitialize();
  return 0;
}

// The thread holds OLE before the write. A CoCreateInstance that still succeeds afterwards shows
// the write did not tear down the caller's OLE.
DWORD WINAPI HeldOleProbe(void* context) {
  OleProbe* probe = static_cast<OleProbe*>(context);
  probe->before = OleInitialize(nullptr);
  probe->saved = WriteShellLink(probe->target.c_str(), probe->link.c_str(), nullptr, nullptr, nullptr);
  IShellLinkA* link = nullptr;
  probe->stillUsable = SUCCEEDED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA,
                                                  reinterpret_cast<void**>(&link)));
  if (link) link->Release();
  OleUninitialize();
  return 0;
}

// A failed ASSERT returns from this helper and leaves the probe at its defaults, so the test's
// expectations then fail. The infinite wait means the probe is complete before it is read.
void RunOnFreshThread(LPTHREAD_START_ROUTINE routine, OleProbe* probe) {
  HANDLE thread = CreateThread(nullptr, 0, routine, probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST_F(ShortcutTest, OleIsInitialisedOncePerLink) {
  OleProbe fresh;
  fresh.target = Dest("app.exe");
  fresh.link = Place("desktop\\One.lnk");
  RunOnFreshThread(FreshThreadProbe, &fresh);
  EXPECT_TRUE(fresh.saved);
  // S_OK again shows the write's own initialisation was fully undone.
  EXPECT_EQ(fresh.after, S_OK);  // not S_FALSE: nothing was left initialised

  OleProbe held;
  held.target = Dest("app.exe");
  held.link = Place("desktop\\Two.lnk");
  RunOnFreshThread(HeldOleProbe, &held);
  EXPECT_EQ(held.before, S_OK);
  EXPECT_TRUE(held.saved);
  EXPECT_TRUE(held.stillUsable);
}

}  // namespace
