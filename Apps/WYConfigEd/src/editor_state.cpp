#include "editor_state.h"

#include "plat/device.h"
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
  SetWindowPos(dlg, HWND_TOP, 0, 0, width, height, SWP_NOMOVE | SWP_SHOWWINDOW);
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
