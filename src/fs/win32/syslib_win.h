// Loading of libraries that are not in the import table, always from the
// system folder: a self-extracting file is usually started from a downloads
// folder, where anyone may have put a DLL of the same name beside it.
#pragma once

#include <windows.h>

// Restricts the process's default DLL search to the system folder where the
// system offers SetDefaultDllDirectories, and preloads from the system
// folder the libraries that system code loads by name later: all of them
// where the search could not be restricted.
void RestrictDllSearch();
// The preloading alone (all: every library of the list, else the three that
// every system gets).
void PreloadSystemLibraries(bool all);
HMODULE LoadSystemLibrary(const char* name);
// The common controls from the system folder with InitCommonControls called;
// null when they cannot be loaded. They are not in the import table, so that
// they cannot be taken from the module's folder. The caller keeps the handle
// for as long as it uses their window classes.
HMODULE LoadCommonControls();
