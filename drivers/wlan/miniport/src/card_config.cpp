// The card's configuration sequences: the radio-level configuration (CardConfigure), the
// network-level one (ProfileConfigure), the reconfiguration that runs both with its recovery,
// radio off and the radio switch, restart and full reset.
//
// Each is a CardSequence of the card's pool. The two configurations take every step's result
// as advisory: a step the radio refuses (or that cannot be sent) counts as done, the radio keeps
// its previous setting and the card keeps the requested value for the next configuration.
#include <cstdio>
#include <cstring>

#include "driver_internal.h"
#include "plat/device.h"
#include "plat/radio_hostif.h"
#include "talvex/association.h"
#include "talvex/card_config.h"
#include "talvex/link.h"
#include "talvex/privacy.h"
#include "talvex/traps.h"

namespace {

// Puts the value together from little-endian bytes, so 02 00 00 00 gives 2. A missing or short
// reply gives 0, which looks like a real 0; callers therefore test replied() with 4 bytes first.
ULONG replyU32(const OidReply* reply) {
  if (reply == nullptr || reply->Data == nullptr || reply->Length < 4) return 0;
  const uint8_t* d = reply->Data;
  return ULONG(d[0]) | ULONG(d[1]) << 8 | ULONG(d[2]) << 16 | ULONG(d[3]) << 24;
}

// Data must be present even when bytes is 0. Steps that finish at once pass a null reply, so this
// is false for them and nothing is stored.
bool replied(NDIS_STATUS status, const OidReply* reply, ULONG bytes) {
  return status == NDIS_STATUS_SUCCESS && reply && reply->Data && reply->Length >= bytes;
}

// Tells an unset ConfiguredMac from a real one; an empty range counts as zero.
bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

ULONG nowMs() {
  ULONG now = 0;
  NdisGetSystemUpTime(&now);
  return now;
}

// The radio-state word: bit 0 the radio is enabled, bit 1 its switch is on.
void updateRadioState(CardContext* card) {
  // RadioSwitch holds 0 for on, hence the comparison. Enabled with the switch on gives 3, enabled
  // with the switch off gives 1.
  card->RadioStateWord = (card->Derived.RadioEnabled ? 1u : 0u) | (card->RadioSwitch == 0 ? 2u : 0u);
}

// The list holds three types and drops further ones without a sign, so NetworkTypeCount has to be
// set to 0 before it is built again.
void appendNetworkType(CardContext* card, ULONG type) {
  if (card->NetworkTypeCount < 3) card->NetworkTypes[card->NetworkTypeCount++] = type;
}

// ---- CardConfigure ----------------------------------------------------------------------------

enum ConfigureStep : ULONG {
  // The steps run in this order, and later ones use what earlier ones left: the permanent address
  // is read before the current one is chosen, the band capability before the band, and the
  // country's channels before the channel is checked. kConfigureSteps is the count that ends the
  // loop.
  kResetLinkView,
  kGetRadioDisable,
  kGetRadioSwitch,
  kSetRadioDisable,
  kGetMacAddress,
  kSetMacAddress,
  kFragThresh,
  kRtsThresh,
  kMediaFree,
  kScanFrequencies,
  kTxPower,
  kTxPowerPlus,
  kShortRetry,
  kLongRetry,
  kBandCapability,
  kBand,
  kCountryCode,
  kGetCountryCode,
  kBandPreference,
  kMode11d,
  kWwrMode,
  kChannel,
  kReserved,
  kDwellTime,
  kConfigureSteps,
};

// Puts the card's view of the link back to disconnected before the radio is configured, and tells
// the adapter, if there is one.
void resetLinkView(CardContext* card) {
  card->CardState = CARD_STATE_NOT_ASSOCIATED;
  // A plain store, not an OR: every other refusal bit is dropped here, while radioOffStep and
  // RadioSwitchChanged add this bit and keep the rest.
  __atomic_store_n(&card->Refusal, kCardRefuseLinkDown, __ATOMIC_SEQ_CST);
  card->Removed = 0;
  card->Hang = 0;
  card->PowerModeFixed = TRUE;
  card->ConfiguredAt = nowMs();
  std::memset(card->Link.CurrentAssociation, 0, sizeof card->Link.CurrentAssociation);
  NdisAcquireSpinLock(&card->TickLock);
  card->LinkLossHoldOff = kCountdownDisarmed;
  card->DelayedConnect = kCountdownDisarmed;
  // During a full reset the resume countdown is left running; fullResetStep disarms it when the
  // reset ends.
  if (!card->ResetRunning) card->ResumeCountdown = kCountdownDisarmed;
  NdisReleaseSpinLock(&card->TickLock);
  // Set before the indication goes out, so a BSSID query made in response to it is already
  // refused.
  card->DisconnectIndicated = TRUE;
  if (card->Adapter) IndicateMediaState(card->Adapter, MEDIA_DISCONNECT);
}

// Issues a step of CardConfigure: NDIS_STATUS_PENDING when its result comes later.
NDIS_STATUS configureIssue(CardContext* card, CardSequence* seq) {
  // A reference on purpose: steps below write corrected values back, and the next configuration
  // starts from those.
  CardParameters& p = card->Parms;
  switch (seq->Step) {
    case kResetLinkView:
      resetLinkView(card);
      return NDIS_STATUS_SUCCESS;
    case kGetRadioDisable:
      return CardSequenceRequest(seq, kCardGet, DOT11_OID_RADIO_DISABLE, nullptr, 4);
    case kGetRadioSwitch:
      return CardSequenceRequest(seq, kCardGet, DOT11_OID_RADIO_SWITCH, nullptr, 4);
    case kSetRadioDisable: {
      // The radio's setting has the opposite sense of the card's flag: RadioEnabled 1 sends 0.
      const ULONG disable = card->Derived.RadioEnabled ? 0 : 1;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_RADIO_DISABLE, &disable, sizeof disable);
    }
    case kGetMacAddress:
      return CardSequenceRequest(seq, kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6);
    case kSetMacAddress:
      // The permanent address, read by the step before, is the fallback. configureTake replaces it
      // once the radio has accepted a configured one; an all-zero ConfiguredMac means none is
      // configured and nothing is sent.
      std::memcpy(card->CurrentMac, card->PermanentMac, 6);
      if (allZero(card->ConfiguredMac, 6)) return NDIS_STATUS_SUCCESS;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_MAC_ADDRESS, card->ConfiguredMac, 6);
    case kFragThresh:
      return SetFragmentationThreshold(card, p.FragThresh, CardSequenceChildDone, seq);
    case kRtsThresh:
      return SetRtsThreshold(card, p.RTSThresh, CardSequenceChildDone, seq);
    case kMediaFree:
      return SetMediaFree(card, p.MediaFree, CardSequenceChildDone, seq);
    case kScanFrequencies:
      return SetScanFrequenciesFromMask(card, CardSequenceChildDone, seq);
    case kTxPower:
      return SetTxPower(card, p.TXPower, CardSequenceChildDone, seq);
    case kTxPowerPlus:
      return SetTxPowerPlus(card, card->TxPowerBoost, CardSequenceChildDone, seq);
    case kShortRetry:
      // A limit of 0 sends nothing, so the radio keeps the one it has.
      if (p.ShortRetryLimit == 0) return NDIS_STATUS_SUCCESS;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_SHORT_RETRY_LIMIT, &p.ShortRetryLimit, 4);
    case kLongRetry:
      if (p.LongRetryLimit == 0) return NDIS_STATUS_SUCCESS;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_LONG_RETRY_LIMIT, &p.LongRetryLimit, 4);
    case kBandCapability:
      // The configuration can run many times on one card. Without this the list would still be
      // full from the last run and appendNetworkType would drop the new types.
      card->NetworkTypeCount = 0;
      switch (p.PlatformID) {
        case kPlatform5GhzOnly:
          card->BandBits = 2;
          appendNetworkType(card, 2);
          return NDIS_STATUS_SUCCESS;
        case kPlatform24GhzOnly:
          card->BandBits = 1;
          appendNetworkType(card, 1);
          appendNetworkType(card, 3);
          return NDIS_STATUS_SUCCESS;
        case kPlatformAsking:
          return CardSequenceRequest(seq, kCardGet, DOT11_OID_BAND_CAPABILITY, nullptr, 4);
        default:
          // For other platforms BandBits keeps its earlier value and the type list stays empty.
          return NDIS_STATUS_SUCCESS;
      }
    case kBand:
      // Bit 0 and bit 1 must both be set for a choice to exist. BandBits 2 forces Band 2 and
      // network type 2; BandBits 1 forces Band 1 and network type 3.
      if ((card->BandBits & 3) != 3) {
        // One band only: nothing to choose, nothing sent.
        const bool only5 = card->BandBits == 2;
        p.Band = only5 ? 2 : 1;
        card->NetworkTypeInUse = only5 ? 2 : 3;
        card->Radio.Band = p.Band;
        return NDIS_STATUS_SUCCESS;
      }
      // An out-of-range band falls back to 0 in the parameters themselves; 0 and 1 both give
      // network type 3.
      if (p.Band > 2) p.Band = 0;
      card->NetworkTypeInUse = p.Band == 2 ? 2 : 3;
      return SetBand(card, p.Band, CardSequenceChildDone, seq);
    case kCountryCode: {
      uint8_t text[4] = {};
      const ULONG length = card->Link.CountryCode ? card->Link.CountryCodeLength : 0;
      // With a length outside 2 to 4 the text stays zero, but the length is still passed on, so
      // the setter sees the real one.
      if (length >= 2 && length <= 4) std::memcpy(text, card->Link.CountryCode, length);
      return SetCountryCode(card, text, length, CardSequenceChildDone, seq);
    }
    case kGetCountryCode:
      return CardSequenceRequest(seq, kCardGet, DOT11_OID_COUNTRY_CODE, nullptr, DOT11_REGULATORY_BLOCK_SIZE);
    case kBandPreference:
      if (p.BandPreference > 2) p.BandPreference = 0;
      return SetBandPreference(card, p.BandPreference, CardSequenceChildDone, seq);
    case kMode11d:
      if (p.Mode11d > 2) p.Mode11d = 0;
      return Set80211dMode(card, p.Mode11d, CardSequenceChildDone, seq);
    case kWwrMode:
      return SetWwrMode(card, p.WWRMode, CardSequenceChildDone, seq);
    case kChannel: {
      ULONG khz = 0;
      // Checks against the channel list, which the country reply may have just replaced. The
      // configured frequency is overwritten by the result, and khz starts at 0, so a check that
      // gives no frequency leaves 0.
      ChannelListCheck(card, p.DSFreq, &khz);
      p.DSFreq = khz;
      return SetChannel(card, p.DSFreq, CardSequenceChildDone, seq);
    }
    case kReserved:
      return NDIS_STATUS_SUCCESS;
    case kDwellTime:
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_DWELL_PARAM, &p.DwellTime, 4);
    default:
      return NDIS_STATUS_SUCCESS;
  }
}

// Takes the result of a CardConfigure step.
void configureTake(CardContext* card, ULONG step, NDIS_STATUS status, const OidReply* reply) {
  // Called for results that arrive later and for steps that finish at once. The latter bring a
  // null reply, so the read steps store nothing and the card keeps its earlier values.
  switch (step) {
    case kGetRadioDisable:
      if (replied(status, reply, 4)) card->RadioDisableRead = replyU32(reply);
      break;
    case kGetRadioSwitch:
      // Any nonzero answer is stored as 1, meaning switched off, because RadioSwitchChanged
      // compares with exactly 0 and 1.
      if (replied(status, reply, 4)) card->RadioSwitch = replyU32(reply) != 0 ? 1 : 0;
      // Runs even when the read failed, so the word follows the current RadioEnabled in any case.
      updateRadioState(card);
      break;
    case kGetMacAddress:
      if (replied(status, reply, 6)) std::memcpy(card->PermanentMac, reply->Data, 6);
      break;
    case kSetMacAddress:
      // The step also reports success when no address is configured and nothing was sent; without
      // the second test the zeros would overwrite CurrentMac.
      if (status == NDIS_STATUS_SUCCESS && !allZero(card->ConfiguredMac, 6))
        std::memcpy(card->CurrentMac, card->ConfiguredMac, 6);
      break;
    case kBandCapability:
      // Fixed platforms have filled their list when the step was issued. Here an answer of 3 gives
      // the types 1, 3, 2, and an answer of 2 gives type 2 alone.
      if (card->Parms.PlatformID == kPlatformAsking && replied(status, reply, 4)) {
        card->BandBits = replyU32(reply);
        if (card->BandBits & 1) {
          appendNetworkType(card, 1);
          appendNetworkType(card, 3);
        }
        if (card->BandBits & 2) appendNetworkType(card, 2);
      }
      break;
    case kGetCountryCode:
      if (replied(status, reply, 4)) {
        // The radio's country and its channels replace the list the band built.
        // Entries of 4 bytes after the country, the first u16 the frequency; 0 ends the list.
        const ULONG n = reply->Length < DOT11_REGULATORY_BLOCK_SIZE ? reply->Length : DOT11_REGULATORY_BLOCK_SIZE;
        // Cleared first, so a shorter list ends in 0 and no channel of the former country remains
        // behind it.
        std::memset(card->ChannelList, 0, sizeof card->ChannelList);
        // Only the two frequency bytes of an entry have to be in the reply. With 14 bytes, entries
        // 0, 1 and 2 end at 6, 10 and 14 and are taken; entry 3 would end at 18 and stops the
        // loop.
        for (ULONG i = 0; i < kChannelListEntries && 4 + 4 * i + 2 <= n; ++i)
          card->ChannelList[i] = USHORT(reply->Data[4 + 4 * i] | reply->Data[5 + 4 * i] << 8);
        std::memcpy(card->RegulatoryCountry, reply->Data, 4);
        std::memcpy(card->Radio.CountryCode, reply->Data, 4);
        CardStoreCountryCode(card, reply->Data, 4);
      }
      break;
    case kDwellTime:
      // The failure is only written to the debug output; the sequence goes on as after any other
      // step.
      if (status != NDIS_STATUS_SUCCESS) {
        char line[64];
        std::snprintf(line, sizeof line, "CardSetOid DOT11_OID_DWELL_PARAM: %08X\n", unsigned(status));
        OutputDebugStringA(line);
      }
      break;
    default:
      break;
  }
}

// Entered again with each later result. In the wait phase the status belongs to the step just
// finished: it is taken and then turned into success, so one refused setting cannot end the
// configuration.
void cardConfigureStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, cardConfigureStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  if (seq->Phase == kCardPhaseWait && status != NDIS_STATUS_PENDING) {
    configureTake(card, seq->Step, status, reply);
    status = NDIS_STATUS_SUCCESS;  // advisory: the next step runs
  }
  // Steps that finish at once are handled here one after another; a pending step leaves the loop,
  // and its result comes in through the top of this function.
  while (CardSequenceNext(seq, &status, kConfigureSteps)) {
    status = configureIssue(card, seq);
    if (status != NDIS_STATUS_PENDING) {
      configureTake(card, seq->Step, status, nullptr);
      status = NDIS_STATUS_SUCCESS;
    }
  }
  CardSequenceLeave(seq);
}

// ---- ProfileConfigure ------------------------------------------------------------------------

enum ProfileStep : ULONG {
  // Rates are read before the data rate, which is sent as an index into them. The SSID and the two
  // BSSIDs come last, after the keys and the authentication mode.
  kBssType,
  kWepKeys,
  kMixedCell,
  kAuthenticationMode,
  kPowerMode,
  kConfigProfile,
  kGetRates,
  kDataRate,
  kPreamble,
  kNonErpProtection,
  kShortSlot,
  kNitroMode,
  kQosDisable,
  kAntennaDiversity,
  kGetCountryList,
  kOptionBitsA,
  kOptionBitsB,
  kNonErpRts,
  kSsid,
  kBssid,
  kMandatoryBssid,
  kProfileSteps,
};

NDIS_STATUS profileIssue(CardContext* card, CardSequence* seq) {
  CardParameters& p = card->Parms;
  // Values sent as they are need to outlive the call only until CardRequestOid has copied them.
  ULONG value = 0;
  switch (seq->Step) {
    case kBssType:
      value = card->Derived.BssType;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_BSS_TYPE, &value, 4);
    case kWepKeys:
      return WepKeyRestore(card, CardSequenceChildDone, seq);
    case kMixedCell:
      value = card->MixedCell;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_MIXED_CELL, &value, 4);
    case kAuthenticationMode:
      return SetAuthenticationMode(card, card->Derived.AuthenticationMode, CardSequenceChildDone, seq);
    case kPowerMode:
      return SetPowerMode(card, card->Derived.PowerMode, CardSequenceChildDone, seq);
    case kConfigProfile:
      return SetConfigProfile(card, p.ConfigProfile, CardSequenceChildDone, seq);
    case kGetRates:
      return CardSequenceRequest(seq, kCardGet, DOT11_OID_SUPPORTED_RATES, nullptr, sizeof card->SupportedRates);
    case kDataRate:
      // Looks for the configured rate in the list kGetRates stored, ignoring the top bit: an entry
      // 0x8C matches a DataRate of 12. The position is sent, not the rate. The list ends at a 0 or
      // at the array's end, and a rate not in it sends nothing.
      for (ULONG i = 0; i < sizeof card->SupportedRates && card->SupportedRates[i] != 0; ++i) {
        if ((card->SupportedRates[i] & 0x7F) != p.DataRate) continue;
        value = i;
        return CardSequenceRequest(seq, kCardSet, DOT11_OID_DATA_RATE_INDEX, &value, 4);
      }
      return NDIS_STATUS_SUCCESS;
    case kPreamble:
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_PREAMBLE, &p.PreambleSettings, 4);
    case kNonErpProtection:
      // Mode 2 leaves the radio's setting alone; of the others, 0 sends 0 and any other value
      // sends 1.
      if (p.NonERPMode == 2) return NDIS_STATUS_SUCCESS;
      value = p.NonERPMode != 0 ? 1 : 0;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_NONERP_PROTECTION, &value, 4);
    case kShortSlot:
      // The parameter names the long slot and the radio's setting the short one, so the value is
      // inverted: LongSlot 0 sends 1.
      if (p.LongSlot == kRadioDefault) return NDIS_STATUS_SUCCESS;
      value = p.LongSlot == 0 ? 1 : 0;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_SHORT_SLOT, &value, 4);
    case kNitroMode:
      return SetNitroMode(card, p.NitroMode, CardSequenceChildDone, seq);
    case kQosDisable:
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_QOS_DISABLE, &p.DisableQOS, 4);
    case kAntennaDiversity:
      if (p.AntennaDiversity == kRadioDefault) return NDIS_STATUS_SUCCESS;
      return CardSequenceRequest(seq, kCardSet, DOT11_OID_ANTENNA_DIVERSITY, &p.AntennaDiversity, 4);
    case kGetCountryList:
      // Without a buffer there is nowhere to put the list; the status counts as advisory like the
      // others, and the next step runs.
      if (card->Country == nullptr) return NDIS_STATUS_RESOURCES;
      return CardSequenceRequest(seq, kCardGet, DOT11_OID_COUNTRY_LIST, nullptr, kCountryBufferSize);
    case kOptionBitsA:
      return SetOptionBitsA(card, card->OptionBitsA, CardSequenceChildDone, seq);
    case kOptionBitsB:
      return SetOptionBitsB(card, card->OptionBitsB, CardSequenceChildDone, seq);
    case kNonErpRts:
      return SetNonErpRtsThreshold(card, p.NonERPRTSThresh, CardSequenceChildDone, seq);
    case kSsid: {
      // During a full reset no SSID is sent, even with the radio on. The two BSSID steps below
      // test the radio alone.
      if (!CardRadioOn(card) || card->ResetRunning) return NDIS_STATUS_SUCCESS;
      uint8_t record[DOT11_SSID_RECORD_SIZE];
      BuildSsidRecord(card, record);
      const NDIS_STATUS sent = CardSequenceRequest(seq, kCardSet, DOT11_OID_SSID, record, sizeof record);
      // Cleared once the request has been made, whatever its status.
      card->AssociationRecordSet = 0;
      return sent;
    }
    case kBssid:
      if (!CardRadioOn(card)) return NDIS_STATUS_SUCCESS;
      return SetBssid(card, card->StoredBssid, FALSE, CardSequenceChildDone, seq);
    case kMandatoryBssid:
      if (!CardRadioOn(card)) return NDIS_STATUS_SUCCESS;
      return SetBssid(card, card->MandatoryBssid, TRUE, CardSequenceChildDone, seq);
    default:
      return NDIS_STATUS_SUCCESS;
  }
}

void profileTake(CardContext* card, ULONG step, NDIS_STATUS status, const OidReply* reply) {
  switch (step) {
    case kSsid:
      // The SSID query answers what the radio took (the BSSID setters record theirs).
      if (status == NDIS_STATUS_SUCCESS && reply != nullptr) SsidAccepted(card);
      break;
    case kGetRates:
      if (replied(status, reply, 1)) {
        const ULONG n = reply->Length < sizeof card->SupportedRates ? reply->Length : sizeof card->SupportedRates;
        // Clearing first keeps a shorter list ended by 0, which the kDataRate step depends on. A
        // longer reply is cut to the array.
        std::memset(card->SupportedRates, 0, sizeof card->SupportedRates);
        std::memcpy(card->SupportedRates, reply->Data, n);
      }
      break;
    case kGetCountryList:
      // An empty reply is accepted as well, as long as it has a data pointer, and sets the list's
      // length to 0.
      if (replied(status, reply, 0) && card->Country) {
        const ULONG n = reply->Length < kCountryBufferSize ? reply->Length : kCountryBufferSize;
        std::memcpy(card->Country, reply->Data, n);
        card->CountryListLength = n;
      }
      break;
    default:
      break;
  }
}

// Works as cardConfigureStep does: every result is taken as advisory, and the loop runs on until a
// step is pending or the steps are used up.
void profileConfigureStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, profileConfigureStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  if (seq->Phase == kCardPhaseWait && status != NDIS_STATUS_PENDING) {
    profileTake(card, seq->Step, status, reply);
    status = NDIS_STATUS_SUCCESS;
  }
  while (CardSequenceNext(seq, &status, kProfileSteps)) {
    status = profileIssue(card, seq);
    if (status != NDIS_STATUS_PENDING) {
      profileTake(card, seq->Step, status, nullptr);
      status = NDIS_STATUS_SUCCESS;
    }
  }
  CardSequenceLeave(seq);
}

// ---- Reconfiguration ---------------------------------------------------------------------------

enum ReconfigureStep : ULONG {
  // The recovery stop is the last step but not part of the normal path: reconfigureStep jumps over
  // it after success and straight to it after a failure.
  kMarkConfigured,
  kRunCardConfigure,
  kRunProfileConfigure,
  kRecoveryStop,
  kReconfigureSteps,
};

void logConfigurationFailure(CardContext* card, NDIS_STATUS status, ULONG line) {
  NdisWriteErrorLogEntry(card->AdapterHandle, NDIS_ERROR_CODE_HARDWARE_FAILURE, 3, ULONG(status), kConfigErrorTag,
                         line);
}

// Runs the two configurations in turn. If both complete, the sequence ends with success. If either
// fails, the card is marked, stopped by the recovery step, and the sequence ends with a failure
// even when the stop itself went well.
void reconfigureStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, reconfigureStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  // The configurations hide refused settings, so a failure that reaches this point is about the
  // whole configuration, not about one of its steps.
  if (seq->Phase == kCardPhaseWait && status != NDIS_STATUS_PENDING && status != NDIS_STATUS_SUCCESS) {
    switch (seq->Step) {
      case kRunCardConfigure:
      case kRunProfileConfigure:
        // A configuration that could not run: recovery.
        logConfigurationFailure(
            card, status, seq->Step == kRunCardConfigure ? kCardConfigureFailedLine : kProfileConfigureFailedLine);
        card->CardState = CARD_STATE_CONFIGURATION_FAILED;
        // CardSequenceNext moves on by one, so the step is set to the one before the target. After
        // a failed CardConfigure this goes from 1 to 2 and the loop runs 3, leaving out
        // ProfileConfigure. The status must become success for the loop to continue.
        seq->Step = kRecoveryStop - 1;
        status = NDIS_STATUS_SUCCESS;
        break;
      case kRecoveryStop:
        card->CardState = CARD_STATE_STOPPED;
        logConfigurationFailure(card, status, kRecoveryStopFailedLine);
        break;  // ends with the stop's status
      default:
        break;
    }
  } else if (seq->Phase == kCardPhaseWait && status == NDIS_STATUS_SUCCESS) {
    // Setting the last step's number makes the next advance reach kReconfigureSteps, which ends
    // the sequence with the success still in status.
    if (seq->Step == kRunProfileConfigure)
      seq->Step = kReconfigureSteps - 1;  // configured: the recovery is skipped
    else if (seq->Step == kRecoveryStop)
      status = NDIS_STATUS_FAILURE;  // stopped after a configuration that could not run
  }
  while (CardSequenceNext(seq, &status, kReconfigureSteps)) {
    switch (seq->Step) {
      case kMarkConfigured:
        // CardSetFlags gives back the former flags, so the countdown is disarmed only when this
        // call is the one that set the flag.
        if (!(CardSetFlags(card, CARD_FLAG_CONFIGURED) & CARD_FLAG_CONFIGURED)) {
          NdisAcquireSpinLock(&card->TickLock);
          card->SpareCountdown = kCountdownDisarmed;
          NdisReleaseSpinLock(&card->TickLock);
        }
        status = NDIS_STATUS_SUCCESS;
        break;
      case kRunCardConfigure:
        status = CardConfigure(card, CardSequenceChildDone, seq);
        break;
      case kRunProfileConfigure:
        status = ProfileConfigure(card, CardSequenceChildDone, seq);
        break;
      case kRecoveryStop:
        // The stop returns no status, so the step is marked pending by hand and its result comes
        // through CardSequenceChildDone.
        CardStopSequence(card, card->ResetRunning, CardSequenceChildDone, seq);
        status = NDIS_STATUS_PENDING;
        break;
    }
  }
  // A final status means the sequence is over, by success or failure; this is the counterpart of
  // the flag set in CardReconfigureSequence.
  if (seq->Status.load() != NDIS_STATUS_PENDING) card->Configuring = 0;
  CardSequenceLeave(seq);
}

// ---- Radio off -------------------------------------------------------------------------------------

void radioOffStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  // The card's state changes only after the radio has confirmed. If the request fails,
  // RadioEnabled stays set and the sequence passes the failure on.
  CardSequenceEnter(seq, radioOffStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  if (seq->Phase == kCardPhaseWait && status == NDIS_STATUS_SUCCESS) {
    // An OR, so refusal bits set for other reasons survive. It comes before the flush, so the
    // refusal is in place when the queued sends are dealt with.
    __atomic_fetch_or(&card->Refusal, kCardRefuseLinkDown, __ATOMIC_SEQ_CST);
    card->Derived.RadioEnabled = 0;
    card->CardState = CARD_STATE_STOPPED;
    updateRadioState(card);
    if (card->Adapter) AdapterFlushSends(card->Adapter);
    // The next tick reports the media disconnect (a countdown at 0 acts on the next tick).
    NdisAcquireSpinLock(&card->TickLock);
    card->LinkLossHoldOff = 0;
    NdisReleaseSpinLock(&card->TickLock);
  }
  // The sequence has a single step, hence the limit of 1.
  while (CardSequenceNext(seq, &status, 1)) {
    const ULONG disable = 1;
    status = CardSequenceRequest(seq, kCardSet, DOT11_OID_RADIO_DISABLE, &disable, sizeof disable);
  }
  CardSequenceLeave(seq);
}

// ---- Restart and full reset -----------------------------------------------------------------------

enum RestartStep : ULONG { kRestartStop, kRestartPowerUp, kRestartBoot, kRestartConfigure, kRestartSteps };

// Stops the card, powers it up, boots it and configures it, each step starting only after the one
// before has succeeded.
void restartStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, restartStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  // The first failing step ends the restart, which still reports success.
  if (seq->Phase == kCardPhaseWait && status != NDIS_STATUS_PENDING && status != NDIS_STATUS_SUCCESS) {
    // Jumps to the last step, so the next advance ends the loop: a failed boot, for example, never
    // reaches the configuration.
    seq->Step = kRestartSteps - 1;
    status = NDIS_STATUS_SUCCESS;
  }
  while (CardSequenceNext(seq, &status, kRestartSteps)) {
    // The calls below report through CardSequenceChildDone, so pending is the default; only a stop
    // that is not needed replaces it.
    status = NDIS_STATUS_PENDING;
    switch (seq->Step) {
      case kRestartStop:
        // A full reset has already stopped the card and set this flag, so the stop is not done
        // twice.
        if (card->Stopped)
          status = NDIS_STATUS_SUCCESS;
        else
          CardStopSequence(card, card->ResetRunning, CardSequenceChildDone, seq);
        break;
      case kRestartPowerUp:
        CardPowerUpSequence(card, CardSequenceChildDone, seq);
        break;
      case kRestartBoot:
        CardBootSequence(card, CardSequenceChildDone, seq);
        break;
      case kRestartConfigure:
        CardReconfigure(card, CardSequenceChildDone, seq);
        break;
    }
  }
  // Cleared at every end of the restart, after a failed step too, so a later restart does its own
  // stop.
  if (seq->Status.load() != NDIS_STATUS_PENDING) card->Stopped = 0;
  CardSequenceLeave(seq);
}

enum FullResetStep : ULONG { kFullResetMark, kFullResetStop, kFullResetRestart, kFullResetSteps };

// Marks the reset, stops the card and then runs CardRestart as a child sequence, unless the card
// has been removed.
void fullResetStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, fullResetStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  while (CardSequenceNext(seq, &status, kFullResetSteps)) {
    switch (seq->Step) {
      case kFullResetMark:
        card->Hang = 0;
        // While this is set, resetLinkView leaves the resume countdown alone, ProfileConfigure
        // sends no SSID, and the stops in the restart and the recovery are told of it. It must be
        // set before the stop begins.
        card->ResetRunning = 1;
        status = NDIS_STATUS_SUCCESS;
        break;
      case kFullResetStop:
        // Set before the stop, so that restartStep finds it and goes on to the power-up.
        card->Stopped = 1;
        CardStopSequence(card, TRUE, CardSequenceChildDone, seq);
        status = NDIS_STATUS_PENDING;
        break;
      case kFullResetRestart:
        // A removed card stays stopped.
        status = card->Removed ? NDIS_STATUS_SUCCESS : CardRestart(card, CardSequenceChildDone, seq);
        break;
    }
  }
  // Runs at the end of the reset, however it came out. The resume completion is dropped without
  // being called, and the countdown is disarmed with it under TickLock, so the tick cannot see one
  // without the other. ResetRunning falls last.
  if (seq->Status.load() != NDIS_STATUS_PENDING && card->ResetRunning) {
    NdisAcquireSpinLock(&card->TickLock);
    card->ResumeCompletion = nullptr;
    card->ResumeContext = nullptr;
    card->ResumeCountdown = kCountdownDisarmed;
    NdisReleaseSpinLock(&card->TickLock);
    card->ResetRunning = 0;
  }
  CardSequenceLeave(seq);
}

// Starts a sequence of the card's pool: always NDIS_STATUS_PENDING.
NDIS_STATUS start(CardContext* card, CardSequenceStep step, CardCompletion done, void* context) {
  return CardSequenceStart(&card->Requests, step, done, context);
}

}  // namespace

NDIS_STATUS CardConfigure(CardContext* card, CardCompletion done, void* context) {
  return start(card, cardConfigureStep, done, context);
}

NDIS_STATUS ProfileConfigure(CardContext* card, CardCompletion done, void* context) {
  return start(card, profileConfigureStep, done, context);
}

// Has no return value; the outcome goes to done, if there is one. Configuring is up from here
// until reconfigureStep reaches its final status.
void CardReconfigureSequence(CardContext* card, CardCompletion done, void* context) {
  card->Configuring = 1;
  EventRingAdd(card, 4, 0, 0, 0, 0);
  CardSequence* seq = CardSequenceAllocate(&card->Requests, done, context);
  if (seq == nullptr) {
    // Without a sequence reconfigureStep never runs to clear the flag, so it is taken back here
    // before the caller is told.
    card->Configuring = 0;
    if (done) done(context, NDIS_STATUS_RESOURCES);
    return;
  }
  // The first pass runs directly in the caller's context; the success status lets the loop begin
  // with its first step.
  reconfigureStep(seq, NDIS_STATUS_SUCCESS, nullptr);
}

NDIS_STATUS RadioTurnOff(CardContext* card, CardCompletion done, void* context) {
  // A radio already off needs no request. The completion runs before the return, yet the result is
  // still pending, so callers have one rule: the outcome comes through done.
  if (card->Derived.RadioEnabled == 0) {
    if (done) done(context, NDIS_STATUS_SUCCESS);
    return NDIS_STATUS_PENDING;
  }
  return start(card, radioOffStep, done, context);
}

NDIS_STATUS RadioEnable(CardContext* card, ULONG value, CardCompletion done, void* context) {
  if (value == 0) return RadioTurnOff(card, done, context);
  // The flag has to be set before the reconfiguration, because its kSetRadioDisable step sends the
  // state from it.
  card->Derived.RadioEnabled = 1;
  updateRadioState(card);
  CardReconfigure(card, done, context);
  return NDIS_STATUS_PENDING;
}

void RadioSwitchChanged(CardContext* card, ULONG switchedOff) {
  // Acts on changes only: RadioSwitch 0 is on and 1 is off, so a repeated report of the same
  // position does nothing.
  if (switchedOff && card->RadioSwitch == 0) {
    __atomic_fetch_or(&card->Refusal, kCardRefuseLinkDown, __ATOMIC_SEQ_CST);
    card->RadioSwitch = 1;
    card->CardState = CARD_STATE_STOPPED;
    updateRadioState(card);
  } else if (!switchedOff && card->RadioSwitch == 1) {
    card->RadioSwitch = 0;
    updateRadioState(card);
    // Switching back on needs the whole configuration again, but only if the radio is also enabled
    // in software. No completion is given, so the result is reported to nobody here.
    if (card->Derived.RadioEnabled) CardReconfigure(card, nullptr, nullptr);
  }
}

NDIS_STATUS CardRestart(CardContext* card, CardCompletion done, void* context) {
  return start(card, restartStep, done, context);
}

NDIS_STATUS CardFullReset(CardContext* card, CardCompletion done, void* context) {
  return start(card, fullResetStep, done, context);
}
