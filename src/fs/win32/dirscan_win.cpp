// The directory scanner over FindFirstFile/FindNextFile: the wide forms on
// the NT family, the ANSI forms on the 9x family.
#include <windows.h>

#include "fs/dirscan.h"
#include "fs/path.h"

static const intptr_t kNoSearch = -1;  // INVALID_HANDLE_VALUE

DirScanner::DirScanner() : restart_(true), search_(kNoSearch) {
  mask_[0] = 0;
  wideMask_[0] = 0;
}

DirScanner::~DirScanner() {
  if (search_ != kNoSearch) FindClose(reinterpret_cast<HANDLE>(search_));
}

void DirScanner::SetMask(const char* pattern) {
  mask_[0] = 0;
  wideMask_[0] = 0;
  // A pattern cut to fit would name other entries; it lists nothing instead.
  if (StrLength(pattern) < kPathBuffer) {
    StrCopy(mask_, pattern);
    if (!AnsiToWide(mask_, wideMask_, kPathBuffer)) wideMask_[0] = 0;
  }
  restart_ = true;
}

// Starts a new search (closing an earlier one) or continues the open one;
// false when there is no further entry.
bool DirScanner::Advance(void* findData, bool wide) {
  if (restart_) {
    if (search_ != kNoSearch) FindClose(reinterpret_cast<HANDLE>(search_));
    search_ = kNoSearch;
    restart_ = false;
    // The two entries take the same parameters, wide or ANSI.
    typedef HANDLE(WINAPI * FindFirstFn)(const void*, void*);
    FindFirstFn first =
        wide ? reinterpret_cast<FindFirstFn>(FindFirstFileW) : reinterpret_cast<FindFirstFn>(FindFirstFileA);
    HANDLE h = first(wide ? static_cast<const void*>(wideMask_) : mask_, findData);
    if (h == INVALID_HANDLE_VALUE) return false;
    search_ = reinterpret_cast<intptr_t>(h);
    return true;
  }
  if (search_ == kNoSearch) return false;
  HANDLE h = reinterpret_cast<HANDLE>(search_);
  typedef BOOL(WINAPI * FindNextFn)(HANDLE, void*);
  FindNextFn next = wide ? reinterpret_cast<FindNextFn>(FindNextFileW) : reinterpret_cast<FindNextFn>(FindNextFileA);
  return next(h, findData) != 0;
}

static FileTime ToFileTime(const FILETIME& time) {
  FileTime t;
  t.lowPart = time.dwLowDateTime;
  t.highPart = time.dwHighDateTime;
  return t;
}

// The fields that the ANSI and the wide find data share.
template <typename FindData>
static void FillCommon(const FindData& found, FoundEntry* entry) {
  entry->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  entry->attributes = found.dwFileAttributes;
  entry->creationTime = ToFileTime(found.ftCreationTime);
  entry->accessTime = ToFileTime(found.ftLastAccessTime);
  entry->writeTime = ToFileTime(found.ftLastWriteTime);
  FileTimeToParts(&entry->writeTime, &entry->modified);
  FileTimeToParts(&entry->creationTime, &entry->created);
  FileTimeToParts(&entry->accessTime, &entry->accessed);
  entry->dosStamp = PartsToDosStamp(&entry->modified);
}

// Only names with a character outside printable ASCII (and DEL) need the
// wide path.
static bool IsPlainAscii(uint32_t c) { return c >= 0x20 && c <= 0x7F; }

static bool IsPlainAscii(const WideChar* text) {
  for (; *text; text++)
    if (!IsPlainAscii(static_cast<uint32_t>(*text))) return false;
  return true;
}

static bool IsPlainAscii(const char* text) {
  for (; *text; text++)
    if (!IsPlainAscii(static_cast<uint8_t>(*text))) return false;
  return true;
}

bool DirScanner::SearchWide(FoundEntry* entry) {
  if (!wideMask_[0] && !AnsiToWide(mask_, wideMask_, kPathBuffer)) return false;
  const size_t folderLength = static_cast<size_t>(WidePathNamePart(wideMask_) - wideMask_);
  WIN32_FIND_DATAW found;
  while (Advance(&found, true)) {
    // An entry whose path would not fit the path buffers (in either form) is
    // passed over: no caller could name it.
    const size_t nameLength = WideLength(found.cFileName);
    if (folderLength + nameLength >= kPathBuffer) continue;
    MemCopy(entry->widePath, wideMask_, folderLength * sizeof(WideChar));
    WideCopy(entry->widePath + folderLength, found.cFileName);
    if (!WideToAnsi(entry->widePath, entry->path, kPathBuffer)) continue;
    if (!WideToAnsi(found.cAlternateFileName, entry->shortName, kPathBuffer)) entry->shortName[0] = 0;
    FillCommon(found, entry);
    if (IsPlainAscii(entry->widePath)) entry->widePath[0] = 0;
    return true;
  }
  return false;
}

bool DirScanner::SearchAnsi(FoundEntry* entry) {
  const size_t folderLength = static_cast<size_t>(PathNamePart(mask_) - mask_);
  WIN32_FIND_DATAA found;
  while (Advance(&found, false)) {
    const size_t nameLength = StrLength(found.cFileName);
    if (folderLength + nameLength >= kPathBuffer) continue;
    MemCopy(entry->path, mask_, folderLength);
    StrCopy(entry->path + folderLength, found.cFileName);
    if (!AnsiToWide(entry->path, entry->widePath, kPathBuffer)) entry->widePath[0] = 0;
    StrCopyFit(entry->shortName, found.cAlternateFileName, sizeof found.cAlternateFileName);
    FillCommon(found, entry);
    if (IsPlainAscii(entry->path)) entry->widePath[0] = 0;
    return true;
  }
  return false;
}

bool DirScanner::Next(FoundEntry* entry) {
  for (;;) {
    if (!mask_[0]) return false;
    if (!(NtMajorVersion() != 0 ? SearchWide(entry) : SearchAnsi(entry))) return false;
    entry->isFolder = IsFolderAttributes(entry->attributes);
    restart_ = false;
    const char* name = PathNamePart(entry->path);
    if (StrSame(name, ".") != 0 && StrSame(name, "..") != 0) return true;
  }
}
