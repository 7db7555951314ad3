// libFuzzer target for the viewer's text conversions: the input (up to its
// first NUL) is a Text or License text of the setup script. It goes through
// LooksLikeHtml, PlainToHtml (with the documented room and with a cut
// buffer), HtmlToPlain, FallbackText and BuildDocument (ANSI and UTF-8), in
// code page 1252 and in the double-byte 932. Every buffer is exactly as large
// as the caller gives it, so that any write or read past it is caught, and
// every result must be terminated within its buffer with the length told.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fs/host.h"
#include "sandbox.h"
#include "viewer/htmltext.h"

static void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "htmltext_fuzz: %s\n", what);
  abort();
}

static void CheckPlainToHtml(const char* text, size_t length, size_t capacity) {
  char* buffer = static_cast<char*>(calloc(capacity, 1));
  memcpy(buffer, text, length < capacity ? length : capacity - 1);
  PlainToHtml(buffer, capacity);
  Check(memchr(buffer, 0, capacity) != nullptr, "PlainToHtml left no terminator");
  free(buffer);
}

static void CheckPlain(char* plain, size_t length) {
  Check(plain != nullptr, "no plain text");
  Check(strlen(plain) <= length, "plain text longer than its block");
  free(plain);
}

static void CheckDocument(const char* text, size_t length, bool utf8) {
  const size_t size = HtmlBufferSize(length);
  char* buffer = static_cast<char*>(calloc(size, 1));
  const size_t used = BuildDocument(text, buffer, size, utf8);
  Check(used < size && buffer[used] == 0, "document not terminated at its length");
  for (size_t i = used; i < size; i++) Check(buffer[i] == 0, "bytes after the document");
  if (utf8) {
    const bool converted = memcmp(buffer, "\xEF\xBB\xBF", 3) == 0;
    Check(converted || strstr(buffer, "charset=_tf-8") != nullptr, "neither UTF-8 nor a spoilt charset");
  } else {
    Check(strlen(buffer) == used, "length told is not the document's");
  }
  free(buffer);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SandboxInit("htmltext_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;  // a script block holds at most 65535 bytes
  const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
  char* text = static_cast<char*>(malloc(length + 1));
  memcpy(text, data, length);
  text[length] = 0;

  SandboxArm();
  for (int codePage : {1252, 932}) {
    HostSetCodePage(codePage);
    LooksLikeHtml(text);
    CheckPlainToHtml(text, length, HtmlBufferSize(length));
    CheckPlainToHtml(text, length, length + 1 + length / 3);
    CheckPlainToHtml(text, length, 1);
    CheckPlain(HtmlToPlain(text), length);
    CheckPlain(FallbackText(text), HtmlBufferSize(length));
    CheckDocument(text, length, false);
    CheckDocument(text, length, true);
  }
  HostSetCodePage(1252);
  SandboxDisarm();
  free(text);
  return 0;
}
