// The window side of the login service: the "Network Login" dialog (101) on its thread, the
// "Log Off?" dialog (109) and the help dialog (111).
#pragma once

#include "plat/dialogs.h"
#include "plat/windows.h"

// The help page the help dialog shows, and the HTML control's navigate message.
inline constexpr WCHAR PWD_HELP_ADDRESS[] = u"file:///windows/LogonBroker.htm";
inline constexpr UINT PWD_HTML_NAVIGATE = 1144;

// Runs dialog 101 modally without owner, the manager (CLoginManager*) as its parameter;
// ends when the dialog ends.
DWORD WINAPI LoginDialogThread(LPVOID manager);
INT_PTR LoginDialogProc(HWND hDlg, UINT msg, WPARAM wp, LPARAM lp);
// lParam of its initialisation: the CLoginManager.
INT_PTR LogOffDialogProc(HWND hDlg, UINT msg, WPARAM wp, LPARAM lp);
// lParam of its initialisation: a PwdHelpParameters.
INT_PTR HelpDialogProc(HWND hDlg, UINT msg, WPARAM wp, LPARAM lp);

struct PwdHelpParameters {
  HMODULE module;
  BOOL (*initHtmlControl)(HINSTANCE);
  int menuBarHeight = 0;  // the login dialog's menu bar along the screen's bottom (0: none)
};
