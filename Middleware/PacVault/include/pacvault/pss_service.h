// PacVault's service frame: the stream-service entries of "PSS1:", the device context, the
// platform's service control codes and states, installation values, the version record and
// the store-loading thread; and the dispatcher of the PAC requests.
#pragma once

#include <atomic>

#include "plat/types.h"

// Every entry that receives a context refuses one whose size tag is not this.
inline constexpr DWORD PSS_CONTEXT_TAG = 24;

inline constexpr WCHAR PSS_SERVICE_KEY[] = u"Services\\PacVault";
inline constexpr WCHAR PSS_VERSIONS_KEY[] = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\PacVault";

// The context values Init receives: 0 when the services host loads the service at boot
// (the store is loaded), 1 through the installation values (the service starts off).
inline constexpr DWORD_PTR PSS_CONTEXT_BOOT = 0;
inline constexpr DWORD_PTR PSS_CONTEXT_INSTALLED = 1;

// One per PSS_Init call.
struct PSS_Context {
  DWORD dwSize;    // PSS_CONTEXT_TAG
  HANDLE hThread;  // the store-loading thread (context value 0 only)
  DWORD dwThreadId;
  HANDLE hMutex;               // "PSS_MUTEX"
  std::atomic<DWORD> dwState;  // SERVICE_STATE_*
  std::atomic<LONG> dwOpenCount;
};

extern "C" {
KV_EXPORT DWORD_PTR PSS_Init(DWORD_PTR dwContext);
KV_EXPORT BOOL PSS_Deinit(DWORD_PTR hDeviceContext);
KV_EXPORT DWORD_PTR PSS_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode);
KV_EXPORT BOOL PSS_Close(DWORD_PTR hOpenContext);
KV_EXPORT BOOL PSS_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut,
                             DWORD dwLenOut, PDWORD pdwActualOut);
KV_EXPORT void PSS_PowerUp(DWORD_PTR hDeviceContext);
KV_EXPORT void PSS_PowerDown(DWORD_PTR hDeviceContext);
}

// The module of the service (kept at process attach; NULL when the service's code is linked
// into another program, whose own file then names it).
extern HMODULE g_PssModule;

// Writes "Services\PacVault" (0, or 0xFFFFFFFF on a registry failure) / deletes it.
DWORD PSS_InstallService();
DWORD PSS_UninstallService();
// Writes the module's file version as "Version" under the versions key; failures are silent.
void PSS_WriteVersion();

// One PAC request (IOCTL_PSS_*), run while "PSS_MUTEX" is held and the store is loaded:
// checks the buffers and every length, runs it, answers 0, a PS_* code or a system error.
DWORD PssDeviceRequest(DWORD code, const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, PDWORD returned);
