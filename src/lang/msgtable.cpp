// The message table: finding the message block in the module file, decoding
// it, and looking translations up by the CRC-32 key of the English text.
#include "lang/msgtable.h"

#include <stdint.h>

#include "fs/prims.h"
#include "lang/messages.h"
#include "lang/msgtext_backend.h"

MessageTable gMessageTable;

enum {
  kSearchChunk = 8192,
  kSearchReads = 64,  // the marker must start at offset 63 * 8176 + 8176 = 523,264 or earlier
  kReadOverlap = 16,  // consecutive reads overlap, so a marker across a boundary is seen whole
  kBlockLimit = 65536,
  kBlockSlack = 1024,  // after the block: room for the terminator and then some
  kSeparator = 12,
  kLastLineLimit = 255,
};

// The marker is two asterisks and these eleven bytes. They are compared
// apart so that the module's own data never holds a whole marker that the
// search could take for a block.
static const char kMarkerTail[] = "*messages**";

static bool IsMarkerAt(const uint8_t* p) { return p[0] == '*' && p[1] == '*' && MemSame(p + 2, kMarkerTail, 11) == 0; }

// The signature of an archive in the archiver's own format ("Kiv!" 0x1A
// 0x07): the block always lies before such an archive. Compared byte by byte
// so that no copy of the signature stands in the module's data.
static bool IsOwnSignatureAt(const uint8_t* p) {
  return p[0] == 'K' && p[1] == 'i' && p[2] == 'v' && p[3] == '!' && p[4] == 0x1A && p[5] == 0x07;
}

// ---- key CRC ---------------------------------------------------------------
// The ZIP/IEEE CRC-32 (reflected polynomial 0xEDB88320). The engine has a
// constant table of its own; lookups here are rare, so this table is built
// the first time a key is computed.
static struct {
  uint32_t table[256];
  bool built;
} gKeyCrc;

static uint32_t KeyCrcUpdate(uint32_t crc, const char* bytes) {
  if (!gKeyCrc.built) {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      gKeyCrc.table[n] = c;
    }
    gKeyCrc.built = true;
  }
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes); *p; p++)
    crc = gKeyCrc.table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

// ---- loading ---------------------------------------------------------------

// Decodes the block in place: escapes become their characters, every CR and
// every LF one separator; a zero byte ends the block.
static void DecodeBlock(char* text, int64_t length) {
  int64_t r = 0, w = 0;
  while (r < length) {
    char c = text[r++];
    if (c == 0) break;
    if (c == '\\' && r < length) {
      const char next = text[r];
      const char escaped = next == 'n'    ? '\n'
                           : next == 'r'  ? '\r'
                           : next == 't'  ? '\t'
                           : next == '"'  ? '"'
                           : next == '\\' ? '\\'
                                          : 0;
      if (escaped) {
        c = escaped;
        r++;
      }
    } else if (c == '\r' || c == '\n') {
      c = kSeparator;
    }
    text[w++] = c;
  }
  text[w] = 0;
}

// The block read from the file at marker, decoded, or null; the file stays
// open. *failed: the message of a failed read or seek.
static char* ReadBlockAt(RawFile* file, int64_t marker, int* failed) {
  if (RawSeek(file, marker, RawFromStart) != 0) {
    *failed = MsgSeekError;
    return nullptr;
  }
  char* text = static_cast<char*>(MemAlloc(kBlockLimit + kBlockSlack));
  if (!text) return nullptr;
  const int32_t n = RawRead(file, text, kBlockLimit);
  if (n < 0) {
    MemFree(text);
    *failed = MsgReadError;
    return nullptr;
  }
  DecodeBlock(text, n);
  return text;
}

// Where the marker starts in the file, or -1. *failed: the message of a
// failed read or seek.
static int64_t FindMarker(RawFile* file, int* failed) {
  uint8_t chunk[kSearchChunk];
  int64_t position = 0;
  for (int reads = 0; reads < kSearchReads; reads++) {
    const int32_t n = RawRead(file, chunk, sizeof chunk);
    if (n < 0) *failed = MsgReadError;
    if (n < kReadOverlap) break;
    for (int32_t i = 0; i <= n - kReadOverlap; i++) {
      if (IsMarkerAt(chunk + i)) return position + i;
      if (IsOwnSignatureAt(chunk + i)) return -1;
    }
    position += n - kReadOverlap;
    if (RawSeek(file, position, RawFromStart) != 0) {
      *failed = MsgSeekError;
      break;
    }
  }
  return -1;
}

// The decoded block of the file, or null. *failed: the message of a read,
// seek or close of the file that failed, which ends the search.
static char* ReadMessageBlock(const char* path, int* failed) {
  if (!path || !path[0]) return nullptr;
  // The module path is name text, as RawOpen takes it.
  RawFile* file = RawOpen(path, "r");
  if (!file) return nullptr;
  const int64_t marker = FindMarker(file, failed);
  char* text = marker >= 0 && !*failed ? ReadBlockAt(file, marker, failed) : nullptr;
  if (RawClose(file) != 0 && !*failed) *failed = MsgCloseError;
  if (*failed) {
    MemFree(text);
    text = nullptr;
  }
  return text;
}

int LoadMessageTable(const char* modulePath) {
  if (gMessageTable.loaded) return 0;
  gMessageTable.loaded = true;
  int failed = 0;
  gMessageTable.text = ReadMessageBlock(modulePath, &failed);

  // A build whose resources hold a dialog named "RTL" is right to left
  // whatever the block says; otherwise the block's answer to the probe.
  if (HasRightToLeftResource()) {
    gMessageTable.rightToLeft = true;
  } else {
    char probe[1024];
    TranslateText("LTR", probe, sizeof probe, "LTR", TextKindDialog);
    gMessageTable.rightToLeft = StrSame(probe, "RTL") == 0;
  }
  return failed;
}

int ReloadMessageTableForTesting(const char* path) {
  if (gMessageTable.text) MemFree(gMessageTable.text);
  MemFill(&gMessageTable, 0, sizeof gMessageTable);
  return LoadMessageTable(path);
}

// ---- lookup ----------------------------------------------------------------

static bool LineHasKey(const char* line, const char* key) {
  for (int i = 0; i < 8; i++)
    if (line[i] != key[i]) return false;  // also stops at the end of the table
  return line[8] == '=' && line[9] == '"';
}

void MessageKey(const char* text, const char* context, TextKind kind, char* key) {
  const char letter[2] = {static_cast<char>(kind), 0};
  uint32_t crc = KeyCrcUpdate(0xFFFFFFFFu, letter);
  if (context) crc = KeyCrcUpdate(crc, context);
  crc = KeyCrcUpdate(crc, text) ^ 0xFFFFFFFFu;
  StrFormat(key, "%08x", static_cast<unsigned>(crc));
}

void TranslateText(const char* text, char* out, size_t outCapacity, const char* context, TextKind kind) {
  if (outCapacity == 0) return;
  const char* table = gMessageTable.text;
  const char* value = nullptr;
  if (table) {
    char key[16];
    MessageKey(text, context, kind, key);

    for (const char* line = table; *line;) {
      if (LineHasKey(line, key)) {
        value = line + 10;
        break;
      }
      while (*line && *line != kSeparator) line++;
      while (*line == kSeparator) line++;
    }
  }
  if (!value) {
    if (out != text) StrCopyFit(out, text, outCapacity);
    return;
  }

  // The value runs to the last double quote of its line. Copy the line with
  // its separator (the last line of the table: at most 255 characters), then
  // cut at the last quote, which drops the closing quote and the separator.
  const char* end = value;
  while (*end && *end != kSeparator) end++;
  size_t count = static_cast<size_t>(end - value);
  if (*end == kSeparator)
    count++;
  else if (count > kLastLineLimit)
    count = kLastLineLimit;
  if (count > outCapacity - 1) count = outCapacity - 1;
  MemCopy(out, value, count);
  out[count] = 0;
  char* quote = StrFindLastChar(out, '"');
  if (quote) *quote = 0;
}
