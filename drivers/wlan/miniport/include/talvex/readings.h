// Radio readings and conversions: what the getters of the radio's values compute, and the
// card-level helpers other parts of the driver use (country code text, BSS list entries, the
// current access point read, counter refresh). The pure conversions and the counter records
// are in talvex/readings_records.h.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"
#include "talvex/oid_catalogue.h"
#include "talvex/oid_engine.h"
#include "talvex/readings_records.h"

// The current channel, answered through the writer (a value writer: the channel number).
NDIS_STATUS QueryChannel(CardContext* card, OidAnswerWriter writer, void* context);

// Whether the card counts as associated for the readings (the disconnect is not indicated).
inline BOOLEAN CardAssociated(const CardContext* card) { return card->DisconnectIndicated ? FALSE : TRUE; }

// ---- BSS list ------------------------------------------------------------------------------------
// Empties the card's BSS list buffer (the next append starts it afresh).
void CardBssListClear(CardContext* card);
// Appends the entry of one BSS record to the card's BSS list (BssEntryAppend's results;
// NDIS_STATUS_RESOURCES when the card has no list buffer).
NDIS_STATUS CardBssListAppend(CardContext* card, const uint8_t* record, ULONG recordLength);

// ---- Current access point ------------------------------------------------------------------------
// Reads the radio's current BSSID into the card. Not associated: routine gets
// NDIS_STATUS_ADAPTER_NOT_READY at once. Otherwise a sequence gets DOT11_OID_BSSID and the
// routine gets its status and the BSSID (null on failure). Always NDIS_STATUS_PENDING.
typedef void (*AccessPointCompletion)(void* context, NDIS_STATUS status, const UCHAR* bssid);
NDIS_STATUS CardReadAccessPoint(CardContext* card, AccessPointCompletion routine, void* context);

// ---- Counters ------------------------------------------------------------------------------------
// Refreshes the counter block for an answer: the data path's counters and the transport's
// copied in, the cleared words zeroed.
void CardRefreshCounters(CardContext* card);
// The traffic counters record (TrafficCountersRecord of talvex/oid_catalogue.h) from the block.
TrafficCountersRecord TrafficCountersFrom(const DriverCounters& counters);
