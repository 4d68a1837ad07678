// The screen: GetSystemMetrics and the work area of SystemParametersInfoW, answered from
// the device's settings on every call.
//   "ScreenWidth"    default 240
//   "ScreenHeight"   default 320
//   "TaskBarHeight"  default 26 (the task bar across the top of the screen)
#include "plat/metrics.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/device.h"
#include "plat/settings_scope.h"
#include "plat/sysinfo.h"

namespace {

// The input panel of this process.
struct Sip {
  std::mutex lock;
  DWORD flags = SIPF_DOCKED;
  bool placed = false;  // rect set by a program
  RECT rect{};
};
Sip& TheSip() {
  static Sip s;
  return s;
}

RECT DefaultSipRect() {
  LONG w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  return RECT{0, h - 26 - 80, w, h - 26};
}

// The process's top-level windows hear that the input panel changed (WM_SETTINGCHANGE with
// SPI_SETSIPINFO, posted), so that those which ask the shell to fit them to it can.
void TellSipChanged() {
  std::vector<DWORD> tops;
  {
    std::lock_guard<std::mutex> g(plat::win::state().lock);
    tops = plat::win::state().topLevel;
  }
  for (DWORD h : tops)
    if (IsWindowVisible(plat::win::W(h))) PostMessageW(plat::win::W(h), WM_SETTINGCHANGE, SPI_SETSIPINFO, 0);
}

BOOL AnswerSip(UINT uiAction, PVOID pvParam) {
  auto* info = static_cast<SIPINFO*>(pvParam);
  if (!info || info->cbSize < offsetof(SIPINFO, dwImDataSize) + sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Sip& sip = TheSip();
  std::unique_lock<std::mutex> g(sip.lock);
  if (uiAction == SPI_SETSIPINFO) {
    const bool changed = sip.flags != info->fdwFlags || !sip.placed || std::memcmp(&sip.rect, &info->rcSipRect, sizeof(RECT)) != 0;
    sip.flags = info->fdwFlags;
    sip.rect = info->rcSipRect;
    sip.placed = true;
    const bool off = !(sip.flags & SIPF_ON);
    g.unlock();
    if (off) plat::win::ResetInputPanel();
    if (changed) TellSipChanged();
    return TRUE;
  }
  plat::DeviceSettingsBatch settings;  // the screen and the task bar, as one
  info->fdwFlags = sip.flags;
  info->rcSipRect = sip.placed ? sip.rect : DefaultSipRect();
  RECT desk{0, static_cast<LONG>(plat::GetDeviceSettingDword("TaskBarHeight", 26)), GetSystemMetrics(SM_CXSCREEN),
            GetSystemMetrics(SM_CYSCREEN)};
  if (sip.flags & SIPF_ON) desk.bottom = std::max(desk.top, std::min(desk.bottom, info->rcSipRect.top));
  info->rcVisibleDesktop = desk;
  info->dwImDataSize = 0;
  if (info->cbSize >= sizeof(SIPINFO)) info->pvImData = nullptr;
  return TRUE;
}

BOOL AnswerSystemParameters(UINT uiAction, UINT, PVOID pvParam, UINT) {
  if (uiAction == SPI_GETSIPINFO || uiAction == SPI_SETSIPINFO) return AnswerSip(uiAction, pvParam);
  if (uiAction == SPI_GETWORKAREA) {
    if (!pvParam) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    auto* r = static_cast<RECT*>(pvParam);
    plat::DeviceSettingsBatch settings;  // the screen and the task bar, as one
    *r = RECT{0, static_cast<LONG>(plat::GetDeviceSettingDword("TaskBarHeight", 26)), GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// The window system answers the screen's questions from the moment it is loaded.
const bool kInstalled = [] {
  plat::SetSystemParametersHandler(AnswerSystemParameters);
  return true;
}();

}  // namespace

BOOL SipShowIM(DWORD dwFlag) {
  if (dwFlag != SIPF_ON && dwFlag != SIPF_OFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Sip& sip = TheSip();
  std::unique_lock<std::mutex> g(sip.lock);
  const DWORD before = sip.flags;
  sip.flags = dwFlag == SIPF_ON ? (sip.flags | SIPF_ON) : (sip.flags & ~DWORD(SIPF_ON));
  const bool changed = sip.flags != before;
  g.unlock();
  if (dwFlag == SIPF_OFF) plat::win::ResetInputPanel();
  if (changed) TellSipChanged();
  return TRUE;
}

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXSCREEN:
      return static_cast<int>(plat::GetDeviceSettingDword("ScreenWidth", 240));
    case SM_CYSCREEN:
      return static_cast<int>(plat::GetDeviceSettingDword("ScreenHeight", 320));
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 13;
    case SM_CYCAPTION:
      return 26;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      return 0;
  }
}

UINT GetDoubleClickTime() { return 500; }
