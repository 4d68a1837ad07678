// The API call: decoding the request, the gates of the function's row, the handler, and
// the completion.
#include "wysrv/api_dispatch.h"

#include <span>

#include "plat/byteorder.h"
#include "plat/threads.h"
#include "wysrv/api_call.h"
#include "wysrv/api_sessions.h"
#include "wysrv/api_table.h"
#include "wysrv/held_records.h"
#include "wysrv/service_context.h"

namespace {

// The store-loaded word, read atomically against the store's interlocked set.
bool StoreLoaded() { return InterlockedCompareExchange(&g_StoreLoaded, 0, 0) != 0; }
bool ServiceEnabled() { return InterlockedCompareExchange(&g_ServiceEnabled, 0, 0) == 1; }

// The first check of the row the call fails, as the status it is refused with (0: none).
// *needed receives the total length for 0xC0000023.
DWORD RowRefusal(WYS_ServiceContext* ctx, const WysApiEntry& row, const WysApiCall& call, DWORD* needed) {
  if ((row.Gates & WYS_GATE_ADAPTER) && ctx->NoAdapter) return WYS_ERROR_ADAPTER_NOT_AVAILABLE;
  if ((row.Gates & WYS_GATE_SERVICE) && !ServiceEnabled()) return WYS_ERROR_SERVICE_DISABLED;
  if ((row.Gates & WYS_GATE_STORE) && !StoreLoaded()) return WYS_STATUS_FAILURE;
  if (row.Session == WysSessionGate::Command) {
    BOOL command = FALSE;
    if (!ApiCallerSession(call, &command) || !command) return WYS_STATUS_INVALID_INPUT;
  }
  if (call.DataLength < row.MinData) return WYS_STATUS_INVALID_INPUT;
  if (row.Version && ApiDataWord(call, 0) != row.Version) return WYS_STATUS_INVALID_INPUT;
  if (call.OutputLength < row.MinOutput) {
    *needed = row.MinOutput;
    return WYS_STATUS_BUFFER_TOO_SMALL;
  }
  return 0;
}

}  // namespace

void ApiDispatch(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record) {
  WysApiCall call;
  call.Ctx = ctx;
  call.Open = open;
  call.Record = record;
  call.CallerOpenId = record->OpenId();
  call.CallerProcessId = record->ProcessId();
  // A handler that sets nothing answers "Memory Allocation Failed".
  record->Information = 0;
  record->Status = WYS_STATUS_NO_RESOURCES;

  // The header must have arrived whole, and the data it announces must lie within what
  // was sent. The request is only read here (the answer goes through the output).
  const std::span<const BYTE> request = record->Input();
  const BYTE* system = request.data();
  const DWORD input = DWORD(request.size());
  if (!record->SystemBufferSize() || input < WYS_API_DATA_OFFSET) {
    CompleteRecord(ctx, record, WYS_STATUS_INVALID_INPUT, 0);
    return;
  }
  call.Session = plat::LoadLe32(system + WYS_API_SESSION_OFFSET);
  call.Function = plat::LoadLe32(system + WYS_API_FUNCTION_OFFSET);
  call.OutputLength = record->OutputLength();
  const DWORD dataLength = plat::LoadLe32(system + WYS_API_DATA_LENGTH_OFFSET);
  call.Data = system + WYS_API_DATA_OFFSET;

  const WysApiEntry* row = WysApiEntryOf(call.Function);
  DWORD needed = 0;
  DWORD refusal = 0;
  if (dataLength > input - WYS_API_DATA_OFFSET) {
    refusal = WYS_STATUS_INVALID_INPUT;
  } else {
    call.DataLength = dataLength;
    if (!row)
      refusal = WYS_STATUS_NOT_SUPPORTED;
    else
      refusal = RowRefusal(ctx, *row, call, &needed);
  }

  if (refusal) {
    record->Status = refusal;
    record->Information = needed;
    LogApiError(call, refusal);
  } else if (row->Reserved) {
    CompleteNoMemory(call);
  } else if (!row->Handler) {
    CompleteNotSupported(call);
    LogApiError(call, WYS_STATUS_NOT_SUPPORTED);
  } else {
    row->Handler(call);
    const DWORD status = record->Status;
    if (status != WYS_SUCCESS && row->LogFailures && call.LogFailure) LogApiError(call, status);
  }
  // A failed call reports no bytes, except the size needed for a buffer too small.
  if (record->Status != WYS_SUCCESS && record->Status != WYS_STATUS_BUFFER_TOO_SMALL) record->Information = 0;
  FreeTracked(call.Tracking, &call.TrackingCount);
  CompleteRecord(ctx, record, record->Status, record->Information);
}
