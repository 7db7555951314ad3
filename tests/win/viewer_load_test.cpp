// The document loader against a stand-in browser and document: the calls
// it makes, the exact bytes of the stream, and the ten-second wait for a
// document during which the thread's messages keep being dispatched.
#define CINTERFACE
#define COBJMACROS
#define CONST_VTABLE

// clang-format off
#include "viewer/viewer.h"
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/helptext.h"
#include "viewer/htmltext.h"
#include "win/viewer_fake.h"

namespace {

typedef std::vector<std::string> Calls;

// The UTF-8 byte order mark that opens every expected stream.
const std::string kBom = "\xEF\xBB\xBF";
// The head as every expected document carries it, right after "<html>".
const std::string kHead = std::string(kHeadFirst) + kHeadSecond;

// The whole stream: the document, then zeros up to 6 * L + 256 bytes.
std::string Stream(const std::string& document, size_t textLength) {
  // For the four-byte text "word" the stream is 6 * 4 + 256 = 280 bytes: the document, then zeros
  // to fill. The subtraction is unsigned, so callers keep the document within that size.
  const size_t size = 6 * textLength + 256;
  return document + std::string(size - document.size(), '\0');
}

// Shows each byte outside printable ASCII as \xNN, so a failed comparison of streams points at the
// differing byte, including the zeros and the byte order mark.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Room for the backslash, the x, two hex digits and the terminator.
      char hex[8];
      wsprintfA(hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// A window of the test that counts one application message and opens the
// stand-in's document gate when it comes.
const UINT kPing = WM_APP + 7;
// Global because PingProc has no other way to reach the test; SetUp resets it before each test.
struct Pinged {
  int count;
  bool gate;
} gPinged;

// Only kPing is counted; every other message goes to the default procedure, so the window is
// created and destroyed normally.
LRESULT CALLBACK PingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kPing) {
    gPinged.count++;
    gPinged.gate = true;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class ViewerLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The struct is global, so counts from an earlier test would otherwise carry over.
    gPinged = {0, false};
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ViewerLoadTestWindow";
    // After the first test the class already exists and this call fails; its result is not
    // checked, so the window is still created from the earlier registration.
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "ViewerLoadTestWindow", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    browser.document = &document;
    document.log = &browser.log;
  }
  void TearDown() override {
    DestroyWindow(window);
    // Every reference the loader took is given back.
    EXPECT_EQ(browser.references, 1);
    EXPECT_EQ(document.references, 1);
  }

  HWND window = nullptr;
  fake::Browser browser;
  fake::Document document;
};

TEST_F(ViewerLoadTest, NothingWithoutABrowser) { EXPECT_FALSE(LoadDocument(nullptr, "text")); }

TEST_F(ViewerLoadTest, StreamHoldsTheDocumentAndItsZeroBytes) {
  struct Case {
    std::string text, document;
  } cases[] = {
      {"word", kBom + kDefaultStyle + "<html>" + kHead + "word</html>"},
      {"one  two\r\nthree\r\n\r\nfour",
       kBom + kDefaultStyle + "<html>" + kHead + "one &nbsp;two\r\nthree<br>four</html>"},
      {"  <Html><body>Mine</body></html>", kBom + "<html>" + kHead + "<body>Mine</body></html>"},
      {kHelpText, kBom + "<html>" + kHead + kHelpText + "</html>"},
  };
  // Each case has its own browser and document, so logs, poll counts and references do not carry
  // from one case to the next.
  for (const Case& c : cases) {
    fake::Browser b;
    fake::Document d;
    b.document = &d;
    d.log = &b.log;
    // Three polls find no document and the fourth finds it, which is why exactly four polls are
    // expected.
    b.pollsBeforeDocument = 3;
    EXPECT_TRUE(LoadDocument(b.AsWebBrowser(), c.text.c_str())) << c.text;
    EXPECT_EQ(b.log, (Calls{"Navigate", "get_Document", "InitNew", "Load"})) << c.text;
    EXPECT_EQ(b.polls, 4);
    EXPECT_TRUE(b.navigatedTo == L"about:blank");
    EXPECT_TRUE(b.navigateArgumentsEmpty);
    EXPECT_EQ(d.streamSize, 6 * c.text.size() + 256);
    // The cases show the rules of the conversion: a double space becomes " &nbsp;", a single line
    // break is kept, a blank line becomes "<br>", and a text that opens with "<html>" (after
    // leading spaces, in any case), or the help text, gets no default style.
    EXPECT_EQ(Printable(d.streamBytes), Printable(Stream(c.document, c.text.size()))) << c.text;
    EXPECT_EQ(b.references, 1);
    EXPECT_EQ(d.references, 1);
  }
}

TEST_F(ViewerLoadTest, AnsiTextReachesTheBrowserAsUtf8) {
  // The bytes \xE9 and \xE8 are accented letters only in code page 1252.
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252";
  browser.pollsBeforeDocument = 0;
  // The stream size follows the ten ANSI bytes of the text, not its twelve UTF-8 bytes.
  ASSERT_TRUE(LoadDocument(browser.AsWebBrowser(), "caf\xE9 cr\xE8me"));
  EXPECT_EQ(Printable(document.streamBytes),
            Printable(Stream(kBom + kDefaultStyle + "<html>" + kHead + "caf\xC3\xA9 cr\xC3\xA8me</html>", 10)));
}

TEST_F(ViewerLoadTest, DocumentThatRefusesTheStream) {
  struct Case {
    bool offersPersist;
    HRESULT initNew, load;
    Calls calls;
  } cases[] = {
      {false, S_OK, S_OK, {"Navigate", "get_Document"}},
      {true, E_FAIL, S_OK, {"Navigate", "get_Document", "InitNew"}},
      {true, S_OK, E_FAIL, {"Navigate", "get_Document", "InitNew", "Load"}},
  };
  for (const Case& c : cases) {
    fake::Browser b;
    fake::Document d;
    b.document = &d;
    d.log = &b.log;
    d.offersPersist = c.offersPersist;
    d.initNewResult = c.initNew;
    d.loadResult = c.load;
    EXPECT_FALSE(LoadDocument(b.AsWebBrowser(), "text"));
    EXPECT_EQ(b.log, c.calls);
    EXPECT_EQ(d.references, 1);
  }
}

TEST_F(ViewerLoadTest, MessagesAreDispatchedWhileTheDocumentIsAwaited) {
  // The document comes only once the test window has had its message.
  browser.documentGate = &gPinged.gate;
  // Posted before the load, so the message sits in the queue and reaches PingProc only if the
  // loader dispatches messages while it waits.
  ASSERT_TRUE(PostMessageA(window, kPing, 0, 0));
  EXPECT_TRUE(LoadDocument(browser.AsWebBrowser(), "text"));
  EXPECT_EQ(gPinged.count, 1);
  // More than one poll shows the loader kept asking after the first miss.
  EXPECT_GT(browser.polls, 1);
  EXPECT_EQ(browser.log, (Calls{"Navigate", "get_Document", "InitNew", "Load"}));
}

TEST_F(ViewerLoadTest, GivesUpWhenNoDocumentComesWithinTenSeconds) {
  browser.pollsBeforeDocument = -1;
  ASSERT_TRUE(PostMessageA(window, kPing, 0, 0));
  const DWORD start = GetTickCount();
  EXPECT_FALSE(LoadDocument(browser.AsWebBrowser(), "text"));
  // Unsigned tick arithmetic keeps the elapsed time right even if the counter wraps during the
  // wait.
  EXPECT_GE(GetTickCount() - start, static_cast<DWORD>(kDocumentWaitMs));
  EXPECT_EQ(gPinged.count, 1);
  EXPECT_GT(browser.polls, 1);
  EXPECT_EQ(browser.log, (Calls{"Navigate", "get_Document"}));
}

}  // namespace
