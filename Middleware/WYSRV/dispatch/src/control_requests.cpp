// The frame of the request dispatch: the gates every request shares, the route of each
// control code, and the requests the NDIS binding answers itself.
#include "wysrv/dispatch.h"

#include <cstring>

#include "plat/byteorder.h"
#include "wys/service_codes.h"
#include "wysrv/api_dispatch.h"
#include "wysrv/held_records.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_context.h"

namespace {

void CopyChars(BYTE* to, const WCHAR* from, DWORD maxChars) {
  DWORD n = 0;
  while (n < maxChars && from[n]) ++n;
  std::memcpy(to, from, n * sizeof(WCHAR));
}

// Shared gates of every request: a reset in progress, a failed open, no adapter (codes
// served without one excepted). TRUE when the record was completed by a gate.
bool Gate(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, bool withoutAdapter) {
  if (ctx->Resetting) {
    CompleteRecord(ctx, record, WYS_STATUS_RESET_IN_PROGRESS, 0);
    return true;
  }
  if (ctx->OpenFailed || (ctx->NoAdapter && !withoutAdapter)) {
    CompleteRecord(ctx, record, WYS_ERROR_ADAPTER_NOT_AVAILABLE, 0);
    return true;
  }
  return false;
}

}  // namespace

void AnswerAdapterInfo(WYS_ServiceContext* ctx, WYS_OpenContext*, PSHIM_SERVER_RECORD record) {
  BYTE* out = record->SystemBuffer();
  if (!out) {
    CompleteRecord(ctx, record, WYS_STATUS_INVALID_INPUT, 0);
    return;
  }
  std::memset(out, 0, WYS_ADAPTER_INFO_ANSWER_SIZE);
  std::memcpy(out, ctx->AdapterAddress, 6);
  CopyChars(out + WYS_ADAPTER_INFO_NAME_OFFSET, ctx->AdapterName, WYS_ADAPTER_INFO_NAME_CHARS);
  CopyChars(out + WYS_ADAPTER_INFO_DESCRIPTION_OFFSET, ctx->AdapterDescription, WYS_ADAPTER_INFO_DESCRIPTION_CHARS);
  CompleteRecord(ctx, record, WYS_SUCCESS, WYS_ADAPTER_INFO_ANSWER_SIZE);
}

void OidPassThrough(WYS_ServiceContext* ctx, WYS_OpenContext*, PSHIM_SERVER_RECORD record, DWORD type) {
  // The record: context word, OID, data length, then the data answered in place. Every
  // length is checked against what the caller sent and can take back.
  BYTE* system = record->SystemBuffer();
  const DWORD input = record->InputLength();
  if (!system || input < WYS_OID_REQUEST_HEADER) {
    CompleteRecord(ctx, record, WYS_STATUS_INVALID_INPUT, 0);
    return;
  }
  const DWORD oid = plat::LoadLe32(system + WYS_OID_REQUEST_OID_OFFSET);
  const DWORD length = plat::LoadLe32(system + WYS_OID_REQUEST_LENGTH_OFFSET);
  const DWORD room = record->SystemBufferSize() - DWORD(WYS_OID_REQUEST_HEADER);
  const DWORD sent = input - DWORD(WYS_OID_REQUEST_HEADER);
  // A set sends its data; a query is answered in place and needs room for it both ways.
  const DWORD limit = type == NdisRequestSetInformation ? sent : room;
  if (length > limit || length > WYS_REQUEST_DATA_SIZE) {
    CompleteRecord(ctx, record, WYS_STATUS_INVALID_INPUT, 0);
    return;
  }
  IssueNdisRequest(ctx, record, type, oid, system + WYS_OID_REQUEST_HEADER, length);
}

void SetOidRecord(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record) {
  OidPassThrough(ctx, open, record, NdisRequestSetInformation);
}

void QueryOidRecord(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record) {
  OidPassThrough(ctx, open, record, NdisRequestQueryInformation);
}

void ControlCodeAsOid(WYS_ServiceContext* ctx, WYS_OpenContext*, PSHIM_SERVER_RECORD record) {
  // The shim's lengths never exceed the system buffer, which is 0 bytes without one.
  BYTE* system = record->SystemBuffer();
  const DWORD output = record->OutputLength();
  if (output != 0)
    IssueNdisRequest(ctx, record, NdisRequestQueryInformation, record->IoControlCode(), system, output);
  else
    IssueNdisRequest(ctx, record, NdisRequestSetInformation, record->IoControlCode(), system, record->InputLength());
}

void DispatchRequest(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record) {
  record->Information = 0;
  record->Status = WYS_STATUS_PENDING;
  record->MarkPending();
  // The host's and the shim's own codes never get here; any code the device does not answer
  // itself is an OID.
  const DWORD code = record->IoControlCode();
  const WysControlRoute* route = WysDeviceAnswersCode(code) ? WysFindControlRoute(code) : nullptr;
  if (Gate(ctx, record, route && route->WithoutAdapter)) return;
  if (route)
    route->Handler(ctx, open, record);
  else
    ControlCodeAsOid(ctx, open, record);
}

void DispatchReadWrite(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record) {
  record->Information = 0;
  record->Status = WYS_STATUS_PENDING;
  record->MarkPending();
  if (Gate(ctx, record, false)) return;
  if (record->MajorFunction() == SHIM_MJ_WRITE)
    RawFrameSend(ctx, open, record);
  else
    RawFrameReceive(ctx, open, record);
}
