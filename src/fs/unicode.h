// UTF-8 (RFC 3629) and UTF-16 text, and the module's name text.
//
// Name text is the encoding in which member names, output paths and log
// lines travel inside the module. On the NT family it is UTF-8: every name
// an archive can hold survives, and the file-system calls take the UTF-16
// form (fileops.h: an ANSI name and a wide name, the wide one used on NT).
// On the 9x family, which has only the ANSI calls, name text is the ANSI
// code page as it always was, and a Unicode name that the code page cannot
// spell exactly is refused rather than written under a substitute. Message
// texts (the string table and its translations) stay ANSI; LogFormat turns
// one into name text before a line is formatted with names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fs/prims.h"

// True when name text is UTF-8: on Windows the NT family; on the host what
// HostSetNamesInUtf8 chose (fs/host.h; the ANSI rules by default).
bool NamesInUtf8();

// Strict UTF-8 (RFC 3629 section 3): false for overlong forms, encoded
// surrogates (U+D800..U+DFFF), values above U+10FFFF, stray continuation
// bytes and sequences cut short.
bool Utf8IsValid(const char* text);
// True when any byte is above 127.
bool HasHighBytes(const char* text);

// Decodes the sequence at *cursor and steps past it. Returns the code point,
// or -1 for an invalid or cut sequence (the cursor then steps one byte).
int32_t Utf8Next(const char** cursor);

// UTF-8 to UTF-16, code points above U+FFFF as surrogate pairs. capacity in
// units, terminator included. False when the text is not valid UTF-8 or does
// not fit (dest then holds an empty string).
bool Utf8ToWide(const char* src, WideChar* dest, size_t capacity);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. capacity in bytes,
// terminator included; false when it does not fit (dest empty).
bool WideToUtf8(const WideChar* src, char* dest, size_t capacity);

// ANSI code page text to UTF-8 (through the system's conversion).
bool AnsiToUtf8(const char* src, char* dest, size_t capacity);
// UTF-8 to the ANSI code page, exactly: false when a character has no form
// of its own there (no default character, no best-fit look-alike).
bool Utf8ToAnsiExact(const char* src, char* dest, size_t capacity);

// Name text to and from the forms the system calls take: with UTF-8 name
// text, the wide form (and the ANSI form as far as it is exact, else
// empty); with ANSI name text, the text itself and no wide form (wide[0] =
// 0). Both buffers hold kPathBuffer elements.
void NameTextToSystem(const char* name, char* ansi, WideChar* wide);
// Name text in both forms for one system call: the wide call when wide[0]
// is non-zero (UTF-8 name text), else the ANSI call.
struct SystemName {
  char ansi[kPathBuffer];
  WideChar wide[kPathBuffer];
};
inline bool ToSystemName(const char* name, SystemName* system) {
  NameTextToSystem(name, system->ansi, system->wide);
  return system->wide[0] != 0;
}
// The reverse, for text the system gives back (a typed name, a path): with
// UTF-8 name text the wide form is taken when given, else the ANSI form.
void NameTextFromSystem(const char* ansi, const WideChar* wide, char* name, size_t capacity);

// A message text (ANSI) as a format for a line of name text: with UTF-8
// name text converted into buffer (kPathBuffer bytes) and returned, else
// the format itself.
const char* LogFormat(const char* ansiFormat, char* buffer);
