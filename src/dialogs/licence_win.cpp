#include "dialogs/licence.h"

// Until the licence dialog is built, a run counts as accepted, as one
// without a License command does.
INT_PTR RunLicenceDialog(HWND) { return 1; }
