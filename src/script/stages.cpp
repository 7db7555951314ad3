// The script executor and the commands that are decided here; what they do
// to dialogs, registry and files goes through scriptsys.h.
#include "script/stages.h"

#include "driver/runstate.h"
#include "fs/path.h"
#include "fs/unicode.h"
#include "script/savepath.h"
#include "script/scriptread.h"
#include "script/scriptsys.h"
#include "script/tempmode.h"

// The buffers of one line: keyword, value and the value's six fields.
struct ScriptLine {
  char keyword[kScriptBuffer];
  char value[kScriptBuffer];
  char fields[kScriptFieldCount][kScriptBuffer];
  bool hasValue;
};

bool CommandActsAt(int command, int stage) {
  switch (command) {
    case CmdSilent:
    case CmdOverwrite:
      return true;
    case CmdTempMode:
      return stage == StageScriptRead || stage == StageLicenceAccepted;
    case CmdSavePath:
      return stage == StageScriptRead;
    case CmdText:
    case CmdTitle:
    case CmdPath:
      return stage == StageTexts;
    case CmdLicense:
      return stage == StageLicence;
    case CmdPresetup:
      return stage == StageBeforeExtract;
    case CmdDelete:
      return stage == StageDelete;
    case CmdShortcut:
      return stage == StageAfterExtract;
    case CmdSetup:
      return stage == StageAfterDialog;
    default:  // ExtSign and unknown keywords
      return false;
  }
}

bool IsRootFolder(const char* folder) {
  if (StrLength(folder) < 4) return true;
  char root[kPathBuffer];
  PathRoot(folder, root);
  if (root[0]) AppendBackslash(root);
  return StrLength(root) >= StrLength(folder);
}

// Silent: the command line's or an earlier script's SilentHidden sticks.
static void SetSilentMode(const char* value) {
  if (gRun.silentMode == SilentHidden) return;
  gRun.silentMode = IsDecimalDigit(value[0]) ? value[0] - '0' : SilentAutoStart;
}

static void SetOverwriteMode(const char* value) {
  switch (value[0]) {
    case '0':
      gRun.overwriteAll = false;
      gRun.skipAll = false;
      break;
    case 0:
    case '1':
      gRun.overwriteAll = true;
      gRun.skipAll = false;
      break;
    case '2':
      gRun.overwriteAll = false;
      gRun.skipAll = true;
      break;
    default:
      break;
  }
}

// Texts are joined with "<br>": room for it and the terminator.
static void AppendCollectedText(const char* text) {
  const size_t held = gRun.collectedText ? StrLength(gRun.collectedText) : 0;
  char* grown = static_cast<char*>(MemRealloc(gRun.collectedText, held + StrLength(text) + 5));
  if (!grown) return;
  if (held == 0) grown[0] = 0;
  if (held > 0) StrAppend(grown, "<br>");
  StrAppend(grown, text);
  gRun.collectedText = grown;
}

static void RunText(const ScriptLine* line, const char* next) {
  if (line->hasValue) {
    // The viewer takes ANSI text, as a block is: a value (name text) goes
    // back to the code page.
    char ansi[kScriptBuffer];
    WideChar wide[kScriptBuffer];
    const bool back =
        NamesInUtf8() && Utf8ToWide(line->value, wide, kScriptBuffer) && WideToAnsi(wide, ansi, kScriptBuffer);
    AppendCollectedText(back ? ansi : line->value);
    return;
  }
  char* block = ReadScriptBlock(next);
  if (!block) return;
  AppendCollectedText(block);
  MemFree(block);
}

static void RunLicense(void* dialog, const ScriptLine* line, const char* next) {
  if (line->value[0]) SetDialogCaption(dialog, line->value);
  char* block = ReadScriptBlock(next);
  if (!block) return;
  MemFree(gRun.licenceText);
  gRun.licenceText = block;
}

// The default destination: ".\x" stays relative, a path with a leading
// backslash or a drive is taken as it is, a bare name goes under the
// Program Files folder.
static void RunPath(void* dialog, const char* value) {
  const char* p = value[0] == '"' ? value + 1 : value;
  char destination[kPathBuffer + kScriptBuffer];
  destination[0] = 0;
  if (p[0] == '.' && p[1] == '\\') {
    p += 2;
  } else if (p[0] == '\\' || (p[0] && p[1] == ':')) {
    // used unchanged
  } else if (!ReadProgramFilesDir(destination)) {
    destination[0] = 0;  // no Program Files folder: the name as it is
  } else if (destination[0]) {
    AppendBackslash(destination, sizeof destination);
  }
  StrAppend(destination, p);
  const size_t length = StrLength(destination);
  if (length > 0 && destination[length - 1] == '"') destination[length - 1] = 0;
  // A destination longer than the path buffers is not offered at all (the
  // box keeps the current folder): a cut one would be a different folder.
  if (StrLength(destination) >= kPathBuffer) return;

  StrCopy(gRun.scriptDestination, destination);
  LoadRememberedDestination(destination);
  SetDestinationBox(dialog, destination);
  AddDestinationChoice(dialog, gRun.scriptDestination);
  if (StrSame(destination, gRun.scriptDestination) != 0) AddDestinationChoice(dialog, destination);
}

// Delete works relative to the current folder, which at stage 2 is the
// destination.
static void RunDelete(const char* value) {
  char pattern[kPathBuffer];
  if (!QueryCurrentFolder(pattern) || !AppendBackslash(pattern)) return;
  // A pattern that does not fit is skipped: a cut one could match other
  // files than the script names.
  if (StrLength(pattern) + StrLength(value) >= kPathBuffer) return;
  StrAppend(pattern, value);
  DeleteMatching(pattern, value);
}

static void RunCommand(int command, int stage, void* dialog, ScriptLine* line, const char* next) {
  switch (command) {
    case CmdDelete:
      RunDelete(line->value);
      break;
    case CmdText:
      RunText(line, next);
      break;
    case CmdTitle:
      SetDialogCaption(dialog, line->value);
      break;
    case CmdPath:
      RunPath(dialog, line->value);
      break;
    case CmdSilent:
      SetSilentMode(line->value);
      break;
    case CmdOverwrite:
      SetOverwriteMode(line->value);
      break;
    case CmdSetup:
      StartScriptProgram(line->value, kScriptBuffer, false);
      break;
    case CmdTempMode:
      if (stage == StageScriptRead)
        TempModeOn();
      else
        TempModeChooseFolder(dialog, line->value, line->fields);
      break;
    case CmdLicense:
      RunLicense(dialog, line, next);
      break;
    case CmdPresetup:
      StartScriptProgram(line->value, kScriptBuffer, true);
      break;
    case CmdShortcut:
      MakeScriptShortcut(line->fields);
      break;
    case CmdSavePath:
      gRun.savePath = true;
      break;
    default:
      break;
  }
}

void RunScriptStage(int stage, void* dialog) {
  if (!gRun.script) return;
  ScriptLine* line = static_cast<ScriptLine*>(MemAlloc(sizeof(ScriptLine)));
  if (!line) return;
  // The lines of a Text or License block are read again here as ordinary
  // lines, so a block line that reads as a command acts as one.
  const char* p = gRun.script;
  while ((p = ReadScriptLine(p, line->keyword, line->value, &line->hasValue)) != nullptr) {
    const char* field = line->value;
    for (int i = 0; i < kScriptFieldCount; i++) field = SplitScriptField(field, line->fields[i], kScriptBuffer);
    const int command = FindScriptKeyword(line->keyword);
    if (command >= 0 && CommandActsAt(command, stage)) RunCommand(command, stage, dialog, line, p);
  }
  MemFree(line);
}
