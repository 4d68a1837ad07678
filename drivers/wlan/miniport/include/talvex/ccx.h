// CCX controls: mixed cell with the radio's privacy entries, network-EAP authentication,
// rogue access-point reports, fast roaming and its roam mode. Every setter follows the setter
// contract: NDIS_STATUS_PENDING and `done` called exactly once.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"

// The rogue report record of DOT11_OID_ROGUE_REPORT, DOT11_OID_ROGUE_RESET and (code 5)
// DOT11_OID_PRIVACY_ENTRY: access-point address, 2 zero bytes, u16 value, 2 zero bytes.
inline constexpr ULONG kRogueRecordSize = 12;
inline constexpr ULONG kRogueRecordAddress = 0;
inline constexpr ULONG kRogueRecordValue = 8;
static_assert(kRogueRecordSize == DOT11_ROGUE_RECORD_SIZE);
static_assert(kRogueRecordValue + 2 + 2 == kRogueRecordSize);

// The request of OID_TALVEX_CCX_ROGUE_STATUS: u32 length, u32 version (1), u32 code (1-5),
// 6-byte address.
inline constexpr ULONG kRogueStatusSize = 18;
inline constexpr ULONG kRogueStatusVersion = 1;

// The privacy-entry list the radio answers (12-byte entries).
inline constexpr ULONG kPrivacyListSize = 192;
inline constexpr ULONG kPrivacyEntrySize = 12;

// Mixed-cell states.
inline constexpr UCHAR kMixedCellOff = 0;
inline constexpr UCHAR kMixedCellOn = 1;
inline constexpr UCHAR kMixedCellOffAfterOn = 3;

// Authentication-algorithm bits of DOT11_OID_AUTH_ALGORITHMS.
inline constexpr ULONG kAuthAlgorithmOpen = 0x1;
inline constexpr ULONG kAuthAlgorithmNetworkEap = 0x4;

NDIS_STATUS SetMixedCell(CardContext* card, ULONG value, CardCompletion done, void* context);
NDIS_STATUS SetNetworkEap(CardContext* card, ULONG value, CardCompletion done, void* context);
// code 1-5 and the access point's address (checked by the caller).
NDIS_STATUS SetRogueStatus(CardContext* card, ULONG code, const UCHAR* address, CardCompletion done, void* context);
NDIS_STATUS SetFastRoam(CardContext* card, ULONG value, CardCompletion done, void* context);
NDIS_STATUS SetRoamMode(CardContext* card, ULONG value, CardCompletion done, void* context);
