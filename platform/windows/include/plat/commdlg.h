// The save-file and open-file dialogs.
//
// GetSaveFileNameW runs a modal dialog of class "Dialog" titled lpstrTitle ("Save As" when
// NULL), owned by hwndOwner, with the file name edit (id 0x480, holding lpstrFile at the
// start), OK and Cancel. OK with a name answers TRUE with the full path in lpstrFile: a name
// without a folder goes into lpstrInitialDir ("\My Documents" when NULL), and one without an
// extension gets lpstrDefExt; nFileOffset and nFileExtension point into it. Cancel answers
// FALSE with CommDlgExtendedError() 0; a path longer than nMaxFile - 1 answers FALSE with
// FNERR_BUFFERTOOSMALL; a bad record FALSE with CDERR_STRUCTSIZE or CDERR_INITIALIZATION.
// With OFN_OVERWRITEPROMPT, OK on a file that exists first asks "NAME already exists.\nDo you
// want to replace it?" in a message box (captioned as the dialog, Yes and No, owned by it):
// Yes answers as above, No leaves the dialog open with the focus in the name.
//
// GetOpenFileNameW runs a modal dialog of the same kind titled lpstrTitle ("Open" when NULL):
// the files of lpstrInitialDir ("\My Documents" when NULL) that match the chosen pair of
// lpstrFilter ("name\0pattern;pattern\0...\0\0"; the pair nFilterIndex, counted from 1,
// at first) in a sorted list (id 0x460), the filter names in a drop-down list (id 0x470),
// the name edit (0x480, holding lpstrFile at the start), OK and Cancel. A file picked in the
// list goes into the name edit, a double tap on it is OK; another filter lists its files. OK
// makes the path as the save dialog does (folder, default extension); a folder that does not
// exist is refused with OFN_PATHMUSTEXIST ("FOLDER\nPath does not exist.\nCheck the path
// and try again.") and a file that does not exist always ("NAME\nFile not found.\nCheck
// the file name and try again."), each in a message box captioned as the dialog, after
// which the dialog stays with the focus in the name. The answer is as the save dialog's,
// with nFilterIndex set to the pair chosen last.
#pragma once

#include "plat/windows.h"

KV_EXPORTS_BEGIN

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
} OPENFILENAMEW, *LPOPENFILENAMEW;

#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000

#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_BUFFERTOOSMALL 0x3003

#define IDC_SAVE_FILE_NAME 0x480
#define IDC_OPEN_FILE_NAME 0x480
#define IDC_OPEN_FILE_LIST 0x460
#define IDC_OPEN_FILE_TYPE 0x470

BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn);
BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn);
DWORD CommDlgExtendedError();

#define GetSaveFileName GetSaveFileNameW
#define GetOpenFileName GetOpenFileNameW
#define OPENFILENAME OPENFILENAMEW

KV_EXPORTS_END
