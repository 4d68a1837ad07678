// The NDIS request engine: every OID query and set of the service, with its 20 request
// buffers and the 5000 ms wait for a request the adapter pends.
//
// A request buffer stays with NDIS until NDIS completes it. When the issuer stops waiting,
// the buffer is marked abandoned and its late completion returns it to the free list; the
// issuer's data was copied into the buffer's own data area, so NDIS never writes into
// memory the issuer has given up.
#include <cstring>

#include "plat/byteorder.h"
#include "plat/device.h"
#include "wysrv/held_records.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_context.h"

namespace {

// Where the OID data lies in a record, for the control codes that carry one.
bool IsOidRecordCode(DWORD code) {
  return code == IOCTL_WYS_NDIS_SET_OID || code == IOCTL_WYS_NDIS_QUERY_OID || code == IOCTL_WYS_SET_OID ||
         code == IOCTL_WYS_QUERY_OID;
}

bool IsQueryRecordCode(DWORD code) { return code == IOCTL_WYS_NDIS_QUERY_OID || code == IOCTL_WYS_QUERY_OID; }

// Completes the caller's record of a request with the request's outcome. Caller holds the
// service lock.
void CompleteCallerRecord(WYS_ServiceContext* ctx, WYS_RequestBuffer* b, NDIS_STATUS status) {
  PSHIM_SERVER_RECORD record = b->Caller;
  b->Caller = nullptr;
  if (!record) return;
  const NDIS_REQUEST& r = b->Request;
  const bool query = r.RequestType == NdisRequestQueryInformation;
  const UINT done = r.DATA.QUERY_INFORMATION.BytesWritten;  // BytesRead of a set
  const UINT length = r.DATA.QUERY_INFORMATION.InformationBufferLength;
  const DWORD code = record->IoControlCode();
  BYTE* system = record->SystemBuffer();
  DWORD information = 0;
  if (IsOidRecordCode(code)) {
    const UINT copied = done <= length ? done : length;
    if (system) {
      if (query && status == NDIS_STATUS_SUCCESS) std::memcpy(system + WYS_OID_REQUEST_HEADER, b->Data, copied);
      plat::StoreLe32(system + WYS_OID_REQUEST_LENGTH_OFFSET, copied);
    }
    information = copied + DWORD(WYS_OID_REQUEST_HEADER);
    if (IsQueryRecordCode(code) && status == NDIS_STATUS_ADAPTER_NOT_READY) status = WYS_ERROR_NOT_ASSOCIATED;
  } else if (query) {
    information = status == NDIS_STATUS_BUFFER_TOO_SHORT ? r.DATA.QUERY_INFORMATION.BytesNeeded : done;
    if (system && status == NDIS_STATUS_SUCCESS) std::memcpy(system, b->Data, done <= length ? done : length);
  } else {
    information = done;
  }
  CompleteRecord(ctx, record, status, information);
}

void ReturnRequestBuffer(WYS_ServiceContext* ctx, WYS_RequestBuffer* b) {
  b->State = WysRequestState::Free;
  b->Caller = nullptr;
  QueuePutTail(&ctx->FreeRequests, &b->Link);
}

}  // namespace

void TraceHook(const char*) {}

VOID ProtocolRequestComplete(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  auto* b = WYS_CONTAINING_RECORD(request, WYS_RequestBuffer, Request);
  {
    WysServiceLockGuard guard(ctx);
    if (b->State == WysRequestState::Abandoned) {
      // Its issuer gave up long ago: NDIS is done with it now, so it can be used again.
      ReturnRequestBuffer(ctx, b);
      return;
    }
    if (b->State != WysRequestState::InFlight) return;  // a completion for no request of ours
    b->CompletionStatus = status;
    CompleteCallerRecord(ctx, b, status);
    b->State = WysRequestState::Completed;
  }
  // Set once the service lock is free: the issuer wakes to take it at once, rather than to
  // find it still held here (a switch to the issuer and back for every request). An issuer
  // whose wait ended meanwhile waits for this set before the buffer is used again.
  NdisSetEvent(&b->Event);
}

NDIS_STATUS IssueNdisRequest(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, DWORD type, NDIS_OID oid,
                             PVOID buffer, ULONG length, ULONG* bytesDone) {
  if (bytesDone) *bytesDone = 0;
  LIST_ENTRY* link = QueueGetHead(&ctx->FreeRequests);
  auto* b = link ? WYS_CONTAINING_RECORD(link, WYS_RequestBuffer, Link) : nullptr;
  NDIS_STATUS refusal = NDIS_STATUS_SUCCESS;
  if (!b) {
    refusal = NDIS_STATUS_FAILURE;
  } else if (!ctx->AdapterOpened || !ctx->BindingHandle) {
    OutputDebugStringW(u"Can not access Driver\r\n");
    refusal = NDIS_STATUS_FAILURE;
  } else if (type != NdisRequestQueryInformation && type != NdisRequestSetInformation) {
    refusal = NDIS_STATUS_FAILURE;
  } else if (length > WYS_REQUEST_DATA_SIZE || (length && !buffer)) {
    refusal = WYS_STATUS_INVALID_INPUT;
  }
  if (refusal != NDIS_STATUS_SUCCESS) {
    if (b) QueuePutTail(&ctx->FreeRequests, &b->Link);
    if (record) CompleteRecord(ctx, record, refusal, 0);
    return refusal;
  }
  if (record && !ArmRecordDrop(ctx, record)) {
    // The caller cancelled it before it could go out.
    QueuePutTail(&ctx->FreeRequests, &b->Link);
    return NDIS_STATUS_REQUEST_ABORTED;
  }

  std::memset(&b->Request, 0, sizeof(b->Request));
  b->Request.RequestType = NDIS_REQUEST_TYPE(type);
  b->Request.DATA.QUERY_INFORMATION.Oid = oid;
  b->Request.DATA.QUERY_INFORMATION.InformationBuffer = length ? b->Data : nullptr;
  b->Request.DATA.QUERY_INFORMATION.InformationBufferLength = UINT(length);
  if (length) std::memcpy(b->Data, buffer, length);
  b->CompletionStatus = NDIS_STATUS_PENDING;
  b->Caller = nullptr;
  if (record) {
    b->Caller = record;
    record->MarkPending();
    QueuePutTail(&ctx->PendedOids, &record->ListEntry);
    RecordOpen(record)->PendedOn[record->Index() % SHIM_IRP_COUNT] = &ctx->PendedOids;
  }
  b->State = WysRequestState::InFlight;
  NdisResetEvent(&b->Event);
  NDIS_HANDLE binding = ctx->BindingHandle;

  const DWORD depth = ServiceLockReleaseAll(ctx);
  NDIS_STATUS status = NDIS_STATUS_PENDING;
  NdisRequest(&status, binding, &b->Request);
  bool signalled = true;
  if (status != NDIS_STATUS_PENDING) {
    ProtocolRequestComplete(ctx, &b->Request, status);
  } else if (!NdisWaitEvent(&b->Event, WYS_NDIS_REQUEST_WAIT_MS)) {
    TraceHook("NdisWaitEvent() timed out.");
    signalled = false;
  }
  ServiceLockRestore(ctx, depth);
  // Completed just as the wait ended: the completion sets the event after the lock, at once;
  // the buffer goes back to use only after that.
  if (!signalled && b->State == WysRequestState::Completed) NdisWaitEvent(&b->Event, 0);

  NDIS_STATUS result;
  if (b->State == WysRequestState::Completed) {
    result = b->CompletionStatus;
    const NDIS_REQUEST& r = b->Request;
    const UINT done = r.DATA.QUERY_INFORMATION.BytesWritten;
    if (bytesDone) *bytesDone = result == NDIS_STATUS_BUFFER_TOO_SHORT ? r.DATA.QUERY_INFORMATION.BytesNeeded : done;
    // A caller's record got its answer in the completion; a caller of our own gets it here.
    if (!record && buffer && type == NdisRequestQueryInformation && result == NDIS_STATUS_SUCCESS)
      std::memcpy(buffer, b->Data, done <= length ? done : length);
    ReturnRequestBuffer(ctx, b);
  } else {
    // The adapter still holds the request: keep the buffer out of use until it gives it back.
    result = NDIS_STATUS_FAILURE;
    b->CompletionStatus = NDIS_STATUS_FAILURE;
    b->State = WysRequestState::Abandoned;
    if (b->Caller) {
      PSHIM_SERVER_RECORD caller = b->Caller;
      b->Caller = nullptr;
      CompleteRecord(ctx, caller, NDIS_STATUS_FAILURE, 0);
    }
  }
  return result;
}
