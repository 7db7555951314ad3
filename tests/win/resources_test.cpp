// Reads the resources back from the built module and compares them with the
// tables below: the string table, the five dialog templates, the icon group,
// the side bitmap, the manifest and the language of every resource.
//
// Which module: the Windows path in the environment variable SFX_MODULE (under
// wine a Z:\ path, e.g. SFX_MODULE='Z:\work\main\dist\zipsfx64.exe'); without
// it, zipsfx64.exe in the folder of win_tests.exe (the build folder).
//
// The module is an executable, so it is mapped with LOAD_LIBRARY_AS_DATAFILE
// and its resources are read with FindResource/LockResource and LoadStringA.
//
// ResourcesGui creates each dialog from its template (CreateDialogIndirectParamA
// with a do-nothing procedure) and checks its child windows. It needs a
// display; without one the dialog cannot be created and the test is skipped.
// With SFX_SHOW_MS set to a number of milliseconds, each dialog stays on the
// screen that long, for a screenshot from outside.
#include <windows.h>
// commctrl.h needs the types of windows.h.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "resource.h"

namespace {

// Every resource in the module is expected under this single language id; the tests compare each
// resource's enumerated languages with a set holding only this value.
const WORD kRussian = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);  // 1049

// The environment value is used only when it fits the buffer. GetEnvironmentVariableA returns 0
// when the variable is unset, and the needed size when the value is too long, so both cases fall
// through to the folder of the running test executable. The folder keeps its trailing separator so
// the file name can be appended directly; with no separator at all the bare file name is returned.
std::string ModulePath() {
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("SFX_MODULE", path, sizeof(path));
  if (n > 0 && n < sizeof(path)) return path;
  n = GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string self(path, n);
  size_t slash = self.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "zipsfx64.exe";
}

// The module is mapped once and kept for the rest of the process. gLoadError holds the last error
// of the most recent load attempt so SetUp can report it.
HMODULE gModule = nullptr;
DWORD gLoadError = 0;

// Maps the module lazily as a data file. A failed load leaves gModule null, so the next call tries
// again and refreshes gLoadError.
HMODULE Module() {
  if (!gModule) {
    gModule = LoadLibraryExA(ModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    gLoadError = GetLastError();
  }
  return gModule;
}

// The bytes of one resource, or an empty range.
struct Blob {
  const uint8_t* data;
  size_t size;
};

// FindResourceA finds the resource in any language. A missing resource gives {nullptr, 0}, which
// the callers' null and size assertions report. The bytes stay readable for as long as the module
// stays mapped.
Blob FindBlob(LPCSTR type, LPCSTR name) {
  HRSRC found = FindResourceA(Module(), name, type);
  if (!found) return {nullptr, 0};
  HGLOBAL loaded = LoadResource(Module(), found);
  return {static_cast<const uint8_t*>(LockResource(loaded)), SizeofResource(Module(), found)};
}

std::string Lower(std::string s) {
  // Each char goes to tolower as unsigned char, because tolower does not accept negative values
  // other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Base fixture for every test in this file. The ASSERT in SetUp ends a test before its body when
// the module cannot be mapped, and the message gives the path and the error code.
class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module(), nullptr) << "cannot load " << ModulePath() << " (error " << gLoadError
                                 << "); set SFX_MODULE to the module's Windows path";
  }
};

// ---- String table ------------------------------------------------------------

struct StringRow {
  UINT id;
  const char* text;
};

// Expected text for each id. StringTableHasNoOtherIds treats any id missing from this table as one
// that must be absent from the module.
const StringRow kStrings[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\nLook at the information window for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131,
     "Some files could not be created.\nPlease close all applications, reboot Windows and restart this "
     "installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"},
    {133, "All files"},
    {134, "Replacing %s"},
    {135, "Cannot start %s"},
    {136, "%s ended with exit code %d"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

TEST_F(ResourcesTest, StringTableHoldsEveryText) {
  for (const StringRow& row : kStrings) {
    char text[1024];
    // LoadStringA returns the number of characters copied, or 0 for a missing id. The guard below
    // turns a missing string into an empty one, so the failure shows the expected text next to
    // nothing. The longest row fits easily in 1024 bytes.
    int n = LoadStringA(Module(), row.id, text, sizeof(text));
    EXPECT_EQ(std::string(text, n > 0 ? n : 0), row.text) << "string " << row.id;
  }
}

TEST_F(ResourcesTest, StringTableHasNoOtherIds) {
  std::set<UINT> present;
  // The ids of the table, collected so the scan below can skip them.
  for (const StringRow& row : kStrings) present.insert(row.id);
  // Everything from 0 to 527 is looked at: 122 and 137 to 149 are the gaps
  // inside the table, 516 is the id the file layer asks for.
  for (UINT id = 0; id < 528; ++id) {
    if (present.count(id)) continue;
    char text[256];
    EXPECT_EQ(LoadStringA(Module(), id, text, sizeof(text)), 0) << "string " << id << " should be absent";
  }
}

// ---- Languages ---------------------------------------------------------------

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
  // param is the set handed to EnumResourceLanguagesA. Returning TRUE keeps the enumeration going,
  // so every language of the resource is collected. Because it is a set, any second language makes
  // the comparison with the one-element set fail.
  reinterpret_cast<std::set<WORD>*>(param)->insert(language);
  return TRUE;
}

// Resource types and names as text, "#n" for a number: the enumeration's
// strings do not outlive the callback.
struct NamedResource {
  std::string type;
  std::string name;
};

std::string IdText(LPCSTR id) {
  // An integer id is printed as '#' followed by its number, so MAKEINTRESOURCEA(7) gives "#7". A
  // named id is copied as text.
  return IS_INTRESOURCE(id) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(id)) : std::string(id);
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR type, LPSTR name, LONG_PTR param) {
  // Called once for each name of a type. The type is converted again for every name, so each entry
  // is complete on its own.
  reinterpret_cast<std::vector<NamedResource>*>(param)->push_back({IdText(type), IdText(name)});
  return TRUE;
}

BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR param) {
  // Each type found by EnumResourceTypesA is passed straight to a name enumeration with the same
  // param, so the names of all types end up in one vector.
  EnumResourceNamesA(module, type, CollectName, param);
  return TRUE;
}

// Reverses IdText: "#7" becomes MAKEINTRESOURCEA(7) through atoi of the digits. Any other text is
// passed as the string's own pointer, which is valid only while that string lives.
LPCSTR IdArg(const std::string& id) { return id[0] == '#' ? MAKEINTRESOURCEA(atoi(id.c_str() + 1)) : id.c_str(); }

TEST_F(ResourcesTest, EveryResourceIsRussian) {
  std::vector<NamedResource> all;
  EnumResourceTypesA(Module(), CollectType, reinterpret_cast<LONG_PTR>(&all));
  // 4 string blocks, 5 dialogs, icon group and 4 icons, bitmap, manifest,
  // the mark mksfx looks for.
  EXPECT_EQ(all.size(), 17u);
  for (const NamedResource& res : all) {
    std::set<WORD> languages;
    EnumResourceLanguagesA(Module(), IdArg(res.type), IdArg(res.name), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::set<WORD>{kRussian}) << "type " << res.type << " " << res.name;
  }
}

TEST_F(ResourcesTest, NamedResourcesAreFoundInRussian) {
  // A string block n holds the ids 16(n-1) to 16n-1. The ids 100 to 155 therefore span blocks 7
  // (96 to 111) through 10 (144 to 159). FindResourceExA, unlike FindResourceA, asks for this
  // exact language.
  const std::pair<LPCSTR, LPCSTR> expected[] = {
      {RT_STRING, MAKEINTRESOURCEA(7)},
      {RT_STRING, MAKEINTRESOURCEA(8)},
      {RT_STRING, MAKEINTRESOURCEA(9)},
      {RT_STRING, MAKEINTRESOURCEA(10)},
      {RT_DIALOG, IDD_START},
      {RT_DIALOG, IDD_REPLACE},
      {RT_DIALOG, IDD_RENAME},
      {RT_DIALOG, IDD_PASSWORD},
      {RT_DIALOG, IDD_LICENCE},
      {RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_APP)},
      {RT_BITMAP, MAKEINTRESOURCEA(IDB_SIDE)},
      {RT_MANIFEST, MAKEINTRESOURCEA(1)},
      {RT_RCDATA, "PELLIXSFX"},
  };
  for (const auto& res : expected) {
    EXPECT_NE(FindResourceExA(Module(), res.first, res.second, kRussian), nullptr)
        << "type " << IdText(res.first) << " " << IdText(res.second);
  }
}

// No dialog named "RTL" may exist in any language.
TEST_F(ResourcesTest, NoRightToLeftDialog) { EXPECT_EQ(FindResourceA(Module(), "RTL", RT_DIALOG), nullptr); }

// ---- Dialog templates ----------------------------------------------------------

// A control as the classic DLGITEMTEMPLATE stores it. The class is the name
// of the predefined class for the atoms 0x80 to 0x85, else the stored name.
struct Control {
  int id;
  std::string cls;
  std::string text;
  int x, y, cx, cy;
  DWORD style;
};

// One dialog, expected or parsed. name is both the resource name passed to FindResourceA and the
// name of the test instance.
struct Dialog {
  const char* name;
  DWORD style;
  int x, y, cx, cy;
  std::string caption;
  int fontSize;
  std::string fontName;
  std::vector<Control> controls;
};

// Reads the template with bounds checks; ok turns false on any overrun.
struct TemplateReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool ok;

  // Reads a little-endian 16-bit value. Past the end it returns 0, clears ok and leaves pos where
  // it was, so every later read also fails and the loops that test ok stop.
  WORD Word() {
    if (pos + 2 > size) {
      ok = false;
      return 0;
    }
    WORD v = static_cast<WORD>(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return v;
  }
  // The low word comes first: the bytes 01 02 03 04 give 0x04030201. The two reads are separate
  // statements because the evaluation order of two calls inside one expression is unspecified.
  DWORD Dword() {
    DWORD lo = Word();
    return lo | static_cast<DWORD>(Word()) << 16;
  }
  // Reinterprets the word as signed, so 0xFFFF reads back as -1. Control ids and coordinates need
  // this.
  short Short() { return static_cast<short>(Word()); }
  std::string String() {
    std::string s;
    // Reads UTF-16 units up to the terminating 0. Units from 0x80 upward become '?', so only ASCII
    // text compares equal. An overrun ends the loop through ok.
    for (WORD c = Word(); ok && c != 0; c = Word()) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
  }
  // sz_Or_Ord: 0xFFFF and an ordinal, or a string (empty when 0).
  std::string NameOrOrdinal(bool* isOrdinal, WORD* ordinal) {
    *isOrdinal = false;
    // Peeks at the two bytes without consuming them, so a string is left intact for String().
    // After the 0xFFFF marker, the next word is the ordinal.
    if (pos + 2 <= size && data[pos] == 0xFF && data[pos + 1] == 0xFF) {
      Word();
      *isOrdinal = true;
      *ordinal = Word();
      return std::string();
    }
    return String();
  }
  // Each item of a classic template starts on a 4-byte boundary. pos counts from the start of the
  // resource, so 26 becomes 28 while 28 stays 28.
  void AlignDword() { pos = (pos + 3) & ~static_cast<size_t>(3); }
};

// An ordinal class in an item template is one of these predefined atoms. Any other ordinal becomes
// "?atom", which then fails the class comparison.
const char* AtomClassName(WORD atom) {
  switch (atom) {
    case 0x80:
      return "BUTTON";
    case 0x81:
      return "EDIT";
    case 0x82:
      return "STATIC";
    case 0x83:
      return "LISTBOX";
    case 0x84:
      return "SCROLLBAR";
    case 0x85:
      return "COMBOBOX";
  }
  return "?atom";
}

// Parses a classic DLGTEMPLATE; returns false with a reason for anything else.
bool ParseDialog(Blob blob, Dialog* out, std::string* error) {
  // Fields are read in template order: style, extended style, item count, position and size, menu,
  // class, caption, and then the font only when DS_SETFONT is set. Problems that do not stop
  // parsing are collected in error, so one failure lists all of them.
  TemplateReader r{blob.data, blob.size, 0, true};
  out->style = r.Dword();
  if (out->style == 0xFFFF0001u) {  // dlgVer 1, signature 0xFFFF
    *error = "DLGTEMPLATEEX, expected a classic template";
    return false;
  }
  DWORD exStyle = r.Dword();
  // The item count is an unsigned 16-bit value, from 0 to 65535.
  int count = r.Word();
  out->x = r.Short();
  out->y = r.Short();
  out->cx = r.Short();
  out->cy = r.Short();
  bool isOrdinal;
  WORD ordinal = 0;
  std::string menu = r.NameOrOrdinal(&isOrdinal, &ordinal);
  if (isOrdinal || !menu.empty()) *error += "has a menu; ";
  std::string windowClass = r.NameOrOrdinal(&isOrdinal, &ordinal);
  if (isOrdinal || !windowClass.empty()) *error += "has a window class; ";
  if (exStyle != 0) *error += "has an extended style; ";
  out->caption = r.String();
  out->fontSize = 0;
  if (out->style & DS_SETFONT) {
    out->fontSize = r.Word();
    out->fontName = r.String();
  }
  // r.ok in the condition stops the loop after the first control that overran.
  for (int i = 0; i < count && r.ok; ++i) {
    r.AlignDword();
    Control c;
    c.style = r.Dword();
    if (r.Dword() != 0) *error += "control " + std::to_string(i) + " has an extended style; ";
    c.x = r.Short();
    c.y = r.Short();
    c.cx = r.Short();
    c.cy = r.Short();
    c.id = r.Short();
    c.cls = r.NameOrOrdinal(&isOrdinal, &ordinal);
    if (isOrdinal) c.cls = AtomClassName(ordinal);
    c.text = r.NameOrOrdinal(&isOrdinal, &ordinal);
    if (isOrdinal) c.text = "#" + std::to_string(ordinal);
    // The creation-data word counts bytes. Skipping them lets the next AlignDword land on the next
    // item.
    WORD extra = r.Word();
    if (extra != 0) *error += "control " + std::to_string(i) + " has creation data; ";
    r.pos += extra;
    out->controls.push_back(c);
  }
  if (!r.ok) *error += "template ends early; ";
  // error must be empty on entry, because any text already in it makes the result false.
  return r.ok && error->empty();
}

// Style sets shared by the rows below. The start, password and licence rows give their styles as
// raw values instead.
const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kQuestion = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// Controls are listed in template order. MatchesTable compares controls by index, and
// CreatesEveryControl compares the child windows in the same order, so reordering the items of a
// template breaks both tests.
const Dialog kDialogs[] = {
    {IDD_START,
     0x80ca08c0,  // shown by its initialisation, never by the dialog manager
     27,
     47,
     347,
     224,
     "Pellix self-extracting archive",
     8,
     "MS Sans Serif",
     {
         {IDC_START_SIDE, "STATIC", "", 6, 9, 61, 186, 0x5000080e},
         {IDC_NONE, "STATIC", "&Destination folder", 75, 147, 84, 8, 0x50020000},
         {IDC_START_DESTINATION, "COMBOBOX", "", 75, 157, 196, 24, 0x50210042},
         {IDC_START_BROWSE, "BUTTON", "Bro&wse...", 278, 156, 60, 14, 0x50010000},
         {IDC_START_PANE, "EDIT", "", 75, 9, 264, 131, 0x50010044},
         {IDC_NONE, "STATIC", "Installation progress", 75, 175, 84, 8, 0x50020000},
         {IDC_START_PROGRESS, "msctls_progress32", "", 75, 185, 264, 10, 0x50800001},
         {IDC_NONE, "STATIC", "", 6, 201, 333, 1, 0x50000010},
         {IDC_START_INSTALL, "BUTTON", "Install", 211, 207, 60, 14, 0x50010001},
         {IDC_START_CANCEL, "BUTTON", "Cancel", 278, 207, 60, 14, 0x50010000},
     }},
    {IDD_REPLACE,
     kQuestion,
     52,
     42,
     168,
     145,
     "Confirm file replace",
     8,
     "MS Sans Serif",
     {
         {IDC_NONE, "STATIC", "The following file already exists", 9, 8, 149, 8, kChild | WS_GROUP | SS_CENTER},
         {IDC_REPLACE_PATH, "STATIC", "", 9, 18, 149, 8, kChild | WS_GROUP | SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS},
         {IDC_NONE, "STATIC", "Would you like to replace the existing file", 9, 33, 149, 8, kChild | WS_GROUP},
         {IDC_REPLACE_EXISTING_ICON, "STATIC", "", 10, 46, 18, 20, kChild | SS_ICON},
         {IDC_REPLACE_EXISTING_SIZE, "STATIC", "", 37, 47, 121, 8, kChild | WS_GROUP},
         {IDC_REPLACE_EXISTING_DATE, "STATIC", "", 37, 57, 121, 8, kChild | WS_GROUP},
         {IDC_NONE, "STATIC", "with this one ?", 9, 71, 149, 8, kChild | WS_GROUP},
         {IDC_REPLACE_NEW_ICON, "STATIC", "", 10, 84, 18, 20, kChild | SS_ICON},
         {IDC_REPLACE_NEW_SIZE, "STATIC", "", 37, 85, 121, 8, kChild | WS_GROUP},
         {IDC_REPLACE_NEW_DATE, "STATIC", "", 37, 95, 121, 8, kChild | WS_GROUP},
         {IDC_NONE, "BUTTON", "", 2, 0, 164, 110, kChild | BS_GROUPBOX},
         {IDC_REPLACE_YES, "BUTTON", "&Yes", 9, 114, 48, 13, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
         {IDC_REPLACE_YES_TO_ALL, "BUTTON", "Yes to &All", 59, 114, 48, 13, kChild | WS_TABSTOP},
         {IDC_REPLACE_RENAME, "BUTTON", "&Rename", 109, 114, 48, 13, kChild | WS_TABSTOP},
         {IDC_REPLACE_NO, "BUTTON", "&No", 9, 128, 48, 13, kChild | WS_TABSTOP},
         {IDC_REPLACE_NO_TO_ALL, "BUTTON", "No to A&ll", 59, 128, 48, 13, kChild | WS_TABSTOP},
         {IDC_REPLACE_CANCEL, "BUTTON", "&Cancel", 109, 128, 48, 13, kChild | WS_TABSTOP},
     }},
    {IDD_RENAME,
     kQuestion,
     96,
     82,
     158,
     93,
     "Rename",
     8,
     "MS Sans Serif",
     {
         {IDC_RENAME_NEW, "EDIT", "", 9, 49, 139, 12, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
         {IDOK, "BUTTON", "OK", 22, 74, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
         {IDCANCEL, "BUTTON", "Cancel", 83, 74, 50, 14, kChild | WS_TABSTOP},
         {IDC_NONE, "STATIC", "Rename file", 9, 11, 139, 8, kChild | WS_GROUP},
         {IDC_RENAME_OLD, "EDIT", "", 9, 22, 139, 12, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY},
         {IDC_NONE, "STATIC", "to", 9, 38, 139, 8, kChild | WS_GROUP},
         {IDC_NONE, "BUTTON", "", 3, 2, 153, 67, kChild | BS_GROUPBOX},
     }},
    {IDD_PASSWORD,
     0x90c808c0,
     38,
     46,
     183,
     67,
     "Enter password",
     8,
     "MS Sans Serif",
     {
         {IDC_NONE, "STATIC", "&Enter password for the encrypted file:", 6, 8, 170, 8, 0x50020000},
         {IDC_PASSWORD_NAME, "STATIC", "", 6, 16, 170, 8, 0x50028000},
         {IDC_PASSWORD_EDIT, "EDIT", "", 6, 26, 170, 12, 0x508100a0},
         {IDOK, "BUTTON", "OK", 36, 48, 50, 14, 0x50010001},
         {IDCANCEL, "BUTTON", "Cancel", 96, 48, 50, 14, 0x50010000},
     }},
    {IDD_LICENCE,
     0x80ca08c0,  // shown by its initialisation when it has a licence
     27,
     47,
     347,
     224,
     "License",
     8,
     "MS Sans Serif",
     {
         {IDC_LICENCE_SIDE, "STATIC", "", 6, 9, 61, 186, 0x5000080e},
         {IDC_LICENCE_TEXT, "EDIT", "", 75, 9, 264, 186, 0x50010844},
         {IDC_NONE, "STATIC", "", 6, 201, 333, 1, 0x50000010},
         {IDOK, "BUTTON", "Accept", 211, 207, 60, 14, 0x50010001},
         {IDCANCEL, "BUTTON", "Decline", 278, 207, 60, 14, 0x50010000},
     }},
};

// gtest names each instance after the dialog resource. These names must be unique and contain only
// letters, digits and underscores.
std::string DialogName(const testing::TestParamInfo<Dialog>& info) { return info.param.name; }

class DialogTemplateTest : public ResourcesTest, public testing::WithParamInterface<Dialog> {};

TEST_P(DialogTemplateTest, MatchesTable) {
  const Dialog& want = GetParam();
  Blob blob = FindBlob(RT_DIALOG, want.name);
  ASSERT_NE(blob.data, nullptr) << want.name << " not found";
  Dialog got{};
  std::string error;
  // ASSERT, so a failed parse stops the test before any half-read field is compared.
  ASSERT_TRUE(ParseDialog(blob, &got, &error)) << error;
  EXPECT_EQ(got.style, want.style) << std::hex << "0x" << got.style;
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.cx, want.cx);
  EXPECT_EQ(got.cy, want.cy);
  EXPECT_EQ(got.caption, want.caption);
  EXPECT_EQ(got.fontSize, want.fontSize);
  EXPECT_EQ(got.fontName, want.fontName);
  // ASSERT, so the loop below never indexes past the end of got.controls.
  ASSERT_EQ(got.controls.size(), want.controls.size());
  for (size_t i = 0; i < want.controls.size(); ++i) {
    const Control& g = got.controls[i];
    const Control& w = want.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(w.id) + ")");
    // Ids are 16 bits in the template: -1 is 0xFFFF, which reads back as -1.
    EXPECT_EQ(g.id, w.id);
    // Class names ignore case; windres stores named classes in capitals.
    EXPECT_EQ(Lower(g.cls), Lower(w.cls));
    EXPECT_EQ(g.text, w.text);
    EXPECT_EQ(g.x, w.x);
    EXPECT_EQ(g.y, w.y);
    EXPECT_EQ(g.cx, w.cx);
    EXPECT_EQ(g.cy, w.cy);
    EXPECT_EQ(g.style, w.style) << std::hex << "0x" << g.style << " want 0x" << w.style;
  }
}

INSTANTIATE_TEST_SUITE_P(Resources, DialogTemplateTest, testing::ValuesIn(kDialogs), DialogName);

// ---- Icon, bitmap, manifest ------------------------------------------------------

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ResourcesTest, IconGroupHasFourSizesIn16Colours) {
  Blob group = FindBlob(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_APP));
  ASSERT_GE(group.size, 6u);
  // The 6-byte header holds three WORDs: a reserved word, the type (1 for icons) and the image
  // count.
  WORD header[3];
  memcpy(header, group.data, sizeof(header));
  EXPECT_EQ(header[1], 1) << "type: icon";
  ASSERT_EQ(header[2], 4) << "image count";
  // 4 entries of 14 bytes follow the header, so the group is exactly 6 + 56 = 62 bytes.
  ASSERT_EQ(group.size, 6 + 4 * sizeof(GroupIconEntry));
  // The small and the large icon at 96 and 144 dots per inch, each in 16
  // colours with a 1-bit mask: 4 bits a pixel, half a bit more for the mask.
  std::set<std::pair<int, int>> sizes;
  for (int i = 0; i < 4; ++i) {
    GroupIconEntry e;
    memcpy(&e, group.data + 6 + i * sizeof(e), sizeof(e));
    sizes.insert({e.width, e.bitCount});
    // Each entry's id names the RT_ICON that holds its image, and the entry's byte count must
    // equal that image's size.
    Blob image = FindBlob(RT_ICON, MAKEINTRESOURCEA(e.id));
    ASSERT_EQ(image.size, e.bytes) << "icon image " << e.id;
    BITMAPINFOHEADER bih;
    ASSERT_GE(image.size, sizeof(bih));
    memcpy(&bih, image.data, sizeof(bih));
    EXPECT_EQ(bih.biWidth, e.width);
    EXPECT_EQ(bih.biHeight, 2 * e.height) << "colour bits and mask";
    EXPECT_EQ(bih.biBitCount, e.bitCount);
    // Rows are padded to 32 bits. For 24 pixels, a colour row is (96+31)/32*4 = 12 bytes and a
    // mask row is (24+31)/32*4 = 4 bytes, so the image is 40 + 64 + 24*(12+4) = 488 bytes.
    unsigned rowBytes = (e.width * 4 + 31) / 32 * 4, maskBytes = (e.width + 31) / 32 * 4;
    EXPECT_EQ(image.size, sizeof(bih) + 16 * 4 + e.height * (rowBytes + maskBytes)) << "icon image " << e.id;
  }
  // The set holds (width, bits) pairs, so it equals the list only when four distinct widths are
  // present and all of them are 4-bit.
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{16, 4}, {24, 4}, {32, 4}, {48, 4}}));
}

TEST_F(ResourcesTest, SideBitmapIs93By302In16ColoursRunLengthEncoded) {
  Blob bitmap = FindBlob(RT_BITMAP, MAKEINTRESOURCEA(IDB_SIDE));
  BITMAPINFOHEADER bih;
  ASSERT_GE(bitmap.size, sizeof(bih));
  memcpy(&bih, bitmap.data, sizeof(bih));
  EXPECT_EQ(bih.biSize, sizeof(bih));
  EXPECT_EQ(bih.biWidth, 93);
  EXPECT_EQ(bih.biHeight, 302);
  EXPECT_EQ(bih.biPlanes, 1);
  EXPECT_EQ(bih.biBitCount, 4);
  EXPECT_EQ(bih.biCompression, static_cast<DWORD>(BI_RLE4));
  // A biClrUsed of 0 means the full 2^4 = 16 entries, so both values mean a 16-entry palette.
  EXPECT_TRUE(bih.biClrUsed == 0 || bih.biClrUsed == 16) << bih.biClrUsed;
  // The runs follow the header and the 16 palette entries; their size is
  // recorded, and well under the 302 rows of 48 bytes they stand for.
  ASSERT_GE(bitmap.size, sizeof(bih) + 16 * 4);
  // The run data fills the rest of the resource exactly. For example, a 2000-byte resource gives
  // 2000 - 40 - 64 = 1896.
  EXPECT_EQ(bih.biSizeImage, bitmap.size - sizeof(bih) - 16 * 4);
  // A 4-bit row of 93 pixels needs 47 bytes, padded to 48, so the unpacked picture is 302 * 48 =
  // 14496 bytes. The runs must stay under a third of that, 4832 bytes.
  EXPECT_LT(bih.biSizeImage, 302 * 48u / 3);
}

// LoadBitmap, as the dialogs load it, and LoadImage, into a device bitmap or
// a DIB section, decode the runs into the picture: points of both uniform
// and alternating runs, and of the runs in between where the sheets and the
// carton break the gradient.
TEST_F(ResourcesTest, SideBitmapLoadsAsDrawn) {
  struct Loader {
    const char* name;
    UINT flags;  // LoadImageA's, or ~0u for LoadBitmapA
  };
  const Loader loaders[] = {
      {"LoadBitmapA", ~0u},
      {"LoadImageA", 0},
      {"LoadImageA, LR_CREATEDIBSECTION", LR_CREATEDIBSECTION},
  };
  struct Point {
    int x, y;
    uint32_t rgb;
    const char* what;
  };
  // Colours are written as 0xRRGGBB. A 32-bit DIB stores blue in the lowest byte, so masking off
  // the top byte of a pixel gives this same form.
  const Point points[] = {
      {0, 0, 0x0e2252, "top left, darkest shade"},
      {92, 0, 0x0e2252, "top right, darkest shade"},
      {0, 301, 0x3480be, "bottom left, lightest shade"},
      {92, 301, 0x3480be, "bottom right, lightest shade"},
      {20, 130, 0x1b4176, "dithered row, even column"},
      {21, 130, 0x215188, "dithered row, odd column"},
      {60, 100, 0x27619a, "a sheet"},
      {47, 283, 0x215188, "the carton's shadow"},
      {46, 225, 0x34ac4e, "the arrow"},
      {30, 258, 0xf6eeda, "the carton's label"},
  };
  for (const Loader& loader : loaders) {
    SCOPED_TRACE(loader.name);
    HBITMAP side =
        loader.flags == ~0u
            ? LoadBitmapA(Module(), MAKEINTRESOURCEA(IDB_SIDE))
            : static_cast<HBITMAP>(LoadImageA(Module(), MAKEINTRESOURCEA(IDB_SIDE), IMAGE_BITMAP, 0, 0, loader.flags));
    ASSERT_NE(side, nullptr);
    BITMAP info;
    ASSERT_TRUE(GetObjectA(side, sizeof(info), &info));
    EXPECT_EQ(info.bmWidth, 93);
    EXPECT_EQ(info.bmHeight, 302);
    // Asking GetDIBits for a 32-bit top-down DIB puts the pixel (x, y) at index y * 93 + x,
    // whatever format the loader produced. One list of points therefore serves all three loaders.
    BITMAPINFO want = {};
    want.bmiHeader.biSize = sizeof(want.bmiHeader);
    want.bmiHeader.biWidth = 93;
    want.bmiHeader.biHeight = -302;  // top-down
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 32;
    want.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(93 * 302);
    HDC dc = GetDC(nullptr);
    int rows = GetDIBits(dc, side, 0, 302, pixels.data(), &want, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // The bitmap is freed before the row check, so a failing ASSERT does not leave it behind.
    DeleteObject(side);
    ASSERT_EQ(rows, 302);
    for (const Point& p : points)
      EXPECT_EQ(pixels[p.y * 93 + p.x] & 0xffffff, p.rgb) << p.what << " at " << p.x << "," << p.y;
  }
}

// The attributes of the <assemblyIdentity .../> element that names the
// assembly, or "" when there is none.
std::string AssemblyIdentity(const std::string& xml, const std::string& name) {
  // Finds the name attribute first, then searches back to the nearest "<assemblyIdentity" and
  // forward to the next "/>". The result runs from the opening of the tag up to, but not
  // including, the "/>".
  size_t at = xml.find("name=\"" + name + "\"");
  if (at == std::string::npos) return std::string();
  size_t begin = xml.rfind("<assemblyIdentity", at);
  size_t end = xml.find("/>", at);
  if (begin == std::string::npos || end == std::string::npos) return std::string();
  return xml.substr(begin, end - begin);
}

TEST_F(ResourcesTest, ManifestAsksForCommonControls6) {
  Blob manifest = FindBlob(RT_MANIFEST, MAKEINTRESOURCEA(1));
  ASSERT_NE(manifest.data, nullptr);
  std::string xml(reinterpret_cast<const char*>(manifest.data), manifest.size);
  std::string identity = AssemblyIdentity(xml, "Microsoft.Windows.Common-Controls");
  ASSERT_FALSE(identity.empty()) << xml;
  EXPECT_NE(identity.find("version=\"6.0.0.0\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("processorArchitecture=\"*\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("language=\"*\""), std::string::npos) << identity;
  // rfind starts at the identity's position, so this checks that an opening <dependentAssembly>
  // comes before the identity.
  EXPECT_NE(xml.rfind("<dependentAssembly>", xml.find(identity)), std::string::npos);
  // The level mksfx build --elevation rewrites in place, with room for the
  // longest one behind it.
  EXPECT_NE(xml.find("<requestedExecutionLevel level=\"asInvoker\"            uiAccess=\"false\"/>"),
            std::string::npos);
}

// ---- The templates in use ---------------------------------------------------------

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Drains and dispatches every queued message, then sleeps 10 ms, until ms have passed. The do loop
// runs at least once, so 0 still pumps once. The unsigned subtraction stays correct when the tick
// count wraps around.
void PumpFor(DWORD ms) {
  DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(10);
  } while (GetTickCount() - start < ms);
}

class DialogCreateTest : public ResourcesTest, public testing::WithParamInterface<Dialog> {};

TEST_P(DialogCreateTest, CreatesEveryControl) {
  const Dialog& want = GetParam();
  // The start template contains a progress bar. Without this class registered, dialog creation
  // fails.
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  HRSRC found = FindResourceA(Module(), want.name, RT_DIALOG);
  ASSERT_NE(found, nullptr);
  auto* dialogTemplate = static_cast<LPCDLGTEMPLATEA>(LockResource(LoadResource(Module(), found)));
  HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), dialogTemplate, nullptr, QuietDialogProc, 0);
  // A skip rather than a failure, so a run without a display still passes the template checks
  // above.
  if (!dialog) GTEST_SKIP() << "no dialog could be created (no display?), error " << GetLastError();

  // Direct children only: the combo box has an edit control of its own.
  std::vector<int> ids;
  std::vector<std::string> classes;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // Casting to short turns a 0xFFFF id into -1, to match ids like -1 in the table.
    ids.push_back(static_cast<short>(GetDlgCtrlID(child)));
    char name[64];
    int n = GetClassNameA(child, name, sizeof(name));
    // Compared in lower case, because the system's class names differ in case from the table's.
    classes.push_back(Lower(std::string(name, n > 0 ? n : 0)));
  }
  std::vector<int> wantIds;
  std::vector<std::string> wantClasses;
  for (const Control& c : want.controls) {
    wantIds.push_back(c.id);
    wantClasses.push_back(Lower(c.cls));
  }
  EXPECT_EQ(ids, wantIds);
  EXPECT_EQ(classes, wantClasses);

  // The side picture and the icon, as the dialogs' procedures set them.
  HBITMAP side = nullptr;
  HICON icon = nullptr;
  if (std::string(want.name) == IDD_START || std::string(want.name) == IDD_LICENCE) {
    side = LoadBitmapA(Module(), MAKEINTRESOURCEA(IDB_SIDE));
    EXPECT_NE(side, nullptr);
    SendDlgItemMessageA(dialog, std::string(want.name) == IDD_START ? IDC_START_SIDE : IDC_LICENCE_SIDE, STM_SETIMAGE,
                        IMAGE_BITMAP, reinterpret_cast<LPARAM>(side));
    icon = static_cast<HICON>(LoadImageA(Module(), MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0));
    EXPECT_NE(icon, nullptr);
    SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  if (std::string(want.name) == IDD_REPLACE) {
    icon = static_cast<HICON>(LoadImageA(Module(), MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 32, 32, 0));
    SendDlgItemMessageA(dialog, IDC_REPLACE_EXISTING_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  }

  char show[32];
  DWORD n = GetEnvironmentVariableA("SFX_SHOW_MS", show, sizeof(show));
  // atoi turns non-numeric text into 0, which gives a single pump pass. An unset or overlong value
  // falls back to 50 ms.
  PumpFor(n > 0 && n < sizeof(show) ? static_cast<DWORD>(atoi(show)) : 50);
  // The dialog is destroyed before the bitmap and icon set into its controls are freed.
  DestroyWindow(dialog);
  if (icon) DestroyIcon(icon);
  if (side) DeleteObject(side);
}

INSTANTIATE_TEST_SUITE_P(ResourcesGui, DialogCreateTest, testing::ValuesIn(kDialogs), DialogName);

}  // namespace
