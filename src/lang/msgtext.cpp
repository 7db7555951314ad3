// MessageText: the texts every other part shows, by string-table number.
#include "lang/messages.h"
#include "lang/msgtable.h"
#include "lang/msgtext_backend.h"

static struct {
  char buffers[8][kMessageTextBuffer];
  int next;
} gTexts;

void CopyMessageText(int id, char* buffer) {
  buffer[0] = 0;
  LoadDefaultText(id, buffer, kMessageTextBuffer);
  // An id without a text is looked up too, as the empty text.
  TranslateText(buffer, buffer, kMessageTextBuffer, nullptr, TextKindString);
}

const char* MessageText(int id) {
  gTexts.next = (gTexts.next + 1) & 7;
  char* buffer = gTexts.buffers[gTexts.next];
  CopyMessageText(id, buffer);
  return buffer;
}
