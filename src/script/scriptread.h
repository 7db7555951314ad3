// The setup script: reading the archive comment, and the tokenizer that the
// stage executor walks it with.
//
// The script is the comment of the ZIP archive appended to the module, in
// the ANSI code page, NUL-terminated. Lines are "keyword=value"; the value
// has its %NAME% environment references expanded. Every reader stops at the
// first NUL, so a NUL inside the comment ends the script there.
#pragma once

#include <stddef.h>

#include "fs/prims.h"

enum {
  kScriptBuffer = 4096,      // keyword, value and field buffers (4095 characters)
  kScriptBlockSize = 65536,  // a Text or License block (65535 bytes)
  kScriptFieldCount = 6,     // fields of a value (Shortcut, TempMode question)
};

// The command keywords, in table order; a keyword matches ignoring case.
enum ScriptCommand {
  CmdDelete = 0,
  CmdText = 1,
  CmdTitle = 2,
  CmdPath = 3,
  CmdSilent = 4,
  CmdOverwrite = 5,
  CmdSetup = 6,
  CmdTempMode = 7,
  CmdLicense = 8,
  CmdPresetup = 9,
  CmdExtSign = 10,
  CmdShortcut = 11,
  CmdSavePath = 12,
  kScriptCommandCount = 13
};

// The table index of the keyword, or -1 when it names no command.
int FindScriptKeyword(const char* keyword);

// Reads the comment of the last end-of-central-directory record with a
// non-empty comment within the archive's final kEndSearchSpan bytes
// (zip/zipformat.h: a comment of any length) into a new heap text
// (MemAlloc, length + 1 bytes, NUL-terminated). The outputs are left
// untouched when the file cannot be read or has no such record; a failed
// allocation or read of the comment sets the length to 0.
void ReadArchiveComment(const char* path, char** script, int* length);

// Reads one line at position into keyword (kScriptBuffer bytes) and, when
// value is given, value (kScriptBuffer bytes): the first '=' then splits the
// line, the value is environment-expanded and hasValue (when given) is set.
// Without a value buffer the whole line is the keyword. LF, CR LF and a lone
// CR end a line (after a CR the next character is taken for its LF).
// Returns the position of the next line, or null at the end of the text.
const char* ReadScriptLine(const char* position, char* keyword, char* value, bool* hasValue);

// The block of a Text or License line without '=': the lines from position
// on, up to a line that starts with '}' or the end of the script, each with
// its trailing spaces removed and ended by CR LF; lines starting with '{' are
// dropped while the block is still empty. Returns a new heap text of at most
// kScriptBlockSize bytes (MemFree it), or null when no memory is left.
char* ReadScriptBlock(const char* position);

// Copies the next comma-separated field of a value into field (capacity
// bytes) and returns where the following field starts, or null when the
// value was already used up (the field is then empty). Double quotes group;
// a doubled quote is a literal one.
const char* SplitScriptField(const char* position, char* field, size_t capacity);

// In place: "\\" becomes one backslash and "\n" a line feed.
void UnescapeMessageText(char* text);

// Appends a backslash unless the path already ends with one; an empty path
// becomes "\". Returns false, leaving the path as it was, when the buffer
// (capacity bytes) has no room for it.
bool AppendBackslash(char* path, size_t capacity = kPathBuffer);
