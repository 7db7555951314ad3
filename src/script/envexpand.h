// Expansion of %NAME% environment references in script values.
//
// The module uses ExpandEnvironmentStringsA (envexpand_win.cpp); the host
// build mirrors its rules over getenv (envexpand_host.cpp): a defined name
// between two percent signs is replaced by its value, anything else (an
// undefined name, "%%", a lone '%') stays as written.
#pragma once

#include <stddef.h>

// Expands text (ANSI script text) into out (capacity bytes, at most
// kScriptBuffer) as name text (fs/unicode.h). Returns
// false, with out empty, when the result does not fit or the system fails.
bool ExpandEnvironment(const char* text, char* out, size_t capacity);
