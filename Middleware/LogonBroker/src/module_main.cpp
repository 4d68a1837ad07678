// The entry of the module LogonBroker: keeps the module handle (the library's resources and
// its own file for the installation values and the version record).
#include "logonbroker/pwd_service.h"
#include "plat/modules.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) g_PwdModule = hinstDLL;
  return TRUE;
}
