// The setup script's tokenizer and executor on arbitrary comment bytes: every
// line with its six fields and the block after it, the TempMode question,
// and all stages in run order over the recording system stand-in, once in
// code page 1252 and once in the double-byte 932. The commands' dialogs,
// registry, deletes, programs and shortcuts only go into the stand-in's
// transcript; the sandbox checks that nothing is written outside (or left
// in) a private folder, no program starts and the home folder is not read.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "driver/runstate.h"
#include "fs/host.h"
#include "sandbox.h"
#include "script/scriptread.h"
#include "script/scriptsys_host.h"
#include "script/stages.h"
#include "script/tempmode.h"

static void WalkTokens(const char* script) {
  static char keyword[kScriptBuffer], value[kScriptBuffer], fields[kScriptFieldCount][kScriptBuffer];
  bool hasValue = false;
  for (const char* p = script; (p = ReadScriptLine(p, keyword, value, &hasValue)) != nullptr;) {
    const char* field = value;
    for (int i = 0; i < kScriptFieldCount; i++) field = SplitScriptField(field, fields[i], kScriptBuffer);
    // A small field buffer exercises the cut.
    char small[5];
    SplitScriptField(value, small, sizeof small);
    const int command = FindScriptKeyword(keyword);
    if (!hasValue && (command == CmdText || command == CmdLicense)) {
      char* block = ReadScriptBlock(p);
      MemFree(block);
    }
    char* message;
    char* title;
    TempModeQuestion(value, fields, &message, &title);
  }
}

static void RunStages(char* script, size_t size) {
  InitRunState();
  ResetHostScriptSys();
  gRun.script = script;
  gRun.scriptLength = static_cast<int>(size);
  static const int kRunOrder[] = {StageScriptRead,    StageTexts,  StageLicence,      StageLicenceAccepted,
                                  StageBeforeExtract, StageDelete, StageAfterExtract, StageAfterDialog};
  for (int stage : kRunOrder) RunScriptStage(stage, nullptr);
  MemFree(gRun.collectedText);
  MemFree(gRun.licenceText);
  gRun.collectedText = gRun.licenceText = nullptr;
  gRun.script = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SandboxInit("script_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;  // an archive comment holds at most 65535 bytes
  char* script = static_cast<char*>(malloc(size + 1));
  memcpy(script, data, size);
  script[size] = 0;

  SandboxArm();
  for (int codePage : {1252, 932}) {
    HostSetCodePage(codePage);
    WalkTokens(script);
    RunStages(script, size);
  }
  HostSetCodePage(1252);
  SandboxDisarm();
  SandboxExpectEmpty();
  free(script);
  return 0;
}
