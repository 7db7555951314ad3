// The questions the engine asks the user while it extracts.
#pragma once

#include <stdint.h>

enum {
  // The replace question's path buffer: 259 characters and a zero.
  kAskPathBuffer = 260,
  // FormatByteCount's output: the 20 digits of a 64-bit value, six
  // separators and a zero.
  kByteCountBuffer = 28,
};

// The answer to the replace question.
enum OverwriteAnswer {
  OverwriteYes,     // write over the file; its attributes are already cleared
  OverwriteNo,      // skip the member
  OverwriteRename,  // the path now holds a new name
  OverwriteCancel,  // the run is cancelled; cancelState is set
};

// The replace question for an existing output path (kAskPathBuffer bytes).
// overwriteAll and skipAll of the run answer without asking. newStamp holds
// the member's MS-DOS date (high 16 bits) and time. When the question cannot
// be put at all, the answer is No and an error line says that the member was
// skipped.
OverwriteAnswer AskOverwrite(char* path, uint64_t newSize, uint32_t newStamp);

// The password for encrypted members: asked for once per run and kept in
// RunState::password. Copies it into buffer (capacity bytes) and tells
// whether it is non-empty; Cancel empties it and sets cancelState.
bool AskPassword(const char* name, char* buffer, int capacity);

// value in decimal with the user's thousands separator (1234567 ->
// "1,234,567" where the separator is a comma) into output, which holds
// kByteCountBuffer bytes.
void FormatByteCount(uint64_t value, char* output);
