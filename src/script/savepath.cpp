// The remembered destination, over the registry calls of scriptsys.h.
#include "script/savepath.h"

#include "driver/runstate.h"
#include "script/scriptsys.h"

// Every separator becomes '%', so the path is usable as a single value name, and the copy is cut
// to fit kPathBuffer.
void DestinationValueName(const char* text, char* out) {
  StrCopyFit(out, text, kPathBuffer);
  for (char* p = out; *p; p++)
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

void LoadRememberedDestination(char* text) {
  if (!gRun.savePath) return;
  char name[kPathBuffer];
  char stored[kPathBuffer];
  // The name comes from the default the script computed, and a failed read leaves that default in
  // place.
  DestinationValueName(text, name);
  if (ReadRememberedValue(name, stored)) StrCopyFit(text, stored, kPathBuffer);
}

void SaveRememberedDestination(const char* text) {
  if (!gRun.savePath || !gRun.scriptDestination[0]) return;
  char name[kPathBuffer];
  // It is named by the script's default, not by the chosen folder, so the next run's Path finds
  // it.
  DestinationValueName(gRun.scriptDestination, name);
  WriteRememberedValue(name, text);
}
