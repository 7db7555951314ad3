// A robot for the modal dialogs of the dialog tests. It runs on the test's
// own thread from a thread timer, which the dialogs' modal loops dispatch:
// on every tick it looks for the one enabled dialog of the thread (an
// owner is disabled while its modal dialog is up) and hands it to the next
// queued step, which reads its controls, types and clicks. Test assertions
// inside a step therefore run on the test thread.
//
// A dialog that turns up when no step is left is recorded in unexpected and
// closed with IDCANCEL, so a test that went wrong ends instead of waiting.
//
// With SFX_SHOTS set to a Unix folder, Shot() saves the whole X screen there
// as <name>.png with ImageMagick's import, started through Wine.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace robot {

inline std::string WindowText(HWND window) {
  std::vector<char> text(GetWindowTextLengthA(window) + 2);
  GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  return text.data();
}

inline std::string ItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

// Text as UTF-8 through the wide calls, for texts beyond the ANSI code page.
inline std::wstring Wide(const std::string& utf8) {
  std::wstring out(utf8.size() + 1, L'\0');
  out.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], static_cast<int>(out.size())) - 1);
  return out;
}

inline std::string WideText(HWND window) {
  std::vector<wchar_t> text(GetWindowTextLengthW(window) + 2);
  GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, &out[0], static_cast<int>(out.size()), nullptr, nullptr) -
             1);
  return out;
}

inline std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// A click through the button itself, as the mouse would give it.
inline void Click(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  ASSERT_NE(button, nullptr) << "no control " << id;
  SendMessageA(button, BM_CLICK, 0, 0);
}

// The command a key or the close box gives (IDCANCEL for Esc and the close box).
inline void Command(HWND dialog, int id) { SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Keystrokes into an edit control, character by character, so that the
// control's own limits apply.
inline void Type(HWND dialog, int id, const std::string& text) {
  HWND edit = GetDlgItem(dialog, id);
  ASSERT_NE(edit, nullptr) << "no control " << id;
  for (unsigned char c : text) SendMessageA(edit, WM_CHAR, c, 1);
}

// Replaces the whole text of an edit control as a paste would.
inline void Replace(HWND dialog, int id, const std::string& text) {
  HWND edit = GetDlgItem(dialog, id);
  ASSERT_NE(edit, nullptr) << "no control " << id;
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The rectangle of a control in the dialog's client coordinates.
inline RECT ClientRectOf(HWND dialog, int id) {
  RECT r = {};
  HWND control = GetDlgItem(dialog, id);
  if (!control) return r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Dispatches the thread's messages for about ms milliseconds, or until
// the object is signalled. Wine sends its drawing to the X server while it
// handles messages, not while the thread is blocked.
inline void PumpFor(DWORD ms, HANDLE object = nullptr) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    const DWORD woke = MsgWaitForMultipleObjects(object ? 1 : 0, &object, FALSE, 20, QS_ALLINPUT);
    if (object && woke == WAIT_OBJECT_0) return;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

// Saves the X screen as <SFX_SHOTS>/<name>.png; nothing without SFX_SHOTS.
inline void Shot(HWND window, const std::string& name) {
  char folder[512];
  if (!GetEnvironmentVariableA("SFX_SHOTS", folder, sizeof folder)) return;
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpFor(300);
  const std::string unixPath = std::string(folder) + "/" + name + ".png";
  std::string winPath = "Z:" + unixPath;
  for (char& c : winPath)
    if (c == '/') c = '\\';
  DeleteFileA(winPath.c_str());
  std::string command = "/usr/bin/import -window root " + unixPath;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA("Z:\\usr\\bin\\import", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return;
  // A Unix process's handle is not signalled when it ends: wait for the
  // picture to be written (up to ten seconds).
  LONGLONG size = -1;
  for (int i = 0; i < 100; i++) {
    PumpFor(100);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(winPath.c_str(), GetFileExInfoStandard, &data)) continue;
    const LONGLONG now = (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (now > 0 && now == size) break;
    size = now;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}

class DialogRobot {
 public:
  typedef std::function<void(HWND)> Step;

  DialogRobot() {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 40, Tick);
  }
  ~DialogRobot() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }

  // Queues what to do with the next dialog that comes up.
  DialogRobot& Then(Step step) {
    steps_.push_back(step);
    return *this;
  }

  size_t StepsLeft() const { return steps_.size(); }
  // Captions of the dialogs that came up with no step left.
  std::vector<std::string> unexpected;
  // Captions of every dialog a step was given, in order.
  std::vector<std::string> seen;

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM param) {
    if (ClassOf(window) == "#32770" && IsWindowVisible(window) && IsWindowEnabled(window))
      reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    DialogRobot* self = current_;
    if (!self || self->busy_) return;
    std::vector<HWND> open;
    EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(&open));
    if (open.size() != 1 || open[0] == self->last_) return;
    HWND dialog = open[0];
    self->last_ = dialog;
    self->busy_ = true;
    if (self->steps_.empty()) {
      self->unexpected.push_back(WindowText(dialog));
      Command(dialog, IDCANCEL);
    } else {
      Step step = self->steps_.front();
      self->steps_.pop_front();
      self->seen.push_back(WindowText(dialog));
      step(dialog);
    }
    self->busy_ = false;
  }

  static DialogRobot* current_;
  UINT_PTR timer_ = 0;
  std::deque<Step> steps_;
  HWND last_ = nullptr;
  bool busy_ = false;
};

inline DialogRobot* DialogRobot::current_ = nullptr;

}  // namespace robot
