// mksfx list and mksfx test: a self-extracting file read on Linux by the
// module's own engine (its host build), which finds the archive, walks the
// central directory and decodes each member exactly as the module does,
// without writing a file.
#pragma once

struct ReadOptions {
  const char* path = nullptr;
  const char* passwordFile = nullptr;
  int codePage = 1252;
  bool decode = false;  // test: decode every member and check its CRC-32
  bool quiet = false;   // test -q: no line for a member that checks
  bool json = false;    // list --json: one JSON document on stdout
};

// Exit code: 0 when the file reads cleanly (test: every member checks).
int RunRead(const ReadOptions& options);

// What the engine's observer (reader.cpp) collects.
struct ReadReport {
  bool decode;
  bool quiet;
  bool json;  // members collected for the JSON document; log lines to stderr
  int codePage;
  char password[128];  // in the code page; empty: none given
  int members;         // reported by the engine so far
  int goodMembers;
  int errors;             // error lines so far, of every process's members
  int errorsAtStart;      // errors logged before the member in work began
  int outsideErrors;      // errors logged while no reported member was in work
  bool memberOpen;        // a reported member is in work
  char memberName[1040];  // UTF-8, as the engine names the member
  int memberIndex;        // the reported member's index in the directory
  // test on several processes (checkers.cpp): each decodes the members
  // whose index modulo workers is its number and prints only their lines.
  int workers;      // 1: this process checks every member
  int worker;       // this process's number, 0 .. workers - 1
  int ownedErrors;  // error lines of this process's own members
  int framedIndex;  // the member whose frame this process's output is in
  bool countSent;   // the directory's member count went to the parent
};
extern ReadReport gReadReport;

// Whether this process reports on the member at index (always, unless
// members are shared out among checking processes).
bool OwnsMember(int index);
// Whether a line about the member at index is this process's to print;
// when it is, the line is framed for the merging parent first.
bool ClaimLine(int index);
// The member the engine is at, or 0 before its walk: the one a log line
// is about.
int CurrentMemberIndex();

// Ends the member in work: in test mode, says whether it checked.
void FinishMember();
// Prints a log line; an error line counts as an error of the run, charged
// to the member in work or, without one, to the archive.
void PrintLogLine(bool isError, const char* line);
