// Association and scanning: BSSID, SSID, infrastructure and authentication modes, disassociate,
// scan and the BSS list, network type and data rate.
#pragma once

#include "plat/ndis.h"
#include "plat/radio_hostif.h"
#include "talvex/card_context.h"

NDIS_STATUS SetBssid(CardContext* card, const UCHAR* address, BOOLEAN mandatory, CardCompletion done, void* context);
NDIS_STATUS SetSsid(CardContext* card, const UCHAR* ssid, ULONG length, BOOLEAN reassociate, CardCompletion done,
                    void* context);
NDIS_STATUS SetInfrastructureMode(CardContext* card, ULONG mode, CardCompletion done, void* context);
NDIS_STATUS SetAuthenticationMode(CardContext* card, ULONG mode, CardCompletion done, void* context);
NDIS_STATUS Disassociate(CardContext* card, CardCompletion done, void* context);
NDIS_STATUS StartScan(CardContext* card, CardCompletion done, void* context);
NDIS_STATUS SetNetworkType(CardContext* card, ULONG type, CardCompletion done, void* context);
NDIS_STATUS SetDataRate(CardContext* card, ULONG rate, CardCompletion done, void* context);

// Fetches the radio's BSS list into the card's BSS buffer: the completion gets the status,
// the buffer and its used length.
typedef void (*BssListCompletion)(void* context, NDIS_STATUS status, const uint8_t* list, ULONG length);
NDIS_STATUS BssListFetch(CardContext* card, BssListCompletion done, void* context);

// ---- Shared with the configuration and the link -------------------------------------------

// The SSID record of DOT11_OID_SSID for the card's desired SSID: u8 length, 32 bytes, 3 zero
// bytes; the empty record (any network) when the SSID is empty or the three letters "any" in
// any letter case.
void BuildSsidRecord(const CardContext* card, uint8_t record[DOT11_SSID_RECORD_SIZE]);
// The radio took the SSID record built from the desired SSID: the SSID query answers it.
void SsidAccepted(CardContext* card);

// The NDIS authentication mode (0-7) as the 4-byte value of DOT11_OID_AUTH_MODE (algorithm
// code, auto-switch flag, two zero bytes); false for a mode above 7.
bool BuildAuthModeRecord(ULONG mode, bool cckm, uint8_t record[4]);

// Empties the card's BSS buffer: zero-filled, the item count 0, used length 4. The radio's
// records are appended by CardBssListAppend (talvex/readings.h).
void BssListEmpty(CardContext* card);
// The accepted values start as the configured ones (the configuration sends them at boot);
// the setters and queries call this before they first look at them.
void AcceptConfiguredValues(CardContext* card);

// The radio is enabled (EnableRadio bit 0) and its switch is on.
bool CardRadioOn(const CardContext* card);
