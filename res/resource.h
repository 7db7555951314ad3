/* Resource ids of the module: res/zipsfx.rc, the code that loads the
   resources and drives the dialogs, and the Windows tests include this one
   header; the end-to-end tests (tests/wine/robot.py) and mksfx's
   gen_dialog_texts.py read it.

   Plain #defines, as the resource compiler takes nothing else. A dialog is
   known by its template's name, under which a message block keys the
   dialog's texts. The buttons that end a dialog are IDOK and IDCANCEL of
   windows.h. */
#ifndef SFX_RES_RESOURCE_H
#define SFX_RES_RESOURCE_H

/* A dialog template's name: a bare name for the resource compiler (a
   string there would run into a string before it), a string for the code. */
#ifdef RC_INVOKED
#define DIALOG_NAME(name) name
#else
#define DIALOG_NAME(name) #name
#endif

#define IDC_NONE -1 /* a control no code talks to; stored as 0xFFFF */

#define IDI_APP 100  /* the program's icon */
#define IDB_SIDE 101 /* the picture at the left of the start and licence dialogs */

/* The start dialog. */
#define IDD_START DIALOG_NAME(STARTDLG)
#define IDC_START_INSTALL IDOK
#define IDC_START_CANCEL IDCANCEL
#define IDC_START_DESTINATION 101 /* combo box of destination folders */
#define IDC_START_BROWSE 102
#define IDC_START_PANE 103 /* edit, replaced by a rich-edit control or the viewer */
#define IDC_START_PROGRESS 104
#define IDC_START_SIDE 105 /* shows IDB_SIDE at its own size */

/* The replace question: the existing file above, the one from the archive
   below, six answers. */
#define IDD_REPLACE DIALOG_NAME(REPLACEFILEDLG)
#define IDC_REPLACE_PATH 101
#define IDC_REPLACE_EXISTING_ICON 102
#define IDC_REPLACE_NEW_ICON 103
#define IDC_REPLACE_EXISTING_SIZE 104
#define IDC_REPLACE_NEW_SIZE 105
#define IDC_REPLACE_EXISTING_DATE 106
#define IDC_REPLACE_NEW_DATE 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_TO_ALL 111
#define IDC_REPLACE_NO_TO_ALL 112
#define IDC_REPLACE_CANCEL 113

/* The new name for a file that exists. */
#define IDD_RENAME DIALOG_NAME(RENAMEDLG)
#define IDC_RENAME_OLD 101
#define IDC_RENAME_NEW 102

/* The password question. */
#define IDD_PASSWORD DIALOG_NAME(GETPASSWORD1)
#define IDC_PASSWORD_EDIT 101
#define IDC_PASSWORD_NAME 102 /* the member's name */

/* The licence. Accept is IDOK, Decline IDCANCEL. */
#define IDD_LICENCE DIALOG_NAME(LICENSEDLG)
#define IDC_LICENCE_TEXT 101 /* edit, covered by the viewer */
#define IDC_LICENCE_SIDE 102 /* shows IDB_SIDE */

#endif
