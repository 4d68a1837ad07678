// What the shell's window calls do to windows, kept by the window system so that the test
// driver and the snapshots see it: full-screen states, the Done button, menu bars, the tray
// icons of the task bar. The shell module ("AYGSHELL.DLL") and Shell_NotifyIconW call these.
#pragma once

#include <vector>

#include "plat/windows.h"

namespace kvwin::shell {

// SHFullScreen's state bits as last set on a window (0 when never set).
KV_EXPORT void SetFullScreenState(HWND h, DWORD state);
KV_EXPORT DWORD FullScreenState(HWND h);
// The Done button in the window's caption (a tap on it sends WM_COMMAND IDOK).
KV_EXPORT void SetDoneButton(HWND h, bool shown);
KV_EXPORT bool HasDoneButton(HWND h);
// An empty menu bar along the bottom of the screen (26 pixels high), owned by the window
// and destroyed with it: a top-level window of class "menu_worker". NULL when the owner is
// not a window.
KV_EXPORT HWND CreateEmptyMenuBar(HWND owner, bool hidden);

}  // namespace kvwin::shell
