#pragma once

// Finds the message block in the module file and loads its translations.
void LoadMessageTable(const char* modulePath);
