// The formatted-text viewer: shows a text as an HTML document in the
// system's web browser control, laid over a dialog's text control, and falls
// back to the plain form of the text in that control when no browser takes
// it (see htmltext.h for the conversions).
//
// The browser is embedded by OLE in-place activation in a child window of
// our own, the host window (class "KivHtmlClassName"). The host window's
// creation sets up the browser and loads the document, so everything is in
// place, or given up, by the time CreateWindowExA returns.
#pragma once

#include <windows.h>

struct IUnknown;
struct IStream;
struct IWebBrowser2;
struct BrowserSite;

extern const char kHostClassName[];  // "KivHtmlClassName"

// One viewer per dialog that shows a text. A zero-filled HtmlViewer is a new
// one (static storage, or HtmlViewer v = {}), so none needs a constructor.
class HtmlViewer {
 public:
  // Shows the zero-terminated text over the given text control of a dialog:
  // afterwards either the browser shows it over the hidden control, or the
  // control is visible and holds the plain form. The text must stay valid
  // for the duration of the call only.
  void ShowText(HINSTANCE instance, HWND control, const char* text);
  // Destroys the host window, and with it the browser, if there is one. The
  // text control stays hidden until its owner shows it.
  void CloseHost();
  // End of the viewer: undoes the OLE initialisation of its first ShowText.
  void End();

  HINSTANCE instance;
  HWND host;
  BrowserSite* site;      // owned reference
  IWebBrowser2* browser;  // owned reference
  const char* text;       // the caller's, only while the host window is created
  bool oleInitialized;
  bool loaded;  // the last document reached the browser
};

// ---- the site: the COM object through which the browser talks to us -------
// A reference-counted object with the faces IOleClientSite (also its
// IUnknown), IOleInPlaceSite, IOleInPlaceFrame and IDispatch.

// A new site with one reference, or null without memory.
BrowserSite* NewBrowserSite();
// The site's IUnknown (its IOleClientSite face), without a new reference.
IUnknown* SiteUnknown(BrowserSite* site);
unsigned long SiteAddRef(BrowserSite* site);
unsigned long SiteRelease(BrowserSite* site);  // destroys the site at zero
void SetHostWindow(BrowserSite* site, HWND host);
// Creates the browser object of the class named by progId (a ProgID or a
// "{...}" class id), attaches the site to it and initialises it as new.
// False when no object could be created.
bool CreateBrowser(BrowserSite* site, const WCHAR* progId);
// In-place activation, show, then UI activation, in the host window.
void ActivateBrowser(BrowserSite* site);
// The browser object with a reference added, or null.
IUnknown* BrowserObject(BrowserSite* site);
void SetPosition(BrowserSite* site, int left, int top, int right, int bottom);
// Detaches and releases the browser object.
void CloseBrowser(BrowserSite* site);

// ---- the document ---------------------------------------------------------
// Builds the document for the text and loads it into the browser; false
// when it did not get there (no browser, no memory, no document within ten
// seconds, or the browser refused it). Dispatches the thread's messages
// while it waits.
bool LoadDocument(IWebBrowser2* browser, const char* text);
// Waits up to 10,000 ms for the browser's document, dispatching messages
// meanwhile, and loads the stream into it.
bool WaitAndLoadStream(IWebBrowser2* browser, IStream* stream);

enum { kDocumentWaitMs = 10000 };
