// The questions the engine asks the user while it extracts.
#pragma once

#include <stdint.h>

// The replace question for an existing output path. answer receives 'Y'
// (write over it; its attributes are already cleared), 'N' (skip the member),
// 'R' (path, 260 bytes, now holds a new name) or 'C' (cancelled; cancelState
// is set). overwriteAll and skipAll of the run answer without asking.
void AskOverwrite(char* answer, char* path, uint32_t newSize, uint32_t newStamp);

// The password for encrypted members: asked for once per run and kept in
// RunState::password. Copies it into buffer (capacity bytes) and tells
// whether it is non-empty; Cancel empties it and sets cancelState.
bool AskPassword(const char* name, char* buffer, int capacity);
