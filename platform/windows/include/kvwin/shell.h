// What the shell's window calls do to windows, kept by the window system so that the test
// driver and the snapshots see it: full-screen states, the Done button, menu bars, the tray
// icons of the task bar. The shell module ("AYGSHELL.DLL") and Shell_NotifyIconW call these.
#pragma once

#include <string>
#include <vector>

#include "kvwin/driver.h"
#include "plat/windows.h"

namespace kvwin::shell {

// SHFullScreen's state bits as last set on a window (0 when never set).
KV_EXPORT void SetFullScreenState(HWND h, DWORD state);
KV_EXPORT DWORD FullScreenState(HWND h);
// The Done button in the window's caption (a tap on it sends WM_COMMAND IDOK).
KV_EXPORT void SetDoneButton(HWND h, bool shown);
KV_EXPORT bool HasDoneButton(HWND h);
// A menu bar along the bottom of the screen (26 pixels high), owned by the window and
// destroyed with it: a top-level window of class "menu_worker". Each item of `menu` (NULL:
// an empty bar) is a button of the bar, left to right, with the item's text: a tap on an
// item with a pop-up opens that menu above the bar (its commands go to the owner as
// WM_COMMAND), a tap on a command sends the owner its WM_COMMAND. The bar destroys the menu
// with itself. `sipButton` adds the input panel's button at the right end, which turns the
// panel on and off. Shown (not `hidden`), the bar takes its room from the owner: an owner
// that reaches below the bar's top ends there. NULL when the owner is not a window.
KV_EXPORT HWND CreateMenuBar(HWND owner, HMENU menu, bool sipButton, bool hidden);
// CreateMenuBar without a menu, with the input panel's button.
KV_EXPORT HWND CreateEmptyMenuBar(HWND owner, bool hidden);
// The menu bar a window owns (NULL: none), whether a window is a menu bar, and where a
// button of a bar lies (the bar's client coordinates): the menu's item `index`, or -1 for
// the input panel's button; false when the bar has no such button.
KV_EXPORT HWND MenuBarOf(HWND owner);
KV_EXPORT bool IsMenuBar(HWND h);
KV_EXPORT bool MenuBarButtonRect(HWND bar, int index, RECT* rect);
// A window the shell sized to the screen (SHInitDialog's sizing flags): it follows the input
// panel when its program hands the setting change to the shell (SHHandleWMSettingChange),
// which calls FitToVisibleDesktop: the window then covers the visible desktop (the work
// area less the docked panel while it is on), less its menu bar while the panel is off.
// FitToVisibleDesktop leaves other windows alone.
KV_EXPORT void SetShellSized(HWND h, bool sized);
KV_EXPORT bool IsShellSized(HWND h);
KV_EXPORT void FitToVisibleDesktop(HWND h);

// For the gesture recogniser: true when the button-down being handled is a tap and hold
// (kvwin::TapAndHold); the gesture is then taken, and the button-up does not follow.
KV_EXPORT bool TakeHeldTap();

// The device's task bar: a top-level window of class "HHTaskBar" across the top of the screen
// (as high as the device setting "TaskBarHeight", which the work area leaves out), the top
// bar of whichever program is in front. It shows the title of the window in front (the
// visible top-level window of any process of the device that came to the front last, tool
// windows aside) at its left; when that window's caption is the bar's (its caption bar would
// reach into the task bar: a full-screen window), the window's caption buttons at the right
// end ("ok", the close cross, help; greyed and not taking taps while the window is disabled),
// whose taps reach the window as its caption's do (WM_COMMAND IDOK, WM_SYSCOMMAND SC_CLOSE or
// SC_CONTEXTHELP); left of them the notification icons of every process of the device, newest
// at the left, a tap on one sending its owner the callback message (WM_LBUTTONDOWN, then
// WM_LBUTTONUP), wherever the owner runs. The bar is hidden while the window in front hides
// it (SHFullScreen's SHFS_HIDETASKBAR; the bar looks every 250 ms). CreateTaskBar makes the
// window on the calling thread (NULL when the device has one already); RunTaskBar makes it
// and runs the thread's loop until the window is closed (the program kvtaskbar).
KV_EXPORT HWND CreateTaskBar();
KV_EXPORT int RunTaskBar();
// Where the task bar shows an icon (client coordinates of the task bar), by its order in the
// device's list; false past the last.
KV_EXPORT bool TaskBarIconRect(HWND taskBar, size_t index, RECT* rect);
// Where the task bar shows a button of the window in front (client coordinates of the task
// bar); false when it shows no such button.
KV_EXPORT bool TaskBarButtonRect(HWND taskBar, CaptionButton which, RECT* rect);
// What the task bar shows now: the window in front (NULL: none) with its title, its buttons
// in the bar (right to left), whether they take taps, and whether the bar is hidden.
struct TaskBarFront {
  HWND window = nullptr;
  std::u16string title;
  std::vector<CaptionButton> buttons;
  bool enabled = true;
  bool hidden = false;
};
KV_EXPORT TaskBarFront TaskBarShows();

}  // namespace kvwin::shell
