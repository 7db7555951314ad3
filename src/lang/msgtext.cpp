// MessageText: the texts every other part shows, by string-table number.
#include "lang/messages.h"
#include "lang/msgtable.h"
#include "lang/msgtext_backend.h"

static struct {
  char buffers[8][256];
  int next;
} gTexts;

const char* MessageText(int id) {
  gTexts.next = (gTexts.next + 1) & 7;
  char* buffer = gTexts.buffers[gTexts.next];
  buffer[0] = 0;
  LoadDefaultText(id, buffer, sizeof gTexts.buffers[0]);
  // An id without a text is looked up too, as the empty text.
  TranslateText(buffer, buffer, sizeof gTexts.buffers[0], nullptr, TextKindString);
  return buffer;
}
