// The contract between the driver's OID engines and the parts that answer OIDs.
//
// MiniportQueryInformation and MiniportSetInformation check the adapter and card state, keep
// one request pending per adapter and dispatch on the OID. What each OID does lives with the
// part of the driver it belongs to: each part contributes an OidTable of query rows (a getter
// and the writer that answers it) and set rows (the size the buffer needs and the handler).
//
// Getters and set handlers follow one rule: they return NDIS_STATUS_PENDING and call their
// writer or completion exactly once, before they return or later from the card's reply and
// time-out paths; a few answer synchronously by returning a final status instead (the table
// rows that do so say it).
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"
#include "talvex/oids.h"

// ---- Queries ---------------------------------------------------------------------------------

// An answer writer: writes the answer into the pending request's buffer and completes it.
// Value writers (byte, u16, rate, u32, frequency) take `value`; the others take `data` and
// `count` (bytes for buffers, entries for lists). context is the adapter.
typedef void (*OidAnswerWriter)(void* context, NDIS_STATUS status, ULONG value, const void* data, ULONG count);

// A getter: the card, the writer that answers, the adapter as the writer's context.
typedef NDIS_STATUS (*OidGetter)(CardContext* card, OidAnswerWriter writer, void* context);

// Which writer of the family a query row is answered through.
enum class OidWriterKind : UCHAR {
  Byte,
  U16,
  Rate,  // u16, 0 answered as 4
  U32,
  Frequency,  // channel number to kHz
  Address,
  AddressList,
  U32List,
  Buffer,
  ByteList,
  Counters,  // the 176-byte traffic counters record
  SizeOnly,
  Tagged,
  StatusOnly,
  StatusOnlyScan,
};

struct OidQueryRow {
  ULONG Oid;
  OidGetter Getter;
  OidWriterKind Writer;
  ULONG FailNeeded;  // BytesNeeded when the getter fails at once (0 means 4)
};

// ---- Sets ------------------------------------------------------------------------------------

// What the set engine hands a set handler, decoded before dispatch (little-endian, byte by
// byte: the buffer need not be aligned).
struct OidSetArgs {
  RadioAdapter* Adapter;
  ULONG Oid;            // as the caller gave it (a second code stays itself)
  const UCHAR* Buffer;  // the caller's buffer; every inner length is checked against Length
  ULONG Length;
  UCHAR First;    // first byte (0 when empty)
  ULONG Value;    // first u32 (0 when shorter than 4)
  ULONG Value2;   // second u32 (0 when shorter than 8)
  PULONG Needed;  // BytesNeeded as the row set it; a handler may change it
};

// A set handler: NDIS_STATUS_PENDING with `done` called exactly once, or a final status
// without calling it.
typedef NDIS_STATUS (*OidSetHandler)(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);

// How a set row's completion reports BytesRead.
enum class OidSetCompletionKind : UCHAR {
  Generic,      // BytesRead = BytesNeeded
  Scan,         // BytesRead left 0
  Tunnel,       // BytesRead = BytesNeeded = the radio's reply length
  MediaStream,  // 4 on success, 0 on failure; the media-stream indication
};

struct OidSetRow {
  ULONG Oid;
  ULONG Alias;  // a second code with the same behaviour, 0 when none
  ULONG Size;   // the buffer must hold this much; BytesNeeded before dispatch
  OidSetHandler Handler;
  OidSetCompletionKind Completion;
};

// The rows one part of the driver contributes.
struct OidTable {
  const OidQueryRow* Queries;
  ULONG QueryCount;
  const OidSetRow* Sets;
  ULONG SetCount;
};

// The parts' tables; the engines look an OID up in their own rows first, then in these. Each
// OID is answered by one row of one table: a row belongs to the part whose values it reads or
// sets, also where the answer is an immediate copy of a card field.
extern const OidTable kReadingsOidTable;     // radio readings and the small stored setters
extern const OidTable kLinkOidTable;         // statistics block, event history, network time
extern const OidTable kPrivacyOidTable;      // WEP keys, keys and privacy
extern const OidTable kAssociationOidTable;  // association and scanning
extern const OidTable kRadioSetterOidTable;  // configuration sequences and radio parameters
extern const OidTable kCcxOidTable;          // CCX controls

// ---- What getters and handlers may ask of the pending request ----------------------------------

// The request pending on an adapter, as the engine recorded it.
struct OidPendingView {
  PVOID Buffer;
  ULONG Length;
  ULONG Values[3];  // the first three u32 of the buffer as decoded (0 where it is shorter)
  BOOLEAN Query;    // a query (also one carried out by the set engine), not a set
};
// FALSE when no request is pending on the adapter (context is the adapter).
BOOLEAN OidPending(void* context, OidPendingView* view);

// An answer given at once by a getter: copies `size` bytes into the pending query's buffer and
// sets BytesWritten and BytesNeeded to size. Returns NDIS_STATUS_SUCCESS, or
// NDIS_STATUS_BUFFER_TOO_SHORT (BytesNeeded = size, nothing written) when the buffer is
// shorter; the getter returns what this returns, and the engine ends the request.
NDIS_STATUS OidAnswerNow(void* context, const void* data, ULONG size);

// The one-request setter: takes a CardSequence (none free: done gets NDIS_STATUS_RESOURCES) and
// sends one set of a device OID; done gets the device's status. A refusal of CardRequestOid
// (NDIS_STATUS_NOT_ACCEPTED, NDIS_STATUS_BUFFER_OVERFLOW, ...) completes at once with it.
// Always NDIS_STATUS_PENDING. The caller stores the value in the card before it calls this.
NDIS_STATUS OidOneRequest(CardContext* card, ULONG deviceOid, const void* data, ULONG length, CardCompletion done,
                          void* context);
