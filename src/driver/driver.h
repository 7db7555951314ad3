#pragma once

// The run driver: start-up, the start dialog, shutdown. Ends the process.
[[noreturn]] void RunModule();
// Loads the message table from the module's file (name text); a read, seek
// or close of it that fails ends the run (FatalFileError).
void LoadModuleMessages(const char* modulePath);
