// Finds the archive comment (the setup script) in the module's own file
// without the ZIP engine: the end-of-central-directory record (APPNOTE
// 4.3.16) is searched backwards in the file's last 32768 bytes.
#include "script/scriptread.h"

enum {
  kEndRecordSize = 22,        // signature to comment length, without the comment
  kCommentLengthOffset = 20,  // .ZIP file comment length, 2 bytes little-endian
  kSeekFromStart = 0,
  kSeekFromEnd = 2,
};

void ReadArchiveComment(const char* path, char** script, int* length) {
  RawFile* file = RawOpen(path, "r");
  if (!file) return;
  uint8_t* window = static_cast<uint8_t*>(MemAlloc(kCommentWindow));
  if (!window) {
    RawClose(file);
    return;
  }
  // The window is the last 32768 bytes, or the whole of a shorter file (a
  // seek before the start fails).
  if (RawSeek(file, -static_cast<int32_t>(kCommentWindow), kSeekFromEnd) != 0) RawSeek(file, 0, kSeekFromStart);
  const long n = static_cast<long>(RawRead(window, 1, kCommentWindow, file));
  RawClose(file);

  // A record must end inside the window; offset 0 is not tested.
  for (long i = n - kEndRecordSize - 1; i >= 1; i--) {
    if (window[i] != 'P' || window[i + 1] != 'K' || window[i + 2] != 5 || window[i + 3] != 6) continue;
    long size = window[i + kCommentLengthOffset] | (window[i + kCommentLengthOffset + 1] << 8);
    if (size == 0) continue;
    const long present = n - i - kEndRecordSize;
    if (size > present) size = present;
    char* text = static_cast<char*>(MemAlloc(static_cast<size_t>(size) + 1));
    if (text) {
      MemCopy(text, window + i + kEndRecordSize, static_cast<size_t>(size));
      text[size] = 0;
      *script = text;
      *length = static_cast<int>(size);
    } else {
      *length = 0;
    }
    break;
  }
  MemFree(window);
}
