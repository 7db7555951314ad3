// Finds the archive comment (the setup script) in the module's own file
// without the ZIP engine: the end-of-central-directory record (APPNOTE
// 4.3.16) is searched backwards in the archive's last 32768 bytes.
#include "fs/diskfile.h"
#include "fs/sysfile.h"
#include "fs/unicode.h"
#include "script/scriptread.h"
#include "zip/signedfile.h"
#include "zip/zipformat.h"

void ReadArchiveComment(const char* path, char** script, int* length) {
  // The module path is name text: on NT its wide form opens the file from
  // a folder outside the ANSI code page.
  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
  NameTextToSystem(path, ansi, wide);
  intptr_t file;
  if (!SysFileOpen(ansi, wide, false, false, &file)) return;
  uint8_t* window = static_cast<uint8_t*>(MemAlloc(kCommentWindow));
  if (!window) {
    SysFileClose(file);
    return;
  }
  // The window is the last 32768 bytes before the end of the archive (the
  // end of the file, or where a signed file's certificate table begins), or
  // everything in front of that.
  int64_t end = 0, position;
  uint32_t done = 0;
  if (SysFileSeek(file, SeekFromEnd, 0, &end) && SysFileSeek(file, SeekFromStart, 0, &position) &&
      SysFileRead(file, window, kSignedHeadSize, &done)) {
    const uint64_t signature = SignatureStart(window, done, static_cast<uint64_t>(end));
    if (signature) end = static_cast<int64_t>(signature);
  }
  const int64_t start = end > kCommentWindow ? end - kCommentWindow : 0;
  done = 0;
  if (!SysFileSeek(file, SeekFromStart, start, &position) ||
      !SysFileRead(file, window, static_cast<uint32_t>(end - start), &done))
    done = 0;
  const long n = static_cast<long>(done);
  SysFileClose(file);

  // A record must end inside the window; offset 0 is not tested. A record
  // without a comment does not end the search.
  uint8_t signature[kSignatureSize];
  AssembleSignature(signature, kEndRecordType);
  for (int32_t i = static_cast<int32_t>(n) - kEndRecordSize - 1;
       (i = FindSignatureBackward(window, i, 1, signature)) >= 0; i--) {
    long size = ReadLe16(window + i + kEndCommentLength);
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
