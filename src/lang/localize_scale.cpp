#include "lang/localize_scale.h"

// Digits from p on, up to the first non-digit; no digit at all gives 0.
static int32_t ReadFactor(const char* p) {
  int32_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > kMaxScalePercent) value = kMaxScalePercent;
  }
  return value;
}

DialogScale ParseDialogScale(const char* value) {
  DialogScale scale = {100, 100};
  const char* star = value;
  while (*star && *star != '*') star++;
  if (*star != '*') return scale;
  scale.horizontal = ReadFactor(value);
  scale.vertical = ReadFactor(star + 1);
  // A factor of 0 would leave a dialog without width or height that no one
  // could use: that direction keeps its size.
  if (scale.horizontal == 0) scale.horizontal = 100;
  if (scale.vertical == 0) scale.vertical = 100;
  return scale;
}

bool IsDialogScaled(DialogScale scale) { return scale.horizontal != 100 || scale.vertical != 100; }

int32_t ScaleLength(int32_t length, int32_t percent) {
  // In 64 bits: a screen coordinate times a factor of up to kMaxScalePercent
  // does not fit in 32. Division truncates toward zero.
  int64_t scaled = static_cast<int64_t>(length) * percent / 100;
  if (scaled > INT32_MAX) scaled = INT32_MAX;
  if (scaled < INT32_MIN) scaled = INT32_MIN;
  return static_cast<int32_t>(scaled);
}

DialogFrame MeasureDialogFrame(PixelRect outer, PixelRect client) {
  DialogFrame frame;
  frame.dx = (outer.right - outer.left + 1) - client.right;
  frame.dy = (outer.bottom - outer.top + 1) - client.bottom;
  return frame;
}

PixelBox ScaledDialogSize(PixelRect client, DialogFrame frame, DialogScale scale) {
  PixelBox size;
  size.x = 0;
  size.y = 0;
  size.width = ScaleLength(client.right, scale.horizontal) + frame.dx;
  size.height = ScaleLength(client.bottom, scale.vertical) + frame.dy;
  return size;
}

PixelBox ScaledControlBox(PixelRect box, PixelRect outer, int32_t dx, int32_t topOffset, DialogScale scale,
                          bool rightToLeft) {
  PixelBox placed;
  const int32_t fromEdge = rightToLeft ? outer.right - box.right : box.left - outer.left;
  placed.x = ScaleLength(fromEdge - dx / 2, scale.horizontal);
  placed.y = ScaleLength(box.top - outer.top - topOffset, scale.vertical);
  placed.width = ScaleLength(box.right - box.left + 1, scale.horizontal);
  placed.height = ScaleLength(box.bottom - box.top + 1, scale.vertical);
  return placed;
}
