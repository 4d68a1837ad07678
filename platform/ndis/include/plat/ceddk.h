// Register and port access of the device driver kit. Addresses inside a range mapped with
// NdisMMapIoSpace reach the card model's registers; port values from
// NdisMRegisterIoPortRange reach its ports. An address outside every mapping is plain
// memory (read or written directly), as it would be on the handheld.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register);
USHORT READ_REGISTER_USHORT(volatile USHORT* Register);
ULONG READ_REGISTER_ULONG(volatile ULONG* Register);
VOID WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value);
VOID WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value);
VOID WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);

UCHAR READ_PORT_UCHAR(volatile UCHAR* Port);
USHORT READ_PORT_USHORT(volatile USHORT* Port);
ULONG READ_PORT_ULONG(volatile ULONG* Port);
VOID WRITE_PORT_UCHAR(volatile UCHAR* Port, UCHAR Value);
VOID WRITE_PORT_USHORT(volatile USHORT* Port, USHORT Value);
VOID WRITE_PORT_ULONG(volatile ULONG* Port, ULONG Value);

#define NdisReadRegisterUchar(_Register, _Data) (*(_Data) = READ_REGISTER_UCHAR((volatile UCHAR*)(_Register)))
#define NdisReadRegisterUshort(_Register, _Data) (*(_Data) = READ_REGISTER_USHORT((volatile USHORT*)(_Register)))
#define NdisReadRegisterUlong(_Register, _Data) (*(_Data) = READ_REGISTER_ULONG((volatile ULONG*)(_Register)))
#define NdisWriteRegisterUchar(_Register, _Data) WRITE_REGISTER_UCHAR((volatile UCHAR*)(_Register), (_Data))
#define NdisWriteRegisterUshort(_Register, _Data) WRITE_REGISTER_USHORT((volatile USHORT*)(_Register), (_Data))
#define NdisWriteRegisterUlong(_Register, _Data) WRITE_REGISTER_ULONG((volatile ULONG*)(_Register), (_Data))

KV_EXPORTS_END
