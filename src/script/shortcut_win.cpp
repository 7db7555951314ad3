// The Shortcut command: a shell link saved through the shell's link object
// (IShellLinkW on NT, IShellLinkA on 9x, to describe it; IPersistFile to
// save it). The texts are name text.
#include <windows.h>
// (after windows.h)
#include <ole2.h>
#include <shlobj.h>

#include "driver/uitext.h"
#include "fs/fileops.h"
#include "fs/path.h"
#include "fs/prims.h"
#include "fs/unicode.h"
#include "script/shortcut.h"

// Defined here so that the module needs no GUID library.
static const CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum {
  kLinkPathUnits = 260,       // IPersistFile::Save takes a MAX_PATH name
  kUpdateDirectory = 0x1000,  // SHCNE_UPDATEDIR
  kNotifyAnsiPath = 0x0001,   // SHCNF_PATHA
  kNotifyWidePath = 0x0005,   // SHCNF_PATHW
  kInprocServer = 1,          // CLSCTX_INPROC_SERVER
};

void SpecialFolderPath(int csidl, char* out) {
  out[0] = 0;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || !allocator) return;
  LPITEMIDLIST list = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) && list) {
    ItemListPath(list, out);
    allocator->Free(list);
  }
  allocator->Release();
}

// The two interfaces have the same methods in the same order, the wide one
// with wide texts: one set of calls serves both.
static const char* LinkText(const char* text, WideChar* wide) {
  if (!text || !NamesInUtf8()) return text;
  if (!Utf8ToWide(text, wide, kPathBuffer)) wide[0] = 0;
  return reinterpret_cast<const char*>(wide);
}

bool WriteShellLink(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* icon) {
  bool saved = false;
  WideChar wide[kPathBuffer];
  OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(kClsidShellLink, nullptr, kInprocServer,
                                 NamesInUtf8() ? kIidShellLinkW : kIidShellLinkA, reinterpret_cast<void**>(&link))) &&
      link) {
    link->SetPath(LinkText(target, wide));
    link->SetDescription(LinkText(description, wide));
    if (icon) link->SetIconLocation(LinkText(icon, wide), 0);
    if (arguments) link->SetArguments(LinkText(arguments, wide));
    char folder[kPathBuffer];
    StrCopyFit(folder, target, sizeof folder);
    PathRemoveName(folder);
    if (folder[0]) link->SetWorkingDirectory(LinkText(folder, wide));
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file))) && file) {
      // A link path longer than Save takes is not converted at all rather
      // than cut: the link would land under another name.
      WCHAR widePath[kLinkPathUnits];
      const bool converted = NamesInUtf8() ? Utf8ToWide(linkPath, widePath, kLinkPathUnits)
                                           : MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kLinkPathUnits) > 0;
      if (converted) saved = SUCCEEDED(file->Save(widePath, TRUE));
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
  PathFullName(target, fullTarget);

  char special[kPathBuffer];
  SpecialFolderPath(ShortcutPlaceCsidl(place), special);
  char folder[kPathBuffer];
  char linkPath[kPathBuffer];
  if (!BuildShortcutPaths(special, subfolder, name, source, folder, linkPath)) return;

  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
  NameTextToSystem(linkPath, ansi, wide);
  MakeFolderPath(ansi, wide, true);
  WriteShellLink(fullTarget, linkPath, description[0] ? description : nullptr, arguments[0] ? arguments : nullptr,
                 icon[0] ? icon : nullptr);
  NameTextToSystem(folder, ansi, wide);
  if (wide[0])
    SHChangeNotify(kUpdateDirectory, kNotifyWidePath, wide, nullptr);
  else
    SHChangeNotify(kUpdateDirectory, kNotifyAnsiPath, ansi, nullptr);
}
