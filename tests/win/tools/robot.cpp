// A robot that drives the module's dialogs from outside, as a user would:
// it starts the program, finds its windows, reads their controls, types
// into the destination box, clicks buttons and answers message boxes.
//
//   robot                      commands from stdin, one per line, fields
//                              separated by TAB characters
//   robot CMD ARG... ; CMD ... commands from the command line, ';' between
//
// Every command answers with exactly one line of JSON on stdout (flushed),
// {"cmd": ..., "ok": true|false, ...}; "error" says why a command failed.
// Every wait has a timeout in milliseconds. Window handles are decimal
// numbers; texts are UTF-8.
//
// Commands:
//   start CWD COMMANDLINE        start a program (CWD empty: the robot's own);
//                                its windows are "the process" below
//   windows [pid=any]            the process's top-level windows
//   window TIMEOUT FILTER...     wait for a top-level window of the process:
//                                class=C caption=T captionhas=T child=ID
//                                nochild=ID visible=0|1 not=HWND, and
//                                pid=any or pid=N for another process's
//   dump HWND                    caption, class, state, extended style,
//                                rectangle, client rectangle and every
//                                child: id, class, text, enabled, visible,
//                                rectangle, style, width of its text
//                                (combo boxes with their list, progress bars
//                                with their position, rich-edit panes with
//                                EM_GETTEXTEX text too)
//   text HWND ID                 a control's text (ID 0: the window itself)
//   settext HWND ID TEXT         set a control's text (a drop-down box's
//                                text is the text of its edit part)
//   click HWND ID                press a button (BM_CLICK, posted); refused
//                                when the button is disabled or hidden
//   close HWND                   the close box (WM_SYSCOMMAND SC_CLOSE)
//   wait TIMEOUT HWND ID COND... wait until every condition holds:
//                                visible=0|1 enabled=0|1 texthas=T
//                                textlacks=T gone=1 posmin=N (a progress
//                                bar's position is at least N)
//   msgbox TIMEOUT [BUTTON]      wait for a message box of the process, read
//                                its caption, text, buttons and owner, and
//                                press BUTTON (its text without '&', or id)
//   format HWND ID TEXT          character format of the first occurrence
//                                of TEXT in a rich-edit control (which it
//                                leaves selected)
//   selection HWND ID            an edit or rich-edit control's selection:
//                                start, end (EM_GETSEL), its length in the
//                                same characters, and whether it has the
//                                keyboard focus
//   ping HWND TIMEOUT            does the window's thread answer a message?
//   move HWND X Y TIMEOUT        move the window (asynchronously) and wait
//                                until it stands there
//   event NAME                   create a manual-reset event (kept)
//   signal NAME                  set that event
//   wait-exit TIMEOUT            the process's exit code
//   watch TIMEOUT                wait for the end of the process, noting
//                                every top-level window seen visible (and
//                                the text of its log pane at that time)
//   suspend / resume             hold or release the process's first
//                                thread (its GUI thread): a click posted
//                                meanwhile is handled once it runs again
//   sleep MS
//   kill                         end the process (exit code 99) if it runs
//   quit
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
// (after windows.h)
#include <richedit.h>

#include <string>
#include <vector>

#include "resource.h"

namespace {

const UINT kSendTimeout = 5000;
const DWORD kPollMs = 5;

struct Robot {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;  // the process's first thread: the module's GUI thread
  DWORD pid = 0;
  // Windows that existed when the process was started. Wine hands out a
  // process id again soon after its process ended, and the windows of the
  // ended process may still be on their way out: none of these can be the
  // new process's.
  std::vector<HWND> before;
  std::vector<std::pair<std::string, HANDLE>> events;
};
Robot gRobot;

// ---- text ------------------------------------------------------------------

std::string Utf8(const wchar_t* text, int length = -1) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
  if (length < 0 && !out.empty() && out.back() == 0) out.pop_back();
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Ansi(const char* text, int length) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (n <= 0) return std::string();
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], n);
  return Utf8(wide.data(), n);
}

// ---- JSON output -------------------------------------------------------------

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// An object under construction: fields are appended in order.
struct Json {
  std::string body;
  Json& Raw(const char* key, const std::string& value) {
    if (!body.empty()) body += ", ";
    body += Quote(key) + ": " + value;
    return *this;
  }
  Json& Str(const char* key, const std::string& value) { return Raw(key, Quote(value)); }
  Json& Num(const char* key, long long value) { return Raw(key, std::to_string(value)); }
  Json& Unsigned(const char* key, unsigned long long value) { return Raw(key, std::to_string(value)); }
  Json& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  std::string Text() const { return "{" + body + "}"; }
};

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) out += (i ? ", " : "") + items[i];
  return out + "]";
}

void Reply(Json& json) {
  const std::string line = json.Text() + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

unsigned long long HandleNumber(HWND window) {
  return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window));
}

HWND ParseHandle(const std::string& text) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(text.c_str(), nullptr, 10)));
}

// ---- windows -----------------------------------------------------------------

std::string ClassOf(HWND window) {
  wchar_t name[256];
  const int n = GetClassNameW(window, name, 256);
  return n > 0 ? Utf8(name, n) : std::string();
}

// WM_GETTEXT with a timeout, so a hung window cannot hold the robot.
bool TextOf(HWND window, std::string* text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &length)) return false;
  std::vector<wchar_t> buffer(length + 2);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                           kSendTimeout, &copied))
    return false;
  buffer.back() = 0;
  *text = Utf8(buffer.data());
  return true;
}

std::string TextOrEmpty(HWND window) {
  std::string text;
  TextOf(window, &text);
  return text;
}

DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

struct TopLevelList {
  DWORD pid;  // 0: any process
  std::vector<HWND> windows;
};

bool ExistedBefore(HWND window) {
  for (HWND w : gRobot.before)
    if (w == window) return true;
  return false;
}

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM context) {
  TopLevelList* list = reinterpret_cast<TopLevelList*>(context);
  if (list->pid == 0 || (ProcessOf(window) == list->pid && !ExistedBefore(window))) list->windows.push_back(window);
  return TRUE;
}

std::vector<HWND> TopLevelWindows(bool anyProcess) {
  TopLevelList list{anyProcess ? 0 : gRobot.pid, {}};
  if (!anyProcess && gRobot.pid == 0) return list.windows;
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&list));
  return list.windows;
}

std::string RectJson(const RECT& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + "]";
}

Json WindowSummary(HWND window) {
  Json json;
  RECT r;
  GetWindowRect(window, &r);
  json.Unsigned("hwnd", HandleNumber(window))
      .Str("class", ClassOf(window))
      .Str("caption", TextOrEmpty(window))
      .Bool("visible", IsWindowVisible(window) != FALSE)
      .Bool("enabled", IsWindowEnabled(window) != FALSE)
      .Unsigned("owner", HandleNumber(GetWindow(window, GW_OWNER)))
      .Num("pid", ProcessOf(window))
      .Unsigned("exStyle", static_cast<unsigned long long>(GetWindowLongW(window, GWL_EXSTYLE)) & 0xFFFFFFFFu)
      .Raw("rect", RectJson(r));
  GetClientRect(window, &r);
  json.Raw("client", RectJson(r));
  return json;
}

// ---- memory in the target process (for messages that carry pointers) --------

struct RemoteBlock {
  HANDLE process = nullptr;
  bool ownsHandle = false;
  void* address = nullptr;
  size_t size = 0;

  bool Open(HWND window, size_t bytes) {
    const DWORD pid = ProcessOf(window);
    if (pid == gRobot.pid && gRobot.process) {
      process = gRobot.process;
    } else {
      process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
      ownsHandle = process != nullptr;
    }
    if (!process) return false;
    address = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    size = bytes;
    return address != nullptr;
  }
  bool Write(const void* data, size_t bytes) {
    SIZE_T done = 0;
    return WriteProcessMemory(process, address, data, bytes, &done) && done == bytes;
  }
  bool Read(void* data, size_t bytes) {
    SIZE_T done = 0;
    return ReadProcessMemory(process, address, data, bytes, &done) && done == bytes;
  }
  LPARAM Param(size_t offset = 0) const { return reinterpret_cast<LPARAM>(static_cast<char*>(address) + offset); }
  ~RemoteBlock() {
    if (address) VirtualFreeEx(process, address, 0, MEM_RELEASE);
    if (ownsHandle) CloseHandle(process);
  }
};

// The whole text of a rich-edit control by EM_GETTEXTEX, as UTF-8.
bool RichText(HWND pane, std::string* text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(pane, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &length)) return false;
  const size_t bytes = length * 2 + 16;
  RemoteBlock block;
  if (!block.Open(pane, sizeof(GETTEXTEX) + bytes)) return false;
  // UTF-16 from a Unicode pane (rich edit 2.0 and later), whose text may
  // lie outside the ANSI code page; line ends as CR LF, as its window text
  // has them.
  const bool unicode = IsWindowUnicode(pane) != FALSE;
  GETTEXTEX request;
  memset(&request, 0, sizeof request);
  request.cb = static_cast<DWORD>(bytes);
  request.flags = GT_USECRLF;
  request.codepage = unicode ? 1200 : CP_ACP;
  std::vector<char> all(sizeof request + bytes, 0);
  memcpy(all.data(), &request, sizeof request);
  if (!block.Write(all.data(), all.size())) return false;
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(pane, EM_GETTEXTEX, block.Param(), block.Param(sizeof request), SMTO_ABORTIFHUNG,
                           kSendTimeout, &copied))
    return false;
  if (!block.Read(all.data(), all.size())) return false;
  const char* start = all.data() + sizeof request;
  if (unicode) {
    std::vector<wchar_t> wide(bytes / 2 + 1, 0);
    memcpy(wide.data(), start, bytes);
    *text = Utf8(wide.data());
    return true;
  }
  const size_t n = strnlen(start, bytes);
  *text = Ansi(start, static_cast<int>(n));
  return true;
}

bool IsRichEdit(const std::string& className) {
  return _strnicmp(className.c_str(), "RichEdit", 8) == 0 || _strnicmp(className.c_str(), "RICHEDIT", 8) == 0;
}

// ---- commands ----------------------------------------------------------------

typedef std::vector<std::string> Fields;

void Fail(Json& json, const std::string& why) { json.Bool("ok", false).Str("error", why); }

bool Arg(const Fields& f, size_t i, std::string* out) {
  if (i >= f.size()) return false;
  *out = f[i];
  return true;
}

long long Number(const std::string& text) { return strtoll(text.c_str(), nullptr, 0); }

HWND Control(HWND dialog, int id) { return id == 0 ? dialog : GetDlgItem(dialog, id); }

void CmdStart(const Fields& f, Json& json) {
  if (f.size() < 3) return Fail(json, "usage: start CWD COMMANDLINE");
  if (gRobot.process) {
    CloseHandle(gRobot.process);
    CloseHandle(gRobot.thread);
    gRobot.process = gRobot.thread = nullptr;
  }
  std::wstring command = Wide(f[2]);
  std::wstring folder = Wide(f[1]);
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  TopLevelList all{0, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&all));
  gRobot.before = all.windows;
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof info);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return Fail(json, "CreateProcess failed: " + std::to_string(GetLastError()));
  gRobot.thread = info.hThread;
  gRobot.process = info.hProcess;
  gRobot.pid = info.dwProcessId;
  json.Bool("ok", true).Num("pid", info.dwProcessId);
}

void CmdWindows(const Fields& f, Json& json) {
  const bool any = f.size() > 1 && f[1] == "pid=any";
  std::vector<std::string> items;
  for (HWND w : TopLevelWindows(any)) items.push_back(WindowSummary(w).Text());
  json.Bool("ok", true).Raw("windows", List(items));
}

struct ChildSearch {
  int id;
  bool found;
};

BOOL CALLBACK FindChildId(HWND child, LPARAM context) {
  ChildSearch* search = reinterpret_cast<ChildSearch*>(context);
  if (GetDlgCtrlID(child) == search->id) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

bool HasChild(HWND window, int id) {
  ChildSearch search{id, false};
  EnumChildWindows(window, FindChildId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool Matches(HWND w, const Fields& f, size_t first) {
  for (size_t i = first; i < f.size(); i++) {
    const std::string& c = f[i];
    const size_t eq = c.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = c.substr(0, eq), value = c.substr(eq + 1);
    if (key == "class" && _stricmp(ClassOf(w).c_str(), value.c_str()) != 0) return false;
    if (key == "caption" && TextOrEmpty(w) != value) return false;
    if (key == "captionhas" && TextOrEmpty(w).find(value) == std::string::npos) return false;
    if (key == "child" && !HasChild(w, static_cast<int>(Number(value)))) return false;
    if (key == "nochild" && HasChild(w, static_cast<int>(Number(value)))) return false;
    if (key == "visible" && (IsWindowVisible(w) != FALSE) != (value == "1")) return false;
    if (key == "not" && w == ParseHandle(value)) return false;
    if (key == "pid" && value != "any" && ProcessOf(w) != static_cast<DWORD>(Number(value))) return false;
  }
  return true;
}

void CmdWindow(const Fields& f, Json& json) {
  if (f.size() < 2) return Fail(json, "usage: window TIMEOUT FILTER...");
  const DWORD timeout = static_cast<DWORD>(Number(f[1]));
  bool any = false;
  for (size_t i = 2; i < f.size(); i++) any |= f[i].compare(0, 4, "pid=") == 0;
  const DWORD start = GetTickCount();
  for (;;) {
    for (HWND w : TopLevelWindows(any)) {
      if (Matches(w, f, 2)) {
        json = WindowSummary(w);
        json.Bool("ok", true);
        return;
      }
    }
    if (GetTickCount() - start >= timeout) return Fail(json, "timeout");
    Sleep(kPollMs);
  }
}

BOOL CALLBACK CollectChild(HWND child, LPARAM context) {
  reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
  return TRUE;
}

// The width of a control's text (on one line, '&' marks left out) in the
// font of the module's dialog templates, 8-point MS Sans Serif at the
// display's DPI: what the control must hold. A font handle of another
// process cannot be selected here, so the same font is made again.
int TextWidth(HWND control) {
  std::wstring text = Wide(TextOrEmpty(control)), shown;
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] != L'&' || (i + 1 < text.size() && text[++i] == L'&')) shown += text[i];
  if (shown.empty()) return 0;
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Sans Serif");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size = {0, 0};
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

std::string ChildJson(HWND dialog, HWND child) {
  Json c;
  const std::string cls = ClassOf(child);
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  c.Unsigned("hwnd", HandleNumber(child))
      .Num("id", GetDlgCtrlID(child))
      .Unsigned("parent", HandleNumber(GetParent(child)))
      .Str("class", cls)
      .Str("text", TextOrEmpty(child))
      .Bool("enabled", IsWindowEnabled(child) != FALSE)
      .Bool("visible", IsWindowVisible(child) != FALSE)
      .Raw("rect", RectJson(r))
      .Unsigned("style", static_cast<unsigned long long>(GetWindowLongW(child, GWL_STYLE)) & 0xFFFFFFFFu)
      .Num("textWidth", TextWidth(child));
  if (_stricmp(cls.c_str(), "ComboBox") == 0) {
    DWORD_PTR count = 0;
    std::vector<std::string> items;
    if (SendMessageTimeoutW(child, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &count)) {
      for (DWORD_PTR i = 0; i<count&& static_cast<LONG_PTR>(count)> 0; i++) {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(child, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, kSendTimeout, &length);
        if (static_cast<LONG_PTR>(length) < 0) break;
        std::vector<wchar_t> item(length + 1, 0);
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()), SMTO_ABORTIFHUNG,
                            kSendTimeout, &ignored);
        items.push_back(Quote(Utf8(item.data())));
      }
    }
    c.Raw("items", List(items));
  }
  if (_stricmp(cls.c_str(), "msctls_progress32") == 0) {
    DWORD_PTR position = 0;
    SendMessageTimeoutW(child, WM_USER + 8 /* PBM_GETPOS */, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &position);
    c.Num("position", static_cast<long long>(position));
  }
  if (IsRichEdit(cls)) {
    std::string rich;
    if (RichText(child, &rich)) c.Str("textEx", rich);
  }
  return c.Text();
}

void CmdDump(const Fields& f, Json& json) {
  std::string handle;
  if (!Arg(f, 1, &handle)) return Fail(json, "usage: dump HWND");
  HWND dialog = ParseHandle(handle);
  if (!IsWindow(dialog)) return Fail(json, "no such window");
  json = WindowSummary(dialog);
  std::vector<HWND> children;
  EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&children));
  std::vector<std::string> items;
  for (HWND child : children) items.push_back(ChildJson(dialog, child));
  json.Bool("ok", true).Raw("children", List(items));
}

void CmdText(const Fields& f, Json& json) {
  if (f.size() < 3) return Fail(json, "usage: text HWND ID");
  HWND control = Control(ParseHandle(f[1]), static_cast<int>(Number(f[2])));
  if (!control) return Fail(json, "no such control");
  std::string text;
  if (!TextOf(control, &text)) return Fail(json, "no answer");
  json.Bool("ok", true).Str("text", text);
  if (IsRichEdit(ClassOf(control)) && RichText(control, &text)) json.Str("textEx", text);
}

void CmdSelection(const Fields& f, Json& json) {
  if (f.size() < 3) return Fail(json, "usage: selection HWND ID");
  HWND control = Control(ParseHandle(f[1]), static_cast<int>(Number(f[2])));
  if (!control) return Fail(json, "no such control");
  DWORD start = 0, end = 0;
  DWORD_PTR length = 0, ignored = 0;
  if (!SendMessageTimeoutW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end),
                           SMTO_ABORTIFHUNG, kSendTimeout, &ignored))
    return Fail(json, "no answer");
  // The length in the positions EM_GETSEL counts: select past the end and
  // read where the selection stopped, then put the old selection back.
  DWORD endStart = 0, endEnd = 0;
  SendMessageTimeoutW(control, EM_SETSEL, 0x7ffffff0, 0x7ffffff0, SMTO_ABORTIFHUNG, kSendTimeout, &ignored);
  SendMessageTimeoutW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&endStart), reinterpret_cast<LPARAM>(&endEnd),
                      SMTO_ABORTIFHUNG, kSendTimeout, &ignored);
  length = endEnd;
  SendMessageTimeoutW(control, EM_SETSEL, start, end, SMTO_ABORTIFHUNG, kSendTimeout, &ignored);
  GUITHREADINFO info;
  info.cbSize = sizeof info;
  const bool focused =
      GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &info) != FALSE && info.hwndFocus == control;
  json.Bool("ok", true).Num("start", start).Num("end", end).Num("length", length).Bool("focused", focused);
}

void CmdSetText(const Fields& f, Json& json) {
  if (f.size() < 4) return Fail(json, "usage: settext HWND ID TEXT");
  HWND control = Control(ParseHandle(f[1]), static_cast<int>(Number(f[2])));
  if (!control) return Fail(json, "no such control");
  const std::wstring text = Wide(f[3]);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                           kSendTimeout, &result))
    return Fail(json, "no answer");
  json.Bool("ok", true).Str("text", TextOrEmpty(control));
}

void CmdClick(const Fields& f, Json& json) {
  if (f.size() < 3) return Fail(json, "usage: click HWND ID");
  HWND button = Control(ParseHandle(f[1]), static_cast<int>(Number(f[2])));
  if (!button) return Fail(json, "no such control");
  if (!IsWindowVisible(button)) return Fail(json, "hidden");
  if (!IsWindowEnabled(button)) return Fail(json, "disabled");
  if (!PostMessageW(button, BM_CLICK, 0, 0)) return Fail(json, "post failed");
  json.Bool("ok", true).Str("text", TextOrEmpty(button));
}

void CmdClose(const Fields& f, Json& json) {
  std::string handle;
  if (!Arg(f, 1, &handle)) return Fail(json, "usage: close HWND");
  if (!PostMessageW(ParseHandle(handle), WM_SYSCOMMAND, SC_CLOSE, 0)) return Fail(json, "post failed");
  json.Bool("ok", true);
}

// Whether the conditions of a wait hold for the control; gone=1 holds when
// the window no longer exists.
bool ConditionsHold(HWND dialog, int id, const Fields& f, size_t first, Json* state) {
  HWND control = IsWindow(dialog) ? Control(dialog, id) : nullptr;
  bool exists = control && IsWindow(control);
  bool ok = true;
  std::string text;
  bool haveText = false;
  for (size_t i = first; i < f.size(); i++) {
    const std::string& c = f[i];
    const size_t eq = c.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = c.substr(0, eq), value = c.substr(eq + 1);
    if (key == "gone") {
      ok &= exists == (value != "1");
      continue;
    }
    if (!exists) {
      ok = false;
      continue;
    }
    if (key == "visible") ok &= (IsWindowVisible(control) != FALSE) == (value == "1");
    if (key == "enabled") ok &= (IsWindowEnabled(control) != FALSE) == (value == "1");
    if (key == "posmin") {
      DWORD_PTR position = 0;
      SendMessageTimeoutW(control, WM_USER + 8 /* PBM_GETPOS */, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &position);
      ok &= static_cast<long long>(position) >= Number(value);
    }
    if (key == "texthas" || key == "textlacks") {
      if (!haveText) haveText = TextOf(control, &text);
      const bool has = haveText && text.find(value) != std::string::npos;
      ok &= key == "texthas" ? has : (haveText && !has);
    }
  }
  *state = Json();
  state->Bool("exists", exists);
  if (exists) {
    state->Bool("visible", IsWindowVisible(control) != FALSE).Bool("enabled", IsWindowEnabled(control) != FALSE);
    if (haveText) state->Str("text", text);
  }
  return ok;
}

void CmdWait(const Fields& f, Json& json) {
  if (f.size() < 4) return Fail(json, "usage: wait TIMEOUT HWND ID COND...");
  const DWORD timeout = static_cast<DWORD>(Number(f[1]));
  HWND dialog = ParseHandle(f[2]);
  const int id = static_cast<int>(Number(f[3]));
  const DWORD start = GetTickCount();
  for (;;) {
    Json state;
    if (ConditionsHold(dialog, id, f, 4, &state)) {
      json = state;
      json.Bool("ok", true);
      return;
    }
    if (GetTickCount() - start >= timeout) {
      json = state;
      Fail(json, "timeout");
      return;
    }
    Sleep(kPollMs);
  }
}

std::string Unmnemonic(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '&') out += c;
  return out;
}

// A message box is a dialog whose text is the static control 0xFFFF and
// whose other children are its icon and buttons.
BOOL CALLBACK CheckMessageBoxChild(HWND child, LPARAM context) {
  const std::string cls = ClassOf(child);
  if (_stricmp(cls.c_str(), "Static") != 0 && _stricmp(cls.c_str(), "Button") != 0) {
    *reinterpret_cast<bool*>(context) = false;
    return FALSE;
  }
  return TRUE;
}

bool IsMessageBox(HWND window) {
  HWND text = GetDlgItem(window, 0xFFFF);
  if (!text || _stricmp(ClassOf(text).c_str(), "Static") != 0) return false;
  bool only = true;
  EnumChildWindows(window, CheckMessageBoxChild, reinterpret_cast<LPARAM>(&only));
  return only;
}

void CmdMsgBox(const Fields& f, Json& json) {
  if (f.size() < 2) return Fail(json, "usage: msgbox TIMEOUT [BUTTON]");
  const DWORD timeout = static_cast<DWORD>(Number(f[1]));
  const DWORD start = GetTickCount();
  HWND box = nullptr;
  while (!box) {
    for (HWND w : TopLevelWindows(false)) {
      if (_stricmp(ClassOf(w).c_str(), "#32770") == 0 && IsWindowVisible(w) && IsMessageBox(w)) {
        box = w;
        break;
      }
    }
    if (box) break;
    if (GetTickCount() - start >= timeout) return Fail(json, "timeout");
    Sleep(kPollMs);
  }
  json = WindowSummary(box);
  json.Str("text", TextOrEmpty(GetDlgItem(box, 0xFFFF)));
  HWND owner = GetWindow(box, GW_OWNER);
  if (owner) json.Str("ownerCaption", TextOrEmpty(owner)).Bool("ownerVisible", IsWindowVisible(owner) != FALSE);
  std::vector<HWND> children;
  EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
  std::vector<std::string> buttons;
  HWND press = nullptr;
  for (HWND child : children) {
    if (_stricmp(ClassOf(child).c_str(), "Button") != 0 || !IsWindowVisible(child)) continue;
    const std::string text = Unmnemonic(TextOrEmpty(child));
    buttons.push_back(Quote(text));
    if (f.size() > 2 && (text == f[2] || std::to_string(GetDlgCtrlID(child)) == f[2])) press = child;
  }
  json.Raw("buttons", List(buttons));
  if (f.size() > 2) {
    if (!press) return Fail(json, "no button " + f[2]);
    PostMessageW(press, BM_CLICK, 0, 0);
    json.Str("pressed", Unmnemonic(TextOrEmpty(press)));
  }
  json.Bool("ok", true);
}

void CmdFormat(const Fields& f, Json& json) {
  if (f.size() < 4) return Fail(json, "usage: format HWND ID TEXT");
  HWND pane = Control(ParseHandle(f[1]), static_cast<int>(Number(f[2])));
  if (!pane) return Fail(json, "no such control");
  // The text is searched as UTF-16 in a Unicode pane, else in the ANSI
  // code page of the control's process (FINDTEXTEXW has the layout of the
  // ANSI form).
  const std::wstring wide = Wide(f[3]);
  const bool unicode = IsWindowUnicode(pane) != FALSE;
  std::vector<char> needle;
  if (unicode) {
    needle.resize((wide.size() + 1) * sizeof(wchar_t), 0);
    memcpy(needle.data(), wide.c_str(), wide.size() * sizeof(wchar_t));
  } else {
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    needle.assign(n > 0 ? n : 1, 0);
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, needle.data(), n, nullptr, nullptr);
  }
  RemoteBlock block;
  const size_t findOffset = 0, formatOffset = 64, textOffset = 256;
  if (!block.Open(pane, textOffset + needle.size())) return Fail(json, "no remote memory");
  FINDTEXTEXA find;
  memset(&find, 0, sizeof find);
  find.chrg.cpMin = 0;
  find.chrg.cpMax = -1;
  find.lpstrText = reinterpret_cast<LPCSTR>(block.Param(textOffset));
  CHARFORMATA format;
  memset(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  std::vector<char> image(textOffset + needle.size(), 0);
  memcpy(image.data() + findOffset, &find, sizeof find);
  memcpy(image.data() + formatOffset, &format, sizeof format);
  memcpy(image.data() + textOffset, needle.data(), needle.size());
  if (!block.Write(image.data(), image.size())) return Fail(json, "remote write failed");
  DWORD_PTR found = 0;
  if (!(unicode ? SendMessageTimeoutW : SendMessageTimeoutA)(
          pane, EM_FINDTEXTEX, 1 /* FR_DOWN */, block.Param(findOffset), SMTO_ABORTIFHUNG, kSendTimeout, &found))
    return Fail(json, "no answer");
  if (static_cast<LONG_PTR>(found) < 0) return Fail(json, "text not found");
  if (!block.Read(image.data(), image.size())) return Fail(json, "remote read failed");
  memcpy(&find, image.data() + findOffset, sizeof find);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(pane, EM_SETSEL, find.chrgText.cpMin, find.chrgText.cpMax, SMTO_ABORTIFHUNG, kSendTimeout,
                      &ignored);
  if (!SendMessageTimeoutA(pane, EM_GETCHARFORMAT, SCF_SELECTION, block.Param(formatOffset), SMTO_ABORTIFHUNG,
                           kSendTimeout, &ignored))
    return Fail(json, "no answer");
  if (!block.Read(image.data(), image.size())) return Fail(json, "remote read failed");
  memcpy(&format, image.data() + formatOffset, sizeof format);
  // The mask says which attributes are the same over the whole selection.
  json.Bool("ok", true)
      .Num("start", find.chrgText.cpMin)
      .Num("end", find.chrgText.cpMax)
      .Unsigned("mask", format.dwMask)
      .Bool("bold", (format.dwEffects & CFE_BOLD) != 0)
      .Bool("autoColor", (format.dwEffects & CFE_AUTOCOLOR) != 0)
      .Unsigned("color", format.crTextColor);
}

void CmdPing(const Fields& f, Json& json) {
  if (f.size() < 3) return Fail(json, "usage: ping HWND TIMEOUT");
  DWORD_PTR ignored = 0;
  const bool answered = SendMessageTimeoutW(ParseHandle(f[1]), WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                            static_cast<UINT>(Number(f[2])), &ignored) != 0;
  json.Bool("ok", true).Bool("answered", answered);
}

void CmdMove(const Fields& f, Json& json) {
  if (f.size() < 5) return Fail(json, "usage: move HWND X Y TIMEOUT");
  HWND window = ParseHandle(f[1]);
  const int x = static_cast<int>(Number(f[2])), y = static_cast<int>(Number(f[3]));
  const DWORD timeout = static_cast<DWORD>(Number(f[4]));
  // Asynchronous: the robot does not wait on the window's thread; whether
  // the move happens shows whether that thread handles its messages.
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  const DWORD start = GetTickCount();
  RECT r;
  for (;;) {
    GetWindowRect(window, &r);
    if (r.left == x && r.top == y) break;
    if (GetTickCount() - start >= timeout) break;
    Sleep(kPollMs);
  }
  json.Bool("ok", true).Bool("moved", r.left == x && r.top == y).Raw("rect", RectJson(r));
}

void CmdEvent(const Fields& f, Json& json) {
  std::string name;
  if (!Arg(f, 1, &name)) return Fail(json, "usage: event NAME");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (!event) return Fail(json, "CreateEvent failed");
  gRobot.events.push_back({name, event});
  json.Bool("ok", true);
}

void CmdSignal(const Fields& f, Json& json) {
  std::string name;
  if (!Arg(f, 1, &name)) return Fail(json, "usage: signal NAME");
  for (auto& e : gRobot.events)
    if (e.first == name) {
      SetEvent(e.second);
      json.Bool("ok", true);
      return;
    }
  Fail(json, "no such event");
}

void CmdWaitExit(const Fields& f, Json& json) {
  if (!gRobot.process) return Fail(json, "no process");
  const DWORD timeout = f.size() > 1 ? static_cast<DWORD>(Number(f[1])) : 60000;
  if (WaitForSingleObject(gRobot.process, timeout) != WAIT_OBJECT_0) return Fail(json, "timeout");
  DWORD code = 0;
  GetExitCodeProcess(gRobot.process, &code);
  json.Bool("ok", true).Unsigned("exitCode", code);
}

void CmdWatch(const Fields& f, Json& json) {
  if (!gRobot.process) return Fail(json, "no process");
  const DWORD timeout = f.size() > 1 ? static_cast<DWORD>(Number(f[1])) : 60000;
  const DWORD start = GetTickCount();
  std::vector<HWND> seen;
  std::vector<std::string> seenJson;
  for (;;) {
    for (HWND w : TopLevelWindows(false)) {
      if (!IsWindowVisible(w)) continue;
      bool known = false;
      for (HWND s : seen) known |= s == w;
      if (known) continue;
      seen.push_back(w);
      // What the window showed when it was first seen: a dialog's pane.
      Json summary = WindowSummary(w);
      HWND pane = GetDlgItem(w, IDC_START_PANE);
      std::string text;
      if (pane && TextOf(pane, &text)) summary.Str("paneText", text);
      // A window that went while it was read: what was read may be empty.
      if (!IsWindow(w)) summary.Bool("gone", true);
      seenJson.push_back(summary.Text());
    }
    if (WaitForSingleObject(gRobot.process, kPollMs) == WAIT_OBJECT_0) break;
    if (GetTickCount() - start >= timeout) {
      json.Raw("seenVisible", List(seenJson));
      return Fail(json, "timeout");
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(gRobot.process, &code);
  json.Bool("ok", true).Unsigned("exitCode", code).Raw("seenVisible", List(seenJson));
}

// Holds or releases the process's first thread. While it is held nothing
// can answer a sent message; posted ones wait in its queue.
void CmdSuspend(bool suspend, Json& json) {
  if (!gRobot.thread) return Fail(json, "no process");
  const DWORD count = suspend ? SuspendThread(gRobot.thread) : ResumeThread(gRobot.thread);
  if (count == static_cast<DWORD>(-1)) return Fail(json, "failed: " + std::to_string(GetLastError()));
  json.Bool("ok", true).Num("previousCount", count);
}

void CmdKill(Json& json) {
  bool killed = false;
  if (gRobot.process && WaitForSingleObject(gRobot.process, 0) == WAIT_TIMEOUT) {
    killed = TerminateProcess(gRobot.process, 99) != FALSE;
    WaitForSingleObject(gRobot.process, 5000);
  }
  json.Bool("ok", true).Bool("killed", killed);
}

// Runs one command; false for quit.
bool Run(const Fields& f) {
  Json json;
  json.Str("cmd", f.empty() ? "" : f[0]);
  if (f.empty() || f[0].empty()) {
    Fail(json, "empty command");
    Reply(json);
    return true;
  }
  const std::string& c = f[0];
  Json out;
  if (c == "start")
    CmdStart(f, out);
  else if (c == "windows")
    CmdWindows(f, out);
  else if (c == "window")
    CmdWindow(f, out);
  else if (c == "dump")
    CmdDump(f, out);
  else if (c == "text")
    CmdText(f, out);
  else if (c == "selection")
    CmdSelection(f, out);
  else if (c == "settext")
    CmdSetText(f, out);
  else if (c == "click")
    CmdClick(f, out);
  else if (c == "close")
    CmdClose(f, out);
  else if (c == "wait")
    CmdWait(f, out);
  else if (c == "msgbox")
    CmdMsgBox(f, out);
  else if (c == "format")
    CmdFormat(f, out);
  else if (c == "ping")
    CmdPing(f, out);
  else if (c == "move")
    CmdMove(f, out);
  else if (c == "event")
    CmdEvent(f, out);
  else if (c == "signal")
    CmdSignal(f, out);
  else if (c == "wait-exit")
    CmdWaitExit(f, out);
  else if (c == "watch")
    CmdWatch(f, out);
  else if (c == "sleep") {
    Sleep(f.size() > 1 ? static_cast<DWORD>(Number(f[1])) : 0);
    out.Bool("ok", true);
  } else if (c == "suspend" || c == "resume")
    CmdSuspend(c == "suspend", out);
  else if (c == "kill")
    CmdKill(out);
  else if (c == "quit") {
    out.Bool("ok", true);
    json.body += ", " + out.body;
    Reply(json);
    return false;
  } else
    Fail(out, "unknown command");
  if (!out.body.empty()) json.body += ", " + out.body;
  Reply(json);
  return true;
}

Fields SplitTabs(const std::string& line) {
  Fields fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    Fields f;
    for (int i = 1; i <= argc; i++) {
      if (i == argc || strcmp(argv[i], ";") == 0) {
        if (!f.empty() && !Run(f)) break;
        f.clear();
      } else {
        f.push_back(argv[i]);
      }
    }
  } else {
    // Lines of any length: a typed destination may be long.
    std::string line;
    int c;
    for (;;) {
      c = getchar();
      if (c == EOF || c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && !Run(SplitTabs(line))) break;
        line.clear();
        if (c == EOF) break;
      } else {
        line += static_cast<char>(c);
      }
    }
  }
  for (auto& e : gRobot.events) CloseHandle(e.second);
  if (gRobot.process) CloseHandle(gRobot.process);
  if (gRobot.thread) CloseHandle(gRobot.thread);
  return 0;
}
