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
// The text of a message into the caller's buffer (kMessageTextBuffer
// bytes): for threads other than the dialog's, which share no buffers.
enum { kMessageTextBuffer = 256 };
void CopyMessageText(int id, char* buffer);
