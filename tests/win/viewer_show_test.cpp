// HtmlViewer::ShowText over a dialog's text control, with a stand-in for
// the "Shell.Explorer" class registered in the test's own apartment: the
// host window over the control, the browser's life from creation to close,
// and the plain text in the control whenever the browser cannot be had.
#define CINTERFACE
#define COBJMACROS
#define CONST_VTABLE

// clang-format off
#include "viewer/viewer.h"
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/viewer_fake.h"

namespace {

typedef std::vector<std::string> Calls;

const char kProgIdParent[] = "Shell.Explorer";
const char kProgIdKey[] = "Shell.Explorer\\CLSID";

// The ProgID must lead to the class the stand-in is registered under; a
// prefix in which the real control was never registered gets the mapping
// for the duration of the test.
bool ProgIdMapsToWebBrowser() {
  CLSID clsid;
  return SUCCEEDED(CLSIDFromString(L"Shell.Explorer", &clsid)) && fake::SameIid(clsid, fake::kClsidWebBrowser);
}

std::string WindowText(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

bool Visible(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0; }

RECT RectInParent(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class ViewerShowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    if (!ProgIdMapsToWebBrowser()) {
      HKEY key;
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kProgIdParent, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
      } else {
        addedParent = true;
      }
      ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kProgIdKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      const char value[] = "{8856F961-340A-11D0-A96B-00C04FD705A2}";
      RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
      RegCloseKey(key);
      addedProgId = true;
      ASSERT_TRUE(ProgIdMapsToWebBrowser());
    }
    ASSERT_TRUE(factory.Register(fake::kClsidWebBrowser));
    instance = GetModuleHandleA(nullptr);
    dialog = CreateWindowExA(0, "STATIC", "dialog", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, instance,
                             nullptr);
    ASSERT_NE(dialog, nullptr);
    control = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE, 20, 30, 200, 100, dialog,
                              nullptr, instance, nullptr);
    ASSERT_NE(control, nullptr);
  }
  void TearDown() override {
    DestroyWindow(dialog);
    viewer.End();
    factory.Revoke();
    if (addedProgId) RegDeleteKeyA(HKEY_CLASSES_ROOT, kProgIdKey);
    if (addedParent) RegDeleteKeyA(HKEY_CLASSES_ROOT, kProgIdParent);
    OleUninitialize();
  }

  // A stand-in whose document takes whatever it is given.
  void Prepare(fake::Browser* browser, fake::Document* document) {
    browser->document = document;
    document->log = &browser->log;
    factory.next = browser;
  }

  HINSTANCE instance = nullptr;
  HWND dialog = nullptr;
  HWND control = nullptr;
  bool addedProgId = false;
  bool addedParent = false;
  fake::Factory factory;
  HtmlViewer viewer = {};
};

TEST_F(ViewerShowTest, BrowserShowsTheTextOverTheHiddenControl) {
  fake::Browser browser;
  fake::Document document;
  Prepare(&browser, &document);
  viewer.ShowText(instance, control, "Hello <b>there</b>");

  EXPECT_TRUE(viewer.loaded);
  EXPECT_TRUE(viewer.oleInitialized);
  ASSERT_TRUE(IsWindow(viewer.host));
  char className[64] = {};
  GetClassNameA(viewer.host, className, sizeof className);
  EXPECT_STREQ(className, kHostClassName);
  EXPECT_EQ(GetParent(viewer.host), dialog);
  EXPECT_TRUE(Visible(viewer.host));
  EXPECT_FALSE(Visible(control));
  EXPECT_EQ(WindowText(control), "");
  // One pixel in on the left and right, same top and height.
  const RECT area = RectInParent(control);
  const RECT hosted = RectInParent(viewer.host);
  EXPECT_EQ(hosted.left, area.left + 1);
  EXPECT_EQ(hosted.right, area.right - 1);
  EXPECT_EQ(hosted.top, area.top);
  EXPECT_EQ(hosted.bottom, area.bottom);

  EXPECT_EQ(browser.log, (Calls{"SetClientSite", "InitNew", "DoVerb", "DoVerb", "DoVerb", "put_Offline", "Navigate",
                                "get_Document", "InitNew", "Load", "SetObjectRects"}));
  EXPECT_EQ(browser.offline, 1);
  for (const fake::Verb& v : browser.verbs) EXPECT_EQ(v.window, viewer.host);
  EXPECT_EQ(browser.objectRect.right, area.right - area.left - 2);
  EXPECT_EQ(browser.objectRect.bottom, area.bottom - area.top);
  EXPECT_NE(document.streamBytes.find("Hello <b>there</b></html>"), std::string::npos);

  // Closing the host ends the browser and gives back every reference.
  HWND host = viewer.host;
  browser.log.clear();
  viewer.CloseHost();
  EXPECT_FALSE(IsWindow(host));
  EXPECT_EQ(viewer.host, nullptr);
  EXPECT_EQ(viewer.browser, nullptr);
  EXPECT_EQ(viewer.site, nullptr);
  EXPECT_EQ(browser.log, (Calls{"Close(NOSAVE)", "SetClientSite(null)", "UIDeactivate", "InPlaceDeactivate"}));
  EXPECT_EQ(browser.references, 1);
  EXPECT_EQ(document.references, 1);
  EXPECT_FALSE(Visible(control));  // its owner shows it

  viewer.CloseHost();  // nothing left to close
  EXPECT_EQ(viewer.host, nullptr);
}

TEST_F(ViewerShowTest, SecondTextReplacesHostAndBrowser) {
  fake::Browser first, second;
  fake::Document firstDocument, secondDocument;
  Prepare(&first, &firstDocument);
  viewer.ShowText(instance, control, "first");
  HWND firstHost = viewer.host;
  ASSERT_TRUE(viewer.loaded);

  Prepare(&second, &secondDocument);
  viewer.ShowText(instance, control, "second");
  EXPECT_TRUE(viewer.loaded);
  EXPECT_FALSE(IsWindow(firstHost));
  EXPECT_TRUE(IsWindow(viewer.host));
  EXPECT_EQ(first.references, 1);
  EXPECT_EQ(firstDocument.references, 1);
  EXPECT_EQ(first.log.back(), "InPlaceDeactivate");
  EXPECT_EQ(factory.created, 2);
  EXPECT_NE(secondDocument.streamBytes.find("second</html>"), std::string::npos);

  DestroyWindow(dialog);  // the host goes with its dialog
  dialog = nullptr;
  EXPECT_EQ(viewer.host, nullptr);
  EXPECT_EQ(second.references, 1);

  // OLE was initialised by the first text only: once the viewer has ended
  // and the test has undone its own initialisation, none is left.
  viewer.End();
  EXPECT_FALSE(viewer.oleInitialized);
  factory.Revoke();
  OleUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
}

TEST_F(ViewerShowTest, WithoutABrowserTheControlShowsThePlainText) {
  struct Case {
    const char* why;
    bool creates;  // the class makes an object
    bool offersWebBrowser;
    HRESULT load;
  } cases[] = {
      {"no browser control", false, true, S_OK},
      {"no IWebBrowser2", true, false, S_OK},
      {"document refused", true, true, E_FAIL},
  };
  for (const Case& c : cases) {
    fake::Browser browser;
    fake::Document document;
    Prepare(&browser, &document);
    browser.offersWebBrowser = c.offersWebBrowser;
    document.loadResult = c.load;
    if (!c.creates) factory.next = nullptr;
    SetWindowTextA(control, "");
    ShowWindow(control, SW_HIDE);

    viewer.ShowText(instance, control, "Hello  <b>big</b>\r\n\r\nworld");
    EXPECT_FALSE(viewer.loaded) << c.why;
    EXPECT_EQ(viewer.host, nullptr) << c.why;
    EXPECT_EQ(FindWindowExA(dialog, nullptr, kHostClassName, nullptr), nullptr) << c.why;
    EXPECT_TRUE(Visible(control)) << c.why;
    EXPECT_EQ(WindowText(control), "Hello big world") << c.why;
    EXPECT_EQ(browser.references, 1) << c.why;
    EXPECT_EQ(document.references, 1) << c.why;
  }
}

TEST_F(ViewerShowTest, PlainTextInTheControlKeepsItsParagraphs) {
  factory.next = nullptr;
  viewer.ShowText(instance, control, "First  line\r\nstill first\r\n\r\nSecond");
  EXPECT_EQ(WindowText(control), "First line still first\r\nSecond");
}

TEST_F(ViewerShowTest, HostWindowClass) {
  factory.next = nullptr;
  viewer.ShowText(instance, control, "x");
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExA(instance, kHostClassName, &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS));
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);
  EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(wc.hIcon, nullptr);
  EXPECT_EQ(wc.lpszMenuName, nullptr);
}

TEST_F(ViewerShowTest, ViewerNeverShownHasNothingToUndo) {
  HtmlViewer fresh = {};
  fresh.CloseHost();
  fresh.End();
  EXPECT_EQ(fresh.host, nullptr);
  EXPECT_FALSE(fresh.oleInitialized);
}

}  // namespace
