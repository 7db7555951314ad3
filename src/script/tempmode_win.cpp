#include "driver/runstate.h"
#include "script/tempmode.h"

// Temporary-folder mode is switched on by the setup script's TempMode
// command; until the script stages exist no run enters it.
void RemoveTempFolder() {}
