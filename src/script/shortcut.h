// The Shortcut command: a shell link (.lnk) to an extracted file, placed on
// the desktop, in the Start menu, its Programs folder or the Startup folder,
// optionally in a subfolder there.
//
// The text work is pure and builds on every platform (shortcutname.cpp); the
// shell and COM calls live in shortcut_win.cpp.
#pragma once

#include <stddef.h>

// Special folders of the shell (CSIDL values).
enum {
  kCsidlPrograms = 2,           // CSIDL_PROGRAMS
  kCsidlStartup = 7,            // CSIDL_STARTUP
  kCsidlStartMenu = 11,         // CSIDL_STARTMENU
  kCsidlDesktopDirectory = 16,  // CSIDL_DESKTOPDIRECTORY
};

// The place field's first character, upper-cased in the OEM code page:
// P Programs, S Start menu, T Startup, anything else (or nothing) desktop.
int ShortcutPlaceCsidl(const char* place);

// Splits the source field into target and arguments (both kPathBuffer
// bytes; arguments empty when there are none). A quoted target ends at the
// next quote and the arguments are the rest, leading space included. An
// unquoted field is the target when it names an existing file; otherwise the
// last space or '/' before which the text names an existing file ends the
// target (arguments: after the space, further spaces skipped; or from the
// '/'). Existence is tested relative to the current folder.
void SplitShortcutSource(const char* source, char* target, char* arguments);

// The link folder and the link path (kPathBuffer bytes each). The folder is
// the special folder, a backslash, and the subfolder with a backslash when
// one is given. The link path is the folder, then the name part of name, or
// of source when name is empty, then ".lnk" unless that name already has
// the extension ".lnk" (ignoring case). Returns false, with both outputs
// empty, when they would not fit.
bool BuildShortcutPaths(const char* specialFolder, const char* subfolder, const char* name, const char* source,
                        char* folder, char* linkPath);

// The Shortcut command at stage 6, given the value's six fields: place,
// source, subfolder, description, link name, icon file. Reports nothing.
void CreateScriptShortcut(const char* place, const char* source, const char* subfolder, const char* description,
                          const char* name, const char* icon);

// The path of a special folder into out (kPathBuffer bytes); empty when the
// shell does not know it.
void SpecialFolderPath(int csidl, char* out);

// Saves a shell link at linkPath to the target (a full path). description,
// arguments and icon may be null (none). The working folder is the target's
// folder. OLE is initialised for this one link and uninitialised before the
// return. Returns true when the link was saved.
bool WriteShellLink(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* icon);
