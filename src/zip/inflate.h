// DEFLATE decoder (RFC 1951) of the ZIP engine: lookup tables built from code
// lengths, and the block decoder that writes into the engine's output window.
#pragma once

#include <stdint.h>

#include "zip/engine.h"

// What a lookup slot does with the bits it matched.
enum HuffmanOperation : uint8_t {
  kOpMaxExtraBits = 13,  // 0..13: a length or distance base in value, with this many extra bits
  kOpEndOfBlock = 15,    // symbol 256 of the literal/length alphabet
  kOpLiteral = 16,       // a literal byte, or a simple symbol (code-length alphabet)
  kOpLinkBase = 16,      // 17..32: link to a sub-table indexed by (operation - 16) further bits
  kOpInvalid = 99,       // a code no symbol has, or a symbol without meaning
};

// One slot of a lookup table. A table is one allocation: 2^bits first-level
// slots, then its sub-tables. A link's value is the index of the sub-table's
// first slot in the same allocation.
struct HuffmanEntry {
  uint8_t operation;  // HuffmanOperation
  uint8_t bits;       // bits of the input this slot consumes at its level
  uint16_t value;     // base, literal byte or symbol; for a link the sub-table index
};
static_assert(sizeof(HuffmanEntry) == 4, "a slot is loaded as one 32-bit word");

// inflateMember, inflateBlock and decodeCodes results.
enum InflateResult {
  kInflateOk = 0,
  kInflateBadData = 1,   // invalid code, bad stored length, input ended, cancelled
  kInflateBadBlock = 2,  // block type 3, over-subscribed code set
  kInflateNoMemory = 3,
};

// buildHuffmanTable results.
enum HuffmanBuildResult {
  kHuffmanComplete = 0,
  kHuffmanIncomplete = 1,  // codes missing (a single code of one bit counts as complete)
  kHuffmanOversubscribed = 2,
  kHuffmanNoMemory = 3,
};

// Builds the lookup table for n code lengths (0: symbol unused). Symbols
// below s are simple (below 256 literals, otherwise end of block); symbol v
// from s on takes base[v - s] and extra[v - s] (extra 99: invalid symbol).
// *lookupBits: requested first-level index bits in, the bits used out (0 for
// an empty set, whose table is null). The table is freed with
// freeHuffmanTable.
int buildHuffmanTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base, const uint8_t* extra,
                      int32_t* lookupBits, HuffmanEntry** table);
void freeHuffmanTable(HuffmanEntry* table);

// Decodes one block; *finalBlock receives its BFINAL bit.
int inflateBlock(int* finalBlock);
// Decodes literal/length and distance codes up to the end of the block:
// 0, or 1 on an invalid code or the end of the data. A null distance table
// (a block without length codes) makes any distance invalid.
int decodeCodes(const HuffmanEntry* literals, const HuffmanEntry* distances, int32_t literalBits, int32_t distanceBits);
