#pragma once

// Removes the temporary extraction folder of temporary-folder mode.
void RemoveTempFolder();
