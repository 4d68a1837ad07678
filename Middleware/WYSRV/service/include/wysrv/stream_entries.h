// The exports of the module WYSRV: the stream-driver entries the device host calls under the
// prefix WYS, DllMain, and the lock and list toolkit the profile store uses.
#pragma once

#include "devshim/shim_lists.h"
#include "plat/streamdrv.h"
#include "plat/types.h"

// Builds the service (versions key, context, pools, threads created suspended, locks,
// semaphores, events, the shared log, the radio type, the NDIS protocol). Returns the
// context, or 0 after undoing everything it built.
extern "C" KV_EXPORT DWORD_PTR WYS_Init(DWORD_PTR dwContext);
// Stops the service: closes the opens, stops the worker threads, closes the binding,
// deregisters the protocol and frees everything once. TRUE.
extern "C" KV_EXPORT BOOL WYS_Deinit(DWORD_PTR hDeviceContext);
// A new open: attaches the request shim to the client's pools. 0 with last error 0xC000009A
// when the open table (256) is full or the attachment fails.
extern "C" KV_EXPORT DWORD_PTR WYS_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode);
// Closes an open: drops its held requests and frames. TRUE.
extern "C" KV_EXPORT BOOL WYS_Close(DWORD_PTR hOpenContext);
// Raw-frame receive and send; the buffer carries the request shim's reference. Returns the
// record's information word, or 0xFFFFFFFF when the reference is refused.
extern "C" KV_EXPORT DWORD WYS_Read(DWORD_PTR hOpenContext, LPVOID pBuffer, DWORD Count);
extern "C" KV_EXPORT DWORD WYS_Write(DWORD_PTR hOpenContext, LPCVOID pBuffer, DWORD Count);
extern "C" KV_EXPORT DWORD WYS_Seek(DWORD_PTR hOpenContext, LONG Amount, DWORD Type);
// Code 4 from the host resumes the worker threads (FALSE); IOCTL_PSL_NOTIFY or no input:
// FALSE; a cancel of the request shim; any other code: the request record is dispatched
// (TRUE), or FALSE with the last error when the reference is refused.
extern "C" KV_EXPORT BOOL WYS_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut,
                             DWORD dwLenOut, PDWORD pdwActualOut);
extern "C" KV_EXPORT void WYS_PowerUp(DWORD_PTR hDeviceContext);
extern "C" KV_EXPORT void WYS_PowerDown(DWORD_PTR hDeviceContext);

// The lock and list toolkit (the same behaviour as the request shim's exports).
extern "C" KV_EXPORT void AllocateSpinLock(LPCRITICAL_SECTION lock);
extern "C" KV_EXPORT void InterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock);
extern "C" KV_EXPORT void InterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock);
extern "C" KV_EXPORT void InterlockedRemoveEntry(PLIST_ENTRY entry, LPCRITICAL_SECTION lock);
// Inserts entry directly after position, under the lock.
void InterlockedInsertAfterEntry(PLIST_ENTRY position, PLIST_ENTRY entry, LPCRITICAL_SECTION lock);
