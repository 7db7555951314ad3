/*
 * Puts the checking processes' output back into member order. FrameBytes cuts each arriving piece
 * into whole lines. TakeLine files each line as a frame switch, the member count, the totals, or
 * text held under the current frame's index. FramesComplete then hands out held text in index
 * order while each index's process has moved past it.
 */
#include "frames.h"

#include <stdio.h>
#include <stdlib.h>

static void TakeLine(FrameMerge* m, FrameSource* s, const std::string& line) {
  if (!line.empty() && line[0] == kFrameMark) {
    s->frame = atoi(line.c_str() + 1);
  } else if (!line.empty() && line[0] == kCountMark) {
    m->count = strtoull(line.c_str() + 1, nullptr, 10);
  } else if (!line.empty() && line[0] == kTotalsMark) {
    ReadTotals& t = s->totals;
    int zip64 = 0;
    s->totalled =
        sscanf(line.c_str() + 1, "%d %d %d %d %d %d %d %lld %llu", &t.members, &t.goodMembers, &t.outsideErrors,
               &t.errors, &t.result, &t.wrongPasswords, &zip64, &t.prefixLength, &t.signatureStart) == 9;
    t.zip64 = zip64 != 0;
  } else {
    // Lines that come before any frame mark are held under member 0.
    m->held[s->frame < 0 ? 0 : s->frame] += line + "\n";
  }
}

void FrameBytes(FrameMerge* m, FrameSource* s, const char* data, size_t length) {
  s->partial.append(data, length);
  size_t start = 0;
  for (size_t end; (end = s->partial.find('\n', start)) != std::string::npos; start = end + 1)
    TakeLine(m, s, s->partial.substr(start, end - start));
  s->partial.erase(0, start);
}

void FrameEnded(FrameMerge* m, FrameSource* s) {
  s->ended = true;
  if (!s->partial.empty()) TakeLine(m, s, s->partial);
  s->partial.clear();
}

std::string FramesComplete(FrameMerge* m) {
  const int count = static_cast<int>(m->sources.size());
  bool allEnded = true;
  for (const FrameSource& s : m->sources) allEnded = allEnded && s.ended;
  std::string out;
  for (;;) {
    const FrameSource& owner = m->sources[static_cast<size_t>(m->next % count)];
    // Index next belongs to process next % count; output stops while that process is still running
    // and has not opened a later frame.
    if (!allEnded && !owner.ended && owner.frame <= m->next) break;
    // Once every process has ended, the loop steps over indexes without lines until nothing is
    // held.
    if (allEnded && m->held.empty()) break;
    auto it = m->held.find(m->next);
    if (it != m->held.end()) {
      out += it->second;
      m->held.erase(it);
    }
    m->next++;
  }
  return out;
}
