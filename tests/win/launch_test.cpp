// The setup program launcher under the real shell: the programs it starts
// are argrecorder.exe (writes its arguments and current folder to the file
// named by PELLIX_ARGRECORD) and sleeper.exe (runs for a while, then writes a
// marker file), both built beside win_tests.exe. Every test runs in a fresh
// destination folder that is the current directory, as at stage 5.
#include "script/launch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver/runstate.h"
#include "win/testtree.h"

namespace {

std::string ReadText(const std::string& path) {
  std::string text;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(h);
  return text;
}

// Polls for a file that a program started without waiting writes. The limit
// only keeps a broken run from hanging; nothing is measured.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 600 && !Exists(path); i++) Sleep(50);
  return Exists(path);
}

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

bool SameFolder(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

struct Record {
  bool present = false;
  std::string cwd;
  std::vector<std::string> args;
};

Record ParseRecord(const std::string& text, bool present) {
  Record r;
  r.present = present;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.compare(0, 4, "cwd=") == 0) r.cwd = line.substr(4);
    if (line.compare(0, 4, "arg=") == 0) r.args.push_back(line.substr(4));
    at = end + 1;
  }
  return r;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

class LaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    char self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    tools_ = Folder(self);
    ASSERT_TRUE(Exists(Tool("argrecorder.exe"))) << tools_;
    ASSERT_TRUE(Exists(Tool("sleeper.exe"))) << tools_;

    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    static unsigned counter;
    char name[64];
    wsprintfA(name, "pellix-launch-%lu-%lu-%u", GetCurrentProcessId(), GetTickCount(), ++counter);
    base_ = std::string(temp) + name;
    ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr)) << base_;
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, savedCwd_), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(base_.c_str()));
    record_ = In("record.txt");
    ASSERT_TRUE(SetEnvironmentVariableA("PELLIX_ARGRECORD", record_.c_str()));

    saved_ = gRun;
    gRun.commandTail[0] = 0;
    gRun.tempMode = false;
    gRun.startDialog = nullptr;
  }

  void TearDown() override {
    gRun.tempMode = saved_.tempMode;
    gRun.startDialog = saved_.startDialog;
    lstrcpyA(gRun.commandTail, saved_.commandTail);
    SetEnvironmentVariableA("PELLIX_ARGRECORD", nullptr);
    SetCurrentDirectoryA(savedCwd_);
    if (!base_.empty()) RemoveTree(base_);
  }

  std::string Tool(const char* name) const { return tools_ + "\\" + name; }
  std::string In(const std::string& relative) const { return base_ + "\\" + relative; }

  void CopyTool(const char* tool, const std::string& relative) {
    ASSERT_TRUE(CopyFileA(Tool(tool).c_str(), In(relative).c_str(), FALSE)) << relative;
  }

  static void Launch(const std::string& command, bool wait) {
    char buffer[kCommandBuffer];
    lstrcpynA(buffer, command.c_str(), sizeof buffer);
    LaunchScriptProgram(buffer, sizeof buffer, wait);
  }

  void SetTail(const char* tail) { lstrcpyA(gRun.commandTail, tail); }

  // What argrecorder wrote; after a waited launch the file must be there
  // already, after one that was not waited for it may still come.
  Record TakeRecord(bool await) {
    const bool present = await ? AwaitFile(record_) : Exists(record_);
    Record r = ParseRecord(ReadText(record_), present);
    DeleteFileA(record_.c_str());
    return r;
  }

  std::string tools_;
  std::string base_;
  std::string record_;
  char savedCwd_[MAX_PATH];
  RunState saved_;
};

TEST_F(LaunchTest, PresetupPassesParametersAndTailAndIsWaitedFor) {
  CopyTool("argrecorder.exe", "rec.exe");
  ASSERT_TRUE(CreateDirectoryA(In("My Tools").c_str(), nullptr));
  CopyTool("argrecorder.exe", "My Tools\\rec.exe");
  const std::string quoted = "\"" + In("My Tools\\rec.exe") + "\"";
  struct Case {
    std::string command;
    const char* tail;
    std::vector<std::string> args;
  } cases[] = {
      {"rec.exe", "", {}},
      {"rec.exe /q", "", {"/q"}},
      {"rec.exe", " -s", {"-s"}},
      {"rec.exe", "-s", {"-s"}},
      {"rec.exe /q", " -s", {"/q", "-s"}},
      {"rec.exe a \"b c\"", "", {"a", "b c"}},
      {quoted + " /q", "", {"/q"}},
      {quoted + " /q", " -s", {"/q", "-s"}},
      {quoted, " -s", {"-s"}},
      // No extension: runs because rec.exe exists.
      {"rec", " -s", {"-s"}},
  };
  for (const Case& c : cases) {
    SetTail(c.tail);
    Launch(c.command, true);
    // Waited for: the record is complete when the launcher returns.
    const Record r = TakeRecord(false);
    ASSERT_TRUE(r.present) << c.command;
    EXPECT_EQ(Joined(r.args), Joined(c.args)) << c.command << " tail [" << c.tail << "]";
    EXPECT_TRUE(SameFolder(r.cwd, base_)) << r.cwd;
  }
}

TEST_F(LaunchTest, PresetupSkipsAMissingFile) {
  // The recorder is reachable through the search path, so the shell would
  // find it, but the file is not in the destination folder.
  ASSERT_TRUE(CreateDirectoryA(In("bin").c_str(), nullptr));
  CopyTool("argrecorder.exe", "bin\\recpath.exe");
  char path[8192];
  const DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
  ASSERT_LT(n, sizeof path);
  const std::string savedPath(path, n);
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", (In("bin") + ";" + savedPath).c_str()));
  for (const char* command : {"recpath.exe", "recpath", "recpath.exe /q", "missing.exe"}) {
    Launch(command, true);
    EXPECT_FALSE(TakeRecord(false).present) << command;
  }
  // Setup does not look first: the shell finds the program.
  Launch("recpath.exe /q", false);
  const Record r = TakeRecord(true);
  SetEnvironmentVariableA("PATH", savedPath.c_str());
  ASSERT_TRUE(r.present);
  EXPECT_EQ(Joined(r.args), "[/q]");
}

// A value and a tail that do not fit the value buffer together: the value is
// passed whole and the tail cut at the end of the buffer; nothing past the
// buffer is touched.
TEST_F(LaunchTest, OverlongCommandCutsTheTail) {
  CopyTool("argrecorder.exe", "rec.exe");
  const std::string value(3500, 'v');
  SetTail((" " + std::string(1022, 't')).c_str());
  struct Guarded {
    char command[kCommandBuffer];
    char guard[64];
  } buffer;
  memset(buffer.guard, 0x5A, sizeof buffer.guard);
  lstrcpyA(buffer.command, ("rec.exe " + value).c_str());
  LaunchScriptProgram(buffer.command, sizeof buffer.command, true);
  for (char c : buffer.guard) ASSERT_EQ(c, 0x5A);
  const Record r = TakeRecord(false);
  ASSERT_TRUE(r.present);
  ASSERT_EQ(r.args.size(), 2u);
  EXPECT_EQ(r.args[0], value);
  EXPECT_EQ(r.args[1], std::string(kCommandBuffer - 1 - 8 - 3500 - 1, 't'));
}

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_APP + 1) {
    auto* count = reinterpret_cast<int*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    ++*count;
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

// A plain window stands for the start dialog.
class DialogStandIn {
 public:
  explicit DialogStandIn(const char* title) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "PellixLaunchTestDialog";
    RegisterClassA(&wc);
    window_ = CreateWindowA(wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                            wc.hInstance, nullptr);
    if (window_) {
      SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dispatched_));
      ShowWindow(window_, SW_SHOWNORMAL);
      // Settle what showing it queued, so that only the test's own messages
      // are left to count.
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
  }
  ~DialogStandIn() {
    if (window_) DestroyWindow(window_);
  }
  HWND window() const { return window_; }
  int dispatched() const { return dispatched_; }
  int Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return dispatched_;
  }

 private:
  HWND window_ = nullptr;
  int dispatched_ = 0;
};

TEST_F(LaunchTest, WaitHidesTheDialogAndDiscardsMessagesUndispatched) {
  char title[64];
  wsprintfA(title, "Pellix launch test %lu", GetCurrentProcessId());
  DialogStandIn dialog(title);
  ASSERT_NE(dialog.window(), nullptr);
  gRun.startDialog = dialog.window();
  const int posted = 3;
  for (int i = 0; i < posted; i++) ASSERT_TRUE(PostMessageA(dialog.window(), WM_APP + 1, 0, 0));

  const std::string marker = In("marker.txt");
  Launch("\"" + Tool("sleeper.exe") + "\" \"" + marker + "\" 1500 \"" + title + "\"", true);

  // The launcher returned only after the program had ended...
  ASSERT_TRUE(Exists(marker));
  // ...which saw the dialog hidden, and the dialog is back.
  EXPECT_EQ(ReadText(marker), "hidden=1\n");
  EXPECT_TRUE(IsWindowVisible(dialog.window()));
  // Nothing reached the window during the wait; what the wait took from the
  // queue is gone for good.
  EXPECT_EQ(dialog.dispatched(), 0);
  EXPECT_LT(dialog.Pump(), posted);
}

TEST_F(LaunchTest, HiddenDialogStaysHidden) {
  char title[64];
  wsprintfA(title, "Pellix launch test hidden %lu", GetCurrentProcessId());
  DialogStandIn dialog(title);
  ASSERT_NE(dialog.window(), nullptr);
  ShowWindow(dialog.window(), SW_HIDE);
  gRun.startDialog = dialog.window();
  const std::string marker = In("marker.txt");
  Launch("\"" + Tool("sleeper.exe") + "\" \"" + marker + "\" 100", true);
  ASSERT_TRUE(Exists(marker));
  EXPECT_FALSE(IsWindowVisible(dialog.window()));
}

TEST_F(LaunchTest, SetupIsNotWaitedForOutsideTempMode) {
  char eventName[64];
  wsprintfA(eventName, "PellixLaunchTest-%lu-%lu", GetCurrentProcessId(), GetTickCount());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, eventName);
  ASSERT_NE(release, nullptr);
  const std::string marker = In("marker.txt");
  Launch("\"" + Tool("sleeper.exe") + "\" \"" + marker + "\" event:" + eventName, false);
  // The program is still blocked on the event the test holds.
  EXPECT_FALSE(Exists(marker));
  SetEvent(release);
  EXPECT_TRUE(AwaitFile(marker));
  CloseHandle(release);
}

TEST_F(LaunchTest, SetupInTempModeIsWaitedFor) {
  gRun.tempMode = true;
  const std::string marker = In("marker.txt");
  Launch("\"" + Tool("sleeper.exe") + "\" \"" + marker + "\" 300", false);
  EXPECT_TRUE(Exists(marker));
}

// A document class whose verbs "open" and "Install" start the recorder with
// the verb's name as first argument. The extension is pointed at it for the
// test and given back its earlier class afterwards. (Wine reads classes
// only from the machine's hive.)
class DocumentClass {
 public:
  DocumentClass(const char* extension, const std::string& recorder) : extension_(extension) {
    HKEY h;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, extension, 0, KEY_QUERY_VALUE, &h) == ERROR_SUCCESS) {
      char value[256];
      DWORD size = sizeof value;
      DWORD type = 0;
      if (RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
          type == REG_SZ) {
        hadClass_ = true;
        oldClass_.assign(value, size > 0 ? size - 1 : 0);
      }
      RegCloseKey(h);
    }
    Set(extension_, kClass);
    for (const char* verb : {"open", "Install"}) {
      const std::string command = "\"" + recorder + "\" " + verb + " \"%1\"";
      Set(std::string(kClass) + "\\shell\\" + verb + "\\command", command);
    }
  }
  ~DocumentClass() {
    if (hadClass_)
      Set(extension_, oldClass_);
    else
      RegDeleteTreeA(HKEY_CLASSES_ROOT, extension_.c_str());
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClass);
  }

 private:
  static constexpr const char* kClass = "PellixLaunchTestDocument";
  static void Set(const std::string& key, const std::string& value) {
    HKEY h;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
      RegCloseKey(h);
    }
  }
  std::string extension_;
  bool hadClass_ = false;
  std::string oldClass_;
};

void MakeEmptyFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  CloseHandle(h);
}

TEST_F(LaunchTest, DocumentIsOpenedWithItsProgram) {
  DocumentClass documents(".pxdoc", Tool("argrecorder.exe"));
  MakeEmptyFile(In("readme.pxdoc"));
  Launch("readme.pxdoc", false);
  const Record r = TakeRecord(true);
  ASSERT_TRUE(r.present);
  ASSERT_EQ(r.args.size(), 2u);
  EXPECT_EQ(r.args[0], "open");
  EXPECT_TRUE(SameFolder(r.args[1], In("readme.pxdoc"))) << r.args[1];
}

TEST_F(LaunchTest, InfFileIsStartedWithTheInstallVerb) {
  DocumentClass infs(".inf", Tool("argrecorder.exe"));
  MakeEmptyFile(In("driver.inf"));
  Launch("driver.inf", true);
  const Record r = TakeRecord(false);
  ASSERT_TRUE(r.present);
  ASSERT_EQ(r.args.size(), 2u);
  EXPECT_EQ(r.args[0], "Install");
  EXPECT_TRUE(SameFolder(r.args[1], In("driver.inf"))) << r.args[1];
}

}  // namespace
