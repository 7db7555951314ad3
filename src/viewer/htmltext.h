// Text to HTML and back: the document handed to the web browser control, and
// the plain form shown in the dialog's own text control when no browser
// takes it. Both views are meant to show the same words with similar breaks.
//
// All texts are zero-terminated strings of the ANSI code page.
#pragma once

#include <stddef.h>

#include "fs/prims.h"

// Fixed pieces of the document.
extern const char kDocumentStart[];  // "<html>"
extern const char kHeadFirst[];      // the meta tag up to the charset value
extern const char kHeadSecond[];     // the charset value "utf-8" and the rest of the head
extern const char kDocumentEnd[];    // "</html>"
extern const char kDefaultStyle[];   // Arial, size 12

// Room for a text of the given length once every space has become "&nbsp;"
// and the fixed pieces have been added: 6 * length + 256 bytes.
size_t HtmlBufferSize(size_t textLength);

// True when the text holds a closing tag: "</" with a ">" at most 17
// characters further on.
bool LooksLikeHtml(const char* text);

// Rewrites plain text in place as HTML: the default style first, every
// further space of a run as "&nbsp;", and a run of k blank-line CR LF pairs
// (k >= 2) as k - 1 "<br>". Nothing is escaped. The buffer holds capacity
// bytes (HtmlBufferSize of the text's length is always enough); a shortage
// of memory leaves the text unchanged.
void PlainToHtml(char* buffer, size_t capacity);

// The plain form of a text in a new heap block of length + 1 bytes (the
// caller frees it), or null without memory. Tags are removed ("</p>" and
// "<br>" leave line breaks, a "<style>" block goes whole); when the text
// looks like HTML, line ends become spaces and entities are dropped.
char* HtmlToPlain(const char* text);

// What the dialog's text control shows instead of the browser: the plain
// form of the text as the browser would have laid it out. New heap block,
// or null; the caller frees it.
char* FallbackText(const char* text);

// Fills a zero-filled buffer of HtmlBufferSize(length of text) bytes with the
// document for the text, exactly as the browser gets it. With utf8 the
// document declares that charset and is converted to UTF-8 behind a
// byte-order mark; when that conversion fails the ANSI bytes stay and the
// declaration is spoilt ("_tf-8") so that the browser guesses. Returns the
// number of document bytes; the rest of the buffer stays zero.
size_t BuildDocument(const char* text, char* buffer, size_t size, bool utf8);

// UTF-16 to UTF-8 of a zero-terminated wide text, the terminator included:
// the bytes written, or with capacity 0 the bytes needed; 0 on failure.
// One implementation per platform (utf8_win.cpp, utf8_host.cpp).
int WideToUtf8(const WideChar* text, char* dest, int capacity);
