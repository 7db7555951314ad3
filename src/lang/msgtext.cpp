// MessageText: the texts every other part shows, by string-table number.
#include "fs/threads.h"
#include "lang/messages.h"
#include "lang/msgtable.h"
#include "lang/msgtext_backend.h"

// Eight texts in turn for each thread (the engine's workers take theirs
// while the dialog's thread takes its own).
static struct {
  char buffers[kThreadSlots][8][256];
  int next[kThreadSlots];
} gTexts;

const char* MessageText(int id) {
  const int slot = RawThreadSlot();
  const int next = gTexts.next[slot] = (gTexts.next[slot] + 1) & 7;
  char* buffer = gTexts.buffers[slot][next];
  buffer[0] = 0;
  LoadDefaultText(id, buffer, sizeof gTexts.buffers[0][0]);
  // An id without a text is looked up too, as the empty text.
  TranslateText(buffer, buffer, sizeof gTexts.buffers[0][0], nullptr, TextKindString);
  return buffer;
}
