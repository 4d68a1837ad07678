// The service's NDIS protocol "WYSRV": registration, the choice of the radio adapter, the
// binding's life, status indications turned into service events, the raw-frame paths and
// the request engine that every OID request of the service goes through.
//
// Every handler runs under the service lock; the request engine alone leaves it while it
// waits for the adapter.
#pragma once

#include "devshim/shim_server.h"
#include "plat/ndis.h"
#include "plat/types.h"

struct WYS_ServiceContext;
struct WYS_OpenContext;

inline constexpr const char16_t WYS_PROTOCOL_NAME[] = u"WYSRV";

// ---- Status frames ------------------------------------------------------------------------

// A status frame is always 1514 bytes: the adapter address twice, the bytes 0x24 0xCE, four
// zero bytes, 0x06 0x00, then the ASCII text and zeros to the end.
inline constexpr DWORD WYS_STATUS_FRAME_SIZE = 1514;
inline constexpr DWORD WYS_STATUS_FRAME_TEXT_OFFSET = 20;
inline constexpr DWORD WYS_STATUS_FRAME_TEXT_MAX = WYS_STATUS_FRAME_SIZE - WYS_STATUS_FRAME_TEXT_OFFSET;  // 1494
inline constexpr const char WYS_STATUS_BIND[] = "BIND";
inline constexpr const char WYS_STATUS_POWERUP[] = "POWERUP";
inline constexpr const char WYS_STATUS_UNBIND[] = "UNBIND";

// EtherTypes of the raw frames handed to the opens (network order bytes 12 and 13).
inline constexpr BYTE WYS_ETHERTYPE_HIGH = 0x87;
inline constexpr BYTE WYS_ETHERTYPE_LOW_A = 0x80;
inline constexpr BYTE WYS_ETHERTYPE_LOW_B = 0x81;

// ---- Adapter choice -----------------------------------------------------------------------

enum class WysAdapterMatch {
  None,    // not a radio adapter of the service
  BindTo,  // the adapter the "BindTo" setting names (compared case-sensitively)
  Prefix,  // an instance of one of the radio prefixes (case-insensitive, strictly longer)
};

// How an adapter instance name (length in characters) is accepted; bindTo may be NULL or
// empty.
WysAdapterMatch MatchAdapterName(const WCHAR* instance, size_t length, const WCHAR* bindTo);

// ---- Registration -------------------------------------------------------------------------

// Registers the protocol; NDIS binds it to the adapters present and later ones. Returns the
// NDIS status.
NDIS_STATUS RegisterServiceProtocol(WYS_ServiceContext* ctx);
// Closes the binding (waiting for NDIS to finish it) and deregisters the protocol.
void DeregisterServiceProtocol(WYS_ServiceContext* ctx);

// The protocol's handlers.
VOID ProtocolOpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS openErrorStatus);
VOID ProtocolCloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status);
VOID ProtocolSendComplete(NDIS_HANDLE context, PNDIS_PACKET packet, NDIS_STATUS status);
VOID ProtocolTransferDataComplete(NDIS_HANDLE context, PNDIS_PACKET packet, NDIS_STATUS status, UINT bytes);
VOID ProtocolResetComplete(NDIS_HANDLE context, NDIS_STATUS status);
VOID ProtocolRequestComplete(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status);
NDIS_STATUS ProtocolReceive(NDIS_HANDLE context, NDIS_HANDLE receiveContext, PVOID header, UINT headerSize,
                            PVOID lookAhead, UINT lookAheadSize, UINT packetSize);
VOID ProtocolReceiveComplete(NDIS_HANDLE context);
VOID ProtocolStatus(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT bufferSize);
VOID ProtocolStatusComplete(NDIS_HANDLE context);
VOID ProtocolBindAdapter(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName, PVOID, PVOID);
VOID ProtocolUnbindAdapter(PNDIS_STATUS status, NDIS_HANDLE context, NDIS_HANDLE unbindContext);
NDIS_STATUS ProtocolPnPEvent(NDIS_HANDLE context, PNET_PNP_EVENT event);

// ---- Request engine -----------------------------------------------------------------------

// Issues one query (type 0) or set (type 1) of an OID on the binding; the caller holds the
// service lock, which the engine leaves completely while it waits (at most 5000 ms of the
// device clock) and takes back before it returns. The engine works on a copy of the data in
// its request buffer: on success a query's answer is copied back into buffer (at most
// length bytes) and *bytesDone gets the bytes written (query) or read (set), or the bytes
// needed when the adapter answered NDIS_STATUS_BUFFER_TOO_SHORT.
// With a record the engine completes the record itself (see the completion rules) and
// buffer must be the record's own data. Returns the NDIS status; 0xC0000001 when no request
// buffer is free, no adapter is opened, the type is not 0 or 1, or the wait timed out;
// 0xC0010015 when the data does not fit a request buffer.
NDIS_STATUS IssueNdisRequest(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, DWORD type, NDIS_OID oid,
                             PVOID buffer, ULONG length, ULONG* bytesDone = nullptr);

// Called by the engine when a wait gives up; records nothing (a place for a debugger).
void TraceHook(const char* text);

// ---- Raw frames and adapter operations ----------------------------------------------------

// Builds a status frame with the text (at most 1494 characters) and the adapter address and
// hands it to the oldest pended get-queued-frame request, else queues it (dropped when no
// frame buffer is free). Caller holds the service lock.
void InjectStatusFrame(WYS_ServiceContext* ctx, const char* text, const BYTE address[6]);

// The raw-frame operations on a taken record; each completes the record or pends it. The
// caller holds the service lock and has checked the reset and adapter gates.
void RawFrameSend(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);
void RawFrameReceive(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);
void GetQueuedFrame(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);
void ResetAdapter(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);

// Returns every frame queued for an open (and, with open NULL, every queued status frame) to
// the free frame list. Caller holds the service lock.
void ReturnQueuedFrames(WYS_ServiceContext* ctx, WYS_OpenContext* open);
