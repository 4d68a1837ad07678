// Device traps and the link: CardHandleTrap turns the radio's traps into card state, NDIS
// status indications, association information, event-history entries and (when enabled)
// the device clock. The card's fields are LinkState (talvex/link_types.h, card->Link).
#pragma once

#include <cstdint>

#include "plat/ndis.h"
#include "talvex/card_context.h"
#include "talvex/traps.h"

// Little-endian reads and writes of the byte blocks (the statistics block, trap data).
inline ULONG LinkLoad32(const uint8_t* p) {
  return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}
inline uint16_t LinkLoad16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void LinkStore32(uint8_t* p, ULONG v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void LinkStore16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// A u32 of the card's statistics block (offset + 4 <= kStatisticsBlockSize).
inline ULONG CardStatistic(const CardContext* card, ULONG offset) { return LinkLoad32(card->Link.Statistics + offset); }

// The minimum data length of a link report, and the network-time rules.
constexpr ULONG kNetworkTimeResetMs = 900000;      // a statistics report sets the clock again after this
constexpr ULONG kNetworkTimeMaxStepSeconds = 600;  // a later setting moves the clock at most this far
constexpr ULONG kLinkLossHoldOffSeconds = 10;
// The PMKID candidate indication holds at most this many candidates.
constexpr ULONG kPmkidCandidatesMax = 32;

// Sets up the link state of a new card (network-time setting from the registry value
// NetworkTime, country code text from CountryCode); releases it at destruction.
void LinkInit(CardContext* card);
void LinkRelease(CardContext* card);

// The trap handler: acts on kind kCardMessageTrap only. Data may be null when length is 0;
// every offset read is checked against length.
void CardHandleTrap(CardContext* card, ULONG deviceOid, ULONG length, const uint8_t* data, ULONG kind);

// The follow-up of a link report that changed the state: the hold-off after a loss, the
// connect indication (or the hold until the first EAPOL frame) after a link up.
void CardLinkChanged(CardContext* card);

// The hold-off ran out without a new link: the association data is cleared.
void CardClearAssociationData(CardContext* card);

// The link's authentication is done (the keys part calls it when the pairwise key of the
// link is installed; a link that needs no handshake counts as authenticated at link up).
void CardLinkAuthenticated(CardContext* card);

// Sets the device clock from a network time (seconds since 1970-01-01 00:00 UTC), as the
// network-time rules allow: only with the setting on and the link authenticated, and once
// the clock has been set, by at most kNetworkTimeMaxStepSeconds. TRUE when the clock was set.
// Every setting and every refusal is written to the debug output.
BOOLEAN SetClockFromNetworkTime(CardContext* card, ULONG seconds);

// Seconds since 1970 as a calendar date and time (UTC, milliseconds 0).
void NetworkTimeToSystemTime(ULONG seconds, SYSTEMTIME* out);

// Replaces the card's country code text with n bytes (the buffer grows with tag "CAcs"; on an
// allocation failure the text becomes empty).
void CardStoreCountryCode(CardContext* card, const uint8_t* bytes, ULONG n);

// Answer size of the association information (40 + request and response elements).
ULONG CardAssociationInfoLength(const CardContext* card);
