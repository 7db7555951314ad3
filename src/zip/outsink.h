// Where extracted members go. The module always writes files. A host tool
// that reads a self-extracting file without writing anything chooses one of
// the other modes before runEngine: no folder is made and no output file is
// opened, set or deleted; every member is still reported, named and (for
// encrypted members) given its password.
#pragma once

enum OutputMode {
  OutputToFiles = 0,  // the module: folders and files below the current folder
  OutputChecked = 1,  // member data decoded and its CRC-32 checked, then dropped
  OutputListed = 2,   // members reported only; their data is not read
};

struct OutputSink {
  int mode;  // OutputMode; zero-filled at load, so the module writes files
  // Set by the walk: 1 + the index of the member in work, 0 while it reads
  // central records and outside it. A host tool tells by it whether a log
  // line belongs to the member it reported last.
  int memberInWork;
};
extern OutputSink gOutputSink;
