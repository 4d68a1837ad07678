// The shell's window helpers (plat/aygshell.h) and the module's entry point, which lets the
// module load only on a device that has it.
#include "plat/aygshell.h"

#include <algorithm>

#include "kvwin/shell.h"
#include "plat/device.h"
#include "plat/settings_scope.h"
#include "plat/kernel.h"
#include "plat/modules.h"
#include "plat/resources.h"
#include "plat/sysinfo.h"

namespace {

constexpr DWORD kHandheldMenuBarInfoSize = 36;

RECT VisibleDesktop() {
  SIPINFO si{};
  si.cbSize = sizeof si;
  SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0);
  return si.rcVisibleDesktop;
}

void SetSip(bool on) {
  SIPINFO si{};
  si.cbSize = sizeof si;
  if (!SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0)) return;
  si.fdwFlags = on ? (si.fdwFlags | SIPF_ON) : (si.fdwFlags & ~static_cast<DWORD>(SIPF_ON));
  SystemParametersInfoW(SPI_SETSIPINFO, 0, &si, 0);
}

}  // namespace

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return plat::GetDeviceSetting("AygShell", "1") != "0";
  return TRUE;
}

BOOL SHInitDialog(PSHINITDLGINFO pshidi) {
  if (!pshidi || !(pshidi->dwMask & SHIDIM_FLAGS) || !IsWindow(pshidi->hDlg)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HWND dlg = pshidi->hDlg;
  DWORD f = pshidi->dwFlags;
  if (f & SHIDIF_SIPDOWN) SetSip(false);
  if (f & (SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIZEDLG)) {
    RECT r{};
    {
      plat::DeviceSettingsBatch settings;  // the screen and its work area, as one
      r = VisibleDesktop();
      if (f & SHIDIF_SIZEDLGFULLSCREEN) r.bottom = GetSystemMetrics(SM_CYSCREEN);
      if (!(f & SHIDIF_FULLSCREENNOMENUBAR) &&
          ((f & SHIDIF_SIZEDLGFULLSCREEN) || r.bottom == GetSystemMetrics(SM_CYSCREEN)))
        r.bottom -= 26;
    }
    MoveWindow(dlg, r.left, r.top, r.right - r.left, std::max<LONG>(0, r.bottom - r.top), TRUE);
    kvwin::shell::SetShellSized(dlg, true);
  }
  if (f & SHIDIF_DONEBUTTON) kvwin::shell::SetDoneButton(dlg, true);
  if (f & SHIDIF_EMPTYMENU) kvwin::shell::CreateEmptyMenuBar(dlg, false);
  return TRUE;
}

BOOL SHCreateMenuBar(SHMENUBARINFO* pmbi) {
  if (!pmbi || (pmbi->cbSize != kHandheldMenuBarInfoSize && pmbi->cbSize < sizeof(SHMENUBARINFO))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(pmbi->hwndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The bar's buttons: none for an empty bar, else the items of the menu resource
  // nToolBarId of hInstRes (with SHCMBF_HMENU, and so too without it: the resources here
  // have no tool-bar form, a bar is always described by a menu).
  HMENU menu = nullptr;
  if (!(pmbi->dwFlags & SHCMBF_EMPTYBAR)) {
    menu = LoadMenuW(pmbi->hInstRes, MAKEINTRESOURCEW(pmbi->nToolBarId));
    if (!menu) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return FALSE;
    }
  }
  HWND bar = kvwin::shell::CreateMenuBar(pmbi->hwndParent, menu, !(pmbi->dwFlags & SHCMBF_HIDESIPBUTTON),
                                         pmbi->dwFlags & SHCMBF_HIDDEN);
  if (!bar) {
    if (menu) DestroyMenu(menu);
    return FALSE;
  }
  pmbi->hwndMB = bar;
  return TRUE;
}

BOOL SHFullScreen(HWND hwndRequester, DWORD dwState) {
  if (!IsWindow(hwndRequester)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Each "show" bit clears its "hide" twin and the other way round.
  DWORD s = kvwin::shell::FullScreenState(hwndRequester);
  for (DWORD show : {SHFS_SHOWTASKBAR, SHFS_SHOWSIPBUTTON, SHFS_SHOWSTARTICON}) {
    DWORD hide = show << 1;
    if (dwState & show) s = (s & ~hide) | show;
    if (dwState & hide) s = (s & ~show) | hide;
  }
  kvwin::shell::SetFullScreenState(hwndRequester, s);
  return TRUE;
}

BOOL SHDoneButton(HWND hwndRequester, DWORD dwState) {
  if (!IsWindow(hwndRequester)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (dwState & (SHDB_SHOW | SHDB_SHOWCANCEL))
    kvwin::shell::SetDoneButton(hwndRequester, true);
  else if (dwState & SHDB_HIDE)
    kvwin::shell::SetDoneButton(hwndRequester, false);
  return TRUE;
}

BOOL SHSipPreference(HWND, SIPSTATE st) {
  switch (st) {
    case SIP_UP:
    case SIP_INPUTDIALOG:
      SetSip(true);
      return TRUE;
    case SIP_DOWN:
    case SIP_FORCEDOWN:
      SetSip(false);
      return TRUE;
    case SIP_UNCHANGED:
      return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL SHSipInfo(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  if (uiAction != SPI_GETSIPINFO && uiAction != SPI_SETSIPINFO) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SystemParametersInfoW(uiAction, uiParam, pvParam, fWinIni);
}

DWORD SHRecognizeGesture(SHRGINFO* shrg) {
  if (shrg == nullptr || shrg->cbSize < sizeof(SHRGINFO)) return 0;
  // The answer goes back as the command; notifying the parent instead is not offered.
  if (!(shrg->dwFlags & SHRG_RETURNCMD)) return 0;
  // A tap and hold (the driver's, or the live window's right button) is the context-menu
  // gesture; anything else was a tap.
  return kvwin::shell::TakeHeldTap() ? GN_CONTEXTMENU : 0;
}

BOOL SHHandleWMSettingChange(HWND hwnd, WPARAM wParam, LPARAM, SHACTIVATEINFO*) {
  // The input panel changed (or may have: -1 asks the shell to look): a window the shell
  // sized follows it.
  if (wParam == SPI_SETSIPINFO || wParam == static_cast<WPARAM>(-1)) kvwin::shell::FitToVisibleDesktop(hwnd);
  return TRUE;
}
