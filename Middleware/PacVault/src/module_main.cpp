// The entry of the module PacVault: keeps the module handle (it names the library's file
// for the installation values and the version record).
#include "pacvault/pss_service.h"
#include "plat/modules.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) g_PssModule = hinstDLL;
  return TRUE;
}
