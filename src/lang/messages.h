// User-visible texts, addressed by their string-table number.
#pragma once

enum MessageId {
#define MSG(id, name, text) name = id,
#include "messages.def"
#undef MSG
  // The message table reports a failed seek with it; the table has no text.
  MsgSeekError = 516,
};

// The text of a message, in one of eight rotating 256-byte buffers: valid
// until eight further calls have been made.
const char* MessageText(int id);
