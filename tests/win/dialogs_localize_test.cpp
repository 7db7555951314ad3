// Dialog localization under the real system: message blocks built here
// (keys from the test's own bitwise CRC-32) relabel, rescale and mirror the
// module's dialog templates, both through a bare procedure that only calls
// the hook and through the real dialog procedures answered by the robot.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/msgkey.h"
#include "dialogs/licence.h"
#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "lang/localize.h"
#include "lang/msgtable.h"
#include "resource.h"
#include "win/dialogs_robot.h"

namespace {

using robot::Click;
using robot::DialogRobot;
using robot::WindowText;

// Extended-style bit that the checks below read from each dialog, and from one of its controls, to
// tell whether the hook mirrored them.
const DWORD kLayoutRtl = 0x00400000;  // WS_EX_LAYOUTRTL

using msgkey::Key;

// An entry line of a dialog text, or of a string-table text without context.
std::string Dialog(const std::string& templateName, const std::string& english, const std::string& value) {
  // A dialog entry's key is made from "$", the template name and the English text, joined with no
  // separator. The value goes in double quotes and the line ends with CR LF, the form LoadBlock
  // writes after its marker line. The bad-entry cases below write the replace dialog's key out by
  // hand as "$REPLACEFILEDLG" plus the caption.
  return Key("$" + templateName + english) + "=\"" + value + "\"\r\n";
}
// String-table texts belong to no template, so their key is made from "s" and the English text
// alone.
std::string String(const std::string& english, const std::string& value) {
  return Key("s" + english) + "=\"" + value + "\"\r\n";
}
// A size entry is keyed by the template name with an empty English text, like "$STARTDLG" in the
// key test. Its value takes the form "width*height" in percent.
std::string SizeEntry(const std::string& templateName, const std::string& value) {
  return Dialog(templateName, "", value);
}
// The direction probe is the entry for template "LTR" with text "LTR". Only the exact value "RTL"
// mirrors the dialogs: the probe test shows "rtl", "RTL " and an empty value do not.
const std::string kRtl = Dialog("LTR", "LTR", "RTL");

// Every text of the five dialogs in German, and the two string-table texts
// of the replace dialog.
std::string GermanBlock() {
  // Each line is keyed by its own template, so "Cancel" needs a separate entry for the start,
  // rename and password dialogs. The replace dialog's "&Cancel" is a different English text again.
  return Dialog(IDD_START, "Pellix self-extracting archive", "Pellix Selbstentpacker") +
         Dialog(IDD_START, "&Destination folder", "&Zielordner") + Dialog(IDD_START, "Bro&wse...", "&Durchsuchen...") +
         Dialog(IDD_START, "Installation progress", "Fortschritt") + Dialog(IDD_START, "Install", "Installieren") +
         Dialog(IDD_START, "Cancel", "Abbrechen") +
         Dialog(IDD_REPLACE, "Confirm file replace", "Ersetzen bestaetigen") +
         Dialog(IDD_REPLACE, "The following file already exists", "Diese Datei gibt es schon") +
         Dialog(IDD_REPLACE, "Would you like to replace the existing file", "Soll die vorhandene Datei") +
         Dialog(IDD_REPLACE, "with this one ?", "durch diese ersetzt werden?") + Dialog(IDD_REPLACE, "&Yes", "&Ja") +
         Dialog(IDD_REPLACE, "Yes to &All", "Ja, &alle") + Dialog(IDD_REPLACE, "&Rename", "&Umbenennen") +
         Dialog(IDD_REPLACE, "&No", "&Nein") + Dialog(IDD_REPLACE, "No to A&ll", "Nein, a&lle") +
         Dialog(IDD_REPLACE, "&Cancel", "A&bbrechen") + Dialog(IDD_RENAME, "Rename", "Umbenennen") +
         Dialog(IDD_RENAME, "Rename file", "Datei umbenennen") + Dialog(IDD_RENAME, "to", "in") +
         Dialog(IDD_RENAME, "Cancel", "Abbrechen") + Dialog(IDD_PASSWORD, "Enter password", "Kennwort") +
         Dialog(IDD_PASSWORD, "&Enter password for the encrypted file:", "&Kennwort der verschluesselten Datei:") +
         Dialog(IDD_PASSWORD, "Cancel", "Abbrechen") + Dialog(IDD_LICENCE, "License", "Lizenz") +
         Dialog(IDD_LICENCE, "Accept", "Annehmen") + Dialog(IDD_LICENCE, "Decline", "Ablehnen") +
         String("bytes", "Bytes") + String("modified on", "geaendert am");
}

// The template name the bare procedure passes to the hook.
const char* gTemplate = "";

// gTemplate has to be set before CreateDialogParamA, because WM_INITDIALOG arrives during creation
// and the hook reads the name then. Returning TRUE only for WM_INITDIALOG lets the system give the
// first control the focus and leaves every other message to default handling.
INT_PTR CALLBACK HookOnlyProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  LocalizeHook(dialog, message, wParam, lParam, gTemplate);
  return message == WM_INITDIALOG;
}
// Creates dialogs without the hook: for the display probe, for owners, and for the 512-children
// test, which calls LocalizeDialog itself.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A dialog as the system placed it: outer and client rectangles, and every
// child's screen rectangle, client-coordinate rectangle and text, in the
// order of the hook's walk.
struct Layout {
  RECT outer;
  RECT client;
  std::vector<RECT> screen;
  std::vector<RECT> inClient;
  std::vector<std::string> texts;
};

// The vectors are parallel, so index i is the same control in two measurements of the same
// template. The GW_CHILD / GW_HWNDNEXT walk runs in z-order.
Layout Measure(HWND dialog) {
  Layout l;
  GetWindowRect(dialog, &l.outer);
  GetClientRect(dialog, &l.client);
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    l.screen.push_back(r);
    // The RECT is passed as two POINTs. With a count of 2 the system treats them as a rectangle,
    // which keeps left below right when the dialog is mirrored.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    l.inClient.push_back(r);
    l.texts.push_back(WindowText(child));
  }
  return l;
}

// Finds template controls that have no id, such as static labels, by their current text. Returns
// nullptr when no child matches.
HWND ChildWithText(HWND dialog, const std::string& text) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (WindowText(child) == text) return child;
  return nullptr;
}

class LocalizeDialogs : public testing::Test {
 protected:
  // Each test gets its own block and sample file, named from the process id and a counter, so
  // concurrent processes and consecutive tests never share a file.
  void SetUp() override {
    InitRunState();
    gRun.instance = GetModuleHandleA(nullptr);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[64];
    static unsigned counter;
    // The second wsprintfA reuses the counter without incrementing it, so the two files share one
    // number.
    wsprintfA(name, "msgblock-%lu-%u.bin", GetCurrentProcessId(), ++counter);
    blockPath_ = std::string(temp) + name;
    wsprintfA(name, "existing-%lu-%u.txt", GetCurrentProcessId(), counter);
    existing_ = std::string(temp) + name;
    // Exactly seven bytes are written, which the translated replace dialog later shows as "7
    // Bytes".
    HANDLE h = CreateFileA(existing_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, "1234567", 7, &done, nullptr);
    CloseHandle(h);
    // Probe for a display.
    HWND probe = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_RENAME, nullptr, PlainDialogProc, 0);
    // Skipping here happens after the files exist, so TearDown still removes them.
    if (!probe) GTEST_SKIP() << "no dialog could be created (no display?), error " << GetLastError();
    DestroyWindow(probe);
  }

  // Dialogs that MeasureFresh already destroyed are still in made_, and IsWindow skips them.
  void TearDown() override {
    for (HWND dialog : made_)
      if (IsWindow(dialog)) DestroyWindow(dialog);
    // Other tests expect the English texts, so the table is unloaded here.
    ReloadMessageTableForTesting(nullptr);  // English texts for every other test
    DeleteFileA(blockPath_.c_str());
    // DeleteFileA refuses read-only files, so the attributes are reset first.
    SetFileAttributesA(existing_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(existing_.c_str());
    gRun.startDialog = nullptr;
  }

  // Writes a file holding the block and loads the table from it.
  void LoadBlock(const std::string& lines) {
    // An ASSERT failure here only leaves LoadBlock; the calling test goes on.
    FILE* f = fopen(blockPath_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 100 bytes of filler, then the marker line, then the entries. The two adjacent literals join
    // into one marker string.
    const std::string bytes = std::string(100, 'x') +
                              "**"
                              "*messages** test block\r\n" +
                              lines;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // Each reload replaces the whole table: the probe test loads "RTL" and then "rtl" and expects
    // the mirroring to switch off again.
    ReloadMessageTableForTesting(blockPath_.c_str());
  }

  // A dialog from its template whose procedure only calls the hook.
  HWND Create(const char* templateName) {
    // made_ records the handle even when creation failed; the EXPECT lets the test go on.
    gTemplate = templateName;
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), templateName, nullptr, HookOnlyProc, 0);
    EXPECT_NE(dialog, nullptr) << templateName;
    made_.push_back(dialog);
    return dialog;
  }

  // The layout is kept as plain values, so it stays usable after the window is destroyed.
  Layout MeasureFresh(const char* templateName) {
    HWND dialog = Create(templateName);
    Layout l = Measure(dialog);
    DestroyWindow(dialog);
    return l;
  }

  // The robot's steps must be queued before this call, because AskOverwrite runs the dialog
  // modally and returns only after a step has closed it. 2500 and 0x2F9F0000 are passed through as
  // given.
  OverwriteAnswer AskAbout(DialogRobot& robot) {
    char path[kAskPathBuffer];
    // lstrcpynA cuts the path to fit kAskPathBuffer, terminator included.
    lstrcpynA(path, existing_.c_str(), sizeof path);
    const OverwriteAnswer answer = AskOverwrite(path, 2500, 0x2F9F0000);
    EXPECT_EQ(robot.StepsLeft(), 0u) << "not every expected dialog came up";
    // A gtest message is only built when its check fails, that is, only when unexpected is
    // non-empty, so unexpected[0] is never read from an empty list.
    EXPECT_TRUE(robot.unexpected.empty()) << "unexpected dialog: " << robot.unexpected[0];
    return answer;
  }

  std::string blockPath_;
  std::string existing_;
  std::vector<HWND> made_;
};

// Pins Key to fixed digests, so a change to the key function fails here and not only through
// lookups that quietly miss. The third value is the direction probe's key.
TEST_F(LocalizeDialogs, KeysOfTheDocumentedExamples) {
  EXPECT_EQ(Key("$STARTDLGInstall"), "077e53df");
  EXPECT_EQ(Key("$STARTDLG"), "3478d231");
  EXPECT_EQ(Key("$LTRLTR"), "50a17ae8");
}

TEST_F(LocalizeDialogs, CaptionsAndControlTextsAreTranslatedByTemplateName) {
  // "none" contains no "*", so the replace dialog keeps its size while its texts are translated.
  LoadBlock(GermanBlock() + SizeEntry(IDD_REPLACE, "none"));
  struct Case {
    const char* templateName;
    const char* caption;
    int id;
    const char* control;
    int untouchedId;  // a control the block has no entry for, or whose text is empty
    const char* untouched;
  } cases[] = {
      {IDD_START, "Pellix Selbstentpacker", IDOK, "Installieren", IDC_START_DESTINATION, ""},
      {IDD_REPLACE, "Ersetzen bestaetigen", IDC_REPLACE_YES, "&Ja", IDC_REPLACE_EXISTING_SIZE, ""},
      {IDD_RENAME, "Umbenennen", IDCANCEL, "Abbrechen", IDOK, "OK"},
      {IDD_PASSWORD, "Kennwort", IDCANCEL, "Abbrechen", IDOK, "OK"},
      {IDD_LICENCE, "Lizenz", IDCANCEL, "Ablehnen", IDC_LICENCE_TEXT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateName);
    HWND dialog = Create(c.templateName);
    EXPECT_EQ(WindowText(dialog), c.caption);
    EXPECT_EQ(robot::ItemText(dialog, c.id), c.control);
    EXPECT_EQ(robot::ItemText(dialog, c.untouchedId), c.untouched);
    // This block has no probe entry, so no dialog may be mirrored.
    EXPECT_EQ(GetWindowLongA(dialog, GWL_EXSTYLE) & kLayoutRtl, 0u);
  }
  // Controls without an id are translated too.
  HWND start = Create(IDD_START);
  // These labels have no id, so they are found by their translated text.
  EXPECT_NE(ChildWithText(start, "&Zielordner"), nullptr);
  EXPECT_NE(ChildWithText(start, "Fortschritt"), nullptr);
}

// One entry serves one dialog: the same English text elsewhere keeps its
// own key.
TEST_F(LocalizeDialogs, SameTextInAnotherDialogIsNotTranslated) {
  LoadBlock(Dialog(IDD_RENAME, "Cancel", "Abbrechen"));
  EXPECT_EQ(robot::ItemText(Create(IDD_RENAME), IDCANCEL), "Abbrechen");
  // The key contains the template name, so the same "Cancel" in the password and start dialogs has
  // no entry and stays English.
  EXPECT_EQ(robot::ItemText(Create(IDD_PASSWORD), IDCANCEL), "Cancel");
  EXPECT_EQ(robot::ItemText(Create(IDD_START), IDCANCEL), "Cancel");
}

TEST_F(LocalizeDialogs, WithoutABlockEveryTextStaysEnglish) {
  // nullptr unloads any table, leaving only the templates' own texts.
  ReloadMessageTableForTesting(nullptr);
  HWND dialog = Create(IDD_REPLACE);
  EXPECT_EQ(WindowText(dialog), "Confirm file replace");
  EXPECT_EQ(robot::ItemText(dialog, IDC_REPLACE_YES_TO_ALL), "Yes to &All");
}

// Texts that the procedure sets after the hook stay as it sets them; the
// string-table texts come translated through MessageText.
TEST_F(LocalizeDialogs, RealReplaceDialogIsTranslated) {
  LoadBlock(GermanBlock());
  DialogRobot robot;
  robot.Then([&](HWND dialog) {
    EXPECT_EQ(WindowText(dialog), "Ersetzen bestaetigen");
    EXPECT_EQ(robot::ItemText(dialog, IDC_REPLACE_NO), "&Nein");
    // The path the procedure puts in is not looked up and appears as it is.
    EXPECT_EQ(robot::ItemText(dialog, IDC_REPLACE_PATH), existing_);
    // The seven bytes from SetUp followed by the translated string-table text "bytes".
    EXPECT_EQ(robot::ItemText(dialog, IDC_REPLACE_EXISTING_SIZE), "7 Bytes");
    // The date after the prefix depends on the file's time, so only the prefix is compared: rfind
    // at position 0 returns 0 only for a leading match.
    EXPECT_EQ(robot::ItemText(dialog, IDC_REPLACE_EXISTING_DATE).rfind("geaendert am ", 0), 0u)
        << robot::ItemText(dialog, IDC_REPLACE_EXISTING_DATE);
    Click(dialog, IDC_REPLACE_NO);
  });
  EXPECT_EQ(AskAbout(robot), OverwriteNo);
}

TEST_F(LocalizeDialogs, RightToLeftProbeMirrorsEveryDialog) {
  struct Case {
    std::string value;
    bool mirrored;
  } cases[] = {{"RTL", true}, {"rtl", false}, {"LTR", false}, {"RTL ", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("probe value \"" + c.value + "\"");
    LoadBlock(Dialog("LTR", "LTR", c.value));
    // The flag is set when the table loads, before any dialog is created.
    EXPECT_EQ(gMessageTable.rightToLeft, c.mirrored);
    for (const char* name : {IDD_START, IDD_REPLACE, IDD_RENAME, IDD_PASSWORD, IDD_LICENCE}) {
      SCOPED_TRACE(name);
      HWND dialog = Create(name);
      EXPECT_EQ((GetWindowLongA(dialog, GWL_EXSTYLE) & kLayoutRtl) != 0, c.mirrored);
      // The replace dialog has no IDCANCEL; its cancel button is IDC_REPLACE_CANCEL.
      HWND child = GetDlgItem(dialog, IDCANCEL) ? GetDlgItem(dialog, IDCANCEL) : GetDlgItem(dialog, IDC_REPLACE_CANCEL);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ((GetWindowLongA(child, GWL_EXSTYLE) & kLayoutRtl) != 0, c.mirrored) << "controls follow the dialog";
    }
    // Yes (left in the template) appears right of Rename when mirrored.
    HWND dialog = Create(IDD_REPLACE);
    RECT yes, rename;
    GetWindowRect(GetDlgItem(dialog, IDC_REPLACE_YES), &yes);
    GetWindowRect(GetDlgItem(dialog, IDC_REPLACE_RENAME), &rename);
    // In the template Yes lies left of Rename, so their screen order reverses exactly when the
    // dialog is mirrored.
    EXPECT_EQ(yes.left > rename.left, c.mirrored);
  }
}

// The size entry 120*110 scales the client area and moves and resizes every
// control by the documented arithmetic, computed here from the unscaled
// dialog.
TEST_F(LocalizeDialogs, SizeEntryScalesTheDialogAndItsControls) {
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "right to left" : "left to right");
    // The unscaled reference is measured in the same direction, because a mirrored dialog counts x
    // from its right edge.
    LoadBlock(mirrored ? kRtl : "");
    const Layout before = MeasureFresh(IDD_REPLACE);
    LoadBlock(SizeEntry(IDD_REPLACE, "120*110") + (mirrored ? kRtl : ""));
    HWND dialog = Create(IDD_REPLACE);
    const Layout after = Measure(dialog);

    // The frame width counts both edge pixels of the outer rectangle. For example, an outer span
    // of 308 plus 1, less a client width of 300, gives dx 9. dy is the same count taken
    // vertically.
    const LONG dx = (before.outer.right - before.outer.left + 1) - before.client.right;
    const LONG dy = (before.outer.bottom - before.outer.top + 1) - before.client.bottom;
    EXPECT_EQ(after.outer.left, before.outer.left);
    EXPECT_EQ(after.outer.top, before.outer.top);
    // Only the client area is scaled; the frame keeps its size. With a client width of 300 and dx
    // 9: 300*120/100 + 9 = 369.
    EXPECT_EQ(after.outer.right - after.outer.left, before.client.right * 120 / 100 + dx);
    EXPECT_EQ(after.outer.bottom - after.outer.top, before.client.bottom * 110 / 100 + dy);

    // The vertical offset from the outer top at which control y values start: dy less one
    // dialog-frame thickness.
    const LONG top = dy - GetSystemMetrics(SM_CYDLGFRAME);
    ASSERT_EQ(after.screen.size(), before.screen.size());
    for (size_t i = 0; i < before.screen.size(); i++) {
      SCOPED_TRACE("control " + std::to_string(i) + " \"" + before.texts[i] + "\"");
      const RECT& box = before.screen[i];
      const RECT& now = after.inClient[i];
      // In a mirrored dialog, client coordinates run from the right edge.
      const LONG fromEdge = mirrored ? before.outer.right - box.right : box.left - before.outer.left;
      // Measured from the leading edge less half the frame, then scaled with truncating integer
      // division. For example, fromEdge 54 with dx 9 gives (54-4)*120/100 = 60.
      const LONG x = (fromEdge - dx / 2) * 120 / 100;
      // Sizes also count both edges: a 75-pixel button becomes (75+1)*120/100 = 91, with 91.2
      // truncated.
      const LONG width = (box.right - box.left + 1) * 120 / 100;
      const LONG height = (box.bottom - box.top + 1) * 110 / 100;
      const LONG y = (box.top - before.outer.top - top) * 110 / 100;
      EXPECT_EQ(now.right - now.left, width);
      EXPECT_EQ(now.bottom - now.top, height);
      EXPECT_EQ(now.top, y);
      // In screen coordinates: from the left side of the dialog, or in a
      // mirrored one from its right side.
      const RECT& placed = after.screen[i];
      const LONG placedFromEdge = mirrored ? after.outer.right - placed.right : placed.left - after.outer.left;
      // Checked in screen coordinates as well, because in a mirrored dialog client x runs from the
      // right.
      EXPECT_EQ(placedFromEdge - dx / 2, x);
    }
    robot::Shot(dialog, mirrored ? "replace-scaled-mirrored" : "replace-scaled");
  }
}

TEST_F(LocalizeDialogs, HundredByHundredChangesNothingAndWidthsCountBothEdges) {
  const Layout before = MeasureFresh(IDD_RENAME);
  LoadBlock(SizeEntry(IDD_RENAME, "100*100"));
  const Layout same = MeasureFresh(IDD_RENAME);
  // 100*100 has to leave every rectangle exactly as it was, not merely close to it.
  EXPECT_TRUE(EqualRect(&same.outer, &before.outer));
  for (size_t i = 0; i < before.screen.size(); i++) EXPECT_TRUE(EqualRect(&same.screen[i], &before.screen[i])) << i;

  LoadBlock(SizeEntry(IDD_RENAME, "100*120"));
  const Layout taller = MeasureFresh(IDD_RENAME);
  // With factor 100 the width still grows by one pixel, since the new width is (w+1)*100/100.
  EXPECT_EQ(taller.outer.right - taller.outer.left, before.outer.right - before.outer.left + 1);
  EXPECT_GT(taller.outer.bottom - taller.outer.top, before.outer.bottom - before.outer.top);

  // Without "*" the size stays while the texts are translated.
  LoadBlock(SizeEntry(IDD_RENAME, "150") + Dialog(IDD_RENAME, "Rename", "Umbenennen"));
  HWND dialog = Create(IDD_RENAME);
  const Layout unscaled = Measure(dialog);
  EXPECT_TRUE(EqualRect(&unscaled.outer, &before.outer));
  EXPECT_EQ(WindowText(dialog), "Umbenennen");
}

// Entries a translator's tool should not make: no overrun, no crash, and a
// dialog that can still be answered.
TEST_F(LocalizeDialogs, BadEntriesLeaveTheDialogUsable) {
  // Longer than the caption limit: the check below expects the first 1023 characters.
  const std::string overlong(3000, 'W');
  struct Case {
    const char* what;
    std::string lines;
    std::string caption;
    bool keepsWidth, keepsHeight;
  } cases[] = {
      {"non-numeric width", SizeEntry(IDD_REPLACE, "abc*110"), "Confirm file replace", true, false},
      {"zero factors", SizeEntry(IDD_REPLACE, "0*0"), "Confirm file replace", true, true},
      {"non-numeric both", SizeEntry(IDD_REPLACE, "x*y"), "Confirm file replace", true, true},
      {"no star", SizeEntry(IDD_REPLACE, std::string(2000, '1')), "Confirm file replace", true, true},
      {"overlong caption", Dialog(IDD_REPLACE, "Confirm file replace", overlong), overlong.substr(0, 1023), true, true},
      {"empty translation", Dialog(IDD_REPLACE, "Confirm file replace", "") + Dialog(IDD_REPLACE, "&Yes", ""), "", true,
       true},
      {"no closing quote", Key("$REPLACEFILEDLGConfirm file replace") + "=\"Ersetzen\r\n", "Ersetzen\x0c", true, true},
      {"no opening quote", Key("$REPLACEFILEDLGConfirm file replace") + "=Ersetzen\"\r\n", "Confirm file replace", true,
       true},
  };
  // Measured before this test loads any block, so no entry applies.
  const Layout before = MeasureFresh(IDD_REPLACE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadBlock(c.lines);
    const Layout after = MeasureFresh(IDD_REPLACE);
    // A direction that keeps its factor 100 still gains the one pixel of
    // the both-edges count when the other one is scaled.
    const LONG wider = (after.outer.right - after.outer.left) - (before.outer.right - before.outer.left);
    const LONG taller = (after.outer.bottom - after.outer.top) - (before.outer.bottom - before.outer.top);
    EXPECT_EQ(wider == 0 || wider == 1, c.keepsWidth) << wider;
    EXPECT_EQ(taller == 0 || taller == 1, c.keepsHeight) << taller;
    // Even zero or invalid factors must never shrink the client area to nothing.
    EXPECT_GT(after.client.right, 0);
    EXPECT_GT(after.client.bottom, 0);
    // The real dialog shows and answers.
    DialogRobot robot;
    robot.Then([&](HWND dialog) {
      EXPECT_EQ(WindowText(dialog), c.caption);
      RECT yes;
      GetWindowRect(GetDlgItem(dialog, IDC_REPLACE_YES), &yes);
      EXPECT_GT(yes.right - yes.left, 0);
      EXPECT_GT(yes.bottom - yes.top, 0);
      Click(dialog, IDC_REPLACE_YES);
    });
    // Clicking Yes must still return OverwriteYes, even when the button's text is empty.
    EXPECT_EQ(AskAbout(robot), OverwriteYes);
  }
}

// Only the first 512 child windows are relabelled and moved.
TEST_F(LocalizeDialogs, AtMost512ChildrenAreLocalized) {
  // 200*100 doubles widths, so a relabelled 10-pixel cell becomes (10+1)*200/100 = 22 wide.
  LoadBlock(Dialog(IDD_RENAME, "Cell", "Zelle") + SizeEntry(IDD_RENAME, "200*100"));
  // Created without the hook, so nothing is localized until LocalizeDialog is called by hand
  // below.
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_RENAME, nullptr, PlainDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  made_.push_back(dialog);
  int templateChildren = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) templateChildren++;
  std::vector<HWND> cells;
  for (int i = 0; i < 600; i++)
    cells.push_back(CreateWindowExA(0, "STATIC", "Cell", WS_CHILD, 2, 2, 10, 10, dialog, nullptr,
                                    GetModuleHandleA(nullptr), nullptr));
  // The template's controls must come first in the walk, so the first 512 children are all of them
  // plus 512 - templateChildren cells. With 8 template controls, cells 0 to 503 change and 504 to
  // 599 keep "Cell" and width 10.
  ASSERT_EQ(GetWindow(dialog, GW_CHILD), GetDlgItem(dialog, IDC_RENAME_NEW))
      << "new children come after the template's";

  LocalizeDialog(dialog, IDD_RENAME);
  const size_t reached = 512 - templateChildren;
  for (size_t i = 0; i < cells.size(); i++) {
    RECT r;
    GetWindowRect(cells[i], &r);
    const bool inside = i < reached;
    EXPECT_EQ(WindowText(cells[i]), inside ? "Zelle" : "Cell") << i;
    EXPECT_EQ(r.right - r.left, inside ? 22 : 10) << i;  // (10 + 1) * 2
  }
}

// The real procedures of the four extraction dialogs and the start dialog's
// template, German and then German and right to left; each is looked at on
// the screen when SFX_SHOTS is set.
TEST_F(LocalizeDialogs, EveryDialogTranslatedAndMirroredThroughItsProcedure) {
  HWND owner = nullptr;
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "translated");
    const std::string suffix = mirrored ? "-mirrored" : "-translated";
    LoadBlock(GermanBlock() + (mirrored ? kRtl : ""));
    // Created through Create, so the hook translates the start dialog itself.
    owner = Create(IDD_START);
    // The question dialogs below are put up over gRun.startDialog.
    gRun.startDialog = owner;
    EXPECT_EQ(WindowText(owner), "Pellix Selbstentpacker");
    EXPECT_EQ((GetWindowLongA(owner, GWL_EXSTYLE) & kLayoutRtl) != 0, mirrored);
    // Lets the start dialog paint before its shot is taken.
    robot::PumpFor(100);
    robot::Shot(owner, "start" + suffix);

    auto check = [&](HWND dialog, const char* caption, const char* shot) {
      EXPECT_EQ(WindowText(dialog), caption);
      EXPECT_EQ((GetWindowLongA(dialog, GWL_EXSTYLE) & kLayoutRtl) != 0, mirrored);
      robot::Shot(dialog, shot + suffix);
    };
    {
      DialogRobot robot;
      // Rename opens the rename dialog over the replace dialog. Cancelling it brings the replace
      // dialog back, and the third step cancels that, so the answer is OverwriteCancel.
      robot
          .Then([&](HWND dialog) {
            check(dialog, "Ersetzen bestaetigen", "replace");
            EXPECT_EQ(robot::ItemText(dialog, IDC_REPLACE_YES_TO_ALL), "Ja, &alle");
            Click(dialog, IDC_REPLACE_RENAME);
          })
          .Then([&](HWND dialog) {
            check(dialog, "Umbenennen", "rename");
            EXPECT_EQ(robot::ItemText(dialog, IDCANCEL), "Abbrechen");
            Click(dialog, IDCANCEL);
          })
          .Then([&](HWND dialog) { Click(dialog, IDC_REPLACE_CANCEL); });
      EXPECT_EQ(AskAbout(robot), OverwriteCancel);
    }
    {
      DialogRobot robot;
      robot.Then([&](HWND dialog) {
        check(dialog, "Kennwort", "password");
        robot::Type(dialog, IDC_PASSWORD_EDIT, "geheim");
        Click(dialog, IDOK);
      });
      // A password kept from the previous pass would be returned with no dialog, so it is cleared
      // first.
      MemFill(gRun.password, 0, sizeof gRun.password);
      EXPECT_NE(AskPassword("docs\\vertrag.txt"), nullptr);
      EXPECT_EQ(robot.StepsLeft(), 0u);
    }
    {
      // A bare "License" gives the English caption "License", which the block translates to
      // "Lizenz".
      std::string script = "License\r\n{\r\nSie stimmen allem zu.\r\n}\r\n";
      gRun.script = &script[0];
      gRun.scriptLength = static_cast<int>(script.size());
      DialogRobot robot;
      robot.Then([&](HWND dialog) {
        check(dialog, "Lizenz", "licence");
        EXPECT_EQ(robot::ItemText(dialog, IDOK), "Annehmen");
        Click(dialog, IDOK);
      });
      EXPECT_EQ(RunLicenceDialog(owner), 1);
      EXPECT_EQ(robot.StepsLeft(), 0u);
      // The script lives only in this block, so the run state must not keep pointing at it.
      gRun.script = nullptr;
      gRun.scriptLength = 0;
    }
    DestroyWindow(owner);
    gRun.startDialog = nullptr;
  }
  // The password typed in this test must not reach another test.
  MemFill(gRun.password, 0, sizeof gRun.password);
}

}  // namespace
