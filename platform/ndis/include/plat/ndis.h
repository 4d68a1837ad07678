// The NDIS wrapper of the device host: the library functions that protocols and miniport
// drivers call, with the platform's names and argument orders.
//
// Calls and threads. Every call is an in-process call. Upcalls into a protocol or a miniport
// run on the thread that caused them, with no wrapper lock held, except these, which run on
// the wrapper's own threads: binding of a newly registered protocol (the wrapper's PnP
// thread), a request that waited behind another one and the return of received packets (the
// adapter's deferred thread), timers and the hang check (the timer thread), and the ISR and
// deferred interrupt handler (the interrupt's thread).
//
// Completions. A call that can pend (NdisRequest, NdisSend, NdisReset, NdisTransferData)
// returns the final status when the miniport finished it before returning (also when the
// miniport called its completion function inside its handler), and NDIS_STATUS_PENDING
// otherwise; a pended call is completed exactly once through the protocol's completion
// handler. NdisOpenAdapter and NdisCloseAdapter complete at once, except that a close waits
// (NDIS_STATUS_PENDING, then the close-complete handler) for the binding's requests and
// sends still at the miniport and for upcalls still running on other threads.
//
// Time. Timers, NdisMSleep and NdisWaitEvent run on the device clock (plat::clock). In
// virtual mode a timer fires when the clock has been advanced past its due time, in the
// order of the due times; NdisStallExecution returns at once (the device's time stands
// still while a driver stalls). See plat/ndis_host.h for AdvanceClock and WaitIdle.
#pragma once

#include <cstring>

#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "plat/ndis_types.h"

KV_EXPORTS_BEGIN

// ---- Strings -------------------------------------------------------------------------------

// Makes Destination describe the NUL-terminated Source (not copied); NULL gives an empty string.
VOID NdisInitUnicodeString(PNDIS_STRING Destination, PCWSTR Source);
VOID NdisInitAnsiString(PANSI_STRING Destination, LPCSTR Source);
// TRUE when the two strings hold the same characters (ASCII letters folded when asked).
BOOLEAN NdisEqualString(PNDIS_STRING String1, PNDIS_STRING String2, BOOLEAN CaseInsensitive);

// ---- Memory --------------------------------------------------------------------------------

// Allocates Length bytes (not zeroed) under a four-character tag. NDIS_STATUS_FAILURE when
// the memory cannot be had (or a test's allocation fault refuses it) or Length is 0.
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag);
#define NDIS_MEMORY_CONTIGUOUS 0x00000001u
#define NDIS_MEMORY_NONCACHED 0x00000002u
NDIS_STATUS NdisAllocateMemory(PVOID* VirtualAddress, UINT Length, UINT MemoryFlags,
                               NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress);
// Frees memory of NdisAllocateMemory(WithTag). A pointer the wrapper did not hand out is
// recorded in the wrapper's diagnostics and left alone.
VOID NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags);

inline VOID NdisZeroMemory(PVOID Destination, SIZE_T Length) { std::memset(Destination, 0, Length); }
inline VOID NdisFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill) { std::memset(Destination, Fill, Length); }
inline VOID NdisMoveMemory(PVOID Destination, const void* Source, SIZE_T Length) {
  std::memmove(Destination, Source, Length);
}
inline ULONG NdisEqualMemory(const void* Source1, const void* Source2, SIZE_T Length) {
  return std::memcmp(Source1, Source2, Length) == 0 ? 1 : 0;
}
#define NdisMoveMappedMemory(Destination, Source, Length) NdisMoveMemory(Destination, Source, Length)
#define NdisZeroMappedMemory(Destination, Length) NdisZeroMemory(Destination, Length)

VOID NdisInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                       PFREE_FUNCTION Free, ULONG Flags, ULONG Size, ULONG Tag, USHORT Depth);
VOID NdisDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
// A block of the list's size, or NULL when none can be had.
PVOID NdisAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
VOID NdisFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);

// ---- Spin locks and interlocked operations -------------------------------------------------

VOID NdisAllocateSpinLock(PNDIS_SPIN_LOCK SpinLock);
VOID NdisFreeSpinLock(PNDIS_SPIN_LOCK SpinLock);
VOID NdisAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock);
VOID NdisReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock);
VOID NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock);
VOID NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock);

inline LONG NdisInterlockedIncrement(PLONG Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG NdisInterlockedDecrement(PLONG Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline VOID NdisInterlockedAddUlong(PULONG Addend, ULONG Increment, PNDIS_SPIN_LOCK) {
  __atomic_add_fetch(Addend, Increment, __ATOMIC_SEQ_CST);
}

// Interlocked singly-linked lists. A push never takes a lock (the lock argument is not used)
// and returns the entry that was first before it; a flush takes every entry in one exchange
// and returns them newest first (Next-linked, ended by null). There is no single pop, so an
// entry pushed again after a flush cannot be mistaken for the one seen before it.
inline VOID NdisInitializeSListHead(PSLIST_HEADER ListHead) {
  __atomic_store_n(&ListHead->First, nullptr, __ATOMIC_SEQ_CST);
  ListHead->Reserved = 0;
}
inline PSINGLE_LIST_ENTRY NdisInterlockedPushEntrySList(PSLIST_HEADER ListHead, PSINGLE_LIST_ENTRY ListEntry,
                                                        PNDIS_SPIN_LOCK) {
  PSINGLE_LIST_ENTRY first = __atomic_load_n(&ListHead->First, __ATOMIC_RELAXED);
  do {
    ListEntry->Next = first;
  } while (!__atomic_compare_exchange_n(&ListHead->First, &first, ListEntry, true, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED));
  return first;
}
inline PSINGLE_LIST_ENTRY NdisInterlockedFlushSList(PSLIST_HEADER ListHead) {
  return __atomic_exchange_n(&ListHead->First, nullptr, __ATOMIC_SEQ_CST);
}

// ---- Events --------------------------------------------------------------------------------

// A manual-reset event, initially reset. NdisFreeEvent releases what NdisInitializeEvent
// made.
VOID NdisInitializeEvent(PNDIS_EVENT Event);
VOID NdisSetEvent(PNDIS_EVENT Event);
VOID NdisResetEvent(PNDIS_EVENT Event);
// Waits up to MsToWait milliseconds of the device clock (0: no limit). TRUE when the event
// is signalled.
BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait);
VOID NdisFreeEvent(PNDIS_EVENT Event);

// ---- Timers and time -----------------------------------------------------------------------

VOID NdisInitializeTimer(PNDIS_TIMER Timer, PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext);
// Arms (or re-arms) a one-shot timer: the function runs once, MillisecondsToDelay later.
VOID NdisSetTimer(PNDIS_TIMER Timer, UINT MillisecondsToDelay);
// Arms a periodic timer: the function runs every MillisecondPeriod until cancelled.
VOID NdisSetPeriodicTimer(PNDIS_TIMER Timer, UINT MillisecondPeriod);
// Disarms a timer. *TimerCancelled is TRUE when an arming was pending and will not run,
// FALSE when the timer was not armed (never set, cancelled already, or a one-shot arming
// that has fired or is running now).
VOID NdisCancelTimer(PNDIS_TIMER Timer, PBOOLEAN TimerCancelled);

// The miniport forms: the timer belongs to the adapter, and the wrapper disarms it when the
// adapter goes away.
VOID NdisMInitializeTimer(PNDIS_MINIPORT_TIMER Timer, NDIS_HANDLE MiniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext);
VOID NdisMSetTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondsToDelay);
VOID NdisMSetPeriodicTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondPeriod);
VOID NdisMCancelTimer(PNDIS_MINIPORT_TIMER Timer, PBOOLEAN TimerCancelled);

// Sleeps on the device clock; whole milliseconds are waited on the device clock, and a
// shorter sleep only yields in virtual mode (the test moves the clock) and sleeps that long
// in real mode.
VOID NdisMSleep(ULONG MicrosecondsToSleep);
// Stalls the caller: in real mode for at least the given time on the host's clock (up to 4 us
// spinning, longer stalls asleep, so the processor is free meanwhile); in virtual mode it
// returns at once.
VOID NdisStallExecution(UINT MicrosecondsToStall);
// Milliseconds since the device started (device clock).
VOID NdisGetSystemUpTime(PULONG pSystemUpTime);
// The device's date and time in 100-ns units since 1601-01-01 (UTC).
VOID NdisGetCurrentSystemTime(PLARGE_INTEGER pSystemTime);

// ---- Packets and buffers -------------------------------------------------------------------

// A pool of NumberOfDescriptors packets, each with ProtocolReservedLength bytes of
// ProtocolReserved. The Ex form adds overflow descriptors (counted as more packets).
VOID NdisAllocatePacketPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors,
                            UINT ProtocolReservedLength);
VOID NdisAllocatePacketPoolEx(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors,
                              UINT NumberOfOverflowDescriptors, UINT ProtocolReservedLength);
// Frees a pool; packets still out are recorded in the wrapper's diagnostics.
VOID NdisFreePacketPool(NDIS_HANDLE PoolHandle);
// Number of packets of the pool now allocated.
UINT NdisPacketPoolUsage(NDIS_HANDLE PoolHandle);
// Takes a packet (zeroed, no buffers, OOB status success). NDIS_STATUS_RESOURCES when the
// pool is exhausted.
VOID NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle);
VOID NdisDprAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle);
VOID NdisFreePacket(PNDIS_PACKET Packet);
VOID NdisDprFreePacket(PNDIS_PACKET Packet);
// Empties a packet for reuse (its buffers are dropped from the chain, not freed).
VOID NdisReinitializePacket(PNDIS_PACKET Packet);

VOID NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors);
VOID NdisFreeBufferPool(NDIS_HANDLE PoolHandle);
// A descriptor of Length bytes at VirtualAddress. NDIS_STATUS_FAILURE when the pool is
// exhausted.
VOID NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER* Buffer, NDIS_HANDLE PoolHandle, PVOID VirtualAddress,
                        UINT Length);
VOID NdisFreeBuffer(PNDIS_BUFFER Buffer);
VOID NdisAdjustBufferLength(PNDIS_BUFFER Buffer, UINT Length);
VOID NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length);
#define NormalPagePriority 16
#define HighPagePriority 32
VOID NdisQueryBufferSafe(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length, UINT Priority);
inline UINT NdisBufferLength(PNDIS_BUFFER Buffer) { return Buffer->ByteCount; }
inline PVOID NdisBufferVirtualAddress(PNDIS_BUFFER Buffer) { return Buffer->MappedSystemVa; }
VOID NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer);

VOID NdisChainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer);
VOID NdisChainBufferAtBack(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer);
VOID NdisUnchainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer);
VOID NdisUnchainBufferAtBack(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer);
VOID NdisRecalculatePacketCounts(PNDIS_PACKET Packet);
// Any output may be NULL.
VOID NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount, PNDIS_BUFFER* FirstBuffer,
                     PUINT TotalPacketLength);
VOID NdisQueryPacketLength(PNDIS_PACKET Packet, PUINT TotalPacketLength);
VOID NdisGetFirstBufferFromPacket(PNDIS_PACKET Packet, PNDIS_BUFFER* FirstBuffer, PVOID* FirstBufferVA,
                                  PUINT FirstBufferLength, PUINT TotalBufferLength);
VOID NdisGetFirstBufferFromPacketSafe(PNDIS_PACKET Packet, PNDIS_BUFFER* FirstBuffer, PVOID* FirstBufferVA,
                                      PUINT FirstBufferLength, PUINT TotalBufferLength, UINT Priority);
VOID NdisCopyFromPacketToPacket(PNDIS_PACKET Destination, UINT DestinationOffset, UINT BytesToCopy, PNDIS_PACKET Source,
                                UINT SourceOffset, PUINT BytesCopied);

// ---- Protocol face -------------------------------------------------------------------------

// Registers a protocol (NDIS 4.0 or 5.0 characteristics; CharacteristicsLength at least the
// record of the version it names). Its bind handler is then called, on the wrapper's PnP
// thread, for every adapter present, and later for every adapter that arrives.
// NDIS_STATUS_BAD_VERSION, NDIS_STATUS_BAD_CHARACTERISTICS (missing handlers, no name, a
// name already registered).
VOID NdisRegisterProtocol(PNDIS_STATUS Status, PNDIS_HANDLE NdisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS ProtocolCharacteristics, UINT CharacteristicsLength);
// Unbinds the protocol from every adapter (its unbind handler runs and must close the
// binding) and removes it.
VOID NdisDeregisterProtocol(PNDIS_STATUS Status, NDIS_HANDLE NdisProtocolHandle);

// Opens a binding to an adapter by its instance name. The first entry of MediumArray that
// the adapter uses is chosen (NDIS_STATUS_UNSUPPORTED_MEDIA when none is).
// NDIS_STATUS_ADAPTER_NOT_FOUND for an unknown or departing adapter. Never pends.
VOID NdisOpenAdapter(PNDIS_STATUS Status, PNDIS_STATUS OpenErrorStatus, PNDIS_HANDLE NdisBindingHandle,
                     PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                     NDIS_HANDLE NdisProtocolHandle, NDIS_HANDLE ProtocolBindingContext, PNDIS_STRING AdapterName,
                     UINT OpenOptions, PSTRING AddressingInformation);
VOID NdisCloseAdapter(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle);
// Completions of a bind or unbind handler that returned NDIS_STATUS_PENDING.
VOID NdisCompleteBindAdapter(NDIS_HANDLE BindAdapterContext, NDIS_STATUS Status, NDIS_STATUS OpenStatus);
VOID NdisCompleteUnbindAdapter(NDIS_HANDLE UnbindAdapterContext, NDIS_STATUS Status);
// Completion of a PnP event handler that returned NDIS_STATUS_PENDING.
VOID NdisCompletePnPEvent(NDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNET_PNP_EVENT NetPnPEvent);

// Queries or sets an OID at the miniport. Requests to one miniport run one at a time in the
// order they were made. NDIS_STATUS_RESET_IN_PROGRESS during a reset,
// NDIS_STATUS_CLOSING on a closing binding, NDIS_STATUS_INVALID_DEVICE_REQUEST for another
// request type.
VOID NdisRequest(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_REQUEST NdisRequest);
// Resets the adapter; every binding sees NDIS_STATUS_RESET_START and NDIS_STATUS_RESET_END.
VOID NdisReset(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle);
VOID NdisSend(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_PACKET Packet);
// Each packet completes through the send-complete handler.
VOID NdisSendPackets(NDIS_HANDLE NdisBindingHandle, PPNDIS_PACKET PacketArray, UINT NumberOfPackets);
// Copies received data beyond the look-ahead into the protocol's packet, during its receive
// handler.
VOID NdisTransferData(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, NDIS_HANDLE MacReceiveContext,
                      UINT ByteOffset, UINT BytesToTransfer, PNDIS_PACKET Packet, PUINT BytesTransferred);
// Gives back packets that a receive-packet handler kept.
VOID NdisReturnPackets(PNDIS_PACKET* PacketsToReturn, UINT NumberOfPackets);

// ---- Miniport face: driver and adapter -----------------------------------------------------

// SystemSpecific1 is the driver object the driver's entry received.
VOID NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID SystemSpecific2,
                            PVOID SystemSpecific3);
VOID NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific);
// Registers the driver's handlers: MajorNdisVersion 5 with MinorNdisVersion 0 or 1 and
// CharacteristicsLength at least sizeof the record of that version (4.0 is accepted too).
// NDIS_STATUS_BAD_VERSION, NDIS_STATUS_BAD_CHARACTERISTICS (missing Initialize, Halt,
// QueryInformation, SetInformation, Reset, or both send handlers; already registered).
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength);
typedef VOID (*PDRIVER_UNLOAD)(PDRIVER_OBJECT DriverObject);
VOID NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler);

// Hands NDIS the adapter's context. CheckForHangTimeInSeconds 0 keeps the 2-second hang check.
VOID NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags, NDIS_INTERFACE_TYPE AdapterType);
VOID NdisMSetAttributes(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext, BOOLEAN BusMaster,
                        NDIS_INTERFACE_TYPE AdapterType);

// ---- Miniport face: configuration ----------------------------------------------------------

// The adapter's configuration is the registry key HKEY_LOCAL_MACHINE\Comm\<instance>\Parms.
VOID NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext);
// Reads a value: REG_DWORD values come back as integers whatever type was asked; a REG_SZ
// asked as an integer is read as decimal (Integer) or hexadecimal (HexInteger) text; a
// REG_SZ, REG_MULTI_SZ or REG_BINARY value asked as a string comes back in its own type.
// The keyword "NdisVersion" answers 0x00050001. NDIS_STATUS_FAILURE when the value is
// missing or cannot be given in that form. The parameter lives until the configuration is
// closed.
VOID NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword, NDIS_PARAMETER_TYPE ParameterType);
VOID NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                            PNDIS_CONFIGURATION_PARAMETER ParameterValue);
VOID NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle);
// The "NetworkAddress" value (12 hexadecimal digits, separators allowed) as 6 bytes that
// live until the configuration is closed.
VOID NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID* NetworkAddress, PUINT NetworkAddressLength,
                            NDIS_HANDLE ConfigurationHandle);

// ---- Miniport face: data, requests, status -------------------------------------------------

VOID NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status);
VOID NdisMSendResourcesAvailable(NDIS_HANDLE MiniportAdapterHandle);
// Indicates received packets. A packet whose OOB status is NDIS_STATUS_RESOURCES stays the
// miniport's when the call returns; any other packet is returned later through the
// miniport's return-packet handler (its status reads NDIS_STATUS_PENDING on return), once no
// protocol holds it.
VOID NdisMIndicateReceivePacket(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET ReceivePackets, UINT NumberOfPackets);
VOID NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext, PVOID HeaderBuffer,
                             UINT HeaderBufferSize, PVOID LookaheadBuffer, UINT LookaheadBufferSize, UINT PacketSize);
VOID NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle);
VOID NdisMTransferDataComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status,
                               UINT BytesTransferred);
// Completes the request now at the miniport (inside its handler or later).
VOID NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);
VOID NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);
// The name of the protocol whose binding made the request now at the miniport (callable
// from the request's handler or before its completion): NDIS_STATUS_SUCCESS with the name
// NUL-terminated in Name and its length in characters (without the NUL) in *NameLength;
// NDIS_STATUS_BUFFER_TOO_SHORT with *NameLength = the characters needed (with the NUL) when
// NameChars is too small (nothing written); NDIS_STATUS_FAILURE when no request is at the
// miniport or it is the host's own (no binding made it).
NDIS_STATUS NdisMQueryRequestProtocol(NDIS_HANDLE MiniportAdapterHandle, PWSTR Name, UINT NameChars, PUINT NameLength);
// Hands a status to every open binding of the adapter (their status handlers).
VOID NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize);
VOID NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle);
VOID NdisMResetComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status, BOOLEAN AddressingReset);

VOID NdisMRegisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle, PVOID ShutdownContext,
                                         ADAPTER_SHUTDOWN_HANDLER ShutdownHandler);
VOID NdisMDeregisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle);

// Records an entry in the wrapper's error log (see plat::ndis::ErrorLog): the code and
// NumberOfErrorValues ULONG values.
VOID NdisWriteErrorLogEntry(NDIS_HANDLE NdisAdapterHandle, NDIS_ERROR_CODE ErrorCode, ULONG NumberOfErrorValues, ...);

// ---- Miniport face: hardware ---------------------------------------------------------------

// The card's resources (interrupt, memory and port ranges). *BufferSize holds the room on
// entry and the size needed on return; NDIS_STATUS_RESOURCES when it is too small,
// NDIS_STATUS_FAILURE for an adapter without a card.
VOID NdisMQueryAdapterResources(PNDIS_STATUS Status, NDIS_HANDLE WrapperConfigurationContext,
                                PNDIS_RESOURCE_LIST ResourceList, PUINT BufferSize);
// The same resources in a list that lives as long as the adapter.
NDIS_STATUS NdisMPciAssignResources(NDIS_HANDLE MiniportHandle, ULONG SlotNumber,
                                    PNDIS_RESOURCE_LIST* AssignedResources);
// Port ranges: *PortOffset is the value to give READ_PORT_* for InitialPort.
NDIS_STATUS NdisMRegisterIoPortRange(PVOID* PortOffset, NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort,
                                     UINT NumberOfPorts);
VOID NdisMDeregisterIoPortRange(NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort, UINT NumberOfPorts,
                                PVOID PortOffset);
// Maps a memory range of the card: READ_REGISTER_* and WRITE_REGISTER_* inside the mapping
// go to the card's registers; plain loads, stores and copies use memory of the mapping that
// the card model sees too (CardBus::MappedView).
NDIS_STATUS NdisMMapIoSpace(PVOID* VirtualAddress, NDIS_HANDLE MiniportAdapterHandle,
                            NDIS_PHYSICAL_ADDRESS PhysicalAddress, UINT Length);
VOID NdisMUnmapIoSpace(NDIS_HANDLE MiniportAdapterHandle, PVOID VirtualAddress, UINT Length);

// Connects the ISR (RequestIsr TRUE) or the disable/enable pair (FALSE) and the deferred
// handler to the card's interrupt line. NDIS_STATUS_RESOURCES without a card or when the
// adapter already has an interrupt.
NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt, NDIS_HANDLE MiniportAdapterHandle,
                                   UINT InterruptVector, UINT InterruptLevel, BOOLEAN RequestIsr,
                                   BOOLEAN SharedInterrupt, NDIS_INTERRUPT_MODE InterruptMode);
// Disconnects; returns after an ISR or deferred handler that runs has finished.
VOID NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt);
// Runs SynchronizeFunction(SynchronizeContext) with the ISR held off and returns its result.
BOOLEAN NdisMSynchronizeWithInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt, PVOID SynchronizeFunction,
                                      PVOID SynchronizeContext);

// Memory the card reaches by bus master DMA: page-aligned, zeroed, with a 32-bit bus address
// in PhysicalAddress (HighPart 0). VirtualAddress NULL when none can be had.
VOID NdisMAllocateSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached, PVOID* VirtualAddress,
                               PNDIS_PHYSICAL_ADDRESS PhysicalAddress);
VOID NdisMFreeSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached, PVOID VirtualAddress,
                           NDIS_PHYSICAL_ADDRESS PhysicalAddress);
#define NDIS_DMA_24BITS 0
#define NDIS_DMA_32BITS 1
#define NDIS_DMA_64BITS 2
NDIS_STATUS NdisMAllocateMapRegisters(NDIS_HANDLE MiniportAdapterHandle, UINT DmaChannel, UCHAR DmaSize,
                                      ULONG BaseMapRegistersNeeded, ULONG MaximumPhysicalMapping);
VOID NdisMFreeMapRegisters(NDIS_HANDLE MiniportAdapterHandle);

// PCI configuration space of the card: the number of bytes read or written (0 without a card).
ULONG NdisReadPciSlotInformation(NDIS_HANDLE NdisAdapterHandle, ULONG SlotNumber, ULONG Offset, PVOID Buffer,
                                 ULONG Length);
ULONG NdisWritePciSlotInformation(NDIS_HANDLE NdisAdapterHandle, ULONG SlotNumber, ULONG Offset, PVOID Buffer,
                                  ULONG Length);

// Port access through the card (see also plat/ceddk.h).
VOID NdisRawReadPortUchar(ULONG_PTR Port, PUCHAR Data);
VOID NdisRawReadPortUshort(ULONG_PTR Port, PUSHORT Data);
VOID NdisRawReadPortUlong(ULONG_PTR Port, PULONG Data);
VOID NdisRawWritePortUchar(ULONG_PTR Port, UCHAR Data);
VOID NdisRawWritePortUshort(ULONG_PTR Port, USHORT Data);
VOID NdisRawWritePortUlong(ULONG_PTR Port, ULONG Data);

// ---- Miniport face: files ------------------------------------------------------------------

// Opens a file of the device's file system and reads it whole ("\Windows\name.bin"; a name
// without a leading backslash is looked for in \Windows). NDIS_STATUS_FILE_NOT_FOUND,
// NDIS_STATUS_ERROR_READING_FILE, NDIS_STATUS_RESOURCES.
VOID NdisOpenFile(PNDIS_STATUS Status, PNDIS_HANDLE FileHandle, PUINT FileLength, PNDIS_STRING FileName,
                  NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress);
VOID NdisCloseFile(NDIS_HANDLE FileHandle);
// Gives the file's contents; NDIS_STATUS_ALREADY_MAPPED while mapped.
VOID NdisMapFile(PNDIS_STATUS Status, PVOID* MappedBuffer, NDIS_HANDLE FileHandle);
VOID NdisUnmapFile(NDIS_HANDLE FileHandle);

KV_EXPORTS_END
