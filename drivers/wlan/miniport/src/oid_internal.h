// What the OID engines' sources share: the pending-request slot, the completions, the row
// lookup and the engine's own rows.
#pragma once

#include <cstdint>

#include "driver_internal.h"
#include "talvex/oid_catalogue.h"
#include "talvex/oid_engine.h"

// States of a memory access left for the transport's interrupt work.
constexpr LONG kMemoryAccessNone = 0;
constexpr LONG kMemoryAccessRead = 1;
constexpr LONG kMemoryAccessWrite = 2;
// The largest memory access (the transport's window).
constexpr ULONG kMemoryAccessMax = sizeof(RadioAdapter::MemoryAccessData);
// A memory access that no interrupt work carries out fails after this long (device clock).
constexpr UINT kMemoryAccessBoundMs = 1000;

inline ULONG OidLe32(const void* p) {
  const auto* b = static_cast<const UCHAR*>(p);
  return ULONG(b[0]) | ULONG(b[1]) << 8 | ULONG(b[2]) << 16 | ULONG(b[3]) << 24;
}
inline void OidStoreLe32(void* p, ULONG v) {
  auto* b = static_cast<UCHAR*>(p);
  b[0] = UCHAR(v);
  b[1] = UCHAR(v >> 8);
  b[2] = UCHAR(v >> 16);
  b[3] = UCHAR(v >> 24);
}

// The adapter behind a context, or null.
inline RadioAdapter* OidAdapterOf(void* context) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  return adapter && adapter->Tag == kTagAdapter ? adapter : nullptr;
}
inline bool OidIsPending(const RadioAdapter* adapter) {
  return __atomic_load_n(&adapter->PendingOid, __ATOMIC_ACQUIRE) != 0;
}

// Records a request in the slot (the entry checks have passed): the buffer's first three u32,
// the counters zeroed. False when another request took the slot meanwhile.
bool OidSlotRecord(RadioAdapter* adapter, NDIS_OID oid, PVOID buffer, ULONG length, PULONG done, PULONG needed,
                   BOOLEAN setEngine);
// Empties the slot without telling NDIS (the request ends with the handler's return).
void OidSlotClear(RadioAdapter* adapter);
// Ends the pending request through NDIS: the query completion for a query (also one the set
// engine carries out; the query flag is cleared), the set completion otherwise.
void OidSlotComplete(RadioAdapter* adapter, NDIS_STATUS status);

// The completions of the set rows (context: the adapter).
void OidGenericDone(void* context, NDIS_STATUS status);
void OidScanDone(void* context, NDIS_STATUS status);
void OidTunnelDone(void* context, NDIS_STATUS status);
void OidMediaStreamDone(void* context, NDIS_STATUS status);
CardCompletion OidCompletionOf(OidSetCompletionKind kind);
// The status-only writers as completions.
void OidStatusOnlyDone(void* context, NDIS_STATUS status);

// The writer of a kind.
OidAnswerWriter OidWriterOf(OidWriterKind kind);
// A channel number in kHz (0 for an unknown channel).
ULONG OidChannelToKhz(ULONG channel);

// Row lookup: the engine's rows first, then the parts' tables; null when none answers.
const OidQueryRow* OidFindQueryRow(ULONG oid);
const OidSetRow* OidFindSetRow(ULONG oid);
// The parts' tables, in the order they are searched.
extern const OidTable* const kPartOidTables[6];
// The engine's own rows (query rows in oid_query.cpp, set rows in oid_set.cpp).
const OidTable& OidEngineTable();
const OidQueryRow* OidEngineQueryRows(ULONG* count);
const OidSetRow* OidEngineSetRows(ULONG* count);

// Whether the request now at the miniport may reach the radio's memory, raw tunnel or test
// indications: only the core service's own binding (the protocol "WYSRV") or a diagnostic
// build of the driver.
bool OidFromService(RadioAdapter* adapter);

// The engine's part of the adapter's life and of the interrupt work.
void OidEngineInitialize(RadioAdapter* adapter);
void OidEngineRelease(RadioAdapter* adapter);
// Carries out a memory access left for the interrupt work and completes its request.
void OidMemoryAccessInterrupt(RadioAdapter* adapter);
// Claims the pending memory access (false when none, or the timer or interrupt work took it).
bool OidMemoryAccessClaim(RadioAdapter* adapter, LONG* state);
