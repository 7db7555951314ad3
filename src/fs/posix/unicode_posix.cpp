// Host side of name text: the tests choose, as the Windows family would.
#include "fs/host.h"
#include "fs/unicode.h"

static bool gNamesInUtf8;

void HostSetNamesInUtf8(bool on) { gNamesInUtf8 = on; }

bool NamesInUtf8() { return gNamesInUtf8; }
