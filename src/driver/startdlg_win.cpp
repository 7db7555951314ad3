// The start dialog. For now it records itself and ends at once, so that a
// run goes straight from start-up to shutdown.
#include "driver/runstate.h"
#include "driver/startdlg.h"

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    gRun.startDialog = dialog;
    EndDialog(dialog, 1);
    return TRUE;
  }
  return FALSE;
}
