// The preloading of the libraries that system code loads by name, as the
// module does where the default DLL search cannot be restricted: each one
// the system folder has ends up in the process, loaded from there.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "fs/win32/syslib_win.h"

namespace {

const char* const kNames[] = {"uxtheme", "dwmapi",    "version", "userenv", "setupapi", "apphelp",
                              "propsys", "cryptbase", "oleacc",  "clbcatq", "ntmarta"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

TEST(SystemLibraries, PreloadTakesEachOneFromTheSystemFolder) {
  char folder[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(folder, MAX_PATH), 0u);
  const std::string system = Lower(folder) + "\\";
  int present = 0, newlyLoaded = 0;
  bool loadedBefore[sizeof kNames / sizeof kNames[0]];
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; i++)
    loadedBefore[i] = GetModuleHandleA((std::string(kNames[i]) + ".dll").c_str()) != nullptr;

  PreloadSystemLibraries(true);

  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; i++) {
    const std::string file = system + kNames[i] + ".dll";
    if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) continue;  // not on this system
    present++;
    HMODULE library = GetModuleHandleA((std::string(kNames[i]) + ".dll").c_str());
    ASSERT_NE(library, nullptr) << kNames[i];
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(library, path, MAX_PATH), 0u);
    EXPECT_EQ(Lower(path), file) << kNames[i];
    if (!loadedBefore[i]) newlyLoaded++;
  }
  // The system has most of them, and the preloading brought some that
  // nothing in this process had loaded.
  EXPECT_GE(present, 6);
  EXPECT_GE(newlyLoaded, 1);
}

}  // namespace
