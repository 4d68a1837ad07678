// What a shim client and the service exchange beside the shared pools: the reference that
// travels as the input of the real device call, the cancel control code, the rule that
// ties a per-call event name to the calling process, and the open-gate setting.
//
// The road of one call:
//  1. The client fills a request record of its pool "IRPS..." (and a slot of "BUFS..."),
//     sets the record's status to 0x103 ("not taken yet") and calls the real
//     DeviceIoControl (same control code), ReadFile or WriteFile on its device handle with a
//     SHIM_WIRE_REF as the only data: the input buffer of DeviceIoControl (no output
//     buffer), the buffer of ReadFile or WriteFile, 24 bytes. The service opens the pools
//     by the names that the open id and the reference's pool tag make, on the first
//     request of the open; later requests must carry the same tag.
//  2. The service (inside that call) checks the reference and the record, copies the input
//     into its own memory, and marks the record taken: information 0, status 0x103, pending
//     bit set. From here on it writes into the pools only through the completion.
//  3. The completion (inside the call or later, any thread of the service) writes the
//     output back into the slot, the information and status words, sets the caller's
//     event, and clears the pending bit as its very last write. After that the service
//     never touches the record again.
//  4. After the real call returns the client reads the record: pending bit set: the
//     service holds it (the call is reported pending); pending bit clear and status 0x103:
//     the service never took it (the call fails with the real call's last error); otherwise
//     it is finished.
//
// A caller that stops waiting hands the record back with CECancelIo: the client sends
// IOCTL_SHIM_CANCEL with the record's reference, the service drops the request (its
// cancel routine completes it with SHIM_STATUS_CANCELLED), and the client reuses the
// record only once its pending bit is clear. A record whose service never completes it
// stays out of use until the handle is closed; the service closes every attachment of
// an open when the open is closed, and nothing reaches the pools after that.
#pragma once

#include <cstddef>

#include "devshim/shim_records.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN
extern "C" {

// ---- The reference a device call carries ---------------------------------------------------

#define SHIM_WIRE_MAGIC 0x46455253u  // "SREF"

typedef struct _SHIM_WIRE_REF {
  DWORD Magic;         // SHIM_WIRE_MAGIC
  DWORD OpenId;        // the client's device HANDLE value: the device-wide id of the open
  DWORD Index;         // the record's index in the pool, 0..7
  DWORD Sequence;      // the client's count of uses of that record (tells a cancel from a stale one)
  DWORD PoolTagLow;    // the handle's pool tag (see the pool names in shim_records.h),
  DWORD PoolTagHigh;   // low and high words
} SHIM_WIRE_REF, *PSHIM_WIRE_REF;

static_assert(sizeof(SHIM_WIRE_REF) == 24);
static_assert(offsetof(SHIM_WIRE_REF, Magic) == 0);
static_assert(offsetof(SHIM_WIRE_REF, OpenId) == 4);
static_assert(offsetof(SHIM_WIRE_REF, Index) == 8);
static_assert(offsetof(SHIM_WIRE_REF, Sequence) == 12);
static_assert(offsetof(SHIM_WIRE_REF, PoolTagLow) == 16);
static_assert(offsetof(SHIM_WIRE_REF, PoolTagHigh) == 20);

// ---- Cancel --------------------------------------------------------------------------------

// Sent by the client with a SHIM_WIRE_REF as input (no output) when the caller gave up on
// a pending request. The service hands it to SIoCancelRequest before any dispatch of its
// own (the code is outside the device types 0xAFAD and 0xAFAE of "WYS1:").
#define IOCTL_SHIM_CANCEL 0xAFAF2400u

// ---- Per-call event names ------------------------------------------------------------------

// A per-call event name carries the calling process: one of these prefixes, then the
// process id in eight upper-case hex digits, then anything (the whole name 1 to 31 units):
//   "IOCTLAPI%08X%08X"  the services API: process id, call number
//   "WYS_IOCTLEVT%08X"  the service's own loop-back calls: process id
// The completion sets only events whose name carries the process of the open it completes.
#define SHIM_EVENT_PREFIX_API u"IOCTLAPI"
#define SHIM_EVENT_PREFIX_LOOPBACK u"WYS_IOCTLEVT"

// TRUE when name (NUL-terminated within SHIM_EVENT_NAME_UNITS, 1 to 31 units) has one of
// the prefixes above followed by processId in eight upper-case hex digits.
KV_EXPORT BOOL ShimEventNameCarriesProcess(const WCHAR* name, DWORD processId);

// ---- The open-gate code --------------------------------------------------------------------

// CECreateFile opens only for callers that present the open-gate code: a 38-unit braced
// GUID text and two zero units (80 bytes). The code is the device setting below; a device
// without the setting uses the default.
#define SHIM_OPEN_GATE_SETTING "ShimOpenGateCode"
#define SHIM_OPEN_GATE_DEFAULT "{9B41D7E2-0C5F-4A83-96DE-3F7B21C08A54}"
#define SHIM_OPEN_KEY_UNITS 40u  // 38 units and two zero units

// Writes the device's open-gate code into code (38 units and two zero units), for the
// callers of CECreateFile. Returns FALSE with ERROR_INVALID_PARAMETER when code is NULL,
// or ERROR_INVALID_DATA when the setting is not a 38-unit text.
KV_EXPORT BOOL ShimGetOpenGateCode(WCHAR code[SHIM_OPEN_KEY_UNITS]);

}  // extern "C"
KV_EXPORTS_END
