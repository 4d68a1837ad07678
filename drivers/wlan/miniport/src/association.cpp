// Association and scanning: the setters of BSSID, SSID, infrastructure mode, authentication
// mode, network type and data rate, the association sequence the SSID starts, disassociation
// (the radio off), the scan request and the reading of the radio's BSS list.
//
// Each setter keeps the value it was asked for in the card (the configuration sends it again
// after every boot) and, once the radio has taken it, the accepted value the queries answer.
#include <cstring>

#include "plat/byteorder.h"
#include "privacy_internal.h"
#include "talvex/adapter.h"
#include "talvex/association.h"
#include "talvex/card_config.h"
#include "talvex/oid_engine.h"
#include "talvex/readings.h"
#include "talvex/traps.h"

using plat::LoadLe16;
using plat::LoadLe32;
using plat::StoreLe16;
using plat::StoreLe32;

namespace {

constexpr ULONG kSsidEventCategory = 3;
constexpr ULONG kDisassociateEventCode = 0x0D010115;
constexpr uint16_t kScanAllChannels = 0xFFFF;
constexpr ULONG kInhibitScanningOff = 65535;
constexpr ULONG kConfigProfileFollowsBssType = 256;
constexpr ULONG kNoRateIndex = 0xFFFFFFFF;

CardContext* cardOf(CardSequence* seq) { return static_cast<CardContext*>(seq->Card); }

// Starts a sequence whose step function reads its arguments from Spare: the record is taken
// first (none: `done` with NDIS_STATUS_RESOURCES and nothing else), `prepare` runs on it, then
// the first step.
template <typename Prepare>
NDIS_STATUS runSequence(CardContext* card, CardSequenceStep step, CardCompletion done, void* context, Prepare prepare) {
  CardSequence* seq = CardSequenceAllocate(&card->Requests, done, context);
  if (seq == nullptr) {
    if (done) done(context, NDIS_STATUS_RESOURCES);
    return NDIS_STATUS_PENDING;
  }
  prepare(seq);
  step(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS finish(CardCompletion done, void* context, NDIS_STATUS status) {
  if (done) done(context, status);
  return NDIS_STATUS_PENDING;
}

// ---- BSSID -----------------------------------------------------------------------------------

// Spare[0]: 1 for the mandatory BSSID.
void bssidStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, bssidStep);
  CardContext* card = cardOf(seq);
  const bool mandatory = seq->Spare[0] != 0;
  uint8_t* target = mandatory ? card->MandatoryBssid : card->StoredBssid;
  // The bytes sent are kept in the record, so a later set does not change what was accepted.
  static_assert(sizeof seq->Spare[1] >= 6);
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait && seq->Step == 0)
    std::memcpy(mandatory ? card->AcceptedMandatoryBssid : card->AcceptedBssid, &seq->Spare[1], 6);
  while (CardSequenceNext(seq, &status, 1)) {
    std::memcpy(&seq->Spare[1], target, 6);
    status = CardSequenceRequest(seq, kCardSet, mandatory ? DOT11_OID_MANDATORY_BSSID : DOT11_OID_BSSID, target, 6);
  }
  CardSequenceLeave(seq);
}

// ---- Association -----------------------------------------------------------------------------

// Sends the SSID record and the stored BSSID.
constexpr ULONG kAssociateSteps = 3;
void associateStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, associateStep);
  CardContext* card = cardOf(seq);
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait) {
    if (seq->Step == 1) SsidAccepted(card);
    if (seq->Step == 2) std::memcpy(card->AcceptedBssid, &seq->Spare[1], 6);
  }
  while (CardSequenceNext(seq, &status, kAssociateSteps)) {
    switch (seq->Step) {
      case 0:
        // With the radio off nothing is sent: the configuration sends the SSID when it comes on.
        if (!CardRadioOn(card)) seq->Step = kAssociateSteps - 1;
        status = NDIS_STATUS_SUCCESS;
        break;
      case 1: {
        uint8_t record[DOT11_SSID_RECORD_SIZE];
        BuildSsidRecord(card, record);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_SSID, record, sizeof record);
        break;
      }
      case 2:
        if (!CardRadioOn(card)) {
          status = NDIS_STATUS_SUCCESS;
          break;
        }
        std::memcpy(&seq->Spare[1], card->StoredBssid, 6);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_BSSID, card->StoredBssid, 6);
        break;
    }
  }
  CardSequenceLeave(seq);
}

// ---- Infrastructure mode ---------------------------------------------------------------------

// Spare[0]: the mode asked for. Steps: 0 flush, 1 the keys' reload of defaults, 2 the profile
// value, 3 the BSS type; the results of 1 and 2 are not looked at.
constexpr ULONG kInfrastructureSteps = 4;
void infrastructureStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, infrastructureStep);
  CardContext* card = cardOf(seq);
  if (seq->Phase == kCardPhaseWait && (seq->Step == 1 || seq->Step == 2)) status = NDIS_STATUS_SUCCESS;
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait && seq->Step == 3)
    card->AcceptedInfrastructureMode = ULONG(seq->Spare[0]);
  while (CardSequenceNext(seq, &status, kInfrastructureSteps)) {
    switch (seq->Step) {
      case 0:
        // Frames queued for the old network are not sent to the new one.
        if (card->Adapter) AdapterFlushSends(card->Adapter);
        status = NDIS_STATUS_SUCCESS;
        break;
      case 1:
        status = PrivacyReloadDefaults(card, OidSetArgs{}, CardSequenceChildDone, seq);
        if (status != NDIS_STATUS_PENDING) status = NDIS_STATUS_SUCCESS;
        break;
      case 2: {
        status = NDIS_STATUS_SUCCESS;
        if (card->Parms.ConfigProfile != kConfigProfileFollowsBssType) break;
        const ULONG value = card->Derived.BssType == 1 ? 1 : 0;
        if (value == card->ConfigProfileApplied) break;
        card->ConfigProfileApplied = value;
        uint8_t data[4];
        StoreLe32(data, value);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_CONFIG_PROFILE, data, 4);
        if (status != NDIS_STATUS_PENDING) status = NDIS_STATUS_SUCCESS;
        break;
      }
      case 3: {
        uint8_t data[4];
        StoreLe32(data, card->Derived.BssType);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_BSS_TYPE, data, 4);
        break;
      }
    }
  }
  CardSequenceLeave(seq);
}

// ---- Disassociation --------------------------------------------------------------------------

void disassociateStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, disassociateStep);
  CardContext* card = cardOf(seq);
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait && seq->Step == 0 && seq->Spare[0])
    card->Disassociated = 1;
  while (CardSequenceNext(seq, &status, 1)) {
    if (!CardRadioOn(card)) {
      status = NDIS_STATUS_SUCCESS;  // already off: nothing to do
      continue;
    }
    seq->Spare[0] = 1;  // the radio is being turned off
    status = RadioTurnOff(card, CardSequenceChildDone, seq);
  }
  CardSequenceLeave(seq);
}

// ---- Scan and the BSS list -------------------------------------------------------------------

void scanStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, scanStep);
  CardContext* card = cardOf(seq);
  while (CardSequenceNext(seq, &status, 1)) {
    BssListEmpty(card);
    uint8_t data[2];
    StoreLe16(data, kScanAllChannels);
    status = CardSequenceRequest(seq, kCardSet, DOT11_OID_SCAN, data, sizeof data);
    if (status == NDIS_STATUS_PENDING) ++card->ScanCount;
  }
  CardSequenceLeave(seq);
}

void bssFetchDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  BssListCompletion done = card->BssFetchDone;
  void* doneContext = card->BssFetchContext;
  card->BssFetchDone = nullptr;
  card->BssFetchContext = nullptr;
  if (card->BssList && card->BssListUsed < 4) BssListEmpty(card);
  if (done) done(doneContext, status, card->BssList, card->BssList ? card->BssListUsed : 0);
}

// Steps: 0 rewind, 1 one record (repeated), 2 rewind.
constexpr ULONG kFetchSteps = 3;
void bssFetchStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, bssFetchStep);
  CardContext* card = cardOf(seq);
  if (seq->Phase == kCardPhaseWait && seq->Step == 1) {
    if (status == NDIS_STATUS_BUFFER_OVERFLOW) {
      seq->Step = 0;  // ask again
      status = NDIS_STATUS_SUCCESS;
    } else if (status == NDIS_STATUS_SUCCESS && reply && reply->Length > 0) {
      NDIS_STATUS added = CardBssListAppend(card, reply->Data, reply->Length);
      if (added != NDIS_STATUS_BUFFER_OVERFLOW) seq->Step = 0;  // the next record
    }
  }
  while (CardSequenceNext(seq, &status, kFetchSteps)) {
    switch (seq->Step) {
      case 0:
      case 2: {
        uint8_t rewind[DOT11_BSS_LIST_REWIND_SIZE] = {};
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_BSS_LIST, rewind, sizeof rewind);
        break;
      }
      case 1:
        status = CardSequenceRequest(seq, kCardGet, DOT11_OID_BSS_LIST, nullptr, DOT11_BSS_LIST_ENTRY_MAX);
        break;
    }
  }
  CardSequenceLeave(seq);
}

// ---- Network type and data rate ----------------------------------------------------------------

// Spare[0]: the value accepted on success; Spare[1]: which value (1 network type, 2 data rate,
// 3 authentication mode).
void singleSetStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, singleSetStep);
  CardContext* card = cardOf(seq);
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait) {
    const ULONG value = ULONG(seq->Spare[0]);
    switch (seq->Spare[1]) {
      case 1:
        card->AcceptedNetworkType = value;
        break;
      case 2:
        card->AcceptedDataRate = value;
        break;
      case 3:
        card->AcceptedAuthenticationMode = value;
        break;
    }
  }
  while (CardSequenceNext(seq, &status, 1)) {
    const uint32_t oid = uint32_t(seq->Result >> 32);
    uint8_t data[4];
    StoreLe32(data, uint32_t(seq->Result));
    status = CardSequenceRequest(seq, kCardSet, oid, data, 4);
  }
  CardSequenceLeave(seq);
}

static_assert(sizeof(ULONG_PTR) >= 8, "the OID and its value share the record's result word");
NDIS_STATUS singleSet(CardContext* card, uint32_t oid, uint32_t data, ULONG which, ULONG accepted, CardCompletion done,
                      void* context) {
  return runSequence(card, singleSetStep, done, context, [&](CardSequence* seq) {
    seq->Spare[0] = accepted;
    seq->Spare[1] = which;
    seq->Result = ULONG_PTR(uint64_t(oid) << 32 | data);
  });
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

// The card's EnableRadio bit (Derived.RadioEnabled, started from the registry) is the one the
// radio off, the radio enable and the configuration change.
bool CardRadioOn(const CardContext* card) { return card->Derived.RadioEnabled != 0 && card->RadioSwitch == 0; }

void BuildSsidRecord(const CardContext* card, uint8_t record[DOT11_SSID_RECORD_SIZE]) {
  std::memset(record, 0, DOT11_SSID_RECORD_SIZE);
  ULONG length = card->Derived.SsidLength;
  if (length > 32) length = 32;
  const uint8_t* s = card->Derived.Ssid;
  const bool any = length == 3 && (s[0] | 0x20) == 'a' && (s[1] | 0x20) == 'n' && (s[2] | 0x20) == 'y';
  if (length == 0 || any) return;
  record[0] = uint8_t(length);
  std::memcpy(record + 1, s, length);
}

void AcceptConfiguredValues(CardContext* card) {
  if (card->AcceptedValuesSet) return;
  card->AcceptedValuesSet = 1;
  SsidAccepted(card);
  card->AcceptedInfrastructureMode = card->Derived.Infrastructure;
  card->AcceptedAuthenticationMode = card->Derived.AuthenticationMode;
  card->AcceptedNetworkType = card->NetworkTypeInUse;
  card->AcceptedDataRate = card->Parms.DataRate;
}

void SsidAccepted(CardContext* card) {
  const ULONG length = card->Derived.SsidLength > 32 ? 32 : card->Derived.SsidLength;
  std::memset(card->AcceptedSsid, 0, sizeof card->AcceptedSsid);
  std::memcpy(card->AcceptedSsid, card->Derived.Ssid, length);
  card->AcceptedSsidLength = length;
}

bool BuildAuthModeRecord(ULONG mode, bool cckm, uint8_t record[4]) {
  // Algorithm code and auto-switch flag by NDIS mode; WPA and WPA2 have a fast-roaming code.
  static constexpr uint8_t kAlgorithm[8] = {1, 2, 2, 4, 5, 6, 8, 9};
  if (mode > 7) return false;
  std::memset(record, 0, 4);
  record[0] = kAlgorithm[mode];
  if (cckm && mode == 3) record[0] = 20;
  if (cckm && mode == 6) record[0] = 21;
  record[1] = mode == 2 ? 1 : 0;
  return true;
}

void BssListEmpty(CardContext* card) {
  if (card->BssList == nullptr) return;
  NdisZeroMemory(card->BssList, card->BssListSize);
  card->BssListUsed = 4;
  card->BssListWrite = 4;
  card->BssListFree = card->BssListSize - 4;
}

// ---- Setters -------------------------------------------------------------------------------------

NDIS_STATUS SetBssid(CardContext* card, const UCHAR* address, BOOLEAN mandatory, CardCompletion done, void* context) {
  if (address == nullptr) return finish(done, context, NDIS_STATUS_INVALID_DATA);
  return runSequence(card, bssidStep, done, context, [&](CardSequence* seq) {
    uint8_t* target = mandatory ? card->MandatoryBssid : card->StoredBssid;
    // FF:FF:... clears the target: no access point is asked for.
    if (address[0] == 0xFF && address[1] == 0xFF)
      std::memset(target, 0, 6);
    else if (target != address)  // the configuration passes the stored address itself
      std::memcpy(target, address, 6);
    seq->Spare[0] = mandatory ? 1 : 0;
  });
}

NDIS_STATUS SetSsid(CardContext* card, const UCHAR* ssid, ULONG length, BOOLEAN reassociate, CardCompletion done,
                    void* context) {
  AcceptConfiguredValues(card);
  if (length > 32 || (length > 0 && ssid == nullptr)) return finish(done, context, NDIS_STATUS_INVALID_LENGTH);
  uint8_t first[8] = {};
  if (length) std::memcpy(first, ssid, length < 8 ? length : 8);
  EventRingAdd(card, kSsidEventCategory, OID_802_11_SSID, 0, LoadLe32(first), LoadLe32(first + 4));

  if (!card->DisconnectIndicated) {
    NdisAcquireSpinLock(&card->TickLock);
    card->LinkLossHoldOff = kCountdownDisarmed;
    card->DelayedConnect = kCountdownDisarmed;
    NdisReleaseSpinLock(&card->TickLock);
    std::memset(card->Link.CurrentAssociation, 0, sizeof card->Link.CurrentAssociation);
    if (!reassociate) {
      card->DisconnectIndicated = TRUE;
      if (card->Adapter) IndicateMediaState(card->Adapter, MEDIA_DISCONNECT);
    }
  }
  if (!reassociate) {
    std::memset(card->Derived.Ssid, 0, sizeof card->Derived.Ssid);
    if (length) std::memcpy(card->Derived.Ssid, ssid, length);
    card->Derived.SsidLength = uint8_t(length);
  }
  if (!card->AssociationRecordSet) {
    std::memset(card->Link.CurrentAssociation, 0, sizeof card->Link.CurrentAssociation);
    card->AssociationRecordSet = 1;
  }
  if (card->Derived.RadioEnabled == 0 && card->Disassociated) {
    // The radio was turned off by a disassociation: the whole configuration runs again and
    // sends the SSID.
    card->Derived.RadioEnabled = 1;
    card->Disassociated = 0;
    CardReconfigure(card, done, context);
    return NDIS_STATUS_PENDING;
  }
  return runSequence(card, associateStep, done, context, [](CardSequence*) {});
}

NDIS_STATUS SetInfrastructureMode(CardContext* card, ULONG mode, CardCompletion done, void* context) {
  AcceptConfiguredValues(card);
  card->Derived.Infrastructure = uint8_t(mode > 0xFF ? 2 : mode);
  card->Derived.BssType = mode == 1 ? 1 : 2;
  return runSequence(card, infrastructureStep, done, context, [&](CardSequence* seq) { seq->Spare[0] = mode; });
}

NDIS_STATUS SetAuthenticationMode(CardContext* card, ULONG mode, CardCompletion done, void* context) {
  AcceptConfiguredValues(card);
  uint8_t record[4];
  if (!BuildAuthModeRecord(mode, card->CckmEnabled != 0, record))
    return finish(done, context, NDIS_STATUS_INVALID_DATA);
  // WPA and WPA2 are sent every time (a new 802.1X round with the same mode).
  if (mode == card->Derived.AuthenticationMode && !card->Configuring && card->MixedCellChanged == 0 && mode != 3 &&
      mode != 6)
    return finish(done, context, NDIS_STATUS_SUCCESS);
  card->MixedCellChanged = 0;
  return runSequence(card, singleSetStep, done, context, [&](CardSequence* seq) {
    card->Derived.AuthenticationMode = uint8_t(mode);
    card->WpaMode = mode >= 3 ? 1 : 0;
    seq->Spare[0] = mode;
    seq->Spare[1] = 3;
    seq->Result = ULONG_PTR(uint64_t(DOT11_OID_AUTH_MODE) << 32 | LoadLe32(record));
  });
}

NDIS_STATUS Disassociate(CardContext* card, CardCompletion done, void* context) {
  EventRingAdd(card, kSsidEventCategory, kDisassociateEventCode, 0, 0, 0);
  // Privacy off, and the default key counts as not given to the radio.
  card->PrivacyMode = 0;
  card->Keys[card->DefaultKeyIndex & 3].Present = 0;
  return runSequence(card, disassociateStep, done, context, [](CardSequence* seq) { seq->Spare[0] = 0; });
}

NDIS_STATUS StartScan(CardContext* card, CardCompletion done, void* context) {
  // Disabled, switched off or inhibited: the old list stays and the request succeeds.
  if (!CardRadioOn(card) || card->Parms.InhibitScanning != kInhibitScanningOff)
    return finish(done, context, NDIS_STATUS_SUCCESS);
  return runSequence(card, scanStep, done, context, [](CardSequence*) {});
}

NDIS_STATUS BssListFetch(CardContext* card, BssListCompletion done, void* context) {
  if (!CardRadioOn(card) || card->BssListUsed >= 5 || card->BssList == nullptr) {
    if (card->BssList && card->BssListUsed < 4) BssListEmpty(card);
    if (done) done(context, NDIS_STATUS_SUCCESS, card->BssList, card->BssList ? card->BssListUsed : 0);
    return NDIS_STATUS_PENDING;
  }
  card->BssFetchDone = done;
  card->BssFetchContext = context;
  return runSequence(card, bssFetchStep, bssFetchDone, card, [](CardSequence*) {});
}

NDIS_STATUS SetNetworkType(CardContext* card, ULONG type, CardCompletion done, void* context) {
  AcceptConfiguredValues(card);
  ULONG band = 0, needed = 0;
  switch (type) {
    case 1:  // DS
    case 3:  // OFDM 2.4 GHz
      band = 1;
      needed = 0x1;
      break;
    case 2:  // OFDM 5 GHz
      band = 2;
      needed = 0x2;
      break;
    default:
      return finish(done, context, NDIS_STATUS_INVALID_DATA);
  }
  if ((card->BandBits & needed) == 0) return finish(done, context, NDIS_STATUS_NOT_SUPPORTED);
  card->NetworkTypeInUse = type;
  card->Parms.Band = band;
  return singleSet(card, DOT11_OID_BAND, band, 1, type, done, context);
}

NDIS_STATUS SetDataRate(CardContext* card, ULONG rate, CardCompletion done, void* context) {
  AcceptConfiguredValues(card);
  const uint8_t wanted = uint8_t(rate) & 0x7F;
  ULONG index = kNoRateIndex;
  for (ULONG i = 0; i < sizeof card->SupportedRates && card->SupportedRates[i]; ++i) {
    if ((card->SupportedRates[i] & 0x7F) == wanted) {
      index = i;
      break;
    }
  }
  card->Parms.DataRate = uint16_t(rate & 0xFF);
  return singleSet(card, DOT11_OID_DATA_RATE_INDEX, index, 2, rate & 0xFF, done, context);
}
