/*
 * Holds the one state object that the editor's windows share, with the helpers that act on it: the
 * platform test, the Pocket PC window form, the placing of fixed-size windows and the start of the
 * help viewer. Shell helpers are called through pointers in that state, and each is tested before
 * its call because a shell may lack it. The start-up must have filled the state before a window
 * relies on these helpers.
 */
#include "editor_state.h"

#include <algorithm>

#include "plat/device.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"
#include "plat/shellapi.h"

namespace wyconfiged {

EditorState& Editor() {
  static EditorState state;
  return state;
}

bool PocketPcPath() {
  const EditorState& e = Editor();
  return e.shell && e.platform == kPlatformPocketPC && e.osVersion >= kOsVersion420;
}

bool CreateEmptyMenuBar(HWND dlg) {
  const EditorState& e = Editor();
  if (!e.shellEntries.createMenuBar) return false;
  SHMENUBARINFO bar{};
  bar.cbSize = 36;  // the handheld's record size
  bar.hwndParent = dlg;
  bar.dwFlags = SHCMBF_EMPTYBAR;
  bar.hInstRes = e.instance;
  return e.shellEntries.createMenuBar(&bar) != FALSE;
}

void ShowPocketPcForm(HWND dlg) {
  constexpr LONG kMenuBarHeight = 26;
  const ShellEntries& s = Editor().shellEntries;
  if (!CreateEmptyMenuBar(dlg)) return;
  if (s.sipPreference) s.sipPreference(dlg, SIP_FORCEDOWN);
  SIPINFO sip{};
  sip.cbSize = 48;  // the handheld's record size
  if (!s.sipInfo || !s.sipInfo(SPI_GETSIPINFO, 0, &sip, 0)) return;
  const LONG width = sip.rcVisibleDesktop.right - sip.rcVisibleDesktop.left;
  LONG height = sip.rcVisibleDesktop.bottom - sip.rcVisibleDesktop.top;
  if (!((sip.fdwFlags & SIPF_ON) && (sip.fdwFlags & SIPF_DOCKED))) height -= kMenuBarHeight;
  if (s.doneButton) s.doneButton(dlg, SHDB_SHOW);
  // SWP_NOMOVE makes the two zeros ignored: only the size changes.
  SetWindowPos(dlg, HWND_TOP, 0, 0, width, height, SWP_NOMOVE | SWP_SHOWWINDOW);
}

void PlaceFixedWindow(HWND dlg, int side, int offset) {
  const bool small = GetSystemMetrics(SM_CXSCREEN) == side && GetSystemMetrics(SM_CYSCREEN) == side;
  int x = small ? 0 : offset, y = x;
  if (!small) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // With an offset of 10, a work area starting at 26 and a 24-pixel caption, y becomes max(10,
    // 50) = 50.
    y = std::max<int>(y, work.top + GetSystemMetrics(SM_CYCAPTION));
  }
  SetWindowPos(dlg, nullptr, x, y, side, side, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FollowSettingChange(HWND dlg, HWND list, WPARAM wp, LPARAM lp) {
  const ShellEntries& s = Editor().shellEntries;
  if (!PocketPcPath() || !s.handleSettingChange) return;
  SHACTIVATEINFO info{};
  info.cbSize = sizeof info;
  s.handleSettingChange(dlg, wp, lp, &info);
  // Read only after the shell's call, which may have resized the dialog.
  RECT client{};
  if (list && GetClientRect(dlg, &client)) MoveWindow(list, 0, 0, client.right, client.bottom, TRUE);
}

void DebugText(const char16_t* text) { OutputDebugStringW(text); }

void ShowHelp(LPCWSTR url) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = u"peghelp.exe";
  info.lpParameters = url;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);
}

}  // namespace wyconfiged
