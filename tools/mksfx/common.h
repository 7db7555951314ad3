// Shared pieces of mksfx: error reporting, whole-file reading and the
// conversion between UTF-8 (what Linux hands us) and the Windows ANSI code
// page the module reads its names, script and messages in.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Prints "mksfx: " and the message to stderr. Returns 1, the exit code of
// every refused input.
int Fail(const std::string& message);
// Prints "mksfx: warning: " and the message to stderr, and counts it. Of
// many warnings the first kShownWarnings are printed (all of them after
// ShowAllWarnings), the rest only counted for SummariseWarnings.
void Warn(const std::string& message);
enum { kShownWarnings = 20 };
void ShowAllWarnings();
int WarningCount();
// After the last warning: a line with the number of those not printed.
void SummariseWarnings();

// A progress line on stderr, rewritten in place at most five times a
// second, and only when stderr is a terminal (nothing in a log or a pipe).
// Fail and Warn clear it before their line.
void ShowProgressLine(const std::string& text);
void ClearProgressLine();

// The whole file; false (and why in *error) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* data, std::string* error);

// UTF-8 text to the given Windows code page (1250..1258, 874, 932, 936,
// 949, 950, 437, 850, 866, ...). False when the text is not UTF-8 or holds a
// character the code page lacks; *bad then names the first such character.
bool Utf8ToCodePage(const std::string& text, int codePage, std::string* out, std::string* bad);
// The same for a text file's contents (a leading byte-order mark dropped);
// false with "FILE:LINE:COLUMN: ..." in *error, naming the first byte that is
// not UTF-8 or the first character the code page lacks (as U+XXXX).
bool ConvertTextFile(const std::string& path, const std::string& text, int codePage, std::string* out,
                     std::string* error);
// "line L, column C" of a byte offset, counting characters as an editor does.
std::string TextPosition(const std::string& text, size_t offset);
// The same, for names: the text must also come back unchanged from the code
// page, so that no character is written under a stand-in (glibc maps U+00A5
// YEN SIGN to 0x5C in code page 932, which Windows reads as a backslash).
bool Utf8ToCodePageExact(const std::string& text, int codePage, std::string* out, std::string* bad);
// The reverse, for showing names and texts; bytes the code page does not
// define come out as U+FFFD.
std::string CodePageToUtf8(const std::string& text, int codePage);
// Whether the system's converter knows the code page.
bool CodePageKnown(int codePage);

// A name from the file system for a message: its UTF-8 text, with each byte
// that is not part of valid UTF-8 shown as \xNN.
std::string ShownName(const std::string& name);

// A JSON string of UTF-8 text: quoted, with '"', '\\' and control
// characters escaped and each byte that is not part of valid UTF-8 as
// U+FFFD.
std::string JsonString(const std::string& text);

// The 13-byte marker that begins a message block, as two pieces (see
// src/lang/msgtable.cpp: no whole marker stands in the program's data).
bool StartsWithMarker(const std::string& data);
std::string MarkerText();
