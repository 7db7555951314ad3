#include "lang/msgtable.h"

// The message block reader comes with the translation support; until then
// every text stays the English default of the string table.
void LoadMessageTable(const char* modulePath) { (void)modulePath; }
