// DiskFile: reads whose failures are not returned but end the run.
#include "fs/diskfile.h"

#include "driver/runstate.h"
#include "driver/ui.h"
#include "fs/sysfile.h"
#include "fs/unicode.h"
#include "lang/messages.h"

OpenFileTable gOpenFiles;
const intptr_t DiskFile::kNoHandle = -1;

static void Register(DiskFile* file) {
  for (DiskFile*& slot : gOpenFiles.slots)
    if (!slot) {
      slot = file;
      return;
    }
  // A full table leaves the file unregistered: a fatal exit will not close it.
}

static void Unregister(DiskFile* file) {
  for (DiskFile*& slot : gOpenFiles.slots)
    if (slot == file) {
      slot = nullptr;
      return;
    }
}

[[noreturn]] static void Fail(DiskFile* file, int messageId) {
  // The report's argument is name text: the wide name when there is one.
  char name[kPathBuffer];
  NameTextFromSystem(file->name, file->wideName, name, sizeof name);
  ReportFileError(MessageText(messageId), name);
  sfx::FatalExit(ExitFatalFileError);
}

DiskFile::DiskFile() : handle(kNoHandle), reportErrors(true) {
  name[0] = 0;
  wideName[0] = 0;
}

DiskFile::~DiskFile() {
  if (handle != kNoHandle) Close();
}

bool DiskFile::Open(const char* ansiName, const WideChar* wide, bool forWriting, bool shareWriting) {
  intptr_t h;
  if (!SysFileOpen(ansiName, wide, forWriting, shareWriting, &h)) return false;
  handle = h;
  if (wide)
    WideCopyFit(wideName, wide, kPathBuffer);
  else
    wideName[0] = 0;
  if (ansiName)
    StrCopyFit(name, ansiName, kPathBuffer);
  else if (!wide || !WideToAnsi(wide, name, kPathBuffer))
    name[0] = 0;
  Register(this);
  return true;
}

int64_t DiskFile::Read(void* buffer, int64_t count) {
  uint32_t done = 0;
  if (handle == kNoHandle || count <= 0) return 0;
  if (!SysFileRead(handle, buffer, static_cast<uint32_t>(count), &done)) {
    if (reportErrors) Fail(this, MsgReadError);
    return 0;
  }
  return done;
}

bool DiskFile::Seek(int method, int64_t distance) {
  if (handle == kNoHandle) return true;
  int64_t position;
  if (SysFileSeek(handle, method, distance, &position)) return true;
  if (reportErrors) Fail(this, MsgSeekError);
  return false;
}

int64_t DiskFile::Tell() {
  int64_t position;
  if (handle != kNoHandle && SysFileSeek(handle, SeekFromCurrent, 0, &position)) return position;
  if (handle != kNoHandle && reportErrors) Fail(this, MsgSeekError);
  return -1;
}

bool DiskFile::Close() {
  if (handle == kNoHandle) return true;
  const bool closed = SysFileClose(handle);
  // During CloseAllFiles a failed close keeps its slot, so the table still
  // shows which file could not be closed.
  if (closed || gOpenFiles.closingAll == 0) Unregister(this);
  handle = kNoHandle;
  if (!closed && reportErrors) Fail(this, MsgCloseError);
  return closed;
}

bool CloseAllFiles() {
  bool allClosed = true;
  gOpenFiles.closingAll++;
  for (DiskFile*& slot : gOpenFiles.slots) {
    if (!slot) continue;
    DiskFile* file = slot;
    file->reportErrors = false;
    if (file->Close())
      slot = nullptr;
    else
      allClosed = false;
  }
  gOpenFiles.closingAll--;
  return allClosed;
}
