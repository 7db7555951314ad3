// Default texts for the host build, from the same definitions that the
// module's string table is compiled from.
#include "fs/prims.h"
#include "lang/messages.h"

namespace {
struct DefaultText {
  int id;
  const char* text;
};
const DefaultText kTexts[] = {
#define MSG(id, name, text) {id, text},
#include "messages.def"
#undef MSG
};
}  // namespace

static struct {
  char buffers[8][256];
  int next;
} gTexts;

const char* MessageText(int id) {
  gTexts.next = (gTexts.next + 1) & 7;
  char* buffer = gTexts.buffers[gTexts.next];
  buffer[0] = 0;
  for (const DefaultText& t : kTexts)
    if (t.id == id) StrCopyFit(buffer, t.text, sizeof gTexts.buffers[0]);
  return buffer;
}
