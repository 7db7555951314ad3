// The licence dialog, LICENSEDLG: the text of the script's License command
// through the licence viewer, with Accept and Decline.
#include "dialogs/dialogprocs.h"
#include "dialogs/licence.h"
#include "driver/runstate.h"
#include "lang/localize.h"
#include "resource.h"
#include "script/stages.h"
#include "viewer/viewer.h"

static INT_PTR OnLicenceInit(HWND dialog) {
  ShowSideBitmap(dialog, IDC_LICENCE_SIDE);
  // The License command sets the caption from its value and leaves its
  // block in licenceText.
  RunScriptStage(StageLicence, dialog);
  if (!gRun.licenceText) {
    EndDialog(dialog, 1);  // no licence: as if accepted
    return TRUE;
  }
  HWND control = GetDlgItem(dialog, IDC_LICENCE_TEXT);
  if (gRun.licenceViewer)
    gRun.licenceViewer->ShowText(static_cast<HINSTANCE>(gRun.instance), control, gRun.licenceText);
  else
    SetWindowTextA(control, gRun.licenceText);
  MemFree(gRun.licenceText);
  gRun.licenceText = nullptr;
  // The template is not visible, so that a dialog that ended itself above
  // never reaches the screen (Wine would show a visible one once this
  // returns); one with a licence shows itself here.
  ShowWindow(dialog, SW_SHOWNORMAL);
  return TRUE;
}

INT_PTR CALLBACK LicenceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  LocalizeHook(dialog, message, wParam, lParam, IDD_LICENCE);
  switch (message) {
    case WM_INITDIALOG:
      return OnLicenceInit(dialog);
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {  // Accept
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {  // Decline, also Esc and the close box
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR RunLicenceDialog(HWND owner) {
  return DialogBoxParamA(static_cast<HINSTANCE>(gRun.instance), IDD_LICENCE, owner, LicenceDialogProc, 0);
}

void ShowSideBitmap(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  HBITMAP shown = static_cast<HBITMAP>(gRun.sideBitmap);
  RECT place;
  BITMAP size;
  if (!control || !shown || !GetClientRect(control, &place) || !GetObjectA(shown, sizeof size, &size)) return;
  const int height = place.bottom;
  if (height > 0 && height != size.bmHeight) {
    // One scaled copy serves both dialogs, which have the same control. It
    // is made again (the old one kept: a dialog may still show it) only
    // when a translation's size entry gave the other dialog another size.
    BITMAP scaledSize;
    HBITMAP scaled = static_cast<HBITMAP>(gRun.sideScaled);
    if (!scaled || !GetObjectA(scaled, sizeof scaledSize, &scaledSize) || scaledSize.bmHeight != height) {
      const int width = MulDiv(size.bmWidth, height, size.bmHeight);
      HDC screen = GetDC(nullptr);
      HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
      scaled = CreateCompatibleBitmap(screen, width, height);
      if (from && to && scaled) {
        HGDIOBJ oldFrom = SelectObject(from, shown), oldTo = SelectObject(to, scaled);
        SetStretchBltMode(to, HALFTONE);
        SetBrushOrgEx(to, 0, 0, nullptr);
        StretchBlt(to, 0, 0, width, height, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        gRun.sideScaled = scaled;
      }
      if (from) DeleteDC(from);
      if (to) DeleteDC(to);
      ReleaseDC(nullptr, screen);
    }
    if (gRun.sideScaled) shown = static_cast<HBITMAP>(gRun.sideScaled);
  }
  SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(shown));
}
