// Binding the service's protocol to the radio adapter through the NDIS user device, as the
// cradle watcher does when the device enters or leaves its cradle.
#pragma once

#include "plat/streamdrv.h"
#include "plat/types.h"

struct WYS_ServiceContext;

// Control codes of the NDIS user device "NDS0:" that bind and unbind a protocol; input: the
// adapter name, a NUL, then the protocol name.
inline constexpr DWORD IOCTL_NDIS_BIND_PROTOCOL = 0x00170032;
inline constexpr DWORD IOCTL_NDIS_UNBIND_PROTOCOL = 0x00170036;

// Binds (bind TRUE) or unbinds the protocol "WYSRV" to the cradle watcher's adapter. Acts
// only on a Pocket PC 5.1 device while the desktop pass-through flag is clear. Returns the
// control call's result; FALSE when nothing was sent or "NDS0:" cannot be opened.
BOOL BindServiceProtocol(WYS_ServiceContext* ctx, BOOL bind);
