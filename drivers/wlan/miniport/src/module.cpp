// The driver module TALVEX10 as the NDIS wrapper loads it ("TALVEXICB.dll"): its exports
// are DriverEntry and Install_Driver; DllMain keeps the attach counts and lets the driver
// register again once the module is detached.
#include "plat/modules.h"
#include "talvex/adapter.h"

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) { return DriverDllEntry(reason); }
