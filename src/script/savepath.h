// The remembered destination: with SavePath in the script, the folder the
// user installed into is stored in HKCU\Software\Pellix SFX under a name made
// from the script's default destination (the Path command), and offered
// again by the next run whose Path yields the same default.
#pragma once

// The registry value name for a destination: the text with every ':', '\'
// and '/' replaced by '%' ("D:\Apps\Tool" -> "D%%Apps%Tool"), into out
// (kPathBuffer bytes).
void DestinationValueName(const char* text, char* out);

// Path at stage 0: replaces the text (kPathBuffer bytes, the default the
// script computed) by the remembered folder when SavePath is on and one is
// stored.
void LoadRememberedDestination(char* text);

// Install: stores the destination the user chose when SavePath is on and the
// script gave a default destination.
void SaveRememberedDestination(const char* text);
