// Association and scanning: BSSID, SSID, infrastructure and authentication modes, disassociate,
// scan and the BSS list, network type and data rate.
#pragma once

#include "plat/ndis.h"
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
