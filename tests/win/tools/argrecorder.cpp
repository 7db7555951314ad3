// Started by the launcher tests: writes what it was given to the file named
// by the environment variable PELLIX_ARGRECORD, as lines of UTF-8 text:
//   cwd=<current folder>
//   arg=<argument>        (one line per argument after the program name)
// The file is written under another name and renamed when complete, so a
// reader that sees it sees all of it.
#include <windows.h>
// (after windows.h)
#include <shellapi.h>
#include <stdio.h>

#include <string>

static std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

int main() {
  wchar_t target[MAX_PATH * 2];
  if (!GetEnvironmentVariableW(L"PELLIX_ARGRECORD", target, MAX_PATH * 2)) return 2;
  std::string text;
  wchar_t cwd[MAX_PATH * 2];
  GetCurrentDirectoryW(MAX_PATH * 2, cwd);
  text += "cwd=" + Utf8(cwd) + "\n";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; i++) text += "arg=" + Utf8(argv[i]) + "\n";
  const std::wstring partial = std::wstring(target) + L".part";
  FILE* f = _wfopen(partial.c_str(), L"wb");
  if (!f) return 3;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
