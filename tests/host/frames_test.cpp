// The merge of mksfx test's checking processes' lines into member order
// (tools/mksfx/frames.cpp), fed as a pipe may deliver them: a frame's mark
// and its lines in separate reads, lines cut anywhere.
#include "mksfx/frames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two processes over three members: process 0 checks members 0 and 2,
// process 1 member 1. After each read, the lines the merge hands out.
TEST(FrameMergeTest, MemberIsHandedOutOnceItsProcessHasMovedOn) {
  FrameMerge m;
  m.sources.resize(2);
  struct Read {
    int source;
    std::string bytes;  // empty: the source's output ends
    std::string out;
  };
  const std::string frame(1, kFrameMark), count(1, kCountMark), totals(1, kTotalsMark), error(1, kErrorMark);
  const Read reads[] = {
      {0, count + "3\n", ""},
      {0, frame + "0\n", ""},
      // Member 0 is open: more of its lines may come.
      {0, "  ok a.txt\n", ""},
      {0, error + "  error: a.txt\n", ""},
      // Member 2's frame closes member 0; its own line is cut.
      {0, frame + "2\n  ok c", "  ok a.txt\n" + error + "  error: a.txt\n"},
      {1, frame, ""},
      {1, "1\n  ok b.txt\n", ""},
      {1, totals + "1 1 0 0 0 0 1 0 0\n", ""},
      {1, "", "  ok b.txt\n"},
      {0, ".txt\n", ""},
      {0, totals + "2 2 0 1 0 0 1 0 0", ""},  // the last line without its newline
      {0, "", "  ok c.txt\n"},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(std::to_string(r.source) + ": " + r.bytes);
    FrameSource* source = &m.sources[static_cast<size_t>(r.source)];
    if (r.bytes.empty())
      FrameEnded(&m, source);
    else
      FrameBytes(&m, source, r.bytes.data(), r.bytes.size());
    // ASSERT: lines of a member handed out early are held where no later
    // call looks, and the merge would look for them for ever.
    ASSERT_EQ(FramesComplete(&m), r.out);
  }
  EXPECT_EQ(m.next, 3);
  EXPECT_TRUE(m.held.empty());
  EXPECT_EQ(m.count, 3u);
  EXPECT_TRUE(m.sources[0].totalled);
  EXPECT_EQ(m.sources[0].totals.members, 2);
  EXPECT_EQ(m.sources[0].totals.errors, 1);
  EXPECT_TRUE(m.sources[1].totalled);
  EXPECT_EQ(m.sources[1].totals.goodMembers, 1);
}

}  // namespace
