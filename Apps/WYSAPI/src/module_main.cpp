// Loading and unloading of the services API: the library opens "WYS1:" when a process
// loads it, and refuses to load while the service cannot be opened; it closes the device
// when it is unloaded.
#include "library_state.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/modules.h"
#include "plat/wformat.h"
#include "service_device.h"
#include "transport.h"

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  switch (fdwReason) {
    case DLL_PROCESS_ATTACH: {
      wysapi::ResetLibraryState(hinstDLL);
      if (!wysapi::OpenProcessDevice()) {
        WCHAR line[80];
        wsprintfW(line, u"WYSAPI: WYS1: cannot be opened (error %u); the library does not load", GetLastError());
        OutputDebugStringW(line);
        return FALSE;
      }
      return TRUE;
    }
    case DLL_PROCESS_DETACH:
      wysapi::CloseProcessDevice();
      wysapi::CloseIdleCallEvents();
      wysapi::ReleaseLibraryState();
      return TRUE;
    default:
      return TRUE;
  }
}
