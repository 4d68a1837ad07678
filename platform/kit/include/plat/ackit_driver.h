// The kit's protocol driver "AEG0:" in the device host: an NDIS protocol ("AEGISP") that
// binds to every adapter NDIS offers it, through which the kit's ports send and receive
// EAPOL frames and reach the adapter's OIDs, and a stream device for the driver's control
// codes.
//
// Control codes (DeviceIoControl on "AEG0:"):
//   AEGIS_IOCTL_GET_ADAPTERS: no input; output the bound adapters' names, UTF-16, each
//     ended by a NUL, the list by a further NUL. ERROR_INSUFFICIENT_BUFFER (with the size
//     needed in the byte count) when the output does not fit.
//   AEGIS_IOCTL_QUERY_OID: input {u32 OID, UTF-16 adapter name with its NUL}; output the
//     answer. Errors: ERROR_FILE_NOT_FOUND (adapter not bound), ERROR_GEN_FAILURE (the
//     adapter refused), ERROR_INVALID_PARAMETER.
// Other codes fail with ERROR_INVALID_FUNCTION.
#pragma once

#include "plat/ackit.h"
#include "plat/streamdrv.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

#define AEGIS_IOCTL_GET_ADAPTERS 0x00AE0004u
#define AEGIS_IOCTL_QUERY_OID 0x00AE0008u

DWORD_PTR AEG_Init(DWORD_PTR dwContext);
BOOL AEG_Deinit(DWORD_PTR hDeviceContext);
DWORD_PTR AEG_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode);
BOOL AEG_Close(DWORD_PTR hOpenContext);
BOOL AEG_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                   PDWORD pdwActualOut);

namespace plat::kit {

// The protocol's registered name.
inline constexpr const char16_t* kProtocolName = u"AEGISP";
// The module name under which the device host finds the built-in driver ("Dll" value).
inline constexpr const char16_t* kDriverDll = u"AEGISP.DLL";

// Registers the entries with the device host as the built-in driver "AEGISP.DLL". Call
// before the host runs. False when the name is taken.
bool RegisterKitDriver();
// Writes HKEY_LOCAL_MACHINE\Drivers\BuiltIn\AEGISP (Dll "AEGISP.DLL", Prefix "AEG", Index 0,
// Order 5) so the device host loads it as "AEG0:". False when the registry cannot be
// written.
bool WriteKitDriverKey();

// Registers the NDIS protocol (what AEG_Init does; a process that hosts NDIS without the
// device host's loader calls it itself). Idempotent; false when NDIS refused it.
bool StartKitProtocol();
// Deregisters it (every binding closed).
void StopKitProtocol();

}  // namespace plat::kit

KV_EXPORTS_END
