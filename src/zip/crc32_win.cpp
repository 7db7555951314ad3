// Whether Windows saves the XMM registers: every x86-64 system does. On
// i686, a system that does says that SSE instructions are available
// (IsProcessorFeaturePresent, PF_XMMI_INSTRUCTIONS_AVAILABLE); Windows 95 and
// NT before 4.0 have no such call and save no XMM registers, so it is looked
// up rather than imported.
#include <windows.h>

#include "zip/crc32.h"

bool CrcVectorStateSaved() {
#if defined(__x86_64__)
  return true;
#else
  typedef BOOL(WINAPI * FeatureFn)(DWORD);
  const FeatureFn present = reinterpret_cast<FeatureFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsProcessorFeaturePresent")));
  enum { kXmmiInstructions = 6 };  // PF_XMMI_INSTRUCTIONS_AVAILABLE
  return present && present(kXmmiInstructions);
#endif
}
