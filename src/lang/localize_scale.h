// The arithmetic of dialog rescaling: the size entry of a dialog ("W*H",
// two percentages) and the new rectangles of the dialog and its controls.
// Pure integer work, shared by the Windows dialog code and the host tests.
#pragma once

#include <stdint.h>

// Horizontal and vertical percentages; 100 and 100 leave a dialog alone.
struct DialogScale {
  int32_t horizontal;
  int32_t vertical;
};

// A rectangle in pixels as the system reports it (right and bottom are the
// first column and row outside).
struct PixelRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// A position and size for SetWindowPos.
struct PixelBox {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

enum {
  // Factors are read as decimal digits; longer runs of digits stop growing
  // here, so that no product of a coordinate and a factor can overflow.
  kMaxScalePercent = 100000,
};

// Reads a size entry: the digits at the start give the horizontal factor,
// the digits right after the first '*' the vertical one. A part that does
// not start with a digit gives 0, and a factor of 0 is ignored (that
// direction keeps its size) so that the dialog never shrinks to nothing.
// Without '*' both factors stay 100.
DialogScale ParseDialogScale(const char* value);

// Whether the scale changes anything.
bool IsDialogScaled(DialogScale scale);

// length * percent / 100, truncated toward zero.
int32_t ScaleLength(int32_t length, int32_t percent);

// The frame around the client area: width and height of the outer
// rectangle (both edges counted) less the client's.
struct DialogFrame {
  int32_t dx;
  int32_t dy;
};
DialogFrame MeasureDialogFrame(PixelRect outer, PixelRect client);

// The dialog's new outer size (x and y of the result are 0): the client
// area scaled, the frame added unscaled.
PixelBox ScaledDialogSize(PixelRect client, DialogFrame frame, DialogScale scale);

// Where a control goes: its screen rectangle taken relative to the dialog's
// outer rectangle less half the frame width on the left (on the right for a
// right-to-left dialog, whose client coordinates run from the right) and
// less topOffset on top, then scaled; width and height count both edges.
PixelBox ScaledControlBox(PixelRect box, PixelRect outer, int32_t dx, int32_t topOffset, DialogScale scale,
                          bool rightToLeft);
