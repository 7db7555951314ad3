// Stand-ins for the web browser control and its document, for the viewer
// tests under Wine (which has no HTML engine of its own).
//
// Written against the C form of the COM interfaces, like the viewer itself:
// the including file defines CINTERFACE, COBJMACROS and CONST_VTABLE before
// any Windows header. A method the viewer is not expected to call has no
// entry in its table, so such a call ends the test program at once.
#pragma once

#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>
#include <windows.h>

#include <string>
#include <vector>

namespace fake {

// Published interface ids, independent of the module's own constants.
const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidOleWindow = {0x00000114, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidOleClientSite = {0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidOleInPlaceSite = {0x00000119, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidOleInPlaceFrame = {0x00000116, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidOleInPlaceObject = {0x00000113, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const IID kIidWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
// The class behind the ProgID "Shell.Explorer".
const CLSID kClsidWebBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};

// Compares all 16 bytes of the two ids, so they match only when every field matches.
inline bool SameIid(REFIID a, REFIID b) { return memcmp(&a, &b, sizeof(IID)) == 0; }

// One COM face of a fake: its vtable and the object it belongs to.
template <typename Owner>
struct Face {
  // The table pointer comes first, so the address of a Face can be handed out as the interface
  // pointer itself.
  const void* lpVtbl;
  // Lets each table function reach the object that owns this face.
  Owner* owner;
};
template <typename Owner, typename Interface>
Owner* OwnerOf(Interface* self) {
  // Correct only when self is the address of a Face<Owner>, which holds for the interface pointers
  // these fakes hand out themselves.
  return reinterpret_cast<Face<Owner>*>(self)->owner;
}

// ---- the document ---------------------------------------------------------

struct Document {
  // Querying IUnknown from either face returns this face, so both faces give the same identity.
  Face<Document> dispatch;  // IDispatch, also the IUnknown
  Face<Document> persist;   // IPersistStreamInit
  // Counted but never acted on: reaching zero frees nothing, so the Document lives as long as
  // whoever declared it.
  LONG references = 1;
  // When false, a query for IPersistStreamInit fails with E_NOINTERFACE.
  bool offersPersist = true;
  HRESULT initNewResult = S_OK;
  HRESULT loadResult = S_OK;
  // Null turns Log into a no-op.
  std::vector<std::string>* log = nullptr;
  std::string streamBytes;  // everything Load could read from its stream
  // Set only when Stat succeeds; otherwise it keeps its earlier value, 0 on a fresh Document.
  ULONGLONG streamSize = 0;

  Document();
  IDispatch* AsDispatch() { return reinterpret_cast<IDispatch*>(&dispatch); }
  void Log(const std::string& s) {
    if (log) log->push_back(s);
  }
  // Each success adds one reference, as COM requires of a successful query.
  HRESULT Query(REFIID iid, void** out) {
    if (SameIid(iid, kIidUnknown) || SameIid(iid, kIidDispatch)) {
      *out = &dispatch;
    } else if (SameIid(iid, kIidPersistStreamInit) && offersPersist) {
      *out = &persist;
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    references++;
    return S_OK;
  }
};

// Both faces route to the same Query, so a caller holding either face can reach the other.
inline HRESULT STDMETHODCALLTYPE DocQuery(IDispatch* self, REFIID iid, void** out) {
  return OwnerOf<Document>(self)->Query(iid, out);
}
inline ULONG STDMETHODCALLTYPE DocAddRef(IDispatch* self) { return ++OwnerOf<Document>(self)->references; }
inline ULONG STDMETHODCALLTYPE DocRelease(IDispatch* self) { return --OwnerOf<Document>(self)->references; }
inline HRESULT STDMETHODCALLTYPE DocPsQuery(IPersistStreamInit* self, REFIID iid, void** out) {
  return OwnerOf<Document>(self)->Query(iid, out);
}
inline ULONG STDMETHODCALLTYPE DocPsAddRef(IPersistStreamInit* self) { return ++OwnerOf<Document>(self)->references; }
inline ULONG STDMETHODCALLTYPE DocPsRelease(IPersistStreamInit* self) { return --OwnerOf<Document>(self)->references; }
inline HRESULT STDMETHODCALLTYPE DocInitNew(IPersistStreamInit* self) {
  Document* d = OwnerOf<Document>(self);
  d->Log("InitNew");
  return d->initNewResult;
}
inline HRESULT STDMETHODCALLTYPE DocLoad(IPersistStreamInit* self, IStream* stream) {
  Document* d = OwnerOf<Document>(self);
  d->Log("Load");
  STATSTG stat;
  memset(&stat, 0, sizeof stat);
  // STATFLAG_NONAME leaves no name string in stat that would need freeing.
  if (SUCCEEDED(IStream_Stat(stream, &stat, STATFLAG_NONAME))) d->streamSize = stat.cbSize.QuadPart;
  char chunk[4096];
  ULONG got = 0;
  // Reads 4096 bytes at a time until a read fails or returns nothing: a 10000-byte stream gives
  // reads of 4096, 4096 and 1808, then one of 0 that ends the loop.
  d->streamBytes.clear();
  while (SUCCEEDED(IStream_Read(stream, chunk, sizeof chunk, &got)) && got > 0) d->streamBytes.append(chunk, got);
  // The configured result is returned whatever the stream held.
  return d->loadResult;
}

inline Document::Document() {
  // The tables are shared by every Document; each construction rewrites the same pointers, and
  // unassigned entries stay null.
  static IDispatchVtbl dispatchTable = {};
  dispatchTable.QueryInterface = DocQuery;
  dispatchTable.AddRef = DocAddRef;
  dispatchTable.Release = DocRelease;
  static IPersistStreamInitVtbl persistTable = {};
  persistTable.QueryInterface = DocPsQuery;
  persistTable.AddRef = DocPsAddRef;
  persistTable.Release = DocPsRelease;
  persistTable.InitNew = DocInitNew;
  persistTable.Load = DocLoad;
  // Each face stores this, so a copied or moved Document's faces would still name the object it
  // was copied from.
  dispatch = {&dispatchTable, this};
  persist = {&persistTable, this};
}

// ---- the browser control --------------------------------------------------

struct Verb {
  LONG verb;
  // True when DoVerb was given a null message.
  bool noMessage;
  IOleClientSite* site;
  LONG lindex;
  HWND window;
  // Stays {-1, -1, -1, -1} when DoVerb was given no rectangle.
  RECT position;
};

struct Browser {
  Face<Browser> web;      // IWebBrowser2, also the IUnknown
  Face<Browser> ole;      // IOleObject
  Face<Browser> persist;  // IPersistStreamInit
  Face<Browser> inPlace;  // IOleInPlaceObject
  LONG references = 1;
  bool offersWebBrowser = true;
  bool keepsSite = true;  // holds a reference to the client site, as the real control does
  std::vector<std::string> log;
  IOleClientSite* clientSite = nullptr;
  std::vector<Verb> verbs;
  // The -1 values remain until SetObjectRects is called.
  RECT objectRect = {-1, -1, -1, -1};
  RECT clipRect = {-1, -1, -1, -1};
  VARIANT_BOOL offline = 0;
  std::wstring navigatedTo;
  // True only when all four optional Navigate arguments were present and VT_EMPTY; a null pointer
  // counts as not empty.
  bool navigateArgumentsEmpty = false;
  // The document: handed out once this many polls have failed (-1: never),
  // and only while documentGate, when set, is true.
  Document* document = nullptr;
  // With 0 the first poll succeeds; with 2, polls 0 and 1 fail and the third call, seeing polls ==
  // 2, gets the document.
  int pollsBeforeDocument = 0;
  // Read at every poll, so the flag's owner can open the gate while polling goes on.
  const bool* documentGate = nullptr;
  // Counts every get_Document call, successful ones included.
  int polls = 0;

  Browser();
  IUnknown* AsUnknown() { return reinterpret_cast<IUnknown*>(&web); }
  IWebBrowser2* AsWebBrowser() { return reinterpret_cast<IWebBrowser2*>(&web); }
  ULONG AddRef() { return ++references; }
  ULONG Release() { return --references; }
  HRESULT Query(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // With offersWebBrowser false, IWebBrowser2 is refused but IUnknown still yields the web face.
    if (SameIid(iid, kIidUnknown) || (SameIid(iid, kIidWebBrowser2) && offersWebBrowser)) {
      *out = &web;
    } else if (SameIid(iid, kIidOleObject)) {
      *out = &ole;
    } else if (SameIid(iid, kIidPersistStreamInit)) {
      *out = &persist;
    } else if (SameIid(iid, kIidOleInPlaceObject)) {
      *out = &inPlace;
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    references++;
    return S_OK;
  }
};

// Gives each Browser face its three IUnknown entries, all routed to the one Browser's Query and
// reference count.
#define FAKE_UNKNOWN_METHODS(prefix, Interface)                                                               \
  inline HRESULT STDMETHODCALLTYPE prefix##Query(Interface* self, REFIID iid, void** out) {                   \
    return OwnerOf<Browser>(self)->Query(iid, out);                                                           \
  }                                                                                                           \
  inline ULONG STDMETHODCALLTYPE prefix##AddRef(Interface* self) { return OwnerOf<Browser>(self)->AddRef(); } \
  inline ULONG STDMETHODCALLTYPE prefix##Release(Interface* self) { return OwnerOf<Browser>(self)->Release(); }

FAKE_UNKNOWN_METHODS(Web, IWebBrowser2)
FAKE_UNKNOWN_METHODS(Ole, IOleObject)
FAKE_UNKNOWN_METHODS(Ps, IPersistStreamInit)
FAKE_UNKNOWN_METHODS(Ipo, IOleInPlaceObject)
#undef FAKE_UNKNOWN_METHODS

inline bool IsEmptyVariant(const VARIANT* v) { return v && V_VT(v) == VT_EMPTY; }

inline HRESULT STDMETHODCALLTYPE WebNavigate(IWebBrowser2* self, BSTR url, VARIANT* flags, VARIANT* frame,
                                             VARIANT* postData, VARIANT* headers) {
  Browser* b = OwnerOf<Browser>(self);
  b->log.push_back("Navigate");
  // A null BSTR is recorded as empty; SysStringLen keeps any embedded nulls.
  b->navigatedTo.assign(url ? url : L"", url ? SysStringLen(url) : 0);
  b->navigateArgumentsEmpty =
      IsEmptyVariant(flags) && IsEmptyVariant(frame) && IsEmptyVariant(postData) && IsEmptyVariant(headers);
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE WebGetDocument(IWebBrowser2* self, IDispatch** out) {
  Browser* b = OwnerOf<Browser>(self);
  // Consecutive polls are logged once, with their count in polls.
  if (b->log.empty() || b->log.back() != "get_Document") b->log.push_back("get_Document");
  // Tested before polls is incremented, so the comparison counts only the earlier calls.
  const bool ready = b->document && b->pollsBeforeDocument >= 0 && b->polls >= b->pollsBeforeDocument &&
                     (!b->documentGate || *b->documentGate);
  b->polls++;
  if (!ready) {
    *out = nullptr;
    return E_PENDING;
  }
  // The caller receives a new reference to the document and must release it.
  b->document->references++;
  *out = b->document->AsDispatch();
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE WebPutOffline(IWebBrowser2* self, VARIANT_BOOL value) {
  Browser* b = OwnerOf<Browser>(self);
  b->log.push_back("put_Offline");
  b->offline = value;
  return S_OK;
}
// With keepsSite false the call is logged only: no reference is taken or dropped, and clientSite
// keeps its old value.
inline HRESULT STDMETHODCALLTYPE OleSetClientSite(IOleObject* self, IOleClientSite* site) {
  Browser* b = OwnerOf<Browser>(self);
  b->log.push_back(site ? "SetClientSite" : "SetClientSite(null)");
  if (!b->keepsSite) return S_OK;
  // AddRef comes before releasing the old site, so setting the same site again never lets its
  // count dip to zero in between.
  if (site) IOleClientSite_AddRef(site);
  if (b->clientSite) IOleClientSite_Release(b->clientSite);
  b->clientSite = site;
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE OleClose(IOleObject* self, DWORD option) {
  // Every option other than OLECLOSE_NOSAVE is logged as "Close(other)".
  OwnerOf<Browser>(self)->log.push_back(option == OLECLOSE_NOSAVE ? "Close(NOSAVE)" : "Close(other)");
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE OleDoVerb(IOleObject* self, LONG verb, LPMSG message, IOleClientSite* site,
                                           LONG lindex, HWND window, LPCRECT position) {
  Browser* b = OwnerOf<Browser>(self);
  b->log.push_back("DoVerb");
  // The position defaults to the -1 rectangle and is overwritten only when one is given.
  Verb v = {verb, message == nullptr, site, lindex, window, {-1, -1, -1, -1}};
  if (position) v.position = *position;
  b->verbs.push_back(v);
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE PsInitNew(IPersistStreamInit* self) {
  OwnerOf<Browser>(self)->log.push_back("InitNew");
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE IpoSetObjectRects(IOleInPlaceObject* self, LPCRECT position, LPCRECT clip) {
  Browser* b = OwnerOf<Browser>(self);
  b->log.push_back("SetObjectRects");
  // The last call wins for both rectangles.
  b->objectRect = *position;
  b->clipRect = *clip;
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE IpoUIDeactivate(IOleInPlaceObject* self) {
  OwnerOf<Browser>(self)->log.push_back("UIDeactivate");
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE IpoInPlaceDeactivate(IOleInPlaceObject* self) {
  Browser* b = OwnerOf<Browser>(self);
  b->log.push_back("InPlaceDeactivate");
  return S_OK;
}

inline Browser::Browser() {
  // The tables are static and shared by every Browser; their unset entries are null.
  static IWebBrowser2Vtbl webTable = {};
  webTable.QueryInterface = WebQuery;
  webTable.AddRef = WebAddRef;
  webTable.Release = WebRelease;
  webTable.Navigate = WebNavigate;
  webTable.get_Document = WebGetDocument;
  webTable.put_Offline = WebPutOffline;
  static IOleObjectVtbl oleTable = {};
  oleTable.QueryInterface = OleQuery;
  oleTable.AddRef = OleAddRef;
  oleTable.Release = OleRelease;
  oleTable.SetClientSite = OleSetClientSite;
  oleTable.Close = OleClose;
  oleTable.DoVerb = OleDoVerb;
  static IPersistStreamInitVtbl persistTable = {};
  persistTable.QueryInterface = PsQuery;
  persistTable.AddRef = PsAddRef;
  persistTable.Release = PsRelease;
  persistTable.InitNew = PsInitNew;
  static IOleInPlaceObjectVtbl inPlaceTable = {};
  inPlaceTable.QueryInterface = IpoQuery;
  inPlaceTable.AddRef = IpoAddRef;
  inPlaceTable.Release = IpoRelease;
  inPlaceTable.SetObjectRects = IpoSetObjectRects;
  inPlaceTable.UIDeactivate = IpoUIDeactivate;
  inPlaceTable.InPlaceDeactivate = IpoInPlaceDeactivate;
  web = {&webTable, this};
  ole = {&oleTable, this};
  persist = {&persistTable, this};
  inPlace = {&inPlaceTable, this};
}

// ---- a class object that makes browsers -----------------------------------

struct Factory {
  Face<Factory> face;       // IClassFactory
  // The same Browser is handed out on every creation, each time with one more reference through
  // Query.
  Browser* next = nullptr;  // handed out by CreateInstance; null: creation fails
  int created = 0;
  DWORD cookie = 0;

  Factory();
  // Makes CoCreateInstance of the class id come here (this thread's
  // apartment only).
  bool Register(REFCLSID clsid) {
    // REGCLS_MULTIPLEUSE keeps the registration serving every creation until Revoke.
    return SUCCEEDED(CoRegisterClassObject(clsid, reinterpret_cast<IUnknown*>(&face), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie));
  }
  void Revoke() {
    // Clearing the cookie makes a second Revoke, or one without Register, do nothing.
    if (cookie) CoRevokeClassObject(cookie);
    cookie = 0;
  }
};

// Returns the face itself without counting a reference.
inline HRESULT STDMETHODCALLTYPE FactoryQuery(IClassFactory* self, REFIID iid, void** out) {
  if (SameIid(iid, kIidUnknown) || SameIid(iid, kIidClassFactory)) {
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
// The counts are fixed, so COM's AddRef and Release calls never change the Factory's lifetime,
// which its owner controls.
inline ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory*) { return 2; }
inline ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory*) { return 1; }
inline HRESULT STDMETHODCALLTYPE FactoryCreate(IClassFactory* self, IUnknown* outer, REFIID iid, void** out) {
  Factory* f = OwnerOf<Factory>(self);
  *out = nullptr;
  // Aggregation is refused before anything is counted.
  if (outer) return CLASS_E_NOAGGREGATION;
  // With no Browser set, creation fails and created is left unchanged.
  if (!f->next) return E_OUTOFMEMORY;
  // Counted before Query runs, so a creation that fails with E_NOINTERFACE still counts.
  f->created++;
  return f->next->Query(iid, out);
}
inline HRESULT STDMETHODCALLTYPE FactoryLock(IClassFactory*, BOOL) { return S_OK; }

inline Factory::Factory() {
  static IClassFactoryVtbl table = {};
  table.QueryInterface = FactoryQuery;
  table.AddRef = FactoryAddRef;
  table.Release = FactoryRelease;
  table.CreateInstance = FactoryCreate;
  table.LockServer = FactoryLock;
  face = {&table, this};
}

}  // namespace fake
