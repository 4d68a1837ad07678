// The two transports of the services API over the request shim: the OID pass-through
// (a WYS_OidRequest, answered in place) and the API call (a WYS_ApiRequest and an answer
// block). Both run one request the same way:
//   1. take a per-call manual-reset event "IOCTLAPI%08X%08X" (process id, call number): an
//      idle one of an earlier call that is over, or a new one under the next number;
//   2. CEDeviceIoControlEx with SHIM_CALL_COLLECT_AT_ONCE on the process's open of "WYS1:":
//      an answer the service gives within the device call is collected by that call, and
//      the service sets no event for it;
//   3. kept by the service (997): collect at once when the service has answered, else wait
//      for the event at most WYSAPI_CALL_WAIT_MS on the device clock and collect; when the
//      service has not answered, give the request up with CECancelIo (the record comes back
//      to the handle once the service drops or completes it) and fail with WAIT_TIMEOUT (258);
//   4. give the event back to the idle ones (reset, when a completion set it) when no
//      completion of the call can come any more; the event of a call given up is closed and
//      never used again.
// Both return TRUE, or FALSE with the reason in the last error: WYS_ERROR_EVENT (no event),
// the service's status, a shim code, or 258.
#pragma once

#include "plat/types.h"

namespace wysapi {

// OID transport. `record` is a WYS_OidRequest of `recordLength` bytes (12 + its data length),
// input and output at once; set: IOCTL_WYS_SET_OID, else IOCTL_WYS_QUERY_OID.
BOOL OidTransport(BYTE* record, DWORD recordLength, BOOL set);

// API transport. `request` holds a WYS_ApiRequest with its data (input length: its data
// length + 24); `answer` a block of its data-length word (the capacity) + 24 bytes. After
// the call the answer's total-length word holds the byte count the service reported (also
// when it failed, so that the bytes needed of 0xC0000023 can be read from it).
BOOL ApiTransport(BYTE* request, BYTE* answer);

// Closes the idle per-call events (the library is unloaded).
void CloseIdleCallEvents();

}  // namespace wysapi
