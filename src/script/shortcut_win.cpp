// The Shortcut command: a shell link saved through the shell's link object
// (IShellLinkA to describe it, IPersistFile to save it).
#include <windows.h>
// (after windows.h)
#include <ole2.h>
#include <shlobj.h>

#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/prims.h"
#include "script/shortcut.h"

// Defined here so that the module needs no GUID library.
static const CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum {
  kLinkPathUnits = 260,       // IPersistFile::Save takes a MAX_PATH name
  kUpdateDirectory = 0x1000,  // SHCNE_UPDATEDIR
  kNotifyAnsiPath = 0x0001,   // SHCNF_PATHA
  kInprocServer = 1,          // CLSCTX_INPROC_SERVER
};

void SpecialFolderPath(int csidl, char* out) {
  out[0] = 0;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || !allocator) return;
  LPITEMIDLIST list = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) && list) {
    // out has kPathBuffer bytes, more than the MAX_PATH the call writes.
    if (!SHGetPathFromIDListA(list, out)) out[0] = 0;
    allocator->Free(list);
  }
  allocator->Release();
}

bool WriteShellLink(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* icon) {
  bool saved = false;
  OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(
          CoCreateInstance(kClsidShellLink, nullptr, kInprocServer, kIidShellLinkA, reinterpret_cast<void**>(&link))) &&
      link) {
    link->SetPath(target);
    link->SetDescription(description);
    if (icon) link->SetIconLocation(icon, 0);
    if (arguments) link->SetArguments(arguments);
    char folder[kPathBuffer];
    StrCopyFit(folder, target, sizeof folder);
    PathRemoveName(folder);
    if (folder[0]) link->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file))) && file) {
      // A link path longer than Save takes is not converted at all rather
      // than cut: the link would land under another name.
      WCHAR widePath[kLinkPathUnits];
      if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kLinkPathUnits) > 0)
        saved = SUCCEEDED(file->Save(widePath, TRUE));
      file->Release();
    }
    link->Release();
  }
  OleUninitialize();
  return saved;
}

void CreateScriptShortcut(const char* place, const char* source, const char* subfolder, const char* description,
                          const char* name, const char* icon) {
  char target[kPathBuffer];
  char arguments[kPathBuffer];
  SplitShortcutSource(source, target, arguments);
  char fullTarget[kPathBuffer];
  PathFull(target, fullTarget);

  char special[kPathBuffer];
  SpecialFolderPath(ShortcutPlaceCsidl(place), special);
  char folder[kPathBuffer];
  char linkPath[kPathBuffer];
  if (!BuildShortcutPaths(special, subfolder, name, source, folder, linkPath)) return;

  MakeFolderPath(linkPath, nullptr, true);
  WriteShellLink(fullTarget, linkPath, description[0] ? description : nullptr, arguments[0] ? arguments : nullptr,
                 icon[0] ? icon : nullptr);
  SHChangeNotify(kUpdateDirectory, kNotifyAnsiPath, folder, nullptr);
}
