// Loading and unloading of the public API. Nothing here talks to the service or waits: the
// attach hook only prepares the locks, and the detach hook forgets the sessions. On an
// explicit unload it releases the services API, which closes its device, and the service
// drops every session that was held on it; at process exit the device closes with the
// process.
#include "kapi/frame.h"
#include "plat/modules.h"

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD fdwReason, LPVOID lpvReserved) {
  switch (fdwReason) {
    case DLL_PROCESS_DETACH:
      kapi::ForgetAllSessions(lpvReserved == nullptr);
      return TRUE;
    default:
      return TRUE;
  }
}
