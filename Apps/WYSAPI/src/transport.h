// The two transports of the services API over the request shim: the OID pass-through
// (a WYS_OidRequest, answered in place) and the API call (a WYS_ApiRequest and an answer
// block). Both run one request the same way:
//   1. take the next call number and create the per-call manual-reset event
//      "IOCTLAPI%08X%08X" (process id, call number), reset it;
//   2. CEDeviceIoControl on the process's open of "WYS1:";
//   3. accepted (997): wait for the event at most WYSAPI_CALL_WAIT_MS on the device clock,
//      then collect with CEGetOverlappedResult without waiting; when the service has not
//      answered, give the request up with CECancelIo (the record comes back to the handle
//      once the service drops or completes it) and fail with WAIT_TIMEOUT (258);
//   4. close the event.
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

}  // namespace wysapi
