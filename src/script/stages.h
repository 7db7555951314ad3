#pragma once

// Runs the setup script's commands that act at the given stage; dialog is
// the start dialog, or null after it has ended.
void RunScriptStage(int stage, void* dialog);
