// The records of the request shim: the request record (SHIM_IRP) with its stack location,
// the caller's overlapped record (SHIM_OVERLAPPED), and the constants of the two shared
// pools every shim handle owns.
//
// Both pools are named shared memory that the client creates and the service opens by
// name, so the request record is a format: little-endian, 32-bit fields, no pointers.
// Every address field of a record holds a pool-relative reference (see SHIM_REF) into the
// pool it names, or 0 for none:
//   SystemBuffer           -> the start of a 40960-byte slot of the "BUFS" pool
//   ListLink, StackLocation -> records (or their stack location) in the "IRPS" pool
// A list link may also hold the list-head reference of its pool (SHIM_REF of the pool's
// size, one past the last element): the head itself lives in the client's private memory.
#pragma once

#include <cstddef>

#include "plat/types.h"

KV_EXPORTS_BEGIN
extern "C" {

// ---- Pools ---------------------------------------------------------------------------------

#define SHIM_IRP_COUNT 8u
#define SHIM_IRP_SIZE 124u
#define SHIM_IRP_POOL_SIZE (SHIM_IRP_COUNT * SHIM_IRP_SIZE)  // 992 bytes
#define SHIM_BUFFER_COUNT 8u
#define SHIM_BUFFER_SIZE 40960u                                // 0xA000: one slot
#define SHIM_BUFFER_POOL_SIZE (SHIM_BUFFER_COUNT * SHIM_BUFFER_SIZE)  // 327680 bytes
#define SHIM_MAX_TRANSFER SHIM_BUFFER_SIZE  // at most this much input and output per call

// Pool names: the prefix formatted with the client's device HANDLE value (the device-wide
// open id) in eight upper-case hex digits, then the handle's pool tag, a random 64-bit value
// that no other process can guess, as '-' and 16 upper-case hex digits (high word first):
// "IRPS4000002C-9E3779B97F4A7C15", "BUFS4000002C-9E3779B97F4A7C15". The service learns
// the tag from the reference each device call carries (shim_wire.h).
#define SHIM_IRP_POOL_FORMAT u"IRPS%08X"
#define SHIM_BUFFER_POOL_FORMAT u"BUFS%08X"
#define SHIM_POOL_TAG_FORMAT u"-%08X%08X"
#define SHIM_POOL_NAME_UNITS 32u

// Pool-relative references: 0x80000000 | offset within the pool. 0 means none.
#define SHIM_REF_FLAG 0x80000000u
#define SHIM_REF(offset) (SHIM_REF_FLAG | (DWORD)(offset))
#define SHIM_REF_OFFSET(ref) ((DWORD)(ref) & ~SHIM_REF_FLAG)
#define SHIM_IS_REF(ref) (((DWORD)(ref) & SHIM_REF_FLAG) != 0)

// ---- Magic values --------------------------------------------------------------------------

#define SHIM_CONTEXT_MAGIC 0x57444D44u   // a live shim context
#define SHIM_IRP_MAGIC_IN_USE 0x50495250u
#define SHIM_IRP_MAGIC_FREE 0x46524545u
#define SHIM_VERSION_MAJOR 1u
#define SHIM_VERSION_MINOR 0u

// ---- Stack location ------------------------------------------------------------------------

#define SHIM_MJ_READ 2u
#define SHIM_MJ_WRITE 3u
#define SHIM_MJ_DEVICE_CONTROL 5u

// Flags of the stack location: bit 0, pending, is set while the service holds the record
// to finish it later and cleared by the completion.
#define SHIM_SL_PENDING 0x01u

// Call flags of CEDeviceIoControlEx, kept in the record's CallFlags byte.
// SHIM_CALL_COLLECT_AT_ONCE: an answer the service gives within the device call is collected
// within that call, so the service sets no event for it; a later completion sets the event.
#define SHIM_CALL_COLLECT_AT_ONCE 0x01u

// ---- Status values -------------------------------------------------------------------------

#define SHIM_STATUS_SUCCESS 0x00000000u
#define SHIM_STATUS_PENDING 0x00000103u
#define SHIM_STATUS_UNSUCCESSFUL 0xC0000001u
#define SHIM_STATUS_INVALID_PARAMETER 0xC000000Du
#define SHIM_STATUS_INSUFFICIENT_RESOURCES 0xC000009Au
#define SHIM_STATUS_CANCELLED 0xC0000120u

// ---- Event names ---------------------------------------------------------------------------

#define SHIM_EVENT_NAME_UNITS 32u      // 1 to 31 units and a terminator
#define SHIM_EVENT_NAME_MAX_LENGTH 31u

// Natural alignment gives exactly the layout below (every word at a multiple of 4); the
// static_asserts keep it so.
typedef struct _SHIM_STACK_LOCATION {
  BYTE MajorFunction;  // SHIM_MJ_*
  BYTE MinorFunction;  // 0
  BYTE Flags;          // SHIM_SL_PENDING
  BYTE Reserved;
  DWORD Length;         // device control: output length (the caller's capacity); read, write: transfer
  DWORD InputLength;    // device control only
  DWORD IoControlCode;  // device control only
  DWORD Reserved2;
} SHIM_STACK_LOCATION, *PSHIM_STACK_LOCATION;

// A two-word link of pool-relative references (forward, back).
typedef struct _SHIM_LIST_LINK {
  DWORD Flink;
  DWORD Blink;
} SHIM_LIST_LINK, *PSHIM_LIST_LINK;

typedef struct _SHIM_IRP {
  DWORD Magic;            // SHIM_IRP_MAGIC_IN_USE / SHIM_IRP_MAGIC_FREE
  DWORD SystemBuffer;     // reference to the slot that carries input in and output back; 0: none
  DWORD Status;           // set by the service (0, 0x103 while pending, or a failure)
  DWORD Information;      // set by the service: bytes returned or needed
  BYTE PendingReturned;   // 1 when the call was reported pending to the caller
  BYTE CallFlags;         // SHIM_CALL_*: how the caller takes the answer (0 for CEDeviceIoControl)
  BYTE Reserved[2];
  DWORD EventHandle;      // 0: the completion sets the caller's event by its name, without a handle
  WCHAR EventName[SHIM_EVENT_NAME_UNITS];
  DWORD UserBuffer;       // always 0: the caller's buffer stays in the client's private table
  SHIM_LIST_LINK ListLink;  // the free list while free
  DWORD StackLocation;    // reference to offset 104 of this record
  SHIM_STACK_LOCATION Stack;
} SHIM_IRP, *PSHIM_IRP;

// The caller's record of one call, in the caller's own memory.
typedef struct _SHIM_OVERLAPPED {
  DWORD Internal;
  DWORD InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  DWORD hEvent;  // a manual-reset event the caller created under EventName (HandleToUlong); not 0
  WCHAR EventName[SHIM_EVENT_NAME_UNITS];
  DWORD Irp;     // reference to the request record while a call is pending; 0 otherwise
} SHIM_OVERLAPPED, *PSHIM_OVERLAPPED;

static_assert(sizeof(SHIM_STACK_LOCATION) == 20);
static_assert(offsetof(SHIM_STACK_LOCATION, MajorFunction) == 0);
static_assert(offsetof(SHIM_STACK_LOCATION, MinorFunction) == 1);
static_assert(offsetof(SHIM_STACK_LOCATION, Flags) == 2);
static_assert(offsetof(SHIM_STACK_LOCATION, Reserved) == 3);
static_assert(offsetof(SHIM_STACK_LOCATION, Length) == 4);
static_assert(offsetof(SHIM_STACK_LOCATION, InputLength) == 8);
static_assert(offsetof(SHIM_STACK_LOCATION, IoControlCode) == 12);
static_assert(offsetof(SHIM_STACK_LOCATION, Reserved2) == 16);

static_assert(sizeof(SHIM_LIST_LINK) == 8);

static_assert(sizeof(SHIM_IRP) == SHIM_IRP_SIZE);
static_assert(offsetof(SHIM_IRP, Magic) == 0);
static_assert(offsetof(SHIM_IRP, SystemBuffer) == 4);
static_assert(offsetof(SHIM_IRP, Status) == 8);
static_assert(offsetof(SHIM_IRP, Information) == 12);
static_assert(offsetof(SHIM_IRP, PendingReturned) == 16);
static_assert(offsetof(SHIM_IRP, CallFlags) == 17);
static_assert(offsetof(SHIM_IRP, Reserved) == 18);
static_assert(offsetof(SHIM_IRP, EventHandle) == 20);
static_assert(offsetof(SHIM_IRP, EventName) == 24);
static_assert(offsetof(SHIM_IRP, UserBuffer) == 88);
static_assert(offsetof(SHIM_IRP, ListLink) == 92);
static_assert(offsetof(SHIM_IRP, StackLocation) == 100);
static_assert(offsetof(SHIM_IRP, Stack) == 104);
static_assert(SHIM_IRP_POOL_SIZE == 992);
static_assert(SHIM_BUFFER_POOL_SIZE == 327680);
static_assert(SHIM_IRP_SIZE % 4 == 0, "records keep their 32-bit words aligned in the pool");

static_assert(sizeof(SHIM_OVERLAPPED) == 88);
static_assert(offsetof(SHIM_OVERLAPPED, hEvent) == 16);
static_assert(offsetof(SHIM_OVERLAPPED, EventName) == 20);
static_assert(offsetof(SHIM_OVERLAPPED, Irp) == 84);

// The reference of record i and of its stack location.
inline DWORD ShimIrpRef(DWORD index) { return SHIM_REF(index * SHIM_IRP_SIZE); }
inline DWORD ShimStackRef(DWORD index) { return SHIM_REF(index * SHIM_IRP_SIZE + offsetof(SHIM_IRP, Stack)); }
// The reference of buffer slot i.
inline DWORD ShimSlotRef(DWORD index) { return SHIM_REF(index * SHIM_BUFFER_SIZE); }

// The index of the record a reference names, or -1 when it names no record's start.
inline int ShimIrpIndexOfRef(DWORD ref) {
  if (!SHIM_IS_REF(ref)) return -1;
  DWORD off = SHIM_REF_OFFSET(ref);
  if (off % SHIM_IRP_SIZE != 0 || off >= SHIM_IRP_POOL_SIZE) return -1;
  return int(off / SHIM_IRP_SIZE);
}
// The index of the slot a reference names, or -1 when it names no slot's start.
inline int ShimSlotIndexOfRef(DWORD ref) {
  if (!SHIM_IS_REF(ref)) return -1;
  DWORD off = SHIM_REF_OFFSET(ref);
  if (off % SHIM_BUFFER_SIZE != 0 || off >= SHIM_BUFFER_POOL_SIZE) return -1;
  return int(off / SHIM_BUFFER_SIZE);
}

}  // extern "C"
KV_EXPORTS_END
