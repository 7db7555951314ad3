#pragma once

// The English default text of a message into buffer (empty when the table
// has none): the module's string table on Windows, the same definitions
// compiled in on the host.
void LoadDefaultText(int id, char* buffer, int capacity);

// Whether the module's resources hold a dialog named "RTL", which makes
// every dialog right to left. The host build has no resources: false.
bool HasRightToLeftResource();
