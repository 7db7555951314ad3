// Stand-ins for the engine parts that do not exist yet: the DEFLATE decoder's
// fixed tables and the default password hook. Each goes when its real
// definition arrives.
#include "zip/engine.h"

void releaseFixedTables() {}

int defaultPasswordHook(EngineState*, int* counter, char* password, char*, const char*, int) {
  *counter = *counter == 0 ? 2 : *counter - 1;
  if (password) password[0] = 0;
  return -2;  // no password could be asked for: an empty one
}
