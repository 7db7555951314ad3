#pragma once

// The run driver: start-up, the start dialog, shutdown. Ends the process.
[[noreturn]] void RunModule();
