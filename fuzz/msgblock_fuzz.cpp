// Fuzz target: the message block search and decoder, and TranslateText.
//
// The input becomes a file that LoadMessageTable reads (through the test-only
// reload, as the table loads once per process otherwise). The first byte
// shapes the file: with bit 1 set, 8180 filler bytes come first, so that what
// follows straddles the first two 8192-byte reads; with bit 0 set, a marker
// comes next, so that most inputs reach the decoder and the lookups; with
// neither, the input is the file as it is, for the search. Then a few keys
// are looked up into buffers of several sizes, in place and into others.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "lang/messages.h"
#include "lang/msgtable.h"

static const char kMarkerLine[] =
    "**"
    "*messages**\n";

static const char* TempPath() {
  static char path[64];
  if (!path[0]) snprintf(path, sizeof path, "/tmp/msgblock_fuzz-%d.bin", static_cast<int>(getpid()));
  return path;
}

static void CheckFits(const char* out, size_t capacity) {
  if (strnlen(out, capacity) >= capacity) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(TempPath(), "wb");
  if (!f) return 0;
  if (size > 0 && (data[0] & 3)) {
    if (data[0] & 2)
      for (int i = 0; i < 8180; i++) fputc('x', f);
    if (data[0] & 1) fwrite(kMarkerLine, 1, sizeof kMarkerLine - 1, f);
    data++;
    size--;
  }
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  ReloadMessageTableForTesting(TempPath());

  static const int kIds[] = {MsgError, MsgExtracting, MsgErrorsEncountered, MsgSeekError};
  for (int id : kIds) CheckFits(MessageText(id), 256);

  static const size_t kCapacities[] = {1, 2, 5, 256, 512, 1024};
  for (size_t capacity : kCapacities) {
    char out[1024];
    TranslateText("Error", out, capacity, nullptr, TextKindString);
    CheckFits(out, capacity);
    TranslateText("", out, capacity, "STARTDLG", TextKindDialog);
    CheckFits(out, capacity);
    // In place the default text already fits the caller's buffer.
    char inPlace[1024] = "";
    if (capacity > 7) memcpy(inPlace, "Install", 8);
    TranslateText(inPlace, inPlace, capacity, "STARTDLG", TextKindDialog);
    CheckFits(inPlace, capacity);
  }
  ReloadMessageTableForTesting(nullptr);
  return 0;
}
