// wyconfiged_start_probe: the baseline process of wyconfiged_bench. It is linked as the editor's
// program is (the same libraries load at its start) and makes the services-API calls of the
// editor's start and nothing else: "WYSAPI.DLL" loaded by name (which opens the service's
// device), WYS_InitAPI with the client access code, WYS_IsKovaneDisabled, WYS_GetRadioCaps,
// WYS_GetOptions. Then it sets the event named by its argument (where the editor would show
// its window) and exits: 0, or 1 when a call failed.
#include <string>

#include "plat/device.h"
#include "plat/modules.h"
#include "plat/sync.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HMODULE m = LoadLibraryW(u"WYSAPI.DLL");
  if (!m) return 1;
  const auto init = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(m, "WYS_InitAPI"));
  const auto disabled = reinterpret_cast<PFN_WYS_IsKovaneDisabled>(GetProcAddress(m, "WYS_IsKovaneDisabled"));
  const auto caps = reinterpret_cast<PFN_WYS_GetRadioCaps>(GetProcAddress(m, "WYS_GetRadioCaps"));
  const auto options = reinterpret_cast<PFN_WYS_GetOptions>(GetProcAddress(m, "WYS_GetOptions"));
  if (!init || !disabled || !caps || !options) return 1;
  const std::u16string code = wysapi::ClientAccessCode();
  bool ok = init(code.c_str()) == 0;
  DWORD off = 0;
  ok = disabled(0, &off) == 0 && ok;
  WYS_RadioCaps radio{};
  caps(0, &radio);
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  ok = options(&o) == 0 && ok;
  HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, plat::ToUtf16(argv[1]).c_str());
  if (!done) return 1;
  SetEvent(done);
  CloseHandle(done);
  FreeLibrary(m);
  return ok ? 0 : 1;
}
