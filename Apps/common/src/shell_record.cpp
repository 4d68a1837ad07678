/*
 * Gathers what a program needs to know of its shell in one SHELL_RECORD: helper functions bound by
 * name from AYGSHELL.dll, the OS version and the platform type. IsPocketPcMode relies on
 * ProbePlatform having filled the last two.
 */
#include "kvapps/shell_record.h"

#include <cstring>

#include "plat/sysinfo.h"
#include "plat/text.h"

namespace kvapps {

// Without the library, or without withFullScreen, the pointers concerned are not written, so pass
// a zeroed record.
void LoadShellHelpers(SHELL_RECORD* shell, bool withFullScreen) {
  shell->aygshell = LoadLibraryW(u"AYGSHELL.dll");
  if (!shell->aygshell) return;
  auto bind = [&](const WCHAR* name) { return GetProcAddressW(shell->aygshell, name); };
  shell->SHRecognizeGesture = reinterpret_cast<PFN_SHRecognizeGesture>(bind(u"SHRecognizeGesture"));
  shell->SHInitDialog = reinterpret_cast<PFN_SHInitDialog>(bind(u"SHInitDialog"));
  shell->SHSipPreference = reinterpret_cast<PFN_SHSipPreference>(bind(u"SHSipPreference"));
  shell->SHSipInfo = reinterpret_cast<PFN_SHSipInfo>(bind(u"SHSipInfo"));
  shell->SHCreateMenuBar = reinterpret_cast<PFN_SHCreateMenuBar>(bind(u"SHCreateMenuBar"));
  shell->SHDoneButton = reinterpret_cast<PFN_SHDoneButton>(bind(u"SHDoneButton"));
  if (withFullScreen) shell->SHFullScreen = reinterpret_cast<PFN_SHFullScreen>(bind(u"SHFullScreen"));
}

void ProbePlatform(SHELL_RECORD* shell) {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  // Major in the high byte, minor in the low: 5.1 gives 0x501, or 1281.
  shell->osVersion = GetVersionExW(&v) ? (v.dwMajorVersion << 8) + v.dwMinorVersion : 0;
  WCHAR text[128] = {};
  shell->platformType = SHELL_PLATFORM_OTHER;
  // The size passed leaves out one WCHAR, so the zeroed last element still ends the text.
  if (!SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof(text) - sizeof(WCHAR), text, 0)) return;
  std::u16string upper(text);
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  if (upper.find(u"WINCE") != std::u16string::npos)
    shell->platformType = SHELL_PLATFORM_WINCE;
  else if (upper.find(u"POCKETPC") != std::u16string::npos)
    shell->platformType = SHELL_PLATFORM_POCKETPC;
}

bool IsPocketPcMode(const SHELL_RECORD& shell) {
  // 1055 is 0x41F, so 4.32 (1056) is the first version to pass and 4.20 (1044) fails.
  return shell.platformType == SHELL_PLATFORM_POCKETPC && shell.osVersion > 1055;
}

}  // namespace kvapps
