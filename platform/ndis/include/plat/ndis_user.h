// The NDIS user device "NDS0:" of the device host: its control codes binding and unbinding a
// protocol and an adapter, its stream driver entries, and its registration.
//
// Input of both codes: UTF-16 "adapter name\0protocol name\0" (a further NUL may end the
// list); the protocol name may also end with the input itself. "TCPIP" (any case) stands for
// the device's IP model (plat/iphlp_model.h): binding gives the adapter its TCP/IP
// settings and, with DHCP, asks for a lease; binding an adapter TCP/IP is already bound to
// reads its settings again. Any other name is a registered NDIS protocol
// (plat::ndis::BindProtocol / UnbindProtocol). No output.
//
// Errors (last error of DeviceIoControl): ERROR_INVALID_PARAMETER for input that is not two
// names; ERROR_FILE_NOT_FOUND for an unknown adapter; ERROR_NOT_FOUND for an unknown
// protocol or an unbind of a protocol that is not bound; ERROR_GEN_FAILURE when the
// protocol or TCP/IP could not bind; ERROR_INVALID_FUNCTION for another code.
#pragma once

#include "plat/streamdrv.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

#define IOCTL_NDIS_BIND_ADAPTER 0x00170032u
#define IOCTL_NDIS_UNBIND_ADAPTER 0x00170036u

// The stream driver entries of "NDS0:".
DWORD_PTR NDS_Init(DWORD_PTR dwContext);
BOOL NDS_Deinit(DWORD_PTR hDeviceContext);
DWORD_PTR NDS_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode);
BOOL NDS_Close(DWORD_PTR hOpenContext);
BOOL NDS_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                   PDWORD pdwActualOut);

namespace plat::ndis {

// The module name under which the device host finds the built-in driver ("Dll" value).
inline constexpr const char16_t* kNdisUserDeviceDll = u"NDIS.DLL";

// The entries as a table.
StreamDriverEntries NdisUserDeviceEntries();
// Registers the entries with the device host as the built-in driver "NDIS.DLL". Call before
// the host runs. False when the name is taken.
bool RegisterNdisUserDevice();
// Writes the registry entry that makes the device host load it as "NDS0:":
// HKEY_LOCAL_MACHINE\Drivers\BuiltIn\NDIS with Dll "NDIS.DLL", Prefix "NDS", Index 0,
// Order 10. False when the registry cannot be written.
bool WriteNdisUserDeviceKey();

}  // namespace plat::ndis

KV_EXPORTS_END
