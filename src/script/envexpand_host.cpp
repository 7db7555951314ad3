// %NAME% expansion for the host build, with the rules of the system call: a
// name between two percent signs that is defined is replaced by its value;
// an undefined name (and "%%") is copied with both percent signs and the
// scan goes on after the second one; a '%' without a partner is copied with
// the rest of the text.
#include <stdlib.h>

#include "script/envexpand.h"
#include "script/scriptread.h"

static bool Put(char* out, size_t capacity, size_t* used, const char* text, size_t n) {
  if (*used + n >= capacity) return false;
  MemCopy(out + *used, text, n);
  *used += n;
  return true;
}

bool ExpandEnvironment(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return false;
  if (capacity > kScriptBuffer) capacity = kScriptBuffer;
  size_t used = 0;
  bool fits = true;
  const char* p = text;
  while (*p && fits) {
    const char* close = p[0] == '%' ? StrFindChar(p + 1, '%') : nullptr;
    if (p[0] != '%') {
      const char* next = StrFindChar(p, '%');
      const size_t n = next ? static_cast<size_t>(next - p) : StrLength(p);
      fits = Put(out, capacity, &used, p, n);
      p += n;
    } else if (!close) {
      fits = Put(out, capacity, &used, p, StrLength(p));
      break;
    } else {
      const size_t nameLength = static_cast<size_t>(close - p - 1);
      char name[kScriptBuffer];
      const char* value = nullptr;
      if (nameLength > 0 && nameLength < sizeof name) {
        MemCopy(name, p + 1, nameLength);
        name[nameLength] = 0;
        value = getenv(name);
      }
      if (value)
        fits = Put(out, capacity, &used, value, StrLength(value));
      else
        fits = Put(out, capacity, &used, p, nameLength + 2);
      p = close + 1;
    }
  }
  out[fits ? used : 0] = 0;
  return fits;
}
