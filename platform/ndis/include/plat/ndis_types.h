// Types and records of the NDIS 5 interface: handles, strings, physical addresses, media,
// packets and buffers, requests, configuration parameters, locks, events, timers,
// interrupts, adapter resources and the protocol and miniport characteristics.
//
// Records keep the members, their order and their meaning; pointers and handles are the
// host's size, so records that hold them are larger than on the 32-bit handheld (a driver
// passes sizeof() of the record it fills, never a number).
#pragma once

#include <cstddef>

#include "plat/ndis_status.h"
#include "plat/types.h"

// Lays down the contract between the wrapper and the drivers it hosts: plain C records, constants
// and handler signatures, with hardly any executable code beyond accessor macros. A driver fills a
// characteristics record with handler pointers, and the wrapper then calls through it, handing
// back the context value that the driver chose for its adapter or binding. Frames travel as packet
// descriptors over chains of buffer descriptors, down through the send handlers and up through the
// receive handlers, while OID requests carry queries and settings. Timers, interrupts and
// lookaside lists lie in the driver's memory yet hold wrapper state, so both sides must be built
// with the same layout.
KV_EXPORTS_BEGIN

typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef UINT* PUINT;
typedef BOOLEAN* PBOOLEAN;
typedef CHAR* PCHAR;
typedef LONG NTSTATUS;
typedef UCHAR KIRQL;
typedef ULONG_PTR KSPIN_LOCK;
typedef ULONG_PTR KAFFINITY;

// A handle is a bare PVOID, so the compiler cannot tell an adapter handle from a binding or
// receive context. Where a signature has two handles side by side, as W_TRANSFER_DATA_HANDLER
// does, swapping them still compiles.
typedef PVOID NDIS_HANDLE;
typedef NDIS_HANDLE* PNDIS_HANDLE;
typedef ULONG NDIS_OID;
typedef NDIS_OID* PNDIS_OID;
typedef ULONG NDIS_ERROR_CODE;

#ifndef KV_LARGE_INTEGER_DEFINED
#define KV_LARGE_INTEGER_DEFINED
// Both views share the same eight bytes, and putting LowPart first matches a little-endian host.
// LowPart 0x1000 with HighPart 1 reads as QuadPart 0x100001000. HighPart is signed and carries the
// sign of the whole value.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
// Holds only while ULONG and LONG are 32 bits wide. With 64-bit longs the struct half would grow
// to 16 bytes and the two views would no longer overlap as intended.
static_assert(sizeof(LARGE_INTEGER) == 8);
#endif

// A bus address as the card sees it. Shared memory handed out by the wrapper always has a
// zero HighPart: the card's DMA engine takes 32-bit addresses.
typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;
typedef PHYSICAL_ADDRESS NDIS_PHYSICAL_ADDRESS, *PNDIS_PHYSICAL_ADDRESS;
#define NdisGetPhysicalAddressLow(_PhysicalAddress) ((_PhysicalAddress).LowPart)
#define NdisGetPhysicalAddressHigh(_PhysicalAddress) ((_PhysicalAddress).HighPart)
// Writes one half and leaves the other as it was, so an address built in uninitialised memory
// needs both setters.
#define NdisSetPhysicalAddressLow(_PhysicalAddress, _Value) ((_PhysicalAddress).LowPart = (_Value))
#define NdisSetPhysicalAddressHigh(_PhysicalAddress, _Value) ((_PhysicalAddress).HighPart = (_Value))
// The outer braces open the union and the inner ones its first member, the unnamed struct, so this
// works as an initialiser and not as an expression. (0xFFFFFFFF, 0) gives the highest 32-bit
// address, 4 GB minus 1.
#define NDIS_PHYSICAL_ADDRESS_CONST(_Low, _High) \
  {                                              \
    { (ULONG)(_Low), (LONG)(_High) }             \
  }

// ---- Strings -------------------------------------------------------------------------------

// A counted UTF-16 string: Length and MaximumLength in bytes, Buffer not necessarily
// NUL-terminated.
typedef struct _UNICODE_STRING {
  // Bytes, not characters: divide by two before indexing Buffer. The 16-bit field limits a string
  // to 32767 UTF-16 units.
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
// NDIS_STRING_CONST("Name") gives Length 8 and MaximumLength 10, the difference being the NUL. Its
// Buffer points at the literal itself with const cast away, so such a string must not be written
// to or freed.
typedef UNICODE_STRING NDIS_STRING, *PNDIS_STRING;

// A counted 8-bit string.
typedef struct _STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} STRING, *PSTRING, ANSI_STRING, *PANSI_STRING;
typedef STRING NDIS_ANSI_STRING, *PNDIS_ANSI_STRING;

// NDIS_STRING_CONST("Name") gives an NDIS_STRING initialiser for a UTF-16 literal.
#define NDIS_STRING_CONST(x) \
  { (USHORT)(sizeof(u##x) - sizeof(char16_t)), (USHORT)sizeof(u##x), const_cast<PWSTR>(u##x) }

// ---- Media ---------------------------------------------------------------------------------

typedef enum _NDIS_MEDIUM {
  NdisMedium802_3 = 0,
  NdisMedium802_5 = 1,
  NdisMediumFddi = 2,
  NdisMediumWan = 3,
  NdisMediumLocalTalk = 4,
  NdisMediumDix = 5,
  NdisMediumArcnetRaw = 6,
  NdisMediumArcnet878_2 = 7,
  NdisMediumAtm = 8,
  NdisMediumWirelessWan = 9,
  NdisMediumIrda = 10,
  NdisMediumBpc = 11,
  NdisMediumCoWan = 12,
  NdisMedium1394 = 13,
  // Evaluates to 14, one past the last medium. It is a bound for range checks, so a new medium has
  // to be inserted before it.
  NdisMediumMax
} NDIS_MEDIUM,
    *PNDIS_MEDIUM;

typedef enum _NDIS_PHYSICAL_MEDIUM {
  NdisPhysicalMediumUnspecified = 0,
  NdisPhysicalMediumWirelessLan = 1,
  NdisPhysicalMediumCableModem = 2,
  NdisPhysicalMediumPhoneLine = 3,
  NdisPhysicalMediumPowerLine = 4,
  NdisPhysicalMediumDSL = 5,
  NdisPhysicalMediumFibreChannel = 6,
  NdisPhysicalMedium1394 = 7,
  NdisPhysicalMediumWirelessWan = 8,
  NdisPhysicalMediumMax
} NDIS_PHYSICAL_MEDIUM,
    *PNDIS_PHYSICAL_MEDIUM;

typedef enum _NDIS_MEDIA_STATE {
  // Connected is zero, so a zero-filled variable reads as a live link. Code that has not yet asked
  // the card must set the state explicitly.
  NdisMediaStateConnected = 0,
  NdisMediaStateDisconnected = 1
} NDIS_MEDIA_STATE,
    *PNDIS_MEDIA_STATE;

typedef enum _NDIS_HARDWARE_STATUS {
  NdisHardwareStatusReady = 0,
  NdisHardwareStatusInitializing = 1,
  NdisHardwareStatusReset = 2,
  NdisHardwareStatusClosing = 3,
  NdisHardwareStatusNotReady = 4
} NDIS_HARDWARE_STATUS,
    *PNDIS_HARDWARE_STATUS;

typedef enum _NDIS_DEVICE_POWER_STATE {
  NdisDeviceStateUnspecified = 0,
  // Each value is one more than the number in its name: D0 is 1 and D3 is 4. Zero means
  // unspecified, so a cleared variable does not read as full power.
  NdisDeviceStateD0 = 1,
  NdisDeviceStateD1 = 2,
  NdisDeviceStateD2 = 3,
  NdisDeviceStateD3 = 4,
  NdisDeviceStateMaximum
} NDIS_DEVICE_POWER_STATE,
    *PNDIS_DEVICE_POWER_STATE;

// Bus types (NdisMSetAttributesEx).
typedef enum _NDIS_INTERFACE_TYPE {
  NdisInterfaceInternal = 0,
  NdisInterfaceIsa = 1,
  NdisInterfaceEisa = 2,
  NdisInterfaceMca = 3,
  NdisInterfaceTurboChannel = 4,
  NdisInterfacePci = 5,
  // The numbering jumps from 5 to 8, so a table indexed by bus type has holes at 6 and 7. The
  // closing bound below evaluates to 16.
  NdisInterfacePcMcia = 8,
  NdisInterfaceCBus = 9,
  NdisInterfaceMPIBus = 10,
  NdisInterfaceMPSABus = 11,
  NdisInterfaceProcessorInternal = 12,
  NdisInterfaceInternalPowerBus = 13,
  NdisInterfacePNPISABus = 14,
  NdisInterfacePNPBus = 15,
  NdisMaximumInterfaceType
} NDIS_INTERFACE_TYPE,
    *PNDIS_INTERFACE_TYPE;

typedef enum _NDIS_INTERRUPT_MODE {
  // The two values equal CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE and CM_RESOURCE_INTERRUPT_LATCHED,
  // so the mode and the low flag bit of an interrupt descriptor agree numerically.
  NdisInterruptLevelSensitive = 0,
  NdisInterruptLatched = 1
} NDIS_INTERRUPT_MODE,
    *PNDIS_INTERRUPT_MODE;

// Attribute flags of NdisMSetAttributesEx.
#define NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT 0x00000001u
#define NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT 0x00000002u
#define NDIS_ATTRIBUTE_IGNORE_TOKEN_RING_ERRORS 0x00000004u
// The attributes are single bits to be ORed: a deserialized bus-master miniport passes 0x08 | 0x20
// = 0x28.
#define NDIS_ATTRIBUTE_BUS_MASTER 0x00000008u
#define NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER 0x00000010u
#define NDIS_ATTRIBUTE_DESERIALIZE 0x00000020u
#define NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND 0x00000040u
#define NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK 0x00000080u
#define NDIS_ATTRIBUTE_NOT_CO_NDIS 0x00000100u
#define NDIS_ATTRIBUTE_USES_SAFE_BUFFER_APIS 0x00000200u

// Packet filter bits (OID_GEN_CURRENT_PACKET_FILTER).
#define NDIS_PACKET_TYPE_DIRECTED 0x00000001u
// Filter bits combine into one mask: directed, multicast and broadcast together are 0x01 | 0x02 |
// 0x08 = 0x0B. This bit covers the multicast addresses on the list that was set, while
// ALL_MULTICAST takes every group address whatever the list holds.
#define NDIS_PACKET_TYPE_MULTICAST 0x00000002u
#define NDIS_PACKET_TYPE_ALL_MULTICAST 0x00000004u
#define NDIS_PACKET_TYPE_BROADCAST 0x00000008u
#define NDIS_PACKET_TYPE_SOURCE_ROUTING 0x00000010u
#define NDIS_PACKET_TYPE_PROMISCUOUS 0x00000020u
#define NDIS_PACKET_TYPE_SMT 0x00000040u
#define NDIS_PACKET_TYPE_ALL_LOCAL 0x00000080u
#define NDIS_PACKET_TYPE_GROUP 0x00001000u
#define NDIS_PACKET_TYPE_ALL_FUNCTIONAL 0x00002000u
#define NDIS_PACKET_TYPE_FUNCTIONAL 0x00004000u
#define NDIS_PACKET_TYPE_MAC_FRAME 0x00008000u

// MAC options (OID_GEN_MAC_OPTIONS).
#define NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA 0x00000001u
#define NDIS_MAC_OPTION_RECEIVE_SERIALIZED 0x00000002u
#define NDIS_MAC_OPTION_TRANSFERS_NOT_PEND 0x00000004u
#define NDIS_MAC_OPTION_NO_LOOPBACK 0x00000008u
#define NDIS_MAC_OPTION_FULL_DUPLEX 0x00000010u
#define NDIS_MAC_OPTION_EOTX_INDICATION 0x00000020u
#define NDIS_MAC_OPTION_8021P_PRIORITY 0x00000040u

// ---- Buffers and packets -------------------------------------------------------------------

// A buffer descriptor (a memory descriptor list entry): it describes ByteCount bytes at
// MappedSystemVa. Buffers chain through Next.
typedef struct _MDL {
  // NULL ends the chain. The link lies in the descriptor itself, so one descriptor can sit in only
  // one chain at a time.
  struct _MDL* Next;
  SHORT Size;
  SHORT MdlFlags;
  PVOID Process;
  PVOID MappedSystemVa;
  PVOID StartVa;
  // Covers this descriptor alone; the length of a whole packet is the sum along the chain.
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;
typedef MDL NDIS_BUFFER, *PNDIS_BUFFER;

typedef struct _NDIS_PACKET* PNDIS_PACKET;
typedef PNDIS_PACKET* PPNDIS_PACKET;

// Head and Tail must change together: Tail lets a buffer be appended without walking the chain,
// and a stale Tail would attach it to the wrong descriptor.
typedef struct _NDIS_PACKET_PRIVATE {
  UINT PhysicalCount;  // number of physical pages in the packet
  UINT TotalLength;    // bytes in the packet
  PNDIS_BUFFER Head;   // first buffer of the chain
  PNDIS_BUFFER Tail;   // last buffer of the chain
  NDIS_HANDLE Pool;    // the pool the packet came from
  UINT Count;          // number of buffers
  ULONG Flags;
  // While this is FALSE, PhysicalCount, TotalLength and Count have to be worked out again by
  // walking from Head, so whoever alters the chain must clear it. A 14-byte header buffer chained
  // to a 1500-byte payload buffer gives Count 2 and TotalLength 1514.
  BOOLEAN ValidCounts;  // the counts above are current
  UCHAR NdisPacketFlags;
  // Needed because the protocol area before the block has a different length in each pool, so no
  // fixed offset would fit. Being 16 bits wide, it keeps the start of the block within 65535 bytes
  // of the packet.
  USHORT NdisPacketOobOffset;  // offset of the NDIS_PACKET_OOB_DATA block from the packet
} NDIS_PACKET_PRIVATE, *PNDIS_PACKET_PRIVATE;

// A packet descriptor. ProtocolReserved continues for the length its pool was created with;
// the out-of-band block follows it.
typedef struct _NDIS_PACKET {
  NDIS_PACKET_PRIVATE Private;
  // Three ways to divide the same four pointers. On a 64-bit host MiniportReserved is bytes 0 to
  // 15 and WrapperReserved 16 to 31, whereas MiniportReservedEx runs to byte 23. A miniport that
  // uses its third Ex slot therefore overwrites the first WrapperReserved slot, and both sides
  // must agree on one division.
  union {
    struct {
      UCHAR MiniportReserved[2 * sizeof(PVOID)];
      UCHAR WrapperReserved[2 * sizeof(PVOID)];
    };
    struct {
      UCHAR MiniportReservedEx[3 * sizeof(PVOID)];
      UCHAR WrapperReservedEx[sizeof(PVOID)];
    };
    struct {
      UCHAR MacReserved[4 * sizeof(PVOID)];
    };
  };
  ULONG_PTR Reserved[2];
  // One element stands for an area of variable length, so sizeof(NDIS_PACKET) is not the size of a
  // packet, and copying a packet by assignment loses the rest of this area and the out-of-band
  // block. The area starts pointer-aligned because it follows ULONG_PTR members.
  UCHAR ProtocolReserved[1];
} NDIS_PACKET;

// Out-of-band data of a packet.
typedef struct _NDIS_PACKET_OOB_DATA {
  // The requested and the actual send time share storage, so recording TimeSent destroys
  // TimeToSend.
  union {
    ULONGLONG TimeToSend;
    ULONGLONG TimeSent;
  };
  ULONGLONG TimeReceived;
  UINT HeaderSize;
  UINT SizeMediaSpecificInfo;
  PVOID MediaSpecificInformation;
  NDIS_STATUS Status;
} NDIS_PACKET_OOB_DATA, *PNDIS_PACKET_OOB_DATA;

// The cast to PUCHAR makes the offset count bytes instead of whole packets. The argument is
// evaluated twice, so it must have no side effects. The offset must already be set: with 0 the
// block would overlay Private, and storing a status would corrupt the packet.
#define NDIS_OOB_DATA_FROM_PACKET(_Packet) \
  ((PNDIS_PACKET_OOB_DATA)((PUCHAR)(_Packet) + (_Packet)->Private.NdisPacketOobOffset))
#define NDIS_GET_PACKET_STATUS(_Packet) (NDIS_OOB_DATA_FROM_PACKET(_Packet)->Status)
#define NDIS_SET_PACKET_STATUS(_Packet, _Status) (NDIS_OOB_DATA_FROM_PACKET(_Packet)->Status = (_Status))
#define NDIS_GET_PACKET_HEADER_SIZE(_Packet) (NDIS_OOB_DATA_FROM_PACKET(_Packet)->HeaderSize)
#define NDIS_SET_PACKET_HEADER_SIZE(_Packet, _HdrSize) (NDIS_OOB_DATA_FROM_PACKET(_Packet)->HeaderSize = (_HdrSize))
#define NDIS_GET_PACKET_TIME_RECEIVED(_Packet) (NDIS_OOB_DATA_FROM_PACKET(_Packet)->TimeReceived)
#define NDIS_SET_PACKET_TIME_RECEIVED(_Packet, _Time) (NDIS_OOB_DATA_FROM_PACKET(_Packet)->TimeReceived = (_Time))

// Packet flags (NdisSetPacketFlags).
#define NDIS_FLAGS_DONT_LOOPBACK 0x00000080u
#define NDIS_FLAGS_IS_LOOPBACK_PACKET 0x00000100u
// Adds bits and leaves the earlier ones set: setting 0x80 and later 0x100 leaves 0x180. A reused
// packet therefore keeps its old flags until NdisClearPacketFlags removes them.
#define NdisSetPacketFlags(_Packet, _Flags) ((_Packet)->Private.Flags |= (_Flags))
#define NdisGetPacketFlags(_Packet) ((_Packet)->Private.Flags)
#define NdisClearPacketFlags(_Packet, _Flags) ((_Packet)->Private.Flags &= ~(_Flags))

// ---- Requests ------------------------------------------------------------------------------

typedef enum _NDIS_REQUEST_TYPE {
  NdisRequestQueryInformation = 0,
  NdisRequestSetInformation = 1,
  NdisRequestQueryStatistics = 2,
  NdisRequestOpen = 3,
  NdisRequestClose = 4,
  NdisRequestSend = 5,
  NdisRequestTransferData = 6,
  NdisRequestReset = 7,
  NdisRequestGeneric1 = 8,
  NdisRequestGeneric2 = 9,
  NdisRequestGeneric3 = 10,
  NdisRequestGeneric4 = 11
} NDIS_REQUEST_TYPE,
    *PNDIS_REQUEST_TYPE;

// A query or set of one OID, owned by the protocol until its completion.
typedef struct _NDIS_REQUEST {
  UCHAR MacReserved[4 * sizeof(PVOID)];
  NDIS_REQUEST_TYPE RequestType;
  // RequestType decides which arm is meant. Both arms have the same member types in the same
  // order, so the OID, the buffer and the counts lie at equal offsets in either.
  union _DATA {
    struct _QUERY_INFORMATION {
      NDIS_OID Oid;
      PVOID InformationBuffer;
      UINT InformationBufferLength;
      UINT BytesWritten;
      // Tells the caller how large a buffer to retry with when the one given is too short: a
      // 6-byte station address asked for with a 4-byte buffer reports 6 here.
      UINT BytesNeeded;
    } QUERY_INFORMATION;
    struct _SET_INFORMATION {
      NDIS_OID Oid;
      PVOID InformationBuffer;
      UINT InformationBufferLength;
      UINT BytesRead;
      UINT BytesNeeded;
    } SET_INFORMATION;
  } DATA;
  UCHAR NdisReserved[9 * sizeof(PVOID)];
  // One area under two names, so a request record can serve a call manager or a protocol, but not
  // keep data for both.
  union {
    UCHAR CallMgrReserved[2 * sizeof(PVOID)];
    UCHAR ProtocolReserved[2 * sizeof(PVOID)];
  };
  UCHAR MiniportReserved[2 * sizeof(PVOID)];
} NDIS_REQUEST, *PNDIS_REQUEST;
// Lets the byte count be reached through either arm. On a 64-bit host it is at byte 20 of both:
// the OID and its padding take 8, the pointer 8 and the buffer length 4. Changing one arm without
// the other stops the build here.
static_assert(offsetof(NDIS_REQUEST, DATA.QUERY_INFORMATION.BytesWritten) ==
              offsetof(NDIS_REQUEST, DATA.SET_INFORMATION.BytesRead));

// ---- Configuration -------------------------------------------------------------------------

typedef enum _NDIS_PARAMETER_TYPE {
  NdisParameterInteger = 0,
  NdisParameterHexInteger = 1,
  NdisParameterString = 2,
  NdisParameterMultiString = 3,
  NdisParameterBinary = 4
} NDIS_PARAMETER_TYPE,
    *PNDIS_PARAMETER_TYPE;

typedef struct _BINARY_DATA {
  // A 16-bit byte count, so one binary value holds at most 65535 bytes.
  USHORT Length;
  PVOID Buffer;
} BINARY_DATA;

// A configuration value. StringData of a multi-string holds every string with its NUL and
// the final NUL, Length counting them all.
typedef struct _NDIS_CONFIGURATION_PARAMETER {
  NDIS_PARAMETER_TYPE ParameterType;
  // ParameterType selects the member: both integer types use IntegerData, the string and
  // multi-string types StringData, and the binary type BinaryData. Reading another member takes a
  // number for a pointer or the reverse.
  union {
    ULONG IntegerData;
    // A multi-string of "AB" and "C" is six units, A B NUL C NUL NUL, so its Length is 12. A
    // reader should stop at Length or at the empty string, not at the first NUL.
    NDIS_STRING StringData;
    BINARY_DATA BinaryData;
  } ParameterData;
} NDIS_CONFIGURATION_PARAMETER, *PNDIS_CONFIGURATION_PARAMETER;

// ---- Locks, events, timers -----------------------------------------------------------------

// A spin lock of the caller's memory. Not recursive; a holder must not wait or sleep.
typedef struct _NDIS_SPIN_LOCK {
  KSPIN_LOCK SpinLock;
  // There is room for one saved level only, so a second acquire by the same holder would have
  // nowhere to keep its own.
  KIRQL OldIrql;
} NDIS_SPIN_LOCK, *PNDIS_SPIN_LOCK;

// An interlocked singly-linked list: entries are pushed from any thread without a lock and
// taken all at once (NdisInterlockedFlushSList), newest first.
typedef struct _SINGLE_LIST_ENTRY {
  // The entry is embedded in the caller's record and carries a single link, so it can be on one
  // list at a time. After a flush, read Next before freeing or pushing the entry again. Pushing A,
  // B, C yields C, B, A, so a consumer that needs arrival order must reverse the chain.
  struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

typedef struct _SLIST_HEADER {
  PSINGLE_LIST_ENTRY First;
  ULONGLONG Reserved;
} SLIST_HEADER, *PSLIST_HEADER;
// On a 64-bit host the pointer and Reserved take 8 bytes each. A member added here has to come out
// of Reserved, or the size changes for every driver that embeds a header.
static_assert(sizeof(SLIST_HEADER) == 16);

// An event of the caller's memory: NdisInitializeEvent makes it, NdisFreeEvent ends it.
typedef struct _NDIS_EVENT {
  HANDLE Event;
} NDIS_EVENT, *PNDIS_EVENT;

// FunctionContext is the one argument that belongs to the driver, so whatever the callback needs
// must be reachable from it.
typedef VOID (*PNDIS_TIMER_FUNCTION)(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                     PVOID SystemSpecific3);

// A timer of the caller's memory. The wrapper keeps its arming in the record itself; the
// record must stay valid while the timer is armed.
typedef struct _NDIS_TIMER {
  PNDIS_TIMER_FUNCTION TimerFunction;
  PVOID FunctionContext;
  NDIS_HANDLE MiniportAdapterHandle;  // the owning adapter, NULL for a protocol's timer
  ULONGLONG DueTime;                  // device clock, while armed
  // Zero is the mark for a timer that is not armed, so a sequence counter feeding this field has
  // to skip 0 when it wraps. Clearing the record of an armed timer wipes the arming along with it.
  ULONG ArmedSequence;                // 0 while not armed
  ULONG PeriodMs;                     // 0 for a one-shot arming
} NDIS_TIMER, *PNDIS_TIMER;

// Has the same layout and address as the NDIS_TIMER inside, but the separate type stops a miniport
// timer from being passed where a protocol timer is expected without naming the inner member.
typedef struct _NDIS_MINIPORT_TIMER {
  NDIS_TIMER Timer;
} NDIS_MINIPORT_TIMER, *PNDIS_MINIPORT_TIMER;

// ---- Lookaside lists -----------------------------------------------------------------------

typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1 } POOL_TYPE;

typedef PVOID (*PALLOCATE_FUNCTION)(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// Gets the block only, without its size or tag, so it must be the counterpart of the allocate
// function of the same list; replacing one of the pair means replacing both.
typedef VOID (*PFREE_FUNCTION)(PVOID Buffer);

// A list of fixed-size blocks; Allocate and Free default to the wrapper's tagged memory.
typedef struct _NPAGED_LOOKASIDE_LIST {
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  ULONG Size;
  ULONG Tag;
  USHORT Depth;
  USHORT Reserved;
  ULONG TotalAllocates;
  ULONG TotalFrees;
  ULONG AllocateMisses;  // allocations that failed
  PVOID ListObject;      // the wrapper's state
} NPAGED_LOOKASIDE_LIST, *PNPAGED_LOOKASIDE_LIST;
typedef NPAGED_LOOKASIDE_LIST NDIS_NPAGED_LOOKASIDE_LIST, *PNDIS_NPAGED_LOOKASIDE_LIST;

// ---- Interrupts and resources --------------------------------------------------------------

typedef struct _NDIS_MINIPORT_INTERRUPT {
  PVOID InterruptObject;  // the wrapper's state while registered
  NDIS_HANDLE MiniportAdapterHandle;
  BOOLEAN IsrRequested;
  // On a shared line the interrupt may come from another device, so the ISR has to run each time
  // and say through InterruptRecognized whether its card raised it.
  BOOLEAN SharedInterrupt;
} NDIS_MINIPORT_INTERRUPT, *PNDIS_MINIPORT_INTERRUPT;

// Runs synchronised with the ISR, which lets it touch state that the ISR also uses. It must
// therefore be short and must not wait.
typedef BOOLEAN (*PKSYNCHRONIZE_ROUTINE)(PVOID SynchronizeContext);

// Resource descriptor types.
#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeDma 4
#define CmResourceTypeDeviceSpecific 5
#define CmResourceTypeBusNumber 6

#define CmResourceShareUndetermined 0
#define CmResourceShareDeviceExclusive 1
#define CmResourceShareDriverExclusive 2
#define CmResourceShareShared 3

// The meaning of a flag depends on the descriptor's Type: 0x0001 is latched for an interrupt,
// read-only for memory and I/O space for a port. Test Type before Flags.
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0x0000
#define CM_RESOURCE_INTERRUPT_LATCHED 0x0001
#define CM_RESOURCE_MEMORY_READ_WRITE 0x0000
#define CM_RESOURCE_MEMORY_READ_ONLY 0x0001
#define CM_RESOURCE_PORT_MEMORY 0x0000
#define CM_RESOURCE_PORT_IO 0x0001

typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  // Type selects the arm: 1 Port, 2 Interrupt, 3 Memory, 4 Dma, 5 DeviceSpecificData, 6 BusNumber.
  // Generic, Port and Memory have identical members, so a range can be read through Generic for
  // either kind.
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Generic;
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Port;
    struct {
      ULONG Level;
      ULONG Vector;
      KAFFINITY Affinity;
    } Interrupt;
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      ULONG Channel;
      ULONG Port;
      ULONG Reserved1;
    } Dma;
    struct {
      ULONG Data[3];
    } DevicePrivate;
    struct {
      ULONG Start;
      ULONG Length;
      ULONG Reserved;
    } BusNumber;
    struct {
      ULONG DataSize;
      ULONG Reserved1;
      ULONG Reserved2;
    } DeviceSpecificData;
  } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

typedef struct _CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  // The first of Count descriptors, the others following directly. A list of n takes
  // offsetof(PartialDescriptors) + n * sizeof(descriptor) bytes: on a 64-bit host three
  // descriptors need 8 + 3 * 24 = 80, while sizeof the list is just 32. With Count 0 even this
  // first entry holds nothing.
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;
typedef CM_PARTIAL_RESOURCE_LIST NDIS_RESOURCE_LIST, *PNDIS_RESOURCE_LIST;

// ---- Plug and play -------------------------------------------------------------------------

// Device PnP events a 5.1 miniport is told about.
typedef enum _NDIS_DEVICE_PNP_EVENT {
  NdisDevicePnPEventQueryRemoved = 0,
  NdisDevicePnPEventRemoved = 1,
  // The card is already gone at this point, so register reads return nothing meaningful and a
  // handler that polls for a hardware state must give up instead of waiting.
  NdisDevicePnPEventSurpriseRemoved = 2,
  NdisDevicePnPEventQueryStopped = 3,
  NdisDevicePnPEventStopped = 4,
  NdisDevicePnPEventPowerProfileChanged = 5,
  NdisDevicePnPEventMaximum
} NDIS_DEVICE_PNP_EVENT,
    *PNDIS_DEVICE_PNP_EVENT;

// The value that accompanies NdisDevicePnPEventPowerProfileChanged in its information buffer.
#define NdisPowerProfileBattery 0
#define NdisPowerProfileAcOnLine 1

// Network PnP events a protocol is told about.
typedef enum _NET_PNP_EVENT_CODE {
  NetEventSetPower = 0,
  NetEventQueryPower = 1,
  NetEventQueryRemoveDevice = 2,
  NetEventCancelRemoveDevice = 3,
  NetEventReconfigure = 4,
  NetEventBindList = 5,
  NetEventBindsComplete = 6,
  NetEventPnPCapabilities = 7,
  NetEventMaximum
} NET_PNP_EVENT_CODE,
    *PNET_PNP_EVENT_CODE;

typedef struct _NET_PNP_EVENT {
  NET_PNP_EVENT_CODE NetEvent;
  // What this points to depends on NetEvent; for the two power events it is an
  // NDIS_DEVICE_POWER_STATE, whose values are one above the D number.
  PVOID Buffer;
  ULONG BufferLength;
  ULONG_PTR NdisReserved[4];
  ULONG_PTR TransportReserved[4];
  ULONG_PTR TdiReserved[4];
  ULONG_PTR TdiClientReserved[4];
} NET_PNP_EVENT, *PNET_PNP_EVENT;

// ---- Driver objects ------------------------------------------------------------------------

// The object a driver's DriverEntry receives and hands to NdisMInitializeWrapper.
typedef struct _DRIVER_OBJECT* PDRIVER_OBJECT;
// RegistryPath is a counted string, so a driver that needs a terminated one has to copy it and add
// the NUL.
typedef NDIS_STATUS (*PDRIVER_ENTRY)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// ---- Miniport characteristics --------------------------------------------------------------

typedef BOOLEAN (*W_CHECK_FOR_HANG_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_DISABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_ENABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
// Returns nothing, so it cannot refuse: it has to give back all that the initialize handler
// obtained, interrupt, timers and memory included, before it returns.
typedef VOID (*W_HALT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_HANDLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
// Gets the wrapper's adapter handle, as the miniport has no context of its own yet; the other
// handlers get the context it registers during this call. SelectedMediumIndex is a position in
// MediumArray, not a medium: with {NdisMedium802_5, NdisMedium802_3}, choosing 802.3 means storing
// 1, although its enum value is 0.
typedef NDIS_STATUS (*W_INITIALIZE_HANDLER)(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                                            PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                                            NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE WrapperConfigurationContext);
// Both results leave through pointers, so each path must set them. Setting the second to TRUE asks
// for W_HANDLE_INTERRUPT_HANDLER to run later, outside the interrupt, where the longer work
// belongs.
typedef VOID (*W_ISR_HANDLER)(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
                              NDIS_HANDLE MiniportAdapterContext);
typedef NDIS_STATUS (*W_QUERY_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                   PVOID InformationBuffer, ULONG InformationBufferLength,
                                                   PULONG BytesWritten, PULONG BytesNeeded);
typedef NDIS_STATUS (*W_RECONFIGURE_HANDLER)(PNDIS_STATUS OpenErrorStatus, NDIS_HANDLE MiniportAdapterContext,
                                             NDIS_HANDLE WrapperConfigurationContext);
// Setting AddressingReset to TRUE tells the wrapper that the reset lost the packet filter and
// address lists, so that it sets them again.
typedef NDIS_STATUS (*W_RESET_HANDLER)(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);
// NDIS_STATUS_PENDING means the miniport keeps the packet until it reports completion; with any
// other status the packet goes back at once and must not be touched again.
typedef NDIS_STATUS (*W_SEND_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet, UINT Flags);
typedef NDIS_STATUS (*W_SET_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                 PVOID InformationBuffer, ULONG InformationBufferLength,
                                                 PULONG BytesRead, PULONG BytesNeeded);
// Unlike most handlers, the adapter context comes third, after the packet and the byte count, so
// do not copy the argument order from a neighbour.
typedef NDIS_STATUS (*W_TRANSFER_DATA_HANDLER)(PNDIS_PACKET Packet, PUINT BytesTransferred,
                                               NDIS_HANDLE MiniportAdapterContext, NDIS_HANDLE MiniportReceiveContext,
                                               UINT ByteOffset, UINT BytesToTransfer);
typedef VOID (*W_RETURN_PACKET_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet);
// Has no return value because one status could not describe several packets: each outcome is
// stored in the packet's out-of-band block with NDIS_SET_PACKET_STATUS or reported by a later
// completion.
typedef VOID (*W_SEND_PACKETS_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PPNDIS_PACKET PacketArray,
                                       UINT NumberOfPackets);
typedef VOID (*W_ALLOCATE_COMPLETE_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PVOID VirtualAddress,
                                            PNDIS_PHYSICAL_ADDRESS PhysicalAddress, ULONG Length, PVOID Context);
typedef VOID (*W_CANCEL_SEND_PACKETS_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PVOID CancelId);
typedef VOID (*W_PNP_EVENT_NOTIFY_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_DEVICE_PNP_EVENT PnPEvent,
                                           PVOID InformationBuffer, ULONG InformationBufferLength);
typedef VOID (*W_MINIPORT_SHUTDOWN_HANDLER)(PVOID ShutdownContext);
typedef W_MINIPORT_SHUTDOWN_HANDLER ADAPTER_SHUTDOWN_HANDLER;
// Connection-oriented handlers: accepted in the record, never called.
typedef PVOID W_CO_HANDLER;

// Each version's field list begins with the previous one, so an older record is a prefix of a
// newer one, and as macros the members stay directly accessible. Add fields at the end of a list
// only. On a 64-bit host this part takes 112 bytes: 8 for the versions and Reserved, then 13
// pointers.
#define KV_NDIS30_MINIPORT_FIELDS                      \
  UCHAR MajorNdisVersion;                              \
  UCHAR MinorNdisVersion;                              \
  UINT Reserved;                                       \
  W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;        \
  W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler; \
  W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;   \
  W_HALT_HANDLER HaltHandler;                          \
  W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;   \
  W_INITIALIZE_HANDLER InitializeHandler;              \
  W_ISR_HANDLER ISRHandler;                            \
  W_QUERY_INFORMATION_HANDLER QueryInformationHandler; \
  W_RECONFIGURE_HANDLER ReconfigureHandler;            \
  W_RESET_HANDLER ResetHandler;                        \
  W_SEND_HANDLER SendHandler;                          \
  W_SET_INFORMATION_HANDLER SetInformationHandler;     \
  W_TRANSFER_DATA_HANDLER TransferDataHandler;
#define KV_NDIS40_MINIPORT_FIELDS              \
  KV_NDIS30_MINIPORT_FIELDS                    \
  W_RETURN_PACKET_HANDLER ReturnPacketHandler; \
  W_SEND_PACKETS_HANDLER SendPacketsHandler;   \
  W_ALLOCATE_COMPLETE_HANDLER AllocateCompleteHandler;
#define KV_NDIS50_MINIPORT_FIELDS     \
  KV_NDIS40_MINIPORT_FIELDS           \
  W_CO_HANDLER CoCreateVcHandler;     \
  W_CO_HANDLER CoDeleteVcHandler;     \
  W_CO_HANDLER CoActivateVcHandler;   \
  W_CO_HANDLER CoDeactivateVcHandler; \
  W_CO_HANDLER CoSendPacketsHandler;  \
  W_CO_HANDLER CoRequestHandler;

// Ends after AllocateCompleteHandler, at 136 bytes on a 64-bit host. Code that receives a record
// must check the version before reading further, since later fields would lie beyond the driver's
// memory.
typedef struct _NDIS40_MINIPORT_CHARACTERISTICS {
  KV_NDIS40_MINIPORT_FIELDS
} NDIS40_MINIPORT_CHARACTERISTICS;

// The characteristics of an NDIS 5.0 miniport.
typedef struct _NDIS50_MINIPORT_CHARACTERISTICS {
  KV_NDIS50_MINIPORT_FIELDS
} NDIS50_MINIPORT_CHARACTERISTICS;

// The characteristics of an NDIS 5.1 miniport: 5.0 plus cancel-send, PnP and shutdown.
typedef struct _NDIS51_MINIPORT_CHARACTERISTICS {
  KV_NDIS50_MINIPORT_FIELDS
  W_CANCEL_SEND_PACKETS_HANDLER CancelSendPacketsHandler;
  W_PNP_EVENT_NOTIFY_HANDLER PnPEventNotifyHandler;
  W_MINIPORT_SHUTDOWN_HANDLER AdapterShutdownHandler;
  PVOID Reserved1;
  PVOID Reserved2;
  PVOID Reserved3;
  PVOID Reserved4;
} NDIS51_MINIPORT_CHARACTERISTICS;

// The unversioned name means the 5.1 layout, so sizeof of it is larger than a 5.0 or 4.0 record.
typedef NDIS51_MINIPORT_CHARACTERISTICS NDIS_MINIPORT_CHARACTERISTICS;
typedef NDIS_MINIPORT_CHARACTERISTICS* PNDIS_MINIPORT_CHARACTERISTICS;
static_assert(offsetof(NDIS51_MINIPORT_CHARACTERISTICS, CoRequestHandler) ==
              offsetof(NDIS50_MINIPORT_CHARACTERISTICS, CoRequestHandler));
// The seven pointers are the three 5.1 handlers and the four reserved ones: 184 + 56 = 240 bytes
// on a 64-bit host. A member added to the 5.1 record without removing a reserved one stops the
// build here.
static_assert(sizeof(NDIS51_MINIPORT_CHARACTERISTICS) == sizeof(NDIS50_MINIPORT_CHARACTERISTICS) + 7 * sizeof(PVOID));

// ---- Protocol characteristics --------------------------------------------------------------

typedef VOID (*OPEN_ADAPTER_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS Status,
                                              NDIS_STATUS OpenErrorStatus);
typedef VOID (*CLOSE_ADAPTER_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS Status);
// Hands the packet back to the protocol, which may reuse or free it from here on but not earlier
// if the send was pending.
typedef VOID (*SEND_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext, PNDIS_PACKET Packet, NDIS_STATUS Status);
typedef VOID (*TRANSFER_DATA_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext, PNDIS_PACKET Packet,
                                               NDIS_STATUS Status, UINT BytesTransferred);
typedef VOID (*RESET_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS Status);
typedef VOID (*REQUEST_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext, PNDIS_REQUEST NdisRequest,
                                         NDIS_STATUS Status);
// When LookaheadBufferSize is less than PacketSize, the rest must be fetched with a transfer that
// passes MacReceiveContext on. With 256 of 1500 bytes in the look-ahead, that is 1244 bytes from
// offset 256. The look-ahead buffer is valid during the call only, so what is kept must be copied.
typedef NDIS_STATUS (*RECEIVE_HANDLER)(NDIS_HANDLE ProtocolBindingContext, NDIS_HANDLE MacReceiveContext,
                                       PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookAheadBuffer,
                                       UINT LookaheadBufferSize, UINT PacketSize);
typedef VOID (*RECEIVE_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext);
typedef VOID (*STATUS_HANDLER)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                               UINT StatusBufferSize);
typedef VOID (*STATUS_COMPLETE_HANDLER)(NDIS_HANDLE ProtocolBindingContext);
// Returns how many times the protocol will give the packet back. 0 means it is finished with it on
// return; 2 means two returns are due before the miniport gets its packet through
// W_RETURN_PACKET_HANDLER.
typedef INT (*RECEIVE_PACKET_HANDLER)(NDIS_HANDLE ProtocolBindingContext, PNDIS_PACKET Packet);
// The outcome goes through Status, not a return value. A protocol that sets it to pending must
// keep BindContext to complete the bind later.
typedef VOID (*BIND_HANDLER)(PNDIS_STATUS Status, NDIS_HANDLE BindContext, PNDIS_STRING DeviceName,
                             PVOID SystemSpecific1, PVOID SystemSpecific2);
typedef VOID (*UNBIND_HANDLER)(PNDIS_STATUS Status, NDIS_HANDLE ProtocolBindingContext, NDIS_HANDLE UnbindContext);
typedef NDIS_STATUS (*PNP_EVENT_HANDLER)(NDIS_HANDLE ProtocolBindingContext, PNET_PNP_EVENT NetPnPEvent);
typedef VOID (*UNLOAD_PROTOCOL_HANDLER)(VOID);

// Follows the same prefix scheme as the miniport lists. Name comes last here, behind ten handlers,
// so the 4.0 handlers start after a counted string and not directly after the other pointers.
#define KV_NDIS30_PROTOCOL_FIELDS                             \
  UCHAR MajorNdisVersion;                                     \
  UCHAR MinorNdisVersion;                                     \
  USHORT Filler;                                              \
  UINT Reserved;                                              \
  OPEN_ADAPTER_COMPLETE_HANDLER OpenAdapterCompleteHandler;   \
  CLOSE_ADAPTER_COMPLETE_HANDLER CloseAdapterCompleteHandler; \
  SEND_COMPLETE_HANDLER SendCompleteHandler;                  \
  TRANSFER_DATA_COMPLETE_HANDLER TransferDataCompleteHandler; \
  RESET_COMPLETE_HANDLER ResetCompleteHandler;                \
  REQUEST_COMPLETE_HANDLER RequestCompleteHandler;            \
  RECEIVE_HANDLER ReceiveHandler;                             \
  RECEIVE_COMPLETE_HANDLER ReceiveCompleteHandler;            \
  STATUS_HANDLER StatusHandler;                               \
  STATUS_COMPLETE_HANDLER StatusCompleteHandler;              \
  NDIS_STRING Name;
#define KV_NDIS40_PROTOCOL_FIELDS              \
  KV_NDIS30_PROTOCOL_FIELDS                    \
  RECEIVE_PACKET_HANDLER ReceivePacketHandler; \
  BIND_HANDLER BindAdapterHandler;             \
  UNBIND_HANDLER UnbindAdapterHandler;         \
  PNP_EVENT_HANDLER PnPEventHandler;           \
  UNLOAD_PROTOCOL_HANDLER UnloadHandler;

// On a 64-bit host this is 144 bytes: 8 for the header, 10 handlers, 16 for Name and 5 more
// handlers.
typedef struct _NDIS40_PROTOCOL_CHARACTERISTICS {
  KV_NDIS40_PROTOCOL_FIELDS
} NDIS40_PROTOCOL_CHARACTERISTICS;

// The characteristics of an NDIS 5.0 protocol.
typedef struct _NDIS50_PROTOCOL_CHARACTERISTICS {
  KV_NDIS40_PROTOCOL_FIELDS
  PVOID ReservedHandlers[4];
  W_CO_HANDLER CoSendCompleteHandler;
  W_CO_HANDLER CoStatusHandler;
  W_CO_HANDLER CoReceivePacketHandler;
  W_CO_HANDLER CoAfRegisterNotifyHandler;
} NDIS50_PROTOCOL_CHARACTERISTICS;

typedef NDIS50_PROTOCOL_CHARACTERISTICS NDIS_PROTOCOL_CHARACTERISTICS;
typedef NDIS_PROTOCOL_CHARACTERISTICS* PNDIS_PROTOCOL_CHARACTERISTICS;
// UnloadHandler is the last 4.0 member, so equal offsets show that the records agree up to there
// and that a 4.0 protocol's record can be read through the 5.0 type as far as that member.
static_assert(offsetof(NDIS50_PROTOCOL_CHARACTERISTICS, UnloadHandler) ==
              offsetof(NDIS40_PROTOCOL_CHARACTERISTICS, UnloadHandler));

KV_EXPORTS_END
