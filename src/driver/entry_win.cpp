// Process entry point of the module (linked with -nostdlib: no C runtime
// start-up code runs before this).
#include "driver/driver.h"

extern "C" void ModuleEntry() { RunModule(); }
