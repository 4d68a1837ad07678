// The dispatch of control requests of "WYS1:". The frame decodes the record, applies the
// gates every request shares (adapter reset, failed open, no adapter) and hands the record
// to the route of its control code (the table of wysrv/api_dispatch.h): the OID set and
// query codes, raw frames, the adapter reset, the adapter information and the API call. Any
// other control code is itself taken as an NDIS OID.
#pragma once

#include "devshim/shim_server.h"
#include "plat/types.h"

struct WYS_ServiceContext;
struct WYS_OpenContext;

// Runs one control request: called by WYS_IOControl under the service lock, inside a
// ShimDispatchScope. The record is completed before it returns or left pended.
void DispatchRequest(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);

// Runs one read (receive) or write (send) request under the service lock.
void DispatchReadWrite(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);

// The OID pass-through of a set or query record (WYS_OidRequest in the system buffer):
// checks the record's lengths and hands the OID to the request engine, which completes it.
void OidPassThrough(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record, DWORD type);
// OidPassThrough as a set, and as a query.
void SetOidRecord(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);
void QueryOidRecord(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);

// A control code that no route serves, taken as an NDIS OID: with an output length, a query
// of that many bytes answered at the start of the system buffer; without one, a set of the
// input. The request engine completes the record (information: bytes written, read, or
// needed).
void ControlCodeAsOid(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);

// IOCTL_WYS_GET_ADAPTER_INFO: 198 bytes: the adapter address, its name (32 UTF-16 units) and
// from byte 70 its description (64 units), unterminated when they fill their fields.
void AnswerAdapterInfo(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);
