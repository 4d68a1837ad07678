// GetVersionExW and SystemParametersInfoW, answered from the device's settings.
#include "plat/sysinfo.h"

#include <atomic>
#include <cstring>
#include <string>

#include "plat/device.h"
#include "plat/errors.h"

namespace {

// Null until a handler is set. Being atomic, it can be replaced while another thread is in
// SystemParametersInfoW.
std::atomic<plat::SystemParametersHandler> gHandler{nullptr};

BOOL failWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Writes a setting's text and its NUL into a caller buffer of `bytes` bytes.
BOOL copySettingText(const char* name, const char* defaultValue, UINT bytes, PVOID out) {
  if (!out) return failWith(ERROR_INVALID_PARAMETER);
  std::u16string text = plat::ToUtf16(plat::GetDeviceSetting(name, defaultValue));
  // The size is in bytes with the NUL: "PocketPC" needs (8 + 1) * 2 = 18. A smaller buffer is
  // refused and not partly filled.
  std::size_t needed = (text.size() + 1) * sizeof(WCHAR);
  if (bytes < needed) return failWith(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, text.c_str(), needed);
  return TRUE;
}

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!lpVersionInformation) return failWith(ERROR_INVALID_PARAMETER);
  // The caller sets this field beforehand. It tells which of the two structures was passed and so
  // how much memory may be written.
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW))
    return failWith(ERROR_INSUFFICIENT_BUFFER);
  OSVERSIONINFOW& v = *lpVersionInformation;
  v.dwMajorVersion = plat::GetDeviceSettingDword("OsMajor", 5);
  v.dwMinorVersion = plat::GetDeviceSettingDword("OsMinor", 1);
  v.dwBuildNumber = plat::GetDeviceSettingDword("OsBuild", 1700);
  v.dwPlatformId = VER_PLATFORM_WIN32_CE;
  std::u16string csd = plat::ToUtf16(plat::GetDeviceSetting("OsCSDVersion", ""));
  // The field holds 128 units. Cutting at 127 leaves the last one as the NUL that the memset below
  // provides.
  if (csd.size() > 127) csd.resize(127);
  std::memset(v.szCSDVersion, 0, sizeof v.szCSDVersion);
  csd.copy(v.szCSDVersion, csd.size());
  // The fields of the longer structure exist only when the caller gave its size.
  if (size == sizeof(OSVERSIONINFOEXW)) {
    auto& ex = *reinterpret_cast<OSVERSIONINFOEXW*>(lpVersionInformation);
    ex.wServicePackMajor = ex.wServicePackMinor = ex.wSuiteMask = 0;
    ex.wProductType = ex.wReserved = 0;
  }
  return TRUE;
}

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  switch (uiAction) {
    case SPI_GETPLATFORMTYPE:
      // For the two text queries uiParam is the buffer size in bytes.
      return copySettingText("PlatformType", "PocketPC", uiParam, pvParam);
    case SPI_GETOEMINFO:
      return copySettingText("OemInfo", "Kovane Simulated Handheld", uiParam, pvParam);
    default:
      // The pointer is loaded once, so the one tested is the one called even if it is replaced
      // meanwhile.
      if (plat::SystemParametersHandler handler = gHandler.load()) return handler(uiAction, uiParam, pvParam, fWinIni);
      return failWith(ERROR_INVALID_PARAMETER);
  }
}

namespace plat {

void SetSystemParametersHandler(SystemParametersHandler handler) { gHandler.store(handler); }

}  // namespace plat
