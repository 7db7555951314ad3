// Host stand-ins for the system side of the script commands: every call is
// written as one line into a transcript, and the few answers the commands
// need (Program Files folder, current and temporary folder, the remembered
// values, the Yes/No answer) come from fields that tests set.
//
// Transcript lines: "caption <text>", "box <text>", "choice <text>",
// "end", "ask <message>|<title>", "regwrite <name>=<text>",
// "delete <pattern>|<value>", "setup <command>", "presetup <command>",
// "shortcut <f0>|<f1>|<f2>|<f3>|<f4>|<f5>".
#pragma once

#include <stddef.h>

#include "fs/prims.h"

enum { kHostTranscript = 32768, kHostRememberedSlots = 4 };

struct HostRemembered {
  char name[kPathBuffer];
  char text[kPathBuffer];
};

struct HostScriptSys {
  char transcript[kHostTranscript];  // lines are dropped once it is full
  size_t length;
  const char* programFilesDir;  // null: the registry read fails
  const char* currentFolder;    // null: the query fails
  const char* tempFolder;       // null: the query fails
  bool answerYes;
  HostRemembered remembered[kHostRememberedSlots];  // empty name: free slot
};

extern HostScriptSys gHostScriptSys;

// Clears the transcript and the registry, and sets the answers: Program
// Files "C:\Program Files", current folder "C:\dest", temporary folder
// "C:\Temp\" (host file names that do not exist), Yes.
void ResetHostScriptSys();
