// Name text (fs/unicode.h) in the module's windows. On the NT family the
// dialogs are Unicode windows and take and give their texts through the
// wide calls, so that a path or member name outside the ANSI code page is
// shown and read back whole; on the 9x family the ANSI calls, as the text
// is ANSI there.
#pragma once

#include <stddef.h>
#include <windows.h>

// A modal dialog of the module's resources, a Unicode window on NT.
INT_PTR RunDialog(const char* templateName, HWND owner, DLGPROC procedure, LPARAM parameter);

void SetWindowName(HWND window, const char* text);
void SetItemName(HWND dialog, int id, const char* text);
// The text of a control as name text into out (capacity bytes); at most
// capacity - 1 characters are read. A text whose name text does not fit
// comes back empty.
void GetItemName(HWND dialog, int id, char* out, size_t capacity);
// A message box whose text and caption are name text.
int NameMessageBox(HWND owner, const char* text, const char* caption, UINT flags);

// A wide function of shell32 (loaded with the module), looked up when it is
// first needed: the 9x family's shell32 does not have them all, and a
// missing import would keep the module from loading there.
void* ShellFunction(const char* name);
// The file-system path of a shell item list (an ITEMIDLIST) as name text into
// out (kPathBuffer bytes): the wide call on NT, the ANSI one on 9x. False, and
// out empty, when the item has no such path.
bool ItemListPath(const void* list, char* out);
