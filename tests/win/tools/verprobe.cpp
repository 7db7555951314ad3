// Prints what GetFileVersionInfo finds in a program file, as a program on
// Windows reads it: the fixed part's file and product versions, then
// Key=Value for each text of the first translation the file names.
//
//   verprobe FILE     exit code 0, or 1 when the file has no version
//                     resource
#include <stdio.h>
#include <windows.h>

#include <string>

namespace {

typedef DWORD(WINAPI* SizeFn)(const wchar_t*, DWORD*);
typedef BOOL(WINAPI* InfoFn)(const wchar_t*, DWORD, DWORD, void*);
typedef BOOL(WINAPI* QueryFn)(const void*, const wchar_t*, void**, UINT*);

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: verprobe FILE\n");
    return 2;
  }
  wchar_t file[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, file, MAX_PATH)) return 2;
  // Linked with no version library: loaded as a program would find it.
  HMODULE version = LoadLibraryW(L"version.dll");
  SizeFn size = reinterpret_cast<SizeFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoSizeW")));
  InfoFn info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoW")));
  QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueW")));
  if (!size || !info || !query) return 2;
  DWORD ignored = 0;
  const DWORD length = size(file, &ignored);
  if (!length) {
    printf("no version resource\n");
    return 1;
  }
  std::string block(length, '\0');
  if (!info(file, 0, length, &block[0])) return 1;
  void* value = nullptr;
  UINT valueLength = 0;
  if (query(block.data(), L"\\", &value, &valueLength) && valueLength >= sizeof(VS_FIXEDFILEINFO)) {
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    printf("fixed FileVersion=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
           fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
    printf("fixed ProductVersion=%lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16,
           fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
  }
  if (!query(block.data(), L"\\VarFileInfo\\Translation", &value, &valueLength) || valueLength < 4) return 1;
  const WORD* translation = static_cast<const WORD*>(value);
  for (const wchar_t* key :
       {L"ProductName", L"FileDescription", L"CompanyName", L"LegalCopyright", L"ProductVersion", L"FileVersion"}) {
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], key);
    if (query(block.data(), path, &value, &valueLength) && valueLength)
      printf("%s=%s\n", Utf8(key).c_str(), Utf8(static_cast<const wchar_t*>(value)).c_str());
  }
  return 0;
}
