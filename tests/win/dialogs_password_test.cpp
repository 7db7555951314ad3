// The password question under the real system: GETPASSWORD1 from this
// program's own resources, put up by AskPassword over a start dialog made
// from its template, answered by the robot.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "resource.h"
#include "win/dialogs_robot.h"

namespace {

using robot::Click;
using robot::DialogRobot;
using robot::ItemText;

// Owner dialog procedure: does nothing except accept WM_INITDIALOG.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

class PasswordDialog : public testing::Test {
 protected:
  // AskPassword puts its dialog over gRun.startDialog, so an owner made from the start template is
  // set up for each test.
  void SetUp() override {
    InitRunState();
    gRun.instance = GetModuleHandleA(nullptr);
    owner_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_START, nullptr, PlainDialogProc, 0);
    if (!owner_) GTEST_SKIP() << "no dialog could be created (no display?), error " << GetLastError();
    gRun.startDialog = owner_;
  }
  void TearDown() override {
    if (owner_) DestroyWindow(owner_);
    gRun.startDialog = nullptr;
    // The password is kept for the whole run, and a leftover one would let a later test get it
    // without any dialog.
    MemFill(gRun.password, 0, sizeof gRun.password);
  }

  // Asks with the robot's steps queued: the password the engine is given,
  // which is the run record's own.
  bool Ask(DialogRobot& robot, const char* name, std::string* got) {
    // Runs modally, so the robot's steps must already be queued.
    const char* password = AskPassword(name);
    const bool result = password != nullptr;
    if (result) {
      // Compares pointers, not text: the engine gets gRun.password itself, not a copy.
      EXPECT_EQ(password, gRun.password) << "the run record's one copy";
    }
    *got = result ? password : "";
    EXPECT_EQ(robot.StepsLeft(), 0u) << "not every expected dialog came up";
    EXPECT_TRUE(robot.unexpected.empty()) << "unexpected dialog: " << robot.unexpected[0];
    return result;
  }

  HWND owner_ = nullptr;
};

TEST_F(PasswordDialog, AskedOnceAndKeptForTheRun) {
  std::string got;
  {
    DialogRobot robot;
    robot.Then([](HWND dialog) {
      EXPECT_EQ(robot::WindowText(dialog), "Enter password");
      EXPECT_EQ(ItemText(dialog, IDC_PASSWORD_NAME), "docs\\secret.txt");
      EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_PASSWORD_EDIT));
      EXPECT_FALSE(IsWindowEnabled(static_cast<HWND>(gRun.startDialog))) << "the start dialog is the owner";
      robot::Type(dialog, IDC_PASSWORD_EDIT, "open sesame");
      robot::Shot(dialog, "password-plain");
      Click(dialog, IDOK);
    });
    EXPECT_TRUE(Ask(robot, "docs\\secret.txt", &got));
  }
  EXPECT_EQ(got, "open sesame");
  EXPECT_STREQ(gRun.password, "open sesame");
  EXPECT_EQ(gRun.cancelState, CancelNone);

  // The second encrypted member: no dialog.
  DialogRobot robot;
  // A robot with no steps: any dialog that opened would be reported as unexpected.
  EXPECT_TRUE(Ask(robot, "docs\\other.txt", &got));
  EXPECT_EQ(got, "open sesame");
}

TEST_F(PasswordDialog, CancelGivesNoPasswordAndCancelsTheRun) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Esc" : "Cancel");
    // The previous pass left CancelRequested, so each pass resets it.
    gRun.cancelState = CancelNone;
    DialogRobot robot;
    robot.Then([&](HWND dialog) {
      robot::Type(dialog, IDC_PASSWORD_EDIT, "typed");
      if (escape)
        robot::Command(dialog, IDCANCEL);
      else
        Click(dialog, IDCANCEL);
    });
    std::string got = "x";
    EXPECT_FALSE(Ask(robot, "a.txt", &got));
    EXPECT_EQ(got, "");
    EXPECT_EQ(gRun.cancelState, CancelRequested);
    // The typed text is dropped when the dialog is cancelled.
    EXPECT_STREQ(gRun.password, "");
  }
}

TEST_F(PasswordDialog, EmptyPasswordIsNoCancel) {
  DialogRobot robot;
  robot.Then([](HWND dialog) { Click(dialog, IDOK); });
  std::string got = "x";
  // OK with an empty edit gives no password, yet does not cancel the run.
  EXPECT_FALSE(Ask(robot, "a.txt", &got));
  EXPECT_EQ(got, "");
  EXPECT_EQ(gRun.cancelState, CancelNone);
}

// The edit takes 127 characters, all of which the run keeps and the engine
// is given.
TEST_F(PasswordDialog, LongPasswordsAreCutTo127Characters) {
  const std::string typed(200, 'p');
  const std::string kept(127, 'p');
  {
    DialogRobot robot;
    robot.Then([&](HWND dialog) {
      robot::Type(dialog, IDC_PASSWORD_EDIT, typed);
      EXPECT_EQ(ItemText(dialog, IDC_PASSWORD_EDIT), kept);
      Click(dialog, IDOK);
    });
    std::string got;
    EXPECT_TRUE(Ask(robot, "a.txt", &got));
    EXPECT_EQ(got, kept);
  }
  {
    DialogRobot robot;
    std::string got;
    EXPECT_TRUE(Ask(robot, "b.txt", &got));
    EXPECT_EQ(got, kept) << "the second member: no dialog";
  }

  // Pasted past the edit's limit: the run record still holds 127.
  MemFill(gRun.password, 0, sizeof gRun.password);
  DialogRobot robot;
  robot.Then([&](HWND dialog) {
    // WM_SETTEXT is not held to the edit's text limit, so this checks that the copy into the run
    // record is itself cut at 127.
    SetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, typed.c_str());
    Click(dialog, IDOK);
  });
  std::string got;
  EXPECT_TRUE(Ask(robot, "c.txt", &got));
  EXPECT_EQ(got, kept);
  // Index 127 holds the terminator after the 127 kept characters.
  EXPECT_EQ(gRun.password[127], 0);
}

}  // namespace
