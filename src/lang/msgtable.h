// The message table: translations of the module's texts, read from a
// message block stored in the module file between the image and the
// appended archive.
//
// Block format (produced by a translator's tool; the module only reads it):
//   - it begins with the 13-byte marker "***messages**"; the rest of the
//     marker's line is ignored;
//   - the marker starts at file offset 523,264 or earlier, and before any
//     archive of the archiver's own format ("Kiv!" 0x1A 0x07), which stops
//     the search;
//   - at most 64 KB from the marker on, ending early at a zero byte;
//   - lines end at CR or LF; the escapes \n \r \t \" \\ are decoded in the
//     whole block; a backslash before anything else stays;
//   - an entry line is <key>="<translation>" with the key at the very start
//     of the line: eight lowercase hex digits of the CRC-32 (ZIP/IEEE) of the
//     kind letter, the context and the English text; the translation runs to
//     the last double quote on the line. The first entry of a key wins.
#pragma once

#include <stddef.h>

// The letter that begins every key.
enum TextKind {
  TextKindString = 's',  // string-table texts (MessageText), no context
  TextKindDialog = '$',  // dialog texts; context: the template name, or "LTR"
};

struct MessageTable {
  // The decoded block: lines separated by runs of form feeds (12), every CR
  // and LF of the block having become one; null when no block was found.
  char* text;
  // Dialogs are laid out right to left.
  bool rightToLeft;
  // LoadMessageTable has run: the table is read once per process.
  bool loaded;
};
extern MessageTable gMessageTable;

// Finds the message block in the file at modulePath, decodes it into
// gMessageTable and decides rightToLeft. Runs once; later calls do nothing.
// Every failure leaves the table empty and the texts English. Returns the
// message of a read, seek or close of the file that failed
// (MsgReadError, MsgSeekError, MsgCloseError), for the caller to report,
// or 0.
int LoadMessageTable(const char* modulePath);

// out receives the translation of text (kind letter, optional context), or
// text itself when there is none; out may be text. A translation longer than
// outCapacity - 1 bytes is cut to fit.
void TranslateText(const char* text, char* out, size_t outCapacity, const char* context, TextKind kind);

// The key of a text: "%08x" of the CRC-32 over the kind letter, the context
// (when given) and the text, into key (at least 9 bytes).
void MessageKey(const char* text, const char* context, TextKind kind, char* key);

// Test use only (unit tests and the fuzz target): forgets the loaded table,
// frees its text and loads it again from path, as LoadMessageTable does.
int ReloadMessageTableForTesting(const char* path);
