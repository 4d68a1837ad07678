// The shell calls of the core library: starting programs and documents (ShellExecuteExW)
// and the task bar's notification icons (Shell_NotifyIconW).
//
// ShellExecuteExW starts one of the device's programs (lpFile, by its platform name:
// "CertKeeper.exe", "\Windows\CertKeeper.exe"; lpParameters its command line) through
// CreateProcessW; only the verbs NULL and "open" are known. The help viewer "peghelp.exe"
// is such a program (see the peghelp tool of this module). On success hInstApp is 33 and,
// with SEE_MASK_NOCLOSEPROCESS, hProcess the new process; on failure hInstApp holds
// SE_ERR_FNF (no such program) or SE_ERR_NOASSOC (an unknown verb) and the last error is set.
//
// Shell_NotifyIconW keeps the icons of this process in the task bar's notification area:
// NIM_ADD (an icon with the same window and id fails), NIM_MODIFY (the fields uFlags names),
// NIM_DELETE. The test driver lists them and taps them (the callback message to the window,
// with the id in wParam and the mouse message in lParam). While an icon is there, its window
// takes the callback message from other processes (the task bar's taps) without further ado.
//
// ExtractIconExW reads icons from another binary's file (a program or module by its platform
// name, as LoadLibraryW and CreateProcessW find them): the icon resources compiled into it, in
// the order of their ids. nIconIndex 0 or above counts from the first icon; a negative index
// names the icon whose id is its absolute value. Large icons are SM_CXICON wide, small ones
// SM_CXSMICON. Returns the number of icons extracted; with nIconIndex -1 and both arrays NULL,
// the number of icons in the file.
#pragma once

#include <cstddef>

#include "plat/windows.h"

KV_EXPORTS_BEGIN

#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

typedef struct _NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[64];
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;
static_assert(sizeof(NOTIFYICONDATAW) == 168);
static_assert(offsetof(NOTIFYICONDATAW, szTip) == 40);

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  LPVOID lpIDList;
  LPCWSTR lpClass;
  HANDLE hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);
static_assert(offsetof(SHELLEXECUTEINFOW, hProcess) == 104);

#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400

#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31

BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW lpExecInfo);

UINT ExtractIconExW(LPCWSTR lpszFile, int nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIcons);

#define Shell_NotifyIcon Shell_NotifyIconW
#define ShellExecuteEx ShellExecuteExW
#define ExtractIconEx ExtractIconExW

KV_EXPORTS_END
