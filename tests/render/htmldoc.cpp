// Prints what the viewer makes of a text, for the render test: the bytes of
// the document the browser control would get (as on an NT system: UTF-8
// behind a byte-order mark), or with --plain the text the dialog's own
// control would show instead.
//
//   htmldoc [--plain] FILE     the text is read from FILE, taken as code page 1252
#include <stdio.h>

#include <string>

#include "fs/prims.h"
#include "viewer/htmltext.h"

int main(int argc, char** argv) {
  bool plain = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--plain") {
      plain = true;
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    fprintf(stderr, "usage: htmldoc [--plain] FILE\n");
    return 2;
  }
  FILE* in = fopen(path, "rb");
  if (!in) {
    fprintf(stderr, "htmldoc: cannot open %s\n", path);
    return 1;
  }
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
  fclose(in);
  if (text.find('\0') != std::string::npos) {
    fprintf(stderr, "htmldoc: %s holds a zero byte\n", path);
    return 1;
  }

  InitLeadByteTable();
  if (plain) {
    char* shown = FallbackText(text.c_str());
    if (!shown) return 1;
    fwrite(shown, 1, StrLength(shown), stdout);
    MemFree(shown);
    return 0;
  }
  const size_t size = HtmlBufferSize(text.size());
  std::string buffer(size, '\0');
  const size_t length = BuildDocument(text.c_str(), &buffer[0], size, true);
  fwrite(buffer.data(), 1, length, stdout);
  return 0;
}
