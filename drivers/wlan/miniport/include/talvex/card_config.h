// The card's configuration sequences (full configuration, profile configuration,
// reconfiguration with recovery), radio off and the radio switch, restart and full reset, and
// the radio parameter setters they use.
//
// Every entry here runs as a CardSequence of the card's pool: it returns NDIS_STATUS_PENDING
// and calls its completion exactly once, perhaps before it returns (validation failures, no
// free CardSequence: NDIS_STATUS_RESOURCES). A setter stores the requested value in the card
// first and records the value in CardContext::Radio only once the radio has accepted it; the
// queries answer what the radio holds.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"

// Marks a word of CardContext::Radio as holding a value the radio took.
inline void RadioValueTaken(CardContext* card, const ULONG* field) {
  const auto* base = reinterpret_cast<const ULONG*>(&card->Radio);
  const ptrdiff_t index = field - base;
  if (index >= 0 && index < 32) card->RadioTaken |= 1u << index;
}
// What the radio holds of a word of CardContext::Radio: the value it took, or the requested
// one while it has taken none (before the first configuration).
inline ULONG RadioValue(const CardContext* card, const ULONG* field, ULONG requested) {
  const auto* base = reinterpret_cast<const ULONG*>(&card->Radio);
  const ptrdiff_t index = field - base;
  return index >= 0 && index < 32 && (card->RadioTaken & (1u << index)) ? *field : requested;
}
#include "talvex/oid_engine.h"

NDIS_STATUS RadioTurnOff(CardContext* card, CardCompletion done, void* context);
// The radio switch trap: switchedOff is 1 when the switch turned the radio off.
void RadioSwitchChanged(CardContext* card, ULONG switchedOff);
NDIS_STATUS CardRestart(CardContext* card, CardCompletion done, void* context);
NDIS_STATUS CardFullReset(CardContext* card, CardCompletion done, void* context);

// The channel setter (also used by the configuration OID's sequence).
NDIS_STATUS SetChannel(CardContext* card, ULONG channel, CardCompletion done, void* context);
// The power-mode setter (also the tagged parameter's power mode).
NDIS_STATUS SetPowerMode(CardContext* card, ULONG mode, CardCompletion done, void* context);

// ---- Configuration ---------------------------------------------------------------------------

// The radio-level configuration (23 steps) and the network-level one (21 steps). Each step's
// failure is ignored; both end with success (NDIS_STATUS_RESOURCES only when no CardSequence
// is free).
NDIS_STATUS CardConfigure(CardContext* card, CardCompletion done, void* context);
NDIS_STATUS ProfileConfigure(CardContext* card, CardCompletion done, void* context);
// Both configurations in turn, with recovery (error-log entry, card state 7, the card stopped
// and NDIS_STATUS_FAILURE) when one of them cannot run. Installed as the card's
// configuration (CardReconfigure); the configuring flag is cleared at its end.
void CardReconfigureSequence(CardContext* card, CardCompletion done, void* context);
// OID_TALVEX_RADIO_ENABLE: 0 turns the radio off; any other value enables it and reconfigures.
NDIS_STATUS RadioEnable(CardContext* card, ULONG value, CardCompletion done, void* context);

// Error-log locations of the reconfiguration's recovery.
constexpr ULONG kConfigErrorTag = TalvexTag("CCFG");
constexpr ULONG kCardConfigureFailedLine = 2449;
constexpr ULONG kProfileConfigureFailedLine = 2483;
constexpr ULONG kRecoveryStopFailedLine = 2517;
// Card state after a configuration that could not run.
constexpr ULONG CARD_STATE_CONFIGURATION_FAILED = 7;

// PlatformID values that fix the radio's bands.
constexpr ULONG kPlatform5GhzOnly = 14455;
constexpr ULONG kPlatform24GhzOnly = 0;
constexpr ULONG kPlatformAsking = 14480;  // the radio's band capability decides

// ---- Radio parameter setters -------------------------------------------------------------------

// Band: 0 all bands, 1 2.4 GHz, 2 5 GHz; rebuilds the channel list from the channel plan and
// tells a dual-band radio.
NDIS_STATUS SetBand(CardContext* card, ULONG band, CardCompletion done, void* context);
NDIS_STATUS SetBandPreference(CardContext* card, ULONG preference, CardCompletion done, void* context);
// 802.11d mode, then the WWR mode again (its failure ignored).
NDIS_STATUS Set80211dMode(CardContext* card, ULONG mode, CardCompletion done, void* context);
NDIS_STATUS SetWwrMode(CardContext* card, ULONG mode, CardCompletion done, void* context);
// Country code text of 2 to 4 bytes.
NDIS_STATUS SetCountryCode(CardContext* card, const UCHAR* text, ULONG length, CardCompletion done, void* context);
NDIS_STATUS SetFragmentationThreshold(CardContext* card, ULONG threshold, CardCompletion done, void* context);
NDIS_STATUS SetRtsThreshold(CardContext* card, ULONG threshold, CardCompletion done, void* context);
NDIS_STATUS SetNonErpRtsThreshold(CardContext* card, ULONG threshold, CardCompletion done, void* context);
// Transmit power in mW (0 off, 1 taken as 2).
NDIS_STATUS SetTxPower(CardContext* card, ULONG milliwatts, CardCompletion done, void* context);
NDIS_STATUS SetTxPowerPlus(CardContext* card, ULONG boost, CardCompletion done, void* context);
NDIS_STATUS SetMediaFree(CardContext* card, ULONG value, CardCompletion done, void* context);
// The scan-frequency list as OID_TALVEX_SCAN_FREQUENCIES gives it (at most 164 bytes): a
// malformed list answers NDIS_STATUS_FAILURE at once without calling done.
NDIS_STATUS SetScanFrequencies(CardContext* card, const UCHAR* list, ULONG length, CardCompletion done, void* context);
// The scan-frequency list built from the registry text ChannelMask.
NDIS_STATUS SetScanFrequenciesFromMask(CardContext* card, CardCompletion done, void* context);
// Configuration profile 0-6, or 256 (ad hoc: 0, otherwise 1).
NDIS_STATUS SetConfigProfile(CardContext* card, ULONG profile, CardCompletion done, void* context);
NDIS_STATUS SetOptionBitsA(CardContext* card, ULONG bits, CardCompletion done, void* context);
NDIS_STATUS SetOptionBitsB(CardContext* card, ULONG bits, CardCompletion done, void* context);
NDIS_STATUS SetNitroMode(CardContext* card, ULONG mode, CardCompletion done, void* context);
// The power mode of a power-profile event: only the applied mode changes.
NDIS_STATUS PowerModeApply(CardContext* card, ULONG mode, CardCompletion done, void* context);

// The radio firmware's version, packed (2.13.25.0 is 0x00020D19), read once per card.
typedef void (*FirmwareVersionCompletion)(void* context, NDIS_STATUS status, ULONG version);
NDIS_STATUS FirmwareVersionQuery(CardContext* card, FirmwareVersionCompletion done, void* context);
// The same reading as the getter of OID_TALVEX_FIRMWARE_VERSION (the u32 writer answers it).
NDIS_STATUS FirmwareVersionGetter(CardContext* card, OidAnswerWriter writer, void* context);
// The version text read as up to four decimal numbers separated by ".".
ULONG FirmwareVersionFromText(const char* text, ULONG length);

// The channel list (CardContext::ChannelList): entry i in MHz, 0 past its end.
ULONG ChannelListMhz(const CardContext* card, ULONG index);
// The channel check of the channel setter: a value below 1000 is a channel number. TRUE with
// *khz its frequency when the channel list holds it; FALSE with *khz the list's first
// frequency (0 for an empty list) otherwise.
BOOLEAN ChannelListCheck(const CardContext* card, ULONG value, ULONG* khz);
