// Dialog localization: captions and control texts from the message table,
// the size entry of a dialog, and right-to-left layout.
#include "lang/localize.h"
#include "lang/localize_scale.h"
#include "lang/msgtable.h"

enum {
  kTextBuffer = 1024,  // captions and control texts: 1023 characters
  kSizeEntryBuffer = 512,
  kMaxChildren = 512,
  kLayoutRightToLeft = 0x00400000,  // WS_EX_LAYOUTRTL (Windows 98 / 2000 on)
};

static PixelRect ToPixelRect(const RECT& r) {
  PixelRect p;
  p.left = r.left;
  p.top = r.top;
  p.right = r.right;
  p.bottom = r.bottom;
  return p;
}

// Reads the window's text, translates it and sets it back. Empty texts are
// looked up only when emptyToo (the caption).
static void TranslateWindowText(HWND window, const char* templateName, bool emptyToo) {
  char text[kTextBuffer];
  text[0] = 0;
  GetWindowTextA(window, text, sizeof text);
  text[sizeof text - 1] = 0;
  if (!text[0] && !emptyToo) return;
  TranslateText(text, text, sizeof text, templateName, TextKindDialog);
  SetWindowTextA(window, text);
}

void LocalizeDialog(HWND dialog, const char* templateName) {
  char entry[kSizeEntryBuffer];
  TranslateText("", entry, sizeof entry, templateName, TextKindDialog);
  const DialogScale scale = ParseDialogScale(entry);
  const bool scaled = IsDialogScaled(scale);
  const bool rightToLeft = (GetWindowLongA(dialog, GWL_EXSTYLE) & kLayoutRightToLeft) != 0;

  RECT outerRect, clientRect;
  GetWindowRect(dialog, &outerRect);
  GetClientRect(dialog, &clientRect);
  DialogFrame frame = MeasureDialogFrame(ToPixelRect(outerRect), ToPixelRect(clientRect));
  if (scaled) {
    const PixelBox size = ScaledDialogSize(ToPixelRect(clientRect), frame, scale);
    SetWindowPos(dialog, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    // The left and top stay; the right side moved, and the controls of a
    // mirrored dialog, which keep their distance from it, with it.
    GetWindowRect(dialog, &outerRect);
  }
  const PixelRect outer = ToPixelRect(outerRect);

  TranslateWindowText(dialog, templateName, true);

  // Controls are placed below the caption and the upper frame.
  frame.dy -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int n = 0; child && n < kMaxChildren; n++) {
    TranslateWindowText(child, templateName, false);
    if (scaled) {
      RECT boxRect;
      GetWindowRect(child, &boxRect);
      const PixelBox placed = ScaledControlBox(ToPixelRect(boxRect), outer, frame.dx, frame.dy, scale, rightToLeft);
      SetWindowPos(child, nullptr, placed.x, placed.y, placed.width, placed.height, SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void LocalizeHook(HWND dialog, UINT message, WPARAM, LPARAM, const char* templateName) {
  if (message == WM_SETFONT) {
    // Sent while the dialog is created, before its controls: they are
    // created mirrored along with it.
    if (gMessageTable.rightToLeft)
      SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | kLayoutRightToLeft);
  } else if (message == WM_INITDIALOG) {
    LocalizeDialog(dialog, templateName);
  }
}
