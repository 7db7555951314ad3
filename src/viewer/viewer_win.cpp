// The browser host window, the site object and the document loader.
//
// The COM side is written against the C form of the interfaces: the site is
// a plain struct whose faces are vtable pointers, allocated from the heap
// and initialised by hand, because the module has no operator new and no
// runtime support for C++ virtual classes.
#define CINTERFACE
#define COBJMACROS
#define CONST_VTABLE

// clang-format off
#include "viewer/viewer.h"

#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>
#include <stddef.h>
// clang-format on

#include "fs/fileops.h"
#include "fs/prims.h"
#include "fs/win32/syslib_win.h"
#include "viewer/htmltext.h"

// RegisterHostClass registers this name and ShowText creates the host window with it.
const char kHostClassName[] = "KivHtmlClassName";

// Passed to CLSIDFromString in CreateBrowser, which turns the ProgID into the class id.
static const WCHAR kBrowserProgId[] = L"Shell.Explorer";
// LoadDocument navigates here first so that the browser builds a document object for the stream to
// be loaded into.
static const WCHAR kBlankPage[] = L"about:blank";

// Interface ids, spelled out here because the module links no uuid library.
static const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidOleClientSite = {0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidOleInPlaceSite = {0x00000119, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidOleInPlaceFrame = {0x00000116, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidOleInPlaceObject = {0x00000113, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Asked of the new browser object in CreateBrowser and of its document in WaitAndLoadStream.
static const IID kIidPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
static const IID kIidWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};

// The frame information the site fills in is 20 bytes in the 32-bit module.
#if defined(__i386__)
static_assert(sizeof(OLEINPLACEFRAMEINFO) == 20, "frame information size");
#endif

// Compares all bytes of both ids; a MemSame result of 0 means they are equal.
static bool SameIid(const IID& a, const IID& b) { return MemSame(&a, &b, sizeof(IID)) == 0; }

// ---- the site ---------------------------------------------------------------

struct BrowserSite {
  // The faces, in this order; each is a pointer to its vtable.
  IOleClientSite clientSite;
  // Each face is a vtable pointer at its own offset, and that offset is the address handed to COM
  // for it. SITE_OF subtracts the offset to get back to the site.
  IOleInPlaceSite inPlaceSite;
  IOleInPlaceFrame frame;
  IDispatch dispatch;
  // One count for all four faces. NewBrowserSite starts it at 1 and SiteRelease destroys the site
  // when it reaches 0.
  LONG references;
  // Returned by GetWindow, used as the parent in DoVerb and measured for the rectangles in
  // GetWindowContext.
  HWND host;
  // Holds the reference from CoCreateInstance until CloseBrowser or DestroySite releases it.
  IUnknown* browser;  // the browser control, owned
  // Given to DoVerb and SetObjectRects. It stays zero from NewBrowserSite until SetPosition sets
  // it on WM_SIZE.
  RECT position;      // host client coordinates
};

// Example: a face pointer to frame lies offsetof(BrowserSite, frame) bytes into the site, so
// subtracting that offset yields the site. This works only for pointers to that member of a
// BrowserSite.
#define SITE_OF(face, pointer) \
  reinterpret_cast<BrowserSite*>(reinterpret_cast<char*>(pointer) - offsetof(BrowserSite, face))

// Shared QueryInterface of all four faces. IUnknown maps to clientSite, so every face reports the
// same identity pointer. Each success adds one reference to the shared count.
static HRESULT SiteQueryInterface(BrowserSite* site, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (SameIid(iid, kIidOleClientSite) || SameIid(iid, kIidUnknown)) {
    *out = &site->clientSite;
  } else if (SameIid(iid, kIidOleInPlaceSite)) {
    *out = &site->inPlaceSite;
  } else if (SameIid(iid, kIidOleInPlaceFrame)) {
    *out = &site->frame;
  } else if (SameIid(iid, kIidDispatch)) {
    *out = &site->dispatch;
  } else {
    *out = nullptr;
    // On failure out is set to null and no reference is taken.
    return E_NOINTERFACE;
  }
  SiteAddRef(site);
  return S_OK;
}

// Reached only from SiteRelease at a count of zero. It drops the browser reference if CloseBrowser
// has not already done so.
static void DestroySite(BrowserSite* site) {
  if (site->browser) IUnknown_Release(site->browser);
  MemFree(site);
}

unsigned long SiteAddRef(BrowserSite* site) { return static_cast<unsigned long>(++site->references); }

unsigned long SiteRelease(BrowserSite* site) {
  // Example: NewBrowserSite gives 1 and a QueryInterface makes 2. Two releases bring it to 0, and
  // the second one frees the block, so no face pointer may be used after that.
  const LONG left = --site->references;
  if (left > 0) return static_cast<unsigned long>(left);
  DestroySite(site);
  return 0;
}

// IOleWindow::GetWindow of both window faces.
static HRESULT SiteGetWindow(BrowserSite* site, HWND* window) {
  if (!window) return E_POINTER;
  // A host that was never set or is already destroyed gives S_FALSE, and *window is left
  // untouched.
  if (!IsWindow(site->host)) return S_FALSE;
  *window = site->host;
  return S_OK;
}

// -- IOleClientSite (and IUnknown)
static HRESULT STDMETHODCALLTYPE CsQueryInterface(IOleClientSite* self, REFIID iid, void** out) {
  // The IUnknown methods of every face forward to the shared site functions after SITE_OF.
  return SiteQueryInterface(SITE_OF(clientSite, self), iid, out);
}
static ULONG STDMETHODCALLTYPE CsAddRef(IOleClientSite* self) { return SiteAddRef(SITE_OF(clientSite, self)); }
static ULONG STDMETHODCALLTYPE CsRelease(IOleClientSite* self) { return SiteRelease(SITE_OF(clientSite, self)); }
static HRESULT STDMETHODCALLTYPE CsSaveObject(IOleClientSite*) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE CsGetMoniker(IOleClientSite*, DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
// No container is offered to the browser.
static HRESULT STDMETHODCALLTYPE CsGetContainer(IOleClientSite*, IOleContainer**) { return E_NOINTERFACE; }
// Show requests and show-state notices are accepted with nothing to do.
static HRESULT STDMETHODCALLTYPE CsShowObject(IOleClientSite*) { return S_OK; }
static HRESULT STDMETHODCALLTYPE CsOnShowWindow(IOleClientSite*, BOOL) { return S_OK; }
static HRESULT STDMETHODCALLTYPE CsRequestNewObjectLayout(IOleClientSite*) { return E_NOTIMPL; }

// The entries must follow the IOleClientSiteVtbl order: the three IUnknown methods first, then the
// client-site methods.
static const IOleClientSiteVtbl kClientSiteVtbl = {
    CsQueryInterface, CsAddRef,       CsRelease,
    CsSaveObject,     CsGetMoniker,   CsGetContainer,
    CsShowObject,     CsOnShowWindow, CsRequestNewObjectLayout,
};

// -- IOleInPlaceSite
static HRESULT STDMETHODCALLTYPE IpsQueryInterface(IOleInPlaceSite* self, REFIID iid, void** out) {
  return SiteQueryInterface(SITE_OF(inPlaceSite, self), iid, out);
}
static ULONG STDMETHODCALLTYPE IpsAddRef(IOleInPlaceSite* self) { return SiteAddRef(SITE_OF(inPlaceSite, self)); }
static ULONG STDMETHODCALLTYPE IpsRelease(IOleInPlaceSite* self) { return SiteRelease(SITE_OF(inPlaceSite, self)); }
static HRESULT STDMETHODCALLTYPE IpsGetWindow(IOleInPlaceSite* self, HWND* window) {
  return SiteGetWindow(SITE_OF(inPlaceSite, self), window);
}
static HRESULT STDMETHODCALLTYPE IpsContextSensitiveHelp(IOleInPlaceSite*, BOOL) { return E_NOTIMPL; }
// Activation is always allowed, and its notices are accepted without action.
static HRESULT STDMETHODCALLTYPE IpsCanInPlaceActivate(IOleInPlaceSite*) { return S_OK; }
static HRESULT STDMETHODCALLTYPE IpsOnInPlaceActivate(IOleInPlaceSite*) { return S_OK; }
static HRESULT STDMETHODCALLTYPE IpsOnUIActivate(IOleInPlaceSite*) { return S_OK; }
// Gives the browser its surroundings: the frame face with a reference, no document window, and the
// host's client area as both the position and the clip rectangle.
static HRESULT STDMETHODCALLTYPE IpsGetWindowContext(IOleInPlaceSite* self, IOleInPlaceFrame** frame,
                                                     IOleInPlaceUIWindow** document, RECT* position, RECT* clip,
                                                     OLEINPLACEFRAMEINFO* info) {
  BrowserSite* site = SITE_OF(inPlaceSite, self);
  if (frame) {
    *frame = &site->frame;
    // The pointer handed out carries its own reference, which the receiver releases.
    SiteAddRef(site);
  }
  if (document) *document = nullptr;
  RECT client = {0, 0, 0, 0};
  // If the host is gone or was never set, both rectangles come back empty instead of undefined.
  if (!GetClientRect(site->host, &client)) SetRectEmpty(&client);
  if (position) *position = client;
  if (clip) CopyRect(clip, &client);
  if (info) {
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = site->host;
    info->haccel = nullptr;
    // No accelerator table is shared with the browser.
    info->cAccelEntries = 0;
  }
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE IpsScroll(IOleInPlaceSite*, SIZE) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE IpsOnUIDeactivate(IOleInPlaceSite*, BOOL) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE IpsOnInPlaceDeactivate(IOleInPlaceSite*) { return S_OK; }
static HRESULT STDMETHODCALLTYPE IpsDiscardUndoState(IOleInPlaceSite*) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE IpsDeactivateAndUndo(IOleInPlaceSite*) { return E_NOTIMPL; }
// Position-change requests are acknowledged without moving anything. The host's WM_SIZE sets the
// rectangle through SetPosition instead.
static HRESULT STDMETHODCALLTYPE IpsOnPosRectChange(IOleInPlaceSite*, LPCRECT) { return S_OK; }

// Order of IOleInPlaceSiteVtbl: IUnknown, the two IOleWindow methods, then the in-place-site
// methods.
static const IOleInPlaceSiteVtbl kInPlaceSiteVtbl = {
    IpsQueryInterface,
    IpsAddRef,
    IpsRelease,
    IpsGetWindow,
    IpsContextSensitiveHelp,
    IpsCanInPlaceActivate,
    IpsOnInPlaceActivate,
    IpsOnUIActivate,
    IpsGetWindowContext,
    IpsScroll,
    IpsOnUIDeactivate,
    IpsOnInPlaceDeactivate,
    IpsDiscardUndoState,
    IpsDeactivateAndUndo,
    IpsOnPosRectChange,
};

// -- IOleInPlaceFrame: no menus, border space or status bar; every
// keystroke passed up counts as handled.
static HRESULT STDMETHODCALLTYPE FrQueryInterface(IOleInPlaceFrame* self, REFIID iid, void** out) {
  return SiteQueryInterface(SITE_OF(frame, self), iid, out);
}
static ULONG STDMETHODCALLTYPE FrAddRef(IOleInPlaceFrame* self) { return SiteAddRef(SITE_OF(frame, self)); }
static ULONG STDMETHODCALLTYPE FrRelease(IOleInPlaceFrame* self) { return SiteRelease(SITE_OF(frame, self)); }
static HRESULT STDMETHODCALLTYPE FrGetWindow(IOleInPlaceFrame* self, HWND* window) {
  return SiteGetWindow(SITE_OF(frame, self), window);
}
static HRESULT STDMETHODCALLTYPE FrContextSensitiveHelp(IOleInPlaceFrame*, BOOL) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE FrGetBorder(IOleInPlaceFrame*, LPRECT) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE FrRequestBorderSpace(IOleInPlaceFrame*, LPCBORDERWIDTHS) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE FrSetBorderSpace(IOleInPlaceFrame*, LPCBORDERWIDTHS) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE FrSetActiveObject(IOleInPlaceFrame*, IOleInPlaceActiveObject*, LPCOLESTR) {
  return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE FrInsertMenus(IOleInPlaceFrame*, HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE FrSetMenu(IOleInPlaceFrame*, HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE FrRemoveMenus(IOleInPlaceFrame*, HMENU) { return E_NOTIMPL; }
// Status text is accepted and discarded.
static HRESULT STDMETHODCALLTYPE FrSetStatusText(IOleInPlaceFrame*, LPCOLESTR) { return S_OK; }
static HRESULT STDMETHODCALLTYPE FrEnableModeless(IOleInPlaceFrame*, BOOL) { return E_NOTIMPL; }
// Returning S_OK reports each keystroke as handled.
static HRESULT STDMETHODCALLTYPE FrTranslateAccelerator(IOleInPlaceFrame*, LPMSG, WORD) { return S_OK; }

// Order of IOleInPlaceFrameVtbl: IUnknown, IOleWindow, IOleInPlaceUIWindow, then the frame's own
// methods.
static const IOleInPlaceFrameVtbl kFrameVtbl = {
    FrQueryInterface,
    FrAddRef,
    FrRelease,
    FrGetWindow,
    FrContextSensitiveHelp,
    FrGetBorder,
    FrRequestBorderSpace,
    FrSetBorderSpace,
    FrSetActiveObject,
    FrInsertMenus,
    FrSetMenu,
    FrRemoveMenus,
    FrSetStatusText,
    FrEnableModeless,
    FrTranslateAccelerator,
};

// -- IDispatch: no ambient properties.
static HRESULT STDMETHODCALLTYPE DiQueryInterface(IDispatch* self, REFIID iid, void** out) {
  return SiteQueryInterface(SITE_OF(dispatch, self), iid, out);
}
static ULONG STDMETHODCALLTYPE DiAddRef(IDispatch* self) { return SiteAddRef(SITE_OF(dispatch, self)); }
static ULONG STDMETHODCALLTYPE DiRelease(IDispatch* self) { return SiteRelease(SITE_OF(dispatch, self)); }
static HRESULT STDMETHODCALLTYPE DiGetTypeInfoCount(IDispatch*, UINT*) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE DiGetTypeInfo(IDispatch*, UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
static HRESULT STDMETHODCALLTYPE DiGetIDsOfNames(IDispatch*, REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  // Only the first id slot is filled, with DISPID_UNKNOWN, whatever the number of names asked for.
  if (ids) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
static HRESULT STDMETHODCALLTYPE DiInvoke(IDispatch*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                          UINT*) {
  // Every Invoke call fails this way.
  return DISP_E_MEMBERNOTFOUND;
}

static const IDispatchVtbl kDispatchVtbl = {
    DiQueryInterface, DiAddRef, DiRelease, DiGetTypeInfoCount, DiGetTypeInfo, DiGetIDsOfNames, DiInvoke,
};

// The block is allocated raw and zero-filled, so host, browser and position start null or zero.
// Only the four vtable pointers and the count of 1 are set by hand.
BrowserSite* NewBrowserSite() {
  BrowserSite* site = static_cast<BrowserSite*>(MemAlloc(sizeof(BrowserSite)));
  if (!site) return nullptr;
  MemFill(site, 0, sizeof(BrowserSite));
  site->clientSite.lpVtbl = &kClientSiteVtbl;
  site->inPlaceSite.lpVtbl = &kInPlaceSiteVtbl;
  site->frame.lpVtbl = &kFrameVtbl;
  site->dispatch.lpVtbl = &kDispatchVtbl;
  site->references = 1;
  return site;
}

// Matches what SiteQueryInterface returns for IID_IUnknown, so identity comparisons by the browser
// hold.
IUnknown* SiteUnknown(BrowserSite* site) { return reinterpret_cast<IUnknown*>(&site->clientSite); }

void SetHostWindow(BrowserSite* site, HWND host) { site->host = host; }

// Returns true as soon as an object exists. The results of SetClientSite and InitNew are not
// checked.
bool CreateBrowser(BrowserSite* site, const WCHAR* progId) {
  CLSID clsid;
  if (FAILED(CLSIDFromString(progId, &clsid))) return false;
  IUnknown* object = nullptr;
  // Accepts an in-process or a local server. On failure, or with a null object, site->browser
  // stays unset.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kIidUnknown,
                              reinterpret_cast<void**>(&object))) ||
      !object) {
    return false;
  }
  site->browser = object;
  // Failures of the set-up calls show later, when no document comes.
  IOleObject* ole = nullptr;
  if (SUCCEEDED(IUnknown_QueryInterface(object, kIidOleObject, reinterpret_cast<void**>(&ole))) && ole) {
    // Lets the browser call back into the site. CloseBrowser clears the client site again before
    // the browser is released.
    IOleObject_SetClientSite(ole, &site->clientSite);
    IOleObject_Release(ole);
  }
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(IUnknown_QueryInterface(object, kIidPersistStreamInit, reinterpret_cast<void**>(&persist))) &&
      persist) {
    IPersistStreamInit_InitNew(persist);
    IPersistStreamInit_Release(persist);
  }
  return true;
}

// Runs one verb with the site as the client, the host as the parent window and the stored position
// rectangle.
static void DoVerb(BrowserSite* site, IOleObject* ole, LONG verb) {
  IOleObject_DoVerb(ole, verb, nullptr, &site->clientSite, 0, site->host, &site->position);
}

void ActivateBrowser(BrowserSite* site) {
  if (!site->browser) return;
  IOleObject* ole = nullptr;
  if (FAILED(IUnknown_QueryInterface(site->browser, kIidOleObject, reinterpret_cast<void**>(&ole))) || !ole) return;
  // Steps through the activation states in order: in place, then shown, then UI-active. Each step
  // is skipped silently on failure, since DoVerb's result is ignored.
  DoVerb(site, ole, OLEIVERB_INPLACEACTIVATE);
  DoVerb(site, ole, OLEIVERB_SHOW);
  DoVerb(site, ole, OLEIVERB_UIACTIVATE);
  IOleObject_Release(ole);
}

// The caller must release the returned reference. Without a browser the result is null.
IUnknown* BrowserObject(BrowserSite* site) {
  if (site->browser) IUnknown_AddRef(site->browser);
  return site->browser;
}

// The rectangle is stored even without a browser, so a later DoVerb still uses it.
void SetPosition(BrowserSite* site, int left, int top, int right, int bottom) {
  SetRect(&site->position, left, top, right, bottom);
  if (!site->browser) return;
  IOleInPlaceObject* inPlace = nullptr;
  if (SUCCEEDED(IUnknown_QueryInterface(site->browser, kIidOleInPlaceObject, reinterpret_cast<void**>(&inPlace))) &&
      inPlace) {
    // The same rectangle serves as both the position and the clip area.
    IOleInPlaceObject_SetObjectRects(inPlace, &site->position, &site->position);
    IOleInPlaceObject_Release(inPlace);
  }
}

// Closes and detaches the client site first, so the browser lets go of the site, then deactivates
// it. site->browser is cleared before the final Release so that DestroySite cannot release it a
// second time.
void CloseBrowser(BrowserSite* site) {
  if (!site->browser) return;
  IOleObject* ole = nullptr;
  if (SUCCEEDED(IUnknown_QueryInterface(site->browser, kIidOleObject, reinterpret_cast<void**>(&ole))) && ole) {
    IOleObject_Close(ole, OLECLOSE_NOSAVE);
    IOleObject_SetClientSite(ole, nullptr);
    IOleObject_Release(ole);
  }
  IOleInPlaceObject* inPlace = nullptr;
  if (SUCCEEDED(IUnknown_QueryInterface(site->browser, kIidOleInPlaceObject, reinterpret_cast<void**>(&inPlace))) &&
      inPlace) {
    IOleInPlaceObject_UIDeactivate(inPlace);
    IOleInPlaceObject_InPlaceDeactivate(inPlace);
    IOleInPlaceObject_Release(inPlace);
  }
  IUnknown* browser = site->browser;
  site->browser = nullptr;
  IUnknown_Release(browser);
}

// ---- the document -----------------------------------------------------------

// UTF-8 everywhere but on the first Windows 95 releases, whose conversion
// routines do not know it.
static bool DocumentInUtf8() {
  OSVERSIONINFOA info;
  MemFill(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  // When the version cannot be read, UTF-8 is chosen.
  if (!GetVersionExA(&info)) return true;
  // Only the low 16 bits of the build number are compared, and only for the 9x platform. Any
  // NT-family system gets UTF-8.
  return !(info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (info.dwBuildNumber & 0xFFFF) < 1998);
}

// Navigates to the blank page, builds the document in zero-filled global memory, wraps that memory
// in a stream, then waits for the document object and loads the stream into it.
bool LoadDocument(IWebBrowser2* browser, const char* text) {
  if (!browser) return false;
  // A null text gives an empty document.
  if (!text) text = "";
  // A document object exists only once the browser has shown a page.
  VARIANT none;
  // Supplies the four optional Navigate arguments as empty values.
  MemFill(&none, 0, sizeof none);  // VT_EMPTY
  BSTR url = SysAllocString(kBlankPage);
  // Without the BSTR no navigation is started, and the wait below may run its full length.
  if (url) {
    IWebBrowser2_Navigate(browser, url, &none, &none, &none, &none);
    SysFreeString(url);
  }
  // Example: a 10-character text gives 6 * 10 + 256 = 316 bytes, zero-filled by GMEM_ZEROINIT as
  // BuildDocument requires.
  const size_t size = HtmlBufferSize(static_cast<size_t>(lstrlenA(text)));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!memory) return false;
  char* buffer = static_cast<char*>(GlobalLock(memory));
  if (!buffer) {
    GlobalFree(memory);
    return false;
  }
  // The returned document length is not used.
  BuildDocument(text, buffer, size, DocumentInUtf8());
  GlobalUnlock(memory);
  // The stream owns the memory from here on; the zero bytes after the
  // document go with it.
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, to be freed on the stream's last release. If no stream is
  // created, the block is still ours and is freed here.
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
    GlobalFree(memory);
    return false;
  }
  const bool loaded = WaitAndLoadStream(browser, stream);
  IStream_Release(stream);
  return loaded;
}

// Polls get_Document, dispatching at most one message per round, until a document appears or
// kDocumentWaitMs passes. The document's contents are then replaced with the stream.
bool WaitAndLoadStream(IWebBrowser2* browser, IStream* stream) {
  const DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  for (;;) {
    document = nullptr;
    if (SUCCEEDED(IWebBrowser2_get_Document(browser, &document)) && document) break;
    document = nullptr;
    // The unsigned subtraction survives GetTickCount wrapping. Example: a start of 0xFFFFFF00 and
    // a current count of 0x00000100 give 0x200, or 512 ms.
    if (GetTickCount() - start > kDocumentWaitMs) break;
    // Keep the dialogs (and the browser's own windows) alive meanwhile.
    MSG message;
    // Peeking first means GetMessageA runs only when a message is waiting, so the poll never
    // blocks.
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      GetMessageA(&message, nullptr, 0, 0);
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (!document) return false;
  IPersistStreamInit* persist = nullptr;
  // The document itself is not needed once its IPersistStreamInit is obtained, so it is released
  // at once.
  const HRESULT found = IDispatch_QueryInterface(document, kIidPersistStreamInit, reinterpret_cast<void**>(&persist));
  IDispatch_Release(document);
  if (FAILED(found) || !persist) return false;
  bool loaded = false;
  // InitNew resets the document before Load reads the stream. If InitNew fails, Load is not tried
  // and the result is false.
  if (SUCCEEDED(IPersistStreamInit_InitNew(persist))) loaded = SUCCEEDED(IPersistStreamInit_Load(persist, stream));
  IPersistStreamInit_Release(persist);
  return loaded;
}

// ---- the viewer and its host window -----------------------------------------

static struct {
  // Loaded at most once by InitCommonControlsOnce and never freed.
  HMODULE commonControls;  // kept for the life of the process
} gViewerLibs;

static void InitCommonControlsOnce() {
  if (!gViewerLibs.commonControls) gViewerLibs.commonControls = LoadCommonControls();
}

// The host window's creation: the whole browser set-up and the document
// load. Whatever fails, the window itself is created; ShowText then sees
// that nothing was loaded.
static void OnHostCreate(HtmlViewer* viewer, HWND window) {
  // NT 3.x and 4.0 have no usable browser control.
  const int nt = NtMajorVersion();
  // Values 1 to 4 return here, with host and site still null and loaded false, so ShowText falls
  // back to the text control. Any other value, 0 included, continues.
  if (nt >= 1 && nt <= 4) return;
  // Set before anything can fail, so the viewer knows its host even when no browser comes.
  viewer->host = window;
  BrowserSite* site = NewBrowserSite();
  if (!site) return;
  // From here the viewer holds the site's first reference, which OnHostDestroy releases.
  viewer->site = site;
  SetHostWindow(site, window);
  // The result is ignored. Without a browser, ActivateBrowser does nothing, BrowserObject gives
  // null and LoadDocument returns false.
  CreateBrowser(site, kBrowserProgId);
  ActivateBrowser(site);
  IUnknown* object = BrowserObject(site);
  if (object) {
    IWebBrowser2* browser = nullptr;
    if (SUCCEEDED(IUnknown_QueryInterface(object, kIidWebBrowser2, reinterpret_cast<void**>(&browser))) && browser) {
      viewer->browser = browser;
      IWebBrowser2_put_Offline(browser, 1);
    }
    // Drops BrowserObject's reference. viewer->browser keeps the separate one from QueryInterface.
    IUnknown_Release(object);
  }
  // Runs inside ShowText's CreateWindowExA call, which is the only time viewer->text is set.
  viewer->loaded = LoadDocument(viewer->browser, viewer->text);
}

// Drops the viewer's IWebBrowser2 reference first, then closes the browser through the site and
// releases the viewer's reference to the site.
static void OnHostDestroy(HtmlViewer* viewer, HWND window) {
  if (viewer->browser) {
    IWebBrowser2_Release(viewer->browser);
    viewer->browser = nullptr;
  }
  if (viewer->site) {
    BrowserSite* site = viewer->site;
    // viewer->site is cleared before closing, so a WM_SIZE arriving meanwhile finds no site.
    viewer->site = nullptr;
    CloseBrowser(site);
    SiteRelease(site);
  }
  // A host window that goes with its dialog leaves no stale handle behind.
  if (viewer->host == window) viewer->host = nullptr;
}

static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_NCCREATE stores it. Earlier messages, such as WM_GETMINMAXINFO, go straight to
  // DefWindowProcA.
  HtmlViewer* viewer = reinterpret_cast<HtmlViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      // lpCreateParams is the HtmlViewer that ShowText passes as the last CreateWindowExA
      // argument.
      SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
      break;
    case WM_CREATE:
      if (viewer) OnHostCreate(viewer, window);
      break;
    case WM_SIZE:
      // The low and high words are the new client width and height, so the browser fills the whole
      // host.
      if (viewer && viewer->site) SetPosition(viewer->site, 0, 0, LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_DESTROY:
      if (viewer) OnHostDestroy(viewer, window);
      break;
  }
  // Every message reaches DefWindowProcA, including WM_NCCREATE, whose default result lets the
  // creation go on.
  return DefWindowProcA(window, message, wParam, lParam);
}

static void RegisterHostClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass;
  MemFill(&windowClass, 0, sizeof windowClass);
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A system color index plus one, the usual form for a class background brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = kHostClassName;
  // Registered again on every call; the second registration fails harmlessly.
  RegisterClassExA(&windowClass);
}

// Initialises OLE once, hides the control and creates the host, whose WM_CREATE loads the
// document. If nothing arrived, the host is closed and the control shows the plain form instead.
void HtmlViewer::ShowText(HINSTANCE instanceHandle, HWND control, const char* shownText) {
  if (!shownText) shownText = "";
  if (!oleInitialized) {
    OleInitialize(nullptr);
    InitCommonControlsOnce();
    oleInitialized = true;
  }
  // Reset so that a true left over from an earlier text cannot skip the fallback.
  loaded = false;
  ShowWindow(control, SW_HIDE);
  RegisterHostClass(instanceHandle);
  instance = instanceHandle;
  // Read by OnHostCreate during CreateWindowExA and cleared as soon as that call returns.
  text = shownText;

  RECT area;
  GetWindowRect(control, &area);
  HWND dialog = GetParent(control);
  // Converts the control's screen rectangle into the dialog's client coordinates, where the child
  // host is placed. The RECT is passed as two POINTs.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);

  // Destroying the old host runs OnHostDestroy, which releases its browser and site before the new
  // ones are made.
  if (host) DestroyWindow(host);
  // One pixel in from the control's left and right edges, so that its
  // frame stays visible around the browser.
  host = CreateWindowExA(0, kHostClassName, nullptr, WS_CHILD, area.left + 1, area.top, area.right - area.left - 2,
                         area.bottom - area.top, dialog, nullptr, instance, this);
  text = nullptr;
  if (host) {
    ShowWindow(host, SW_SHOW);
    UpdateWindow(host);
  }
  // Success leaves the control hidden beneath the visible host.
  if (loaded) return;

  // A host that exists but loaded nothing is removed so that the control underneath can be seen.
  CloseHost();
  ShowWindow(control, SW_SHOW);
  // Uses the caller's text, since the text member has already been cleared.
  char* plain = FallbackText(shownText);
  if (plain) {
    SetWindowTextA(control, plain);
    MemFree(plain);
  }
}

// host is cleared before DestroyWindow, so OnHostDestroy finds no match and any reentrant call
// sees no host.
void HtmlViewer::CloseHost() {
  if (!host) return;
  HWND window = host;
  host = nullptr;
  DestroyWindow(window);
}

// Undoes the OleInitialize of ShowText at most once. A later ShowText initialises OLE again.
void HtmlViewer::End() {
  if (!oleInitialized) return;
  OleUninitialize();
  oleInitialized = false;
}
