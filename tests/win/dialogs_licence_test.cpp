// The licence dialog under the real system: LICENSEDLG from this program's
// own resources, filled by the licence stage of a script, its text shown
// through the licence viewer (its plain form where no browser control can be
// had), answered by the robot.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "dialogs/licence.h"
#include "driver/runstate.h"
#include "resource.h"
#include "viewer/viewer.h"
#include "win/dialogs_robot.h"

namespace {

using robot::Click;
using robot::DialogRobot;

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Whatever shows the text: the browser's host window over the control, or
// the control itself with the plain form.
bool ShowsText(HWND dialog, const std::string& words) {
  HWND control = GetDlgItem(dialog, IDC_LICENCE_TEXT);
  if (IsWindowVisible(control)) return robot::WindowText(control).find(words) != std::string::npos;
  return FindWindowExA(dialog, nullptr, kHostClassName, nullptr) != nullptr;
}

class LicenceDialog : public testing::Test {
 protected:
  void SetUp() override {
    InitRunState();
    gRun.instance = GetModuleHandleA(nullptr);
    gRun.sideBitmap = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_SIDE));
    viewer_ = HtmlViewer();
    gRun.licenceViewer = &viewer_;
    owner_ = CreateDialogParamA(GetModuleHandleA(nullptr), IDD_START, nullptr, PlainDialogProc, 0);
    if (!owner_) GTEST_SKIP() << "no dialog could be created (no display?), error " << GetLastError();
    gRun.startDialog = owner_;
  }
  void TearDown() override {
    if (owner_) DestroyWindow(owner_);
    viewer_.End();
    gRun.licenceViewer = nullptr;
    gRun.startDialog = nullptr;
    gRun.script = nullptr;
    gRun.scriptLength = 0;
    if (gRun.sideBitmap) DeleteObject(static_cast<HBITMAP>(gRun.sideBitmap));
    if (gRun.sideScaled) DeleteObject(static_cast<HBITMAP>(gRun.sideScaled));
    gRun.sideScaled = nullptr;
    MemFree(gRun.licenceText);
    gRun.licenceText = nullptr;
  }

  void SetScript(const std::string& text) {
    script_ = text;
    gRun.script = &script_[0];
    gRun.scriptLength = static_cast<int>(script_.size());
  }

  INT_PTR Run(DialogRobot& robot) {
    const INT_PTR result = RunLicenceDialog(owner_);
    EXPECT_EQ(robot.StepsLeft(), 0u) << "not every expected dialog came up";
    EXPECT_TRUE(robot.unexpected.empty()) << "unexpected dialog: " << robot.unexpected[0];
    EXPECT_EQ(gRun.licenceText, nullptr) << "the text lives until it is shown";
    return result;
  }

  HtmlViewer viewer_;
  HWND owner_ = nullptr;
  std::string script_;
};

TEST_F(LicenceDialog, AcceptedWithTheCaptionFromTheLicenseValue) {
  SetScript("Title=Tool setup\r\nLicense=Terms of use\r\n{\r\nYou agree to everything.\r\n}\r\n");
  DialogRobot robot;
  robot.Then([&](HWND dialog) {
    EXPECT_EQ(robot::WindowText(dialog), "Terms of use");
    EXPECT_TRUE(ShowsText(dialog, "You agree to everything."));
    // The side picture, or its copy scaled to the height of its place in
    // the template (186 dialog units) where the font makes that another.
    const LRESULT shown = SendDlgItemMessageA(dialog, IDC_LICENCE_SIDE, STM_GETIMAGE, IMAGE_BITMAP, 0);
    EXPECT_EQ(shown, reinterpret_cast<LRESULT>(gRun.sideScaled ? gRun.sideScaled : gRun.sideBitmap));
    RECT place = {0, 0, 61, 186};
    MapDialogRect(dialog, &place);
    BITMAP picture;
    ASSERT_TRUE(GetObjectA(reinterpret_cast<HBITMAP>(shown), sizeof picture, &picture));
    EXPECT_EQ(picture.bmHeight, place.bottom);
    EXPECT_FALSE(IsWindowEnabled(owner_));
    robot::Shot(dialog, "licence-plain");
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Run(robot), 1);
  EXPECT_EQ(robot::WindowText(owner_), "Pellix self-extracting archive") << "Title acts at another stage";
}

TEST_F(LicenceDialog, DeclineEscAndTheCloseBoxDecline) {
  SetScript("License\r\n{\r\nTerms\r\n}\r\n");
  for (int how = 0; how < 3; how++) {
    SCOPED_TRACE(how);
    DialogRobot robot;
    robot.Then([&](HWND dialog) {
      EXPECT_EQ(robot::WindowText(dialog), "License");
      if (how == 0) Click(dialog, IDCANCEL);
      if (how == 1) robot::Command(dialog, IDCANCEL);
      if (how == 2) SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(Run(robot), 0);
  }
}

TEST_F(LicenceDialog, EmptyBlockShowsAnEmptyPane) {
  SetScript("License=Empty\r\n{\r\n}\r\n");
  DialogRobot robot;
  robot.Then([](HWND dialog) {
    EXPECT_EQ(robot::WindowText(dialog), "Empty");
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Run(robot), 1);
}

TEST_F(LicenceDialog, WithoutLicenseCommandItClosesAtOnceAsAccepted) {
  for (const char* script : {"Title=Tool setup\r\n", ""}) {
    SCOPED_TRACE(script);
    SetScript(script);
    DialogRobot robot;  // no step: any dialog that showed would be unexpected
    EXPECT_EQ(Run(robot), 1);
    EXPECT_TRUE(robot.seen.empty());
  }
}

}  // namespace
