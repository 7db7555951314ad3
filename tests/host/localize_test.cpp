// The arithmetic of dialog rescaling: reading the "W*H" size entry and the
// new rectangles of a dialog and its controls.
#include <gtest/gtest.h>
#include <stdint.h>

#include "lang/localize_scale.h"

namespace {

struct ScaleCase {
  const char* value;
  int32_t horizontal;
  int32_t vertical;
};

TEST(DialogScaleTest, SizeEntriesAreReadAsWidthStarHeight) {
  const ScaleCase cases[] = {
      {"120*110", 120, 110},
      {"100*100", 100, 100},
      {"50*75", 50, 75},
      {"12a*3b", 12, 3},          // only the leading digits of each part
      {"120*110*130", 120, 110},  // the first star separates
      {"120", 100, 100},          // no star: the size stays
      {"", 100, 100},             // no entry (the empty text comes back)
      {"abc*110", 100, 110},      // a part without digits gives 0, which is ignored
      {"*150", 100, 150},
      {" 120*110", 100, 110},  // a space is not a digit
      {"-20*80", 100, 80},     // nor is a sign
      {"0*0", 100, 100},       // zero factors leave the dialog usable
      {"120*", 120, 100},
      {"000130*0090", 130, 90},                           // leading zeros
      {"99999999999999999999*50", kMaxScalePercent, 50},  // long digit runs stop growing
  };
  for (const ScaleCase& c : cases) {
    const DialogScale scale = ParseDialogScale(c.value);
    EXPECT_EQ(scale.horizontal, c.horizontal) << '"' << c.value << '"';
    EXPECT_EQ(scale.vertical, c.vertical) << '"' << c.value << '"';
  }
}

TEST(DialogScaleTest, OnlyAHundredInBothDirectionsLeavesTheDialogAlone) {
  EXPECT_FALSE(IsDialogScaled(ParseDialogScale("100*100")));
  EXPECT_FALSE(IsDialogScaled(ParseDialogScale("110")));
  EXPECT_FALSE(IsDialogScaled(ParseDialogScale("x*y")));
  EXPECT_TRUE(IsDialogScaled(ParseDialogScale("100*120")));
  EXPECT_TRUE(IsDialogScaled(ParseDialogScale("99*100")));
}

TEST(DialogScaleTest, LengthsAreScaledWithTruncationTowardZero) {
  EXPECT_EQ(ScaleLength(101, 120), 121);  // 121.2
  EXPECT_EQ(ScaleLength(21, 110), 23);    // 23.1
  EXPECT_EQ(ScaleLength(199, 50), 99);    // 99.5
  EXPECT_EQ(ScaleLength(-7, 150), -10);   // -10.5 toward zero, not -11
  EXPECT_EQ(ScaleLength(-3, 50), -1);
  EXPECT_EQ(ScaleLength(0, 100000), 0);
  // Large coordinates and factors do not overflow; the result saturates.
  EXPECT_EQ(ScaleLength(30000, 100000), 30000000);
  EXPECT_EQ(ScaleLength(INT32_MAX, kMaxScalePercent), INT32_MAX);
  EXPECT_EQ(ScaleLength(INT32_MIN, kMaxScalePercent), INT32_MIN);
}

// A dialog whose outer rectangle is 300 x 300 pixels at (100, 50), with a
// client area of 294 x 270: a 3-pixel frame at the sides and 27 pixels of
// caption and frame on top.
const PixelRect kOuter = {100, 50, 400, 350};
const PixelRect kClient = {0, 0, 294, 270};

TEST(DialogScaleTest, FrameCountsBothEdgesOfTheOuterRectangle) {
  const DialogFrame frame = MeasureDialogFrame(kOuter, kClient);
  EXPECT_EQ(frame.dx, 7);   // 301 - 294
  EXPECT_EQ(frame.dy, 31);  // 301 - 270
}

TEST(DialogScaleTest, DialogSizeScalesTheClientAreaAndAddsTheFrame) {
  const DialogFrame frame = MeasureDialogFrame(kOuter, kClient);
  PixelBox size = ScaledDialogSize(kClient, frame, ParseDialogScale("120*110"));
  EXPECT_EQ(size.width, 352 + 7);  // 294 * 1.2 = 352.8
  EXPECT_EQ(size.height, 297 + 31);
  // Unchanged width: one pixel wider than before, as both edges are counted.
  size = ScaledDialogSize(kClient, frame, ParseDialogScale("100*120"));
  EXPECT_EQ(size.width, 301);
  EXPECT_EQ(size.height, 324 + 31);
}

TEST(DialogScaleTest, ControlsAreMeasuredFromTheClientCornerAndScaled) {
  const DialogFrame frame = MeasureDialogFrame(kOuter, kClient);
  const int32_t topOffset = frame.dy - 3;  // less one dialog frame
  const PixelRect box = {113, 90, 213, 110};
  PixelBox placed = ScaledControlBox(box, kOuter, frame.dx, topOffset, ParseDialogScale("120*110"), false);
  EXPECT_EQ(placed.x, 12);       // (113 - 100 - 3) * 1.2
  EXPECT_EQ(placed.y, 13);       // (90 - 50 - 28) * 1.1 = 13.2
  EXPECT_EQ(placed.width, 121);  // 101 * 1.2 = 121.2
  EXPECT_EQ(placed.height, 23);  // 21 * 1.1 = 23.1
  // Right to left: the distance from the right side of the dialog.
  placed = ScaledControlBox(box, kOuter, frame.dx, topOffset, ParseDialogScale("120*110"), true);
  EXPECT_EQ(placed.x, 220);  // (400 - 213 - 3) * 1.2 = 220.8
  EXPECT_EQ(placed.y, 13);
  EXPECT_EQ(placed.width, 121);
}

TEST(DialogScaleTest, ControlOutsideTheClientAreaKeepsItsSignWhenScaled) {
  // A group box that starts above the client area (template y -1).
  const PixelRect box = {102, 76, 300, 200};
  const PixelBox placed = ScaledControlBox(box, kOuter, 7, 28, ParseDialogScale("150*150"), false);
  EXPECT_EQ(placed.x, -1);  // (102 - 100 - 3) * 1.5 = -1.5 toward zero
  EXPECT_EQ(placed.y, -3);  // (76 - 50 - 28) * 1.5 = -3
}

}  // namespace
