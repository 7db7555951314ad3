// Finds the archive comment (the setup script) in the module's own file
// without the ZIP engine: the end-of-central-directory record (APPNOTE
// 4.3.16) is searched for backwards over the archive's last kEndSearchSpan
// bytes, as the engine searches (zip/zipformat.h), so that a script of any
// length a comment can have (65535 bytes) is found.
#include "fs/prims.h"
#include "script/scriptread.h"
#include "zip/peformat.h"
#include "zip/zipformat.h"

void ReadArchiveComment(const char* path, char** script, int* length) {
  // The module path is name text, as RawOpen takes it.
  RawFile* file = RawOpen(path, "r");
  if (!file) return;
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(kEndSearchBuffer));
  if (!block) {
    RawClose(file);
    return;
  }
  MemFill(block, 0, kEndSearchBuffer);
  // The archive ends at the end of the file, or where a signed file's
  // certificate table begins.
  uint64_t end = 0;
  if (RawSeek(file, 0, RawFromEnd) == 0) end = RawTell(file);
  if (end != ~uint64_t{0} && RawSeek(file, 0, RawFromStart) == 0) {
    const int32_t head = RawRead(file, block, kSignedHeadSize);
    const uint64_t signature = head > 0 ? SignatureStart(block, static_cast<uint32_t>(head), end) : 0;
    if (signature) end = signature;
    MemFill(block, 0, kEndSearchBuffer);
  } else {
    end = 0;
  }

  // The window is the archive's last kEndSearchSpan bytes, or everything in
  // front of its end; a record at the window's first byte is not taken. A
  // record must end inside the archive, and one without a comment (none
  // recorded, or none there) does not end the search.
  const uint64_t windowStart = end > kEndSearchSpan ? end - kEndSearchSpan : 0;
  EndRecordSearch search;
  StartEndRecordSearch(&search, file, block, end);
  for (int64_t at; (at = NextEndRecordSignature(&search)) > static_cast<int64_t>(windowStart);) {
    const uint64_t present = end - static_cast<uint64_t>(at);
    if (present <= kEndRecordSize) continue;
    uint8_t record[kEndRecordSize];
    if (!RawReadAt(file, at, record, kEndRecordSize)) break;
    uint32_t size = ReadLe16(record + kEndCommentLength);
    if (size > present - kEndRecordSize) size = static_cast<uint32_t>(present - kEndRecordSize);
    if (size == 0) continue;
    char* text = static_cast<char*>(MemAlloc(size + 1));
    if (text && RawReadAt(file, at + kEndRecordSize, reinterpret_cast<uint8_t*>(text), size)) {
      text[size] = 0;
      *script = text;
      *length = static_cast<int>(size);
    } else {
      MemFree(text);
      *length = 0;
    }
    break;
  }
  MemFree(block);
  RawClose(file);
}
