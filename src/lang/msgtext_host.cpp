/*
 * Host backend: English default texts come from messages.def entries compiled into a table that is
 * searched by id.
 */
#include "fs/prims.h"
#include "lang/msgtext_backend.h"

namespace {
struct DefaultText {
  int id;
  const char* text;
};
const DefaultText kTexts[] = {
#define MSG(id, name, text) {id, text},
#include "messages.def"
#undef MSG
};
}  // namespace

void LoadDefaultText(int id, char* buffer, int capacity) {
  // A linear scan; an unknown id leaves buffer as the caller set it.
  for (const DefaultText& t : kTexts)
    if (t.id == id) StrCopyFit(buffer, t.text, static_cast<size_t>(capacity));
}

bool HasRightToLeftResource() { return false; }
