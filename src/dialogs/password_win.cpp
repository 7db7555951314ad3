// The password question, GETPASSWORD1: asked once per run, when the engine
// meets the first encrypted member; the answer is kept in RunState::password
// for every later member, the one copy of it, which the driver wipes after
// the run. The password is never logged or shown.
#include <windows.h>

#include "dialogs/dialogprocs.h"
#include "dialogs/questions.h"
#include "driver/runstate.h"
#include "driver/uitext.h"
#include "lang/localize.h"
#include "resource.h"

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  LocalizeHook(dialog, message, wParam, lParam, IDD_PASSWORD);
  switch (message) {
    case WM_INITDIALOG:
      SetItemName(dialog, IDC_PASSWORD_NAME, reinterpret_cast<const char*>(lParam));
      // The edit takes no more than the run record keeps.
      SendDlgItemMessageA(dialog, IDC_PASSWORD_EDIT, EM_LIMITTEXT, sizeof gRun.password - 1, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, gRun.password, sizeof gRun.password);
        gRun.password[sizeof gRun.password - 1] = 0;
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {  // also Esc and the close box
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

const char* AskPassword(const char* name) {
  // Unattended, the password came from the environment at start-up, or
  // there is none.
  if (!gRun.password[0] && !gRun.quiet) {
    const INT_PTR result = RunDialog(IDD_PASSWORD, static_cast<HWND>(gRun.startDialog), PasswordDialogProc,
                                     reinterpret_cast<LPARAM>(name));
    if (result == 0) {
      gRun.cancelState = CancelRequested;
      return nullptr;
    }
  }
  return gRun.password[0] ? gRun.password : nullptr;
}
