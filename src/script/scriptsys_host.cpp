// Host stand-ins for scriptsys.h (see scriptsys_host.h).
#include "script/scriptsys_host.h"

#include "script/scriptsys.h"

HostScriptSys gHostScriptSys;

// Only the first byte of each slot's name is cleared, since an empty name is what marks a slot
// free for reading and writing.
void ResetHostScriptSys() {
  gHostScriptSys.transcript[0] = 0;
  gHostScriptSys.length = 0;
  for (HostRemembered& r : gHostScriptSys.remembered) r.name[0] = 0;
  gHostScriptSys.programFilesDir = "C:\\Program Files";
  gHostScriptSys.currentFolder = "C:\\dest";
  gHostScriptSys.tempFolder = "C:\\Temp\\";
  gHostScriptSys.answerYes = true;
}

// Appends the texts (null ends the list) and a line feed, or nothing when
// the line does not fit.
static void Record(const char* first, ...) {
  // need starts at 1 for the line feed, and the >= check keeps room for the terminator: with
  // length 32760 and a six-character line, need is 7, 32767 < 32768, and the terminator lands at
  // 32767.
  size_t need = 1;
  va_list args;
  va_start(args, first);
  for (const char* t = first; t; t = va_arg(args, const char*)) need += StrLength(t);
  va_end(args);
  HostScriptSys& s = gHostScriptSys;
  if (s.length + need >= kHostTranscript) return;
  // The arguments are walked twice, first to measure and then to copy, so the list is started
  // again.
  va_start(args, first);
  for (const char* t = first; t; t = va_arg(args, const char*)) {
    StrCopy(s.transcript + s.length, t);
    s.length += StrLength(t);
  }
  va_end(args);
  s.transcript[s.length++] = '\n';
  s.transcript[s.length] = 0;
}

void SetDialogCaption(void*, const char* text) { Record("caption ", text, nullptr); }
void SetDestinationBox(void*, const char* text) { Record("box ", text, nullptr); }
void AddDestinationChoice(void*, const char* text) { Record("choice ", text, nullptr); }
void EndStartDialog(void*) { Record("end", nullptr); }

bool AskYesNo(void*, const char* message, const char* title) {
  Record("ask ", message, "|", title, nullptr);
  return gHostScriptSys.answerYes;
}

// A null answer field stands for a failed system call and yields an empty out.
static bool Answer(const char* text, char* out) {
  if (!text) {
    out[0] = 0;
    return false;
  }
  StrCopyFit(out, text, kPathBuffer);
  return true;
}

bool ReadProgramFilesDir(char* out) { return Answer(gHostScriptSys.programFilesDir, out); }
bool QueryCurrentFolder(char* out) { return Answer(gHostScriptSys.currentFolder, out); }
bool QueryTempFolder(char* out) { return Answer(gHostScriptSys.tempFolder, out); }

bool ReadRememberedValue(const char* valueName, char* out) {
  for (const HostRemembered& r : gHostScriptSys.remembered)
    if (r.name[0] && StrSame(r.name, valueName) == 0) return Answer(r.text, out);
  out[0] = 0;
  return false;
}

// The write is recorded before a slot is sought, so it appears in the transcript even when it
// cannot be stored.
void WriteRememberedValue(const char* valueName, const char* text) {
  Record("regwrite ", valueName, "=", text, nullptr);
  HostRemembered* slot = nullptr;
  // The first slot that is free or already holds the name is taken; with every slot holding other
  // names the value is dropped.
  for (HostRemembered& r : gHostScriptSys.remembered)
    if (!slot && (!r.name[0] || StrSame(r.name, valueName) == 0)) slot = &r;
  if (!slot) return;
  StrCopyFit(slot->name, valueName, kPathBuffer);
  StrCopyFit(slot->text, text, kPathBuffer);
}

void DeleteMatching(const char* pattern, const char* value) { Record("delete ", pattern, "|", value, nullptr); }

// The command is recorded as handed over, without the launcher's tail or split, and capacity is
// not used.
void StartScriptProgram(char* command, size_t, bool wait) { Record(wait ? "presetup " : "setup ", command, nullptr); }

void MakeScriptShortcut(char (*f)[kScriptBuffer]) {
  Record("shortcut ", f[0], "|", f[1], "|", f[2], "|", f[3], "|", f[4], "|", f[5], nullptr);
}
