// The lines of mksfx test's checking processes (checkers.cpp), put back into
// member order. Each process writes lines, each of which belongs to a
// frame: a line "\x1E<index>" opens the frame of the member at that index,
// and its lines follow; "\x1C<count>" gives the directory's member count,
// and last comes "\x1F" and the process's totals. A member's lines are
// complete once its process has opened a later frame or ended. Nothing
// here reads or prints: the caller hands over what each process wrote, in
// whatever pieces it arrived, and prints what comes back.
#pragma once

#include <stddef.h>

#include <map>
#include <string>
#include <vector>

// What one walk over the archive found; the sum over the checking
// processes for the whole archive.
struct ReadTotals {
  int members = 0;  // reported members (of a checking process: its own)
  int goodMembers = 0;
  int outsideErrors = 0;
  int errors = 0;  // error lines
  int result = 0;  // the engine's result: the highest over the processes
  int wrongPasswords = 0;
  bool zip64 = false;
  long long prefixLength = 0;
  unsigned long long signatureStart = 0;  // where the PE certificate table begins; 0: not signed
};

// The marks that start a checking process's special lines: the frame of
// a member (then its index), the process's totals, an error line for
// standard error, the directory's member count (for the progress line).
enum { kFrameMark = 0x1E, kTotalsMark = 0x1F, kErrorMark = 0x1D, kCountMark = 0x1C };

// One checking process's output as read so far. Process k of n checks the
// members whose index modulo n is k.
struct FrameSource {
  std::string partial;  // the start of a line still being read
  int frame = -1;       // the frame its lines go to now
  bool ended = false;
  bool totalled = false;  // its totals line came
  ReadTotals totals;
};

struct FrameMerge {
  std::vector<FrameSource> sources;
  std::map<int, std::string> held;  // complete lines of members not yet handed out
  int next = 0;                     // the next member to hand out
  unsigned long long count = 0;     // members in the directory, for the progress line
};

// Takes a piece of what the source wrote: any number of bytes, lines or
// parts of one.
void FrameBytes(FrameMerge* m, FrameSource* source, const char* data, size_t length);
// The source's output ended; a last line without its newline counts.
void FrameEnded(FrameMerge* m, FrameSource* source);
// The lines of every member now complete, in member order, each ending in
// '\n' (error lines still start with kErrorMark), removed from the merge;
// empty when the next member is not complete.
std::string FramesComplete(FrameMerge* m);
