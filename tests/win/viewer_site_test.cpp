// The site object through its COM faces: QueryInterface, every method's
// answer, the window it reports, the window context, the reference counts,
// and its part in creating, activating and closing a (stand-in) browser.
#define CINTERFACE
#define COBJMACROS
#define CONST_VTABLE

// clang-format off
#include "viewer/viewer.h"
// clang-format on

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "win/viewer_fake.h"

namespace {

typedef std::vector<std::string> Calls;

// A class id of the tests' own, for the stand-in browser.
const WCHAR kFakeClassText[] = L"{6A1F0C2E-93B4-4D7A-8E55-2B1C9D3F4A10}";
// The same class id as kFakeClassText in binary form: the factory registers under this one, while
// CreateBrowser is given the text.
const CLSID kFakeClass = {0x6A1F0C2E, 0x93B4, 0x4D7A, {0x8E, 0x55, 0x2B, 0x1C, 0x9D, 0x3F, 0x4A, 0x10}};

bool SameRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
  return r.left == left && r.top == top && r.right == right && r.bottom == bottom;
}

class ViewerSiteTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tests create objects by class id through COM, so each test sets up its own apartment and
    // TearDown undoes it.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // The window context and the browser's placement are compared against this 300 by 200 size.
    host = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
    ASSERT_NE(host, nullptr);
    // A new site starts with one reference, which TearDown gives back.
    site = NewBrowserSite();
    ASSERT_NE(site, nullptr);
    SetHostWindow(site, host);
    // The IUnknown face takes no reference of its own and shares the site's single count, as
    // LastReleaseDestroysTheSite shows.
    unknown = SiteUnknown(site);
  }
  void TearDown() override {
    if (site) {
      // Reaching zero here proves that no face a test took is still referenced.
      EXPECT_EQ(SiteRelease(site), 0u);
    }
    if (IsWindow(host)) DestroyWindow(host);
    factory.Revoke();
    OleUninitialize();
  }

  // Returns the face with the reference QueryInterface added; the caller must release it.
  template <typename Interface>
  Interface* Face(const IID& iid) {
    void* face = nullptr;
    EXPECT_EQ(IUnknown_QueryInterface(unknown, iid, &face), S_OK);
    return static_cast<Interface*>(face);
  }
  // The site's count as it stands: one added and taken back.
  ULONG Count() {
    // AddRef returns the new count, so one less is the count before the call. On a fresh site
    // AddRef returns 2 and Count gives 1.
    const ULONG n = IUnknown_AddRef(unknown) - 1;
    IUnknown_Release(unknown);
    return n;
  }

  HWND host = nullptr;
  BrowserSite* site = nullptr;
  IUnknown* unknown = nullptr;
  fake::Factory factory;
};

TEST_F(ViewerSiteTest, QueryInterfaceHandsOutTheFourFaces) {
  const IID* faces[] = {&fake::kIidUnknown, &fake::kIidOleClientSite, &fake::kIidOleInPlaceSite,
                        &fake::kIidOleInPlaceFrame, &fake::kIidDispatch};
  std::vector<void*> got;
  for (const IID* iid : faces) {
    void* face = nullptr;
    ASSERT_EQ(IUnknown_QueryInterface(unknown, *iid, &face), S_OK);
    ASSERT_NE(face, nullptr);
    got.push_back(face);
  }
  // Each successful QueryInterface added one to the shared count: 1 + 5 = 6.
  EXPECT_EQ(Count(), 1u + 5u);
  // IUnknown is the client-site face; the other three are distinct.
  EXPECT_EQ(got[0], static_cast<void*>(unknown));
  EXPECT_EQ(got[1], got[0]);
  EXPECT_NE(got[2], got[1]);
  EXPECT_NE(got[3], got[2]);
  EXPECT_NE(got[4], got[3]);

  // These are interfaces of the embedded object's side, and the site must refuse each of them.
  const IID* refused[] = {&fake::kIidOleInPlaceObject, &fake::kIidOleWindow, &fake::kIidOleObject,
                          &fake::kIidPersistStreamInit, &fake::kIidWebBrowser2};
  for (void* face : got) {
    IUnknown* asked = static_cast<IUnknown*>(face);
    // Every face leads back to the same identity.
    void* identity = nullptr;
    ASSERT_EQ(IUnknown_QueryInterface(asked, fake::kIidUnknown, &identity), S_OK);
    EXPECT_EQ(identity, static_cast<void*>(unknown));
    IUnknown_Release(static_cast<IUnknown*>(identity));
    // A null out pointer is rejected with E_POINTER.
    EXPECT_EQ(IUnknown_QueryInterface(asked, fake::kIidOleInPlaceSite, nullptr), E_POINTER);
    for (const IID* iid : refused) {
      // Starts non-null so the test sees a refusal clear the out pointer.
      void* none = &got;
      EXPECT_EQ(IUnknown_QueryInterface(asked, *iid, &none), E_NOINTERFACE);
      EXPECT_EQ(none, nullptr);
    }
  }
  // Refused and null-pointer queries added no references.
  EXPECT_EQ(Count(), 1u + 5u);
  for (void* face : got) IUnknown_Release(static_cast<IUnknown*>(face));
  EXPECT_EQ(Count(), 1u);
}

TEST_F(ViewerSiteTest, EveryMethodGivesItsPublishedAnswer) {
  IOleClientSite* client = Face<IOleClientSite>(fake::kIidOleClientSite);
  IOleInPlaceSite* inPlace = Face<IOleInPlaceSite>(fake::kIidOleInPlaceSite);
  IOleInPlaceFrame* frame = Face<IOleInPlaceFrame>(fake::kIidOleInPlaceFrame);
  IDispatch* dispatch = Face<IDispatch>(fake::kIidDispatch);
  IMoniker* moniker = nullptr;
  IOleContainer* container = nullptr;
  RECT rect = {1, 2, 3, 4};
  BORDERWIDTHS widths = {0, 0, 0, 0};
  OLEMENUGROUPWIDTHS groups = {};
  MSG message = {};
  SIZE scroll = {5, 5};
  UINT count = 0;
  ITypeInfo* typeInfo = nullptr;
  VARIANT result;
  VariantInit(&result);
  // Empty arguments and an initialised result give Invoke well-formed input.
  DISPPARAMS params = {nullptr, nullptr, 0, 0};
  struct Case {
    const char* method;
    HRESULT expected;
    std::function<HRESULT()> call;
  } cases[] = {
      {"SaveObject", E_NOTIMPL, [&] { return IOleClientSite_SaveObject(client); }},
      {"GetMoniker", E_NOTIMPL,
       [&] { return IOleClientSite_GetMoniker(client, OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &moniker); }},
      {"GetContainer", E_NOINTERFACE, [&] { return IOleClientSite_GetContainer(client, &container); }},
      {"ShowObject", S_OK, [&] { return IOleClientSite_ShowObject(client); }},
      {"OnShowWindow", S_OK, [&] { return IOleClientSite_OnShowWindow(client, TRUE); }},
      {"RequestNewObjectLayout", E_NOTIMPL, [&] { return IOleClientSite_RequestNewObjectLayout(client); }},
      {"site ContextSensitiveHelp", E_NOTIMPL, [&] { return IOleInPlaceSite_ContextSensitiveHelp(inPlace, TRUE); }},
      {"CanInPlaceActivate", S_OK, [&] { return IOleInPlaceSite_CanInPlaceActivate(inPlace); }},
      {"OnInPlaceActivate", S_OK, [&] { return IOleInPlaceSite_OnInPlaceActivate(inPlace); }},
      {"OnUIActivate", S_OK, [&] { return IOleInPlaceSite_OnUIActivate(inPlace); }},
      {"Scroll", E_NOTIMPL, [&] { return IOleInPlaceSite_Scroll(inPlace, scroll); }},
      {"OnUIDeactivate", E_NOTIMPL, [&] { return IOleInPlaceSite_OnUIDeactivate(inPlace, FALSE); }},
      {"OnInPlaceDeactivate", S_OK, [&] { return IOleInPlaceSite_OnInPlaceDeactivate(inPlace); }},
      {"DiscardUndoState", E_NOTIMPL, [&] { return IOleInPlaceSite_DiscardUndoState(inPlace); }},
      {"DeactivateAndUndo", E_NOTIMPL, [&] { return IOleInPlaceSite_DeactivateAndUndo(inPlace); }},
      {"OnPosRectChange", S_OK, [&] { return IOleInPlaceSite_OnPosRectChange(inPlace, &rect); }},
      {"frame ContextSensitiveHelp", E_NOTIMPL, [&] { return IOleInPlaceFrame_ContextSensitiveHelp(frame, TRUE); }},
      {"GetBorder", E_NOTIMPL, [&] { return IOleInPlaceFrame_GetBorder(frame, &rect); }},
      {"RequestBorderSpace", E_NOTIMPL, [&] { return IOleInPlaceFrame_RequestBorderSpace(frame, &widths); }},
      {"SetBorderSpace", E_NOTIMPL, [&] { return IOleInPlaceFrame_SetBorderSpace(frame, &widths); }},
      {"SetActiveObject", E_NOTIMPL, [&] { return IOleInPlaceFrame_SetActiveObject(frame, nullptr, L"x"); }},
      {"InsertMenus", E_NOTIMPL, [&] { return IOleInPlaceFrame_InsertMenus(frame, nullptr, &groups); }},
      {"SetMenu", E_NOTIMPL, [&] { return IOleInPlaceFrame_SetMenu(frame, nullptr, nullptr, host); }},
      {"RemoveMenus", E_NOTIMPL, [&] { return IOleInPlaceFrame_RemoveMenus(frame, nullptr); }},
      {"SetStatusText", S_OK, [&] { return IOleInPlaceFrame_SetStatusText(frame, L"status"); }},
      {"EnableModeless", E_NOTIMPL, [&] { return IOleInPlaceFrame_EnableModeless(frame, TRUE); }},
      {"TranslateAccelerator", S_OK, [&] { return IOleInPlaceFrame_TranslateAccelerator(frame, &message, 0); }},
      {"GetTypeInfoCount", E_NOTIMPL, [&] { return IDispatch_GetTypeInfoCount(dispatch, &count); }},
      {"GetTypeInfo", E_NOTIMPL, [&] { return IDispatch_GetTypeInfo(dispatch, 0, 0, &typeInfo); }},
      {"Invoke", DISP_E_MEMBERNOTFOUND,
       [&] {
         // Asking for property 1 gets DISP_E_MEMBERNOTFOUND.
         return IDispatch_Invoke(dispatch, 1, fake::kIidUnknown, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr,
                                 nullptr);
       }},
  };
  // The lambdas capture the faces and buffers above by reference; each case runs in turn, labelled
  // by its method name.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.method;

  // No ambient property has a name.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"UserMode")};
  // Starts at an arbitrary value so the test sees it overwritten with DISPID_UNKNOWN.
  DISPID id = 1234;
  EXPECT_EQ(IDispatch_GetIDsOfNames(dispatch, fake::kIidUnknown, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  IOleClientSite_Release(client);
  IOleInPlaceSite_Release(inPlace);
  IOleInPlaceFrame_Release(frame);
  IDispatch_Release(dispatch);
  // Every face taken here has been given back.
  EXPECT_EQ(Count(), 1u);
}

TEST_F(ViewerSiteTest, GetWindowAnswersOnlyWhileTheHostWindowExists) {
  IOleInPlaceSite* inPlace = Face<IOleInPlaceSite>(fake::kIidOleInPlaceSite);
  IOleInPlaceFrame* frame = Face<IOleInPlaceFrame>(fake::kIidOleInPlaceFrame);
  HWND window = nullptr;
  EXPECT_EQ(IOleInPlaceSite_GetWindow(inPlace, &window), S_OK);
  EXPECT_EQ(window, host);
  window = nullptr;
  EXPECT_EQ(IOleInPlaceFrame_GetWindow(frame, &window), S_OK);
  EXPECT_EQ(window, host);

  DestroyWindow(host);
  // An arbitrary non-null value, so the test sees S_FALSE leave the out pointer untouched.
  HWND untouched = reinterpret_cast<HWND>(0x1234);
  window = untouched;
  EXPECT_EQ(IOleInPlaceSite_GetWindow(inPlace, &window), S_FALSE);
  EXPECT_EQ(window, untouched);
  EXPECT_EQ(IOleInPlaceFrame_GetWindow(frame, &window), S_FALSE);
  EXPECT_EQ(window, untouched);
  IOleInPlaceSite_Release(inPlace);
  IOleInPlaceFrame_Release(frame);
}

TEST_F(ViewerSiteTest, WindowContextDescribesTheHostAsFrame) {
  IOleInPlaceSite* inPlace = Face<IOleInPlaceSite>(fake::kIidOleInPlaceSite);
  IOleInPlaceFrame* expectedFrame = Face<IOleInPlaceFrame>(fake::kIidOleInPlaceFrame);
  const ULONG before = Count();
  IOleInPlaceFrame* frame = nullptr;
  // Starts non-null to show the call sets it to null: there is no separate document window.
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(0x1234);
  RECT position = {-1, -1, -1, -1};
  RECT clip = {-1, -1, -1, -1};
  OLEINPLACEFRAMEINFO info;
  // Filling with 0xAB shows that each field checked below was written by the call.
  memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(IOleInPlaceSite_GetWindowContext(inPlace, &frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, expectedFrame);
  EXPECT_EQ(Count(), before + 1);  // the frame comes with a reference
  EXPECT_EQ(document, nullptr);
  // Both rectangles cover the host's whole 300 by 200 client area.
  EXPECT_TRUE(SameRect(position, 0, 0, 300, 200));
  EXPECT_TRUE(SameRect(clip, 0, 0, 300, 200));
  EXPECT_EQ(info.cb, sizeof(OLEINPLACEFRAMEINFO));
  EXPECT_EQ(info.fMDIApp, FALSE);
  EXPECT_EQ(info.hwndFrame, host);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);
  // Gives back the reference the window context added, and then the one from Face.
  IOleInPlaceFrame_Release(frame);
  IOleInPlaceFrame_Release(expectedFrame);
  IOleInPlaceSite_Release(inPlace);
}

TEST_F(ViewerSiteTest, LastReleaseDestroysTheSite) {
  // SiteAddRef and the IUnknown face move one counter: 1 to 2 to 3, then back down. The release to
  // zero destroys the site, so the pointer is cleared to keep TearDown from releasing it again.
  EXPECT_EQ(SiteAddRef(site), 2u);
  EXPECT_EQ(IUnknown_AddRef(unknown), 3u);
  EXPECT_EQ(IUnknown_Release(unknown), 2u);
  EXPECT_EQ(SiteRelease(site), 1u);
  EXPECT_EQ(IUnknown_Release(unknown), 0u);
  site = nullptr;
}

TEST_F(ViewerSiteTest, WithoutABrowserObjectNothingHappens) {
  // Nothing is registered under kFakeClass in this test, so creation fails. The later calls find
  // no browser object and do nothing, and the count stays at 1.
  EXPECT_FALSE(CreateBrowser(site, kFakeClassText));  // no such class
  EXPECT_EQ(BrowserObject(site), nullptr);
  ActivateBrowser(site);
  SetPosition(site, 0, 0, 10, 10);
  CloseBrowser(site);
  EXPECT_EQ(Count(), 1u);
}

TEST_F(ViewerSiteTest, BrowserIsCreatedActivatedPlacedAndClosed) {
  fake::Browser browser;
  factory.next = &browser;
  ASSERT_TRUE(factory.Register(kFakeClass));
  ASSERT_TRUE(CreateBrowser(site, kFakeClassText));
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(browser.log, (Calls{"SetClientSite", "InitNew"}));
  // The client site the browser receives is the same pointer as the site's IUnknown.
  EXPECT_EQ(browser.clientSite, reinterpret_cast<IOleClientSite*>(unknown));
  EXPECT_EQ(Count(), 2u);  // the browser holds the site

  ActivateBrowser(site);
  // The verbs are expected in this order: in-place activation, show, then UI activation.
  const LONG verbs[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};
  ASSERT_EQ(browser.verbs.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    const fake::Verb& v = browser.verbs[i];
    EXPECT_EQ(v.verb, verbs[i]);
    EXPECT_TRUE(v.noMessage);
    EXPECT_EQ(v.site, reinterpret_cast<IOleClientSite*>(unknown));
    EXPECT_EQ(v.lindex, 0);
    EXPECT_EQ(v.window, host);
    EXPECT_TRUE(SameRect(v.position, 0, 0, 0, 0));  // no size message yet
  }

  // With the origin at zero, the object and clip rectangles both become 0,0,120,80.
  SetPosition(site, 0, 0, 120, 80);
  EXPECT_TRUE(SameRect(browser.objectRect, 0, 0, 120, 80));
  EXPECT_TRUE(SameRect(browser.clipRect, 0, 0, 120, 80));

  IUnknown* object = BrowserObject(site);
  EXPECT_EQ(object, browser.AsUnknown());
  EXPECT_EQ(browser.references, 3);  // the test's, the site's, this one
  // Gives back the reference BrowserObject returned.
  IUnknown_Release(object);

  browser.log.clear();
  CloseBrowser(site);
  // Closing runs Close without saving, clears the client site, then deactivates the UI and the
  // in-place object, in that order.
  EXPECT_EQ(browser.log, (Calls{"Close(NOSAVE)", "SetClientSite(null)", "UIDeactivate", "InPlaceDeactivate"}));
  // Only the test's own reference remains.
  EXPECT_EQ(browser.references, 1);
  EXPECT_EQ(Count(), 1u);
  // After closing, the site has no browser left to hand out.
  EXPECT_EQ(BrowserObject(site), nullptr);
}

TEST_F(ViewerSiteTest, DestroyedSiteReleasesItsBrowser) {
  fake::Browser browser;
  browser.keepsSite = false;
  factory.next = &browser;
  ASSERT_TRUE(factory.Register(kFakeClass));
  ASSERT_TRUE(CreateBrowser(site, kFakeClassText));
  EXPECT_EQ(browser.references, 2);
  // Destroying the site gives back its reference to the browser, which drops to the test's one.
  EXPECT_EQ(SiteRelease(site), 0u);
  site = nullptr;
  EXPECT_EQ(browser.references, 1);
  EXPECT_EQ(browser.log, (Calls{"SetClientSite", "InitNew"}));  // released, not closed
}

}  // namespace
