// The questions the engine asks the user while it extracts, as the
// module's engine observer (src/driver/engineui.cpp) puts them.
#pragma once

#include <stdint.h>

#include "zip/observer.h"

enum {
  // FormatByteCount's output: the 20 digits of a 64-bit value, six
  // separators and a zero.
  kByteCountBuffer = 28,
};

// The replace question for an existing output path (kAskPathBuffer bytes,
// zip/observer.h). overwriteAll and skipAll of the run answer without
// asking. newStamp holds the member's MS-DOS date (high 16 bits) and time.
// OverwriteCancel sets cancelState. When the question cannot be put at all,
// the answer is No and an error line says that the member was skipped.
OverwriteAnswer AskOverwrite(char* path, uint64_t newSize, uint32_t newStamp);

// The password for encrypted members: asked for once per run and kept in
// RunState::password, its one copy, which the driver wipes once the
// engine's run is over. Returns it, or null when it is empty; Cancel
// leaves it empty and sets cancelState.
const char* AskPassword(const char* name);

// value in decimal with the user's thousands separator (1234567 ->
// "1,234,567" where the separator is a comma) into output, which holds
// kByteCountBuffer bytes.
void FormatByteCount(uint64_t value, char* output);
