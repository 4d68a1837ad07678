// The shell's side of the window system: full-screen and Done-button states, empty menu
// bars, tray icons (plat/shellapi.h, kvwin/shell.h) and ShellExecuteExW.
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"
#include "internal.h"
#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/kernel.h"
#include "plat/metrics.h"
#include "plat/shellapi.h"

namespace plat::win {

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

struct ShellWindowState {
  DWORD fullScreen = 0;
  bool done = false;
};

struct ShellState {
  std::mutex lock;
  std::unordered_map<DWORD, ShellWindowState> windows;
  std::vector<NOTIFYICONDATAW> icons;
};

ShellState& Shell() {
  static ShellState s;
  return s;
}

LRESULT MenuBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    Painter p(h);
    if (p.drawn) {
      FillColor(p.dc, p.rc, GetSysColor(COLOR_BTNFACE));
      FillColor(p.dc, RECT{0, 0, p.rc.right, 1}, GetSysColor(COLOR_BTNSHADOW));
    }
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace
}  // namespace plat::win

using namespace plat::win;

namespace kvwin::shell {

void SetFullScreenState(HWND h, DWORD state) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().windows[H(h)].fullScreen = state;
}

DWORD FullScreenState(HWND h) {
  std::lock_guard<std::mutex> g(Shell().lock);
  auto it = Shell().windows.find(H(h));
  return it == Shell().windows.end() ? 0 : it->second.fullScreen;
}

void SetDoneButton(HWND h, bool shown) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().windows[H(h)].done = shown;
}

bool HasDoneButton(HWND h) {
  std::lock_guard<std::mutex> g(Shell().lock);
  auto it = Shell().windows.find(H(h));
  return it != Shell().windows.end() && it->second.done && IsWindow(h);
}

HWND CreateEmptyMenuBar(HWND owner, bool hidden) {
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = MenuBarProc;
    wc.lpszClassName = u"menu_worker";
    RegisterClassInternal(&wc, true);
  });
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  return CreateWindowExW(WS_EX_TOOLWINDOW, u"menu_worker", u"", WS_POPUP | (hidden ? 0 : WS_VISIBLE), 0, h - 26, w, 26,
                         owner, nullptr, nullptr, nullptr);
}

}  // namespace kvwin::shell

namespace kvwin {

std::vector<TrayIcon> TrayIcons() {
  std::lock_guard<std::mutex> g(Shell().lock);
  std::vector<TrayIcon> out;
  for (auto& i : Shell().icons)
    out.push_back(TrayIcon{i.hWnd, i.uID, i.uCallbackMessage, i.hIcon, std::u16string(i.szTip)});
  return out;
}

bool TapTrayIcon(HWND owner, UINT id) {
  UINT msg = 0;
  {
    std::lock_guard<std::mutex> g(Shell().lock);
    for (auto& i : Shell().icons)
      if (i.hWnd == owner && i.uID == id) msg = i.uCallbackMessage;
  }
  if (!msg) return false;
  PostMessageW(owner, msg, id, WM_LBUTTONDOWN);
  WaitIdle();
  PostMessageW(owner, msg, id, WM_LBUTTONUP);
  WaitIdle();
  return true;
}

bool TapDoneButton(HWND h) {
  if (!shell::HasDoneButton(h)) return false;
  PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitIdle();
  return true;
}

}  // namespace kvwin

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData) {
  if (!lpData || lpData->cbSize < offsetof(NOTIFYICONDATAW, szTip)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(Shell().lock);
  auto& icons = Shell().icons;
  auto it = std::find_if(icons.begin(), icons.end(),
                         [&](const NOTIFYICONDATAW& i) { return i.hWnd == lpData->hWnd && i.uID == lpData->uID; });
  switch (dwMessage) {
    case NIM_ADD: {
      if (it != icons.end() || !IsWindow(lpData->hWnd)) break;
      NOTIFYICONDATAW n{};
      n.cbSize = sizeof n;
      n.hWnd = lpData->hWnd;
      n.uID = lpData->uID;
      it = icons.insert(icons.end(), n);
      [[fallthrough]];
    }
    case NIM_MODIFY:
      if (it == icons.end()) break;
      if (lpData->uFlags & NIF_MESSAGE) it->uCallbackMessage = lpData->uCallbackMessage;
      if (lpData->uFlags & NIF_ICON) it->hIcon = lpData->hIcon;
      if ((lpData->uFlags & NIF_TIP) && lpData->cbSize >= sizeof(NOTIFYICONDATAW)) {
        std::copy(std::begin(lpData->szTip), std::end(lpData->szTip), std::begin(it->szTip));
        it->szTip[63] = 0;
      }
      it->uFlags |= lpData->uFlags;
      return TRUE;
    case NIM_DELETE:
      if (it == icons.end()) break;
      icons.erase(it);
      return TRUE;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info) {
  if (!info || info->cbSize < sizeof(SHELLEXECUTEINFOW) || !info->lpFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  std::u16string verb = info->lpVerb ? UpperKey(info->lpVerb) : u"OPEN";
  if (verb != u"OPEN") {
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(SE_ERR_NOASSOC));
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
  }
  std::u16string args = info->lpParameters ? std::u16string(info->lpParameters) : std::u16string();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(info->lpFile, args.empty() ? nullptr : args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      nullptr, &pi)) {
    DWORD err = GetLastError();
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(SE_ERR_FNF));
    SetLastError(err);
    return FALSE;
  }
  CloseHandle(pi.hThread);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = pi.hProcess;
  else
    CloseHandle(pi.hProcess);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
  return TRUE;
}
