// The entry of the module WYSRV: keeps the module handle (its file version is written to
// the versions key at start-up).
#include "plat/modules.h"
#include "wysrv/service_context.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) g_ServiceModule = hinstDLL;
  return TRUE;
}
