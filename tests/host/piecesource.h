// Compressed input handed to a decoder in pieces of a given size through the
// source's refill, each piece in a heap block of its exact size, so that
// AddressSanitizer catches a read past the bytes at hand.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "zip/inflate.h"

struct PieceSource {
  InflateSource source;  // first: the refill's pointer is this record's
  std::vector<std::vector<uint8_t>> pieces;
  size_t next = 1;

  // piece 0: the data in one piece.
  PieceSource(const std::vector<uint8_t>& data, size_t piece) {
    if (!piece) piece = data.size() + 1;
    for (size_t at = 0; at < data.size(); at += piece)
      pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + piece)));
    if (pieces.empty()) pieces.emplace_back();
    source = {pieces[0].data(), static_cast<int32_t>(pieces[0].size()), Refill};
  }
  PieceSource(const PieceSource&) = delete;
  PieceSource& operator=(const PieceSource&) = delete;

  // The bytes the decoder has not taken.
  size_t Unused() const {
    size_t left = source.count > 0 ? static_cast<size_t>(source.count) : 0;
    for (size_t i = next; i < pieces.size(); i++) left += pieces[i].size();
    return left;
  }

  static int Refill(InflateSource* source) {
    PieceSource* s = reinterpret_cast<PieceSource*>(source);
    if (s->next == s->pieces.size()) {
      source->count = 0;
      return -1;
    }
    std::vector<uint8_t>& b = s->pieces[s->next++];
    source->pointer = b.data() + 1;
    source->count = static_cast<int32_t>(b.size()) - 1;
    return static_cast<int>(b[0]);
  }
};
