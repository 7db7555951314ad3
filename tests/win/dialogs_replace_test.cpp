// The replace question under the real system: REPLACEFILEDLG and RENAMEDLG
// from this program's own resources, put up by AskOverwrite over a start
// dialog made from its template, answered by the robot. Files live in a
// fresh folder of the temporary directory, which is the current directory
// during each test as the destination is during a run.
//
// The tests need a display; without one no dialog can be created and they
// are skipped.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "resource.h"
#include "win/dialogs_robot.h"
#include "win/testtree.h"

namespace {

using robot::Click;
using robot::Command;
using robot::DialogRobot;
using robot::ItemText;

// Caption of the replace question; the robot records each dialog's caption in seen and unexpected,
// and the tests compare those lists against these two names.
const char kReplaceCaption[] = "Confirm file replace";
const char kRenameCaption[] = "Rename";

// Runs the owner made from IDD_START with default behaviour: TRUE on WM_INITDIALOG lets the dialog
// manager set the initial focus, and FALSE for every other message leaves the handling to it. The
// owner only has to exist and be enabled so that AskOverwrite can disable it.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Every line given to gLogSink during a test, in order; SetUp clears it.
std::vector<std::string> gLogged;
// The "E:" or "I:" prefix keeps the error flag, so a test can compare the whole log with one
// vector, as the test of the refused dialog does.
void CollectLine(bool isError, const char* line) { gLogged.push_back(std::string(isError ? "E:" : "I:") + line); }

// The user's thousands separator, so expected sizes match whatever locale the tests run under.
// Only the first character is kept, so the expectations assume a one-byte separator.
std::string Separator() {
  char info[100] = "";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, info, sizeof info);
  return std::string(1, info[0]);
}

// "modified on" and the time in the user's short date and time formats.
std::string StampText(const SYSTEMTIME& time) {
  // Builds the exact text the dialog is expected to show for a time. It uses the same default
  // formats, and TIME_NOSECONDS drops the seconds.
  char date[64] = "", clock[64] = "";
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof clock);
  return std::string("modified on ") + date + " " + clock;
}

// Local wall-clock time with zero milliseconds and day of week, as MakeFile and DosStamp expect.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// Packs a time into the 32-bit DOS form: the date in the high half and two-second units in the low
// half. For 2003-12-31 22:15:30 the date is (23<<9)|(12<<5)|31 = 12191 and the time is
// (22<<11)|(15<<5)|15 = 45551. The year must be 1980 or later.
uint32_t DosStamp(const SYSTEMTIME& t) {
  const uint32_t date = ((t.wYear - 1980) << 9) | (t.wMonth << 5) | t.wDay;
  const uint32_t time = (t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2);
  return (date << 16) | time;
}

class ReplaceDialogs : public testing::Test {
 protected:
  // InitRunState clears the flags that earlier tests set. The instance is set after it so the
  // dialogs load from this executable's resources.
  void SetUp() override {
    InitRunState();
    gRun.instance = GetModuleHandleA(nullptr);
    gLogged.clear();
    gLogSink = CollectLine;
    // The replace dialog needs a start dialog as its owner; if none can be made, the test is
    // skipped rather than failed.
    owner_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_START, nullptr, PlainDialogProc, 0);
    if (!owner_) GTEST_SKIP() << "no dialog could be created (no display?), error " << GetLastError();
    gRun.startDialog = owner_;

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[64];
    static unsigned counter;
    // The process id and a per-process counter give each test its own folder, even when several
    // test processes share the temporary directory.
    wsprintfA(name, "replace-%lu-%u", GetCurrentProcessId(), ++counter);
    folder_ = std::string(temp) + name;
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    // The current directory is saved so TearDown can leave the folder before removing it, because
    // Windows will not delete a folder that is still the current directory.
    GetCurrentDirectoryA(MAX_PATH, saved_);
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    // Most tests put their files in "sub", so relative paths with a folder part are covered too.
    CreateDirectoryA("sub", nullptr);
  }

  // Clears the sink first, so nothing logs into gLogged after the test. A skipped SetUp leaves
  // folder_ empty, and then nothing is restored or removed.
  void TearDown() override {
    gLogSink = nullptr;
    if (owner_) DestroyWindow(owner_);
    gRun.startDialog = nullptr;
    if (folder_.empty()) return;
    SetCurrentDirectoryA(saved_);
    RemoveTree(folder_);
  }

  // A file of the given size, attributes and last write time (local time).
  // Its bytes are never written: a large one takes no room where the file
  // system keeps holes.
  static void MakeFile(const char* path, uint64_t size, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                       const SYSTEMTIME* written = nullptr) {
    // Makes any earlier copy writable and visible first. CREATE_ALWAYS fails on a read-only file,
    // and also on a hidden file when the hidden attribute is not asked for, which would break
    // recreating a file in a loop.
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    // Splits the 64-bit size across the two pointer halves: 5 GiB gives high 1 and low 0x40000000.
    // SetEndOfFile then extends the file to that length.
    LONG high = static_cast<LONG>(size >> 32);
    SetFilePointer(h, static_cast<LONG>(size), &high, FILE_BEGIN);
    SetEndOfFile(h);
    if (written) {
      FILETIME local, utc;
      // The time is given as local, but the file system stores UTC, so it is converted. The
      // dialog, which shows local time, should then show the same clock time.
      SystemTimeToFileTime(written, &local);
      LocalFileTimeToFileTime(&local, &utc);
      SetFileTime(h, nullptr, nullptr, &utc);
    }
    CloseHandle(h);
    // The attributes are set only after the handle is closed, so a read-only file is still created
    // and sized normally.
    SetFileAttributesA(path, attributes);
  }

  // Asks about path with the robot's steps queued; returns the answer.
  OverwriteAnswer Ask(DialogRobot& robot, char* path, uint64_t newSize = 10, uint32_t newStamp = 0x2F9F0000) {
    // Any dialogs come up inside this call, and the robot's timer answers them from the modal
    // loop. Once it returns, every queued step should be used and no extra dialog should have
    // appeared.
    const OverwriteAnswer answer = AskOverwrite(path, newSize, newStamp);
    EXPECT_EQ(robot.StepsLeft(), 0u) << "not every expected dialog came up";
    // gtest evaluates the streamed message only on failure, so unexpected[0] is read only when the
    // list is not empty.
    EXPECT_TRUE(robot.unexpected.empty()) << "unexpected dialog: " << robot.unexpected[0];
    return answer;
  }

  // The start dialog made in SetUp; it stays null when no display is available.
  HWND owner_ = nullptr;
  std::string folder_;
  char saved_[MAX_PATH] = "";
};

TEST_F(ReplaceDialogs, EachButtonGivesItsAnswerAndSetsItsFlag) {
  struct Case {
    const char* what;
    int id;
    bool command;  // sent as a command (Esc) rather than clicked
    OverwriteAnswer answer;
    bool overwriteAll, skipAll;
    int cancelState;
    bool attributesCleared;
  } cases[] = {
      {"Yes", IDC_REPLACE_YES, false, OverwriteYes, false, false, CancelNone, true},
      {"Yes to All", IDC_REPLACE_YES_TO_ALL, false, OverwriteYes, true, false, CancelNone, true},
      {"No", IDC_REPLACE_NO, false, OverwriteNo, false, false, CancelNone, false},
      {"No to All", IDC_REPLACE_NO_TO_ALL, false, OverwriteNo, false, true, CancelNone, false},
      {"Cancel", IDC_REPLACE_CANCEL, false, OverwriteCancel, false, false, CancelRequested, false},
      {"Esc", IDCANCEL, true, OverwriteCancel, false, false, CancelRequested, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Yes to All, No to All and Cancel all persist in gRun, so each case starts from cleared
    // flags. Otherwise an earlier case would answer the next one without a dialog.
    gRun.overwriteAll = gRun.skipAll = false;
    gRun.cancelState = CancelNone;
    // Read-only plus hidden, so the check after the answer shows whether AskOverwrite cleared both
    // before a yes.
    MakeFile("sub\\existing.txt", 5, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    char path[kAskPathBuffer] = "sub\\existing.txt";
    DialogRobot robot;
    robot.Then([&](HWND dialog) {
      EXPECT_FALSE(IsWindowEnabled(owner_)) << "the start dialog is the owner";
      if (c.command)
        Command(dialog, c.id);
      else
        Click(dialog, c.id);
    });
    EXPECT_EQ(Ask(robot, path), c.answer);
    // No answer but Rename may change the path buffer.
    EXPECT_STREQ(path, "sub\\existing.txt");
    EXPECT_EQ(gRun.overwriteAll, c.overwriteAll);
    EXPECT_EQ(gRun.skipAll, c.skipAll);
    EXPECT_EQ(gRun.cancelState, c.cancelState);
    const DWORD attributes = GetFileAttributesA(path);
    // A yes clears read-only and hidden so the file can be written over; no and cancel leave both
    // attributes in place.
    EXPECT_EQ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) == 0, c.attributesCleared);
    // Exactly one dialog per case, and it is the replace question.
    EXPECT_EQ(robot.seen, std::vector<std::string>{kReplaceCaption});
    EXPECT_TRUE(IsWindowEnabled(owner_));
  }
}

TEST_F(ReplaceDialogs, CloseBoxCancels) {
  MakeFile("old.txt", 5);
  char path[kAskPathBuffer] = "old.txt";
  DialogRobot robot;
  // The close box arrives as SC_CLOSE, which the dialog manager turns into IDCANCEL, so it counts
  // as a cancel of the whole run.
  robot.Then([](HWND dialog) { SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); });
  EXPECT_EQ(Ask(robot, path), OverwriteCancel);
  EXPECT_EQ(gRun.cancelState, CancelRequested);
}

// No step is queued for the second file in each half, so any dialog would be closed by the robot,
// recorded as unexpected, and fail Ask.
TEST_F(ReplaceDialogs, AfterYesToAllAndNoToAllNoDialogComesUp) {
  MakeFile("first.txt", 5);
  MakeFile("second.txt", 5, FILE_ATTRIBUTE_READONLY);
  {
    char path[kAskPathBuffer] = "first.txt";
    DialogRobot robot;
    robot.Then([](HWND dialog) { Click(dialog, IDC_REPLACE_YES_TO_ALL); });
    EXPECT_EQ(Ask(robot, path), OverwriteYes);
  }
  {
    // A later read-only file is written over without a question and loses
    // its read-only attribute first.
    char path[kAskPathBuffer] = "second.txt";
    DialogRobot robot;
    EXPECT_EQ(Ask(robot, path), OverwriteYes);
    EXPECT_EQ(GetFileAttributesA("second.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  }

  // InitRunState clears overwriteAll, and also the instance and owner that SetUp set after it, so
  // those two are set again here.
  InitRunState();
  gRun.instance = GetModuleHandleA(nullptr);
  gRun.startDialog = owner_;
  // The first half cleared the read-only attribute, so the file is made again.
  MakeFile("second.txt", 5, FILE_ATTRIBUTE_READONLY);
  {
    char path[kAskPathBuffer] = "first.txt";
    DialogRobot robot;
    robot.Then([](HWND dialog) { Click(dialog, IDC_REPLACE_NO_TO_ALL); });
    EXPECT_EQ(Ask(robot, path), OverwriteNo);
  }
  {
    char path[kAskPathBuffer] = "second.txt";
    DialogRobot robot;
    EXPECT_EQ(Ask(robot, path), OverwriteNo);
    // Skipping must not touch the file's attributes.
    EXPECT_NE(GetFileAttributesA("second.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  }
}

TEST_F(ReplaceDialogs, ShowsTheExistingFileAndTheMember) {
  const SYSTEMTIME written = Time(2010, 6, 15, 8, 5, 0);
  // 1234567 bytes is expected as 1, 234, 567 in the user's grouping.
  MakeFile("sub\\big.bin", 1234567, FILE_ATTRIBUTE_NORMAL, &written);
  // The engine's path may hold forward slashes; the dialog shows backslashes.
  char path[kAskPathBuffer] = "sub/big.bin";
  // 30 seconds is kept in the DOS stamp as 15 two-second units and shown without seconds.
  const SYSTEMTIME stamp = Time(2003, 12, 31, 22, 15, 30);
  const std::string sep = Separator();
  DialogRobot robot;
  robot.Then([&](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, IDC_REPLACE_PATH), "sub\\big.bin");
    EXPECT_EQ(ItemText(dialog, IDC_REPLACE_EXISTING_SIZE), "1" + sep + "234" + sep + "567 bytes");
    // The new size 3000000000 is above the signed 32-bit range but is shown in full.
    EXPECT_EQ(ItemText(dialog, IDC_REPLACE_NEW_SIZE), "3" + sep + "000" + sep + "000" + sep + "000 bytes");
    EXPECT_EQ(ItemText(dialog, IDC_REPLACE_EXISTING_DATE), StampText(written));
    const std::string memberDate = ItemText(dialog, IDC_REPLACE_NEW_DATE);
    EXPECT_EQ(memberDate, StampText(stamp));
    // The stamp must come back with its real year, and not with a wrong base year added during
    // decoding.
    EXPECT_NE(memberDate.find("2003"), std::string::npos) << memberDate;
    EXPECT_EQ(memberDate.find(":30"), std::string::npos) << "no seconds: " << memberDate;
    // The shell's icon for the file, in both icon places.
    const LRESULT icon = SendDlgItemMessageA(dialog, IDC_REPLACE_EXISTING_ICON, STM_GETICON, 0, 0);
    EXPECT_NE(icon, 0);
    // Both names share one extension, so the member should get the same shell icon as the existing
    // file.
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_GETICON, 0, 0), icon);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_REPLACE_YES));
    robot::Shot(dialog, "replace-plain");
    Click(dialog, IDC_REPLACE_NO);
  });
  // The member's size and DOS time are what AskOverwrite shows on the "new" side.
  EXPECT_EQ(Ask(robot, path, 3000000000u, DosStamp(stamp)), OverwriteNo);
}

TEST_F(ReplaceDialogs, SizesOf4GiBAndMoreInFull) {
  // 5 << 30 = 5368709120 bytes and 6 << 30 = 6442450944 bytes. Both need more than 32 bits, so a
  // size cut to its low part would show 1073741824 and 2147483648.
  MakeFile("huge.bin", 5ull << 30);
  char path[kAskPathBuffer] = "huge.bin";
  const std::string sep = Separator();
  DialogRobot robot;
  robot.Then([&](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, IDC_REPLACE_EXISTING_SIZE), "5" + sep + "368" + sep + "709" + sep + "120 bytes");
    EXPECT_EQ(ItemText(dialog, IDC_REPLACE_NEW_SIZE), "6" + sep + "442" + sep + "450" + sep + "944 bytes");
    Click(dialog, IDC_REPLACE_NO);
  });
  EXPECT_EQ(Ask(robot, path, 6ull << 30), OverwriteNo);
  // Removed right away so the large file does not stay for the rest of the test.
  DeleteFileA("huge.bin");
}

TEST_F(ReplaceDialogs, ExistingFolderShowsItsDateButNoSize) {
  CreateDirectoryA("sub\\folder", nullptr);
  // A folder has no size of its own. The new side shows a size only when it is not zero, so both 0
  // and 42 are tried.
  for (uint32_t newSize : {0u, 42u}) {
    SCOPED_TRACE(newSize);
    char path[kAskPathBuffer] = "sub\\folder";
    DialogRobot robot;
    robot.Then([&](HWND dialog) {
      EXPECT_EQ(ItemText(dialog, IDC_REPLACE_EXISTING_SIZE), "");
      EXPECT_EQ(ItemText(dialog, IDC_REPLACE_EXISTING_DATE).rfind("modified on ", 0), 0u);
      EXPECT_EQ(ItemText(dialog, IDC_REPLACE_NEW_SIZE), newSize ? "42 bytes" : "");
      Click(dialog, IDC_REPLACE_NO);
    });
    EXPECT_EQ(Ask(robot, path, newSize), OverwriteNo);
  }
}

// When nothing exists at the path, the dialog cannot read a size or date, so only the path is
// filled in.
TEST_F(ReplaceDialogs, PathThatCannotBeFoundShowsOnlyThePath) {
  char path[kAskPathBuffer] = "sub/missing.txt";
  DialogRobot robot;
  robot.Then([&](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, IDC_REPLACE_PATH), "sub\\missing.txt");
    for (int id : {IDC_REPLACE_EXISTING_SIZE, IDC_REPLACE_NEW_SIZE, IDC_REPLACE_EXISTING_DATE, IDC_REPLACE_NEW_DATE})
      EXPECT_EQ(ItemText(dialog, id), "") << id;
    Click(dialog, IDC_REPLACE_YES);
  });
  EXPECT_EQ(Ask(robot, path), OverwriteYes);
}

TEST_F(ReplaceDialogs, RenameGivesTheNewName) {
  MakeFile("sub\\old.txt", 5);
  char path[kAskPathBuffer] = "sub\\old.txt";
  DialogRobot robot;
  // Rename opens a second dialog on top of the replace question, so two steps are queued. The
  // second step sees the rename dialog once the replace dialog is disabled under it.
  robot.Then([](HWND dialog) { Click(dialog, IDC_REPLACE_RENAME); }).Then([](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, IDC_RENAME_OLD), "sub\\old.txt");
    // The edit starts with the whole current path, so the user changes it instead of typing it all
    // again.
    EXPECT_EQ(ItemText(dialog, IDC_RENAME_NEW), "sub\\old.txt");
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_RENAME_NEW));
    robot::Replace(dialog, IDC_RENAME_NEW, "sub\\new.txt");
    robot::Shot(dialog, "rename-plain");
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Ask(robot, path), OverwriteRename);
  // The new name is written back into the caller's path buffer.
  EXPECT_STREQ(path, "sub\\new.txt");
  EXPECT_EQ(robot.seen, (std::vector<std::string>{kReplaceCaption, kRenameCaption}));
  EXPECT_EQ(gRun.cancelState, CancelNone);
}

// Cancelling the rename, by button or by Esc, brings the replace question back each time with the
// path unchanged. Neither counts as cancelling the run.
TEST_F(ReplaceDialogs, RenameThenCancelPutsTheQuestionAgain) {
  MakeFile("old.txt", 5);
  char path[kAskPathBuffer] = "old.txt";
  DialogRobot robot;
  robot.Then([](HWND dialog) { Click(dialog, IDC_REPLACE_RENAME); })
      .Then([](HWND dialog) {
        robot::Replace(dialog, IDC_RENAME_NEW, "typed but cancelled.txt");
        Click(dialog, IDCANCEL);
      })
      .Then([](HWND dialog) {
        EXPECT_EQ(ItemText(dialog, IDC_REPLACE_PATH), "old.txt");
        Click(dialog, IDC_REPLACE_RENAME);
      })
      .Then([](HWND dialog) { Command(dialog, IDCANCEL); })  // Esc
      .Then([](HWND dialog) { Click(dialog, IDC_REPLACE_NO); });
  EXPECT_EQ(Ask(robot, path), OverwriteNo);
  EXPECT_STREQ(path, "old.txt");
  EXPECT_EQ(robot.seen, (std::vector<std::string>{kReplaceCaption, kRenameCaption, kReplaceCaption, kRenameCaption,
                                                  kReplaceCaption}));
  EXPECT_EQ(gRun.cancelState, CancelNone);
}

// The new name may be as long as the engine's path buffer allows: 259
// characters. Typing stops there.
TEST_F(ReplaceDialogs, RenameTakesTheWholeNameThePathBufferHolds) {
  MakeFile("old.txt", 5);
  // "sub\\" is four characters, so the name fills kAskPathBuffer - 1 characters and leaves room
  // only for the terminator.
  const std::string longest = "sub\\" + std::string(kAskPathBuffer - 1 - 4, 'n');
  {
    char path[kAskPathBuffer] = "old.txt";
    DialogRobot robot;
    robot.Then([](HWND dialog) { Click(dialog, IDC_REPLACE_RENAME); }).Then([&](HWND dialog) {
      // The edit is emptied first so its text limit applies to the typed text alone.
      robot::Replace(dialog, IDC_RENAME_NEW, "");
      robot::Type(dialog, IDC_RENAME_NEW, longest + "overflow");
      // The edit's limit stops typing at the buffer length, so the "overflow" characters are
      // dropped.
      EXPECT_EQ(ItemText(dialog, IDC_RENAME_NEW), longest);
      Click(dialog, IDOK);
    });
    EXPECT_EQ(Ask(robot, path), OverwriteRename);
    EXPECT_EQ(std::string(path), longest);
  }

  // A pasted name longer than that comes back cut, never past the buffer.
  char guarded[kAskPathBuffer + 8];
  // The buffer is filled with '#' before the copy, so the eight bytes after kAskPathBuffer act as
  // a guard that a longer copy would overwrite.
  memset(guarded, '#', sizeof guarded);
  strcpy(guarded, "old.txt");
  DialogRobot again;
  again.Then([](HWND dialog) { Click(dialog, IDC_REPLACE_RENAME); }).Then([&](HWND dialog) {
    // WM_SETTEXT is not held to the edit's typing limit, so the longer text reaches the control.
    // AskOverwrite must then cut it as it copies the text out.
    SetDlgItemTextA(dialog, IDC_RENAME_NEW, (longest + "overflow").c_str());
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Ask(again, guarded), OverwriteRename);
  EXPECT_EQ(std::string(guarded), longest);
  EXPECT_EQ(std::string(guarded + kAskPathBuffer, 8), std::string(8, '#'));
}

// A Greek name (name text, UTF-8 on NT): the replace dialog shows it and
// finds the existing file by its wide name; the rename dialog offers it and
// gives a Greek new name back as UTF-8.
TEST_F(ReplaceDialogs, GreekNamesAreShownAndReadBackWhole) {
  // The source is UTF-8, so both paths are UTF-8 byte strings, as the engine hands them over.
  const std::string old = "sub\\αρχείο.txt";
  const std::string renamed = "sub\\νέο όνομα.txt";
  // The file is created by its wide name, since the ANSI calls cannot name it in every code page.
  HANDLE h = CreateFileW(robot::Wide(old).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 1234 bytes, expected as 1, 234 to show the size was read from the file the wide name found.
  SetFilePointer(h, 1234, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  char path[kAskPathBuffer];
  strcpy(path, old.c_str());
  const std::string sep = Separator();
  DialogRobot robot;
  robot
      .Then([&](HWND dialog) {
        // The control is read through the wide calls and converted to UTF-8, so a path that came
        // out wrong would show up here.
        EXPECT_EQ(robot::WideText(GetDlgItem(dialog, IDC_REPLACE_PATH)), old);
        EXPECT_EQ(ItemText(dialog, IDC_REPLACE_EXISTING_SIZE), "1" + sep + "234 bytes");
        EXPECT_EQ(ItemText(dialog, IDC_REPLACE_EXISTING_DATE).rfind("modified on ", 0), 0u);
        EXPECT_NE(SendDlgItemMessageA(dialog, IDC_REPLACE_EXISTING_ICON, STM_GETICON, 0, 0), 0);
        robot::Shot(dialog, "replace-greek");
        Click(dialog, IDC_REPLACE_RENAME);
      })
      .Then([&](HWND dialog) {
        EXPECT_EQ(robot::WideText(GetDlgItem(dialog, IDC_RENAME_NEW)), old);
        // Set as wide text, so the dialog must read the name back through the wide calls to return
        // it as UTF-8.
        SetDlgItemTextW(dialog, IDC_RENAME_NEW, robot::Wide(renamed).c_str());
        robot::Shot(dialog, "rename-greek");
        Click(dialog, IDOK);
      });
  EXPECT_EQ(Ask(robot, path), OverwriteRename);
  EXPECT_EQ(std::string(path), renamed);
}

// Returning nonzero for HCBT_CREATEWND stops the window from being created. Only windows of the
// standard dialog class are refused, and every other window goes on to the next hook.
LRESULT CALLBACK RefuseDialogs(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && robot::ClassOf(reinterpret_cast<HWND>(wParam)) == "#32770") return 1;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A replace dialog that cannot be created: the member is skipped and the
// log says so, instead of the engine asking for ever.
TEST_F(ReplaceDialogs, DialogThatCannotBeCreatedSkipsTheMemberAndLogsIt) {
  MakeFile("old.txt", 5, FILE_ATTRIBUTE_READONLY);
  char path[kAskPathBuffer] = "old.txt";
  // The robot is created only to confirm that no dialog ever reaches it.
  DialogRobot robot;
  // A hook of this thread that refuses every new dialog window.
  HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseDialogs, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  // Called directly instead of through Ask, because no step is queued and the hook must be removed
  // before any check can fail.
  const OverwriteAnswer answer = AskOverwrite(path, 10, 0);
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(answer, OverwriteNo);
  EXPECT_TRUE(robot.seen.empty());
  // The failed dialog counts as one error and writes one error line naming the file.
  EXPECT_EQ(gRun.errorCount, 1);
  EXPECT_EQ(gLogged, std::vector<std::string>{"E:Skipping old.txt"});
  // The member is skipped, so the read-only attribute stays; it is not a cancel either.
  EXPECT_NE(GetFileAttributesA("old.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(gRun.cancelState, CancelNone);
}

// 4294967295 and 4294967296 sit on either side of 32 bits. The largest 64-bit value needs 20
// digits and six separators.
TEST(FormatByteCount, GroupsDigitsByThreeWithTheUsersSeparator) {
  const std::string sep = Separator();
  struct Case {
    uint64_t value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1" + sep + "000"},
      {1234567, "1" + sep + "234" + sep + "567"},
      {3000000000u, "3" + sep + "000" + sep + "000" + sep + "000"},
      {4294967295u, "4" + sep + "294" + sep + "967" + sep + "295"},
      {4294967296u, "4" + sep + "294" + sep + "967" + sep + "296"},
      {18446744073709551615u, "18" + sep + "446" + sep + "744" + sep + "073" + sep + "709" + sep + "551" + sep + "615"},
  };
  for (const Case& c : cases) {
    // Four guard bytes after kByteCountBuffer must stay '#', so even the longest result fits
    // within the buffer.
    char out[kByteCountBuffer + 4];
    memset(out, '#', sizeof out);
    FormatByteCount(c.value, out);
    EXPECT_EQ(std::string(out), c.text);
    EXPECT_EQ(std::string(out + kByteCountBuffer, 4), "####");
  }
}

}  // namespace
