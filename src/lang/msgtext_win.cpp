// Default texts from the module's string table.
#include <windows.h>

#include "driver/runstate.h"
#include "lang/messages.h"

static struct {
  char buffers[8][256];
  int next;
} gTexts;

const char* MessageText(int id) {
  gTexts.next = (gTexts.next + 1) & 7;
  char* buffer = gTexts.buffers[gTexts.next];
  buffer[0] = 0;
  LoadStringA(static_cast<HINSTANCE>(gRun.instance), static_cast<UINT>(id), buffer, 256);
  return buffer;
}
