// The central directory walk (APPNOTE 4.3.12 records, then each member's
// local header). Until it is written the engine stops after positioning the
// reader at the first central record.
#include "zip/engine.h"

int walkCentralDirectory() { return EngineOk; }
