// The radio parameter setters: channel, band and the channel plan, band preference, 802.11d and
// WWR, country code, thresholds, transmit power, media free, scan frequencies, configuration
// profile, option words, nitro, power mode, and the firmware version reading.
//
// A setter validates (a refusal completes at once and stores nothing), takes a CardSequence
// (none free: NDIS_STATUS_RESOURCES, nothing stored), stores the requested value in the card,
// sends it, and records it in CardContext::Radio only when the radio accepted it.
#include <cstdio>
#include <cstring>

#include "driver_internal.h"
#include "plat/device.h"
#include "plat/radio_hostif.h"
#include "talvex/card_config.h"
#include "talvex/link.h"
#include "talvex/oid_engine.h"
#include "talvex/readings_records.h"
#include "talvex/scan_frequencies.h"

namespace {

// ---- One device set --------------------------------------------------------------------------
//
// Spare[0]: the device OID; Spare[1]: the u32 sent; Result: where the radio's acceptance is
// recorded (4 bytes of the card), or 0. Accept runs when the radio took the value.

void acceptInto(CardSequence* seq) {
  if (seq->Result == 0) return;
  const ULONG value = ULONG(seq->Spare[1]);
  std::memcpy(reinterpret_cast<void*>(seq->Result), &value, sizeof value);
  auto* card = static_cast<CardContext*>(seq->Card);
  const auto* field = reinterpret_cast<const ULONG*>(seq->Result);
  if (reinterpret_cast<const uint8_t*>(field) >= reinterpret_cast<const uint8_t*>(&card->Radio) &&
      reinterpret_cast<const uint8_t*>(field) < reinterpret_cast<const uint8_t*>(&card->Radio.CountryCode))
    RadioValueTaken(card, field);
}

// The band the radio took, as the band setter numbers it (all bands 0).
void acceptBand(CardSequence* seq) {
  const ULONG sent = ULONG(seq->Spare[1]);
  auto* card = static_cast<CardContext*>(seq->Card);
  card->Radio.Band = sent == 3 ? 0 : sent;
  RadioValueTaken(card, &card->Radio.Band);
}

// The radio holds nitro mode on while it runs with a nitro time.
void acceptNitro(CardSequence* seq) {
  auto* card = static_cast<CardContext*>(seq->Card);
  card->Radio.NitroMode = seq->Spare[1] != 0;
  RadioValueTaken(card, &card->Radio.NitroMode);
}

template <void (*Accept)(CardSequence*)>
void oneSetStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, oneSetStep<Accept>);
  if (seq->Phase == kCardPhaseWait && status == NDIS_STATUS_SUCCESS) Accept(seq);
  while (CardSequenceNext(seq, &status, 1)) {
    const ULONG value = ULONG(seq->Spare[1]);
    status = CardSequenceRequest(seq, kCardSet, ULONG(seq->Spare[0]), &value, sizeof value);
  }
  CardSequenceLeave(seq);
}

// A record of the pool for a setter; none free: done gets NDIS_STATUS_RESOURCES.
CardSequence* takeSequence(CardContext* card, CardCompletion done, void* context) {
  CardSequence* seq = CardSequenceAllocate(&card->Requests, done, context);
  if (seq == nullptr && done) done(context, NDIS_STATUS_RESOURCES);
  return seq;
}

template <void (*Accept)(CardSequence*) = acceptInto>
NDIS_STATUS runParamSet(CardSequence* seq, ULONG deviceOid, ULONG value, void* accepted = nullptr) {
  seq->Spare[0] = deviceOid;
  seq->Spare[1] = value;
  seq->Result = reinterpret_cast<ULONG_PTR>(accepted);
  oneSetStep<Accept>(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS finishAtOnce(CardCompletion done, void* context, NDIS_STATUS status) {
  if (done) done(context, status);
  return NDIS_STATUS_PENDING;
}

// ---- Conversions -------------------------------------------------------------------------------

}  // namespace

BOOLEAN ChannelListCheck(const CardContext* card, ULONG value, ULONG* khz) {
  return ChannelCheck(card->ChannelList, value, khz);
}

namespace {

// ---- The channel plan ----------------------------------------------------------------------------

struct ChannelPlanRow {
  USHORT FirstMhz, LastMhz, MhzPerChannel, FirstChannel, LastChannel, Increment, Channels;
};
constexpr ChannelPlanRow kChannelPlan[] = {
    {2412, 2484, 5, 1, 14, 1, 14},    {5180, 5240, 5, 36, 48, 4, 4},   {5260, 5320, 5, 52, 64, 4, 4},
    {5500, 5700, 5, 100, 140, 4, 11}, {5745, 5825, 5, 149, 165, 4, 5}, {0, 0, 0, 0, 0, 0, 0},
};

// The channel list from rows [first, last) of the plan; the entries after it are cleared.
void rebuildChannelList(CardContext* card, ULONG firstRow, ULONG lastRow) {
  ULONG n = 0;
  for (ULONG r = firstRow; r < lastRow && kChannelPlan[r].FirstMhz != 0; ++r) {
    const ChannelPlanRow& row = kChannelPlan[r];
    for (ULONG j = 0; j < row.Channels && n < kChannelListEntries; ++j) {
      // The last entry is the row's last frequency (2484 MHz for channel 14, not 2477).
      const ULONG mhz = j + 1 == row.Channels ? row.LastMhz : row.FirstMhz + row.Increment * 5 * j;
      card->ChannelList[n++] = USHORT(mhz);
    }
  }
  for (ULONG i = n; i < kChannelListEntries; ++i) card->ChannelList[i] = 0;
}

constexpr ULONG kPlanRows = sizeof kChannelPlan / sizeof kChannelPlan[0] - 1;

bool dualBand(const CardContext* card) { return (card->BandBits & 3) == 3; }

// ---- 802.11d: its own set, then the WWR mode again -------------------------------------------
//
// Spare[1]: the WWR value to apply; Result: the device value of the 802.11d mode.

void mode11dStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, mode11dStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  if (seq->Phase == kCardPhaseWait && seq->Step == 0 && status == NDIS_STATUS_SUCCESS) {
    card->Radio.Mode11d = ULONG(seq->Result);
    // In mode 1 the country learned from access points is no longer the one in use.
    if (card->Parms.Mode11d == 1) std::memset(card->Link.Statistics + kStatisticsCountryCode, 0, 4);
  }
  if (seq->Phase == kCardPhaseWait && seq->Step == 1 && status != NDIS_STATUS_PENDING)
    status = NDIS_STATUS_SUCCESS;  // the WWR mode's failure is ignored
  while (CardSequenceNext(seq, &status, 2)) {
    if (seq->Step == 0) {
      const ULONG value = ULONG(seq->Result);
      status = CardSequenceRequest(seq, kCardSet, DOT11_OID_80211D_MODE, &value, sizeof value);
    } else {
      status = SetWwrMode(card, ULONG(seq->Spare[1]), CardSequenceChildDone, seq);
    }
  }
  CardSequenceLeave(seq);
}

// ---- Scan frequencies: the 164-byte list ---------------------------------------------------------

void scanListStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, scanListStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  if (seq->Phase == kCardPhaseWait && status == NDIS_STATUS_SUCCESS)
    std::memcpy(card->Radio.ScanFrequencies, reinterpret_cast<const void*>(seq->Result),
                sizeof card->Radio.ScanFrequencies);
  while (CardSequenceNext(seq, &status, 1))
    status = CardSequenceRequest(seq, kCardSet, DOT11_OID_SCAN_FREQUENCIES, reinterpret_cast<const void*>(seq->Result),
                                 DOT11_SCAN_FREQUENCIES_SIZE);
  CardSequenceLeave(seq);
}

// Sends the card's requested list; on success it is what the radio holds. (The list changes
// only through this part's setters, one request at a time.)
NDIS_STATUS sendScanList(CardSequence* seq, CardContext* card) {
  seq->Result = reinterpret_cast<ULONG_PTR>(card->ScanFrequencies);
  scanListStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

// ---- Firmware version --------------------------------------------------------------------------------
//
// Spare[0]: the caller's routine (taken atomically by whoever ends the sequence); Spare[1]:
// its context. The routine is a FirmwareVersionCompletion or, for the query row, an answer
// writer.

constexpr ULONG kVersionTextBytes = 19;

void deliver(FirmwareVersionCompletion done, void* context, NDIS_STATUS status, ULONG version) {
  if (done) done(context, status, version);
}

void deliver(OidAnswerWriter writer, void* context, NDIS_STATUS status, ULONG version) {
  if (writer) writer(context, status, version, nullptr, 0);
}

template <typename Routine>
void finishVersion(CardSequence* seq, NDIS_STATUS status, ULONG version) {
  auto routine = reinterpret_cast<Routine>(__atomic_exchange_n(&seq->Spare[0], ULONG_PTR(0), __ATOMIC_SEQ_CST));
  deliver(routine, reinterpret_cast<void*>(seq->Spare[1]), status, version);
}

template <typename Routine>
void firmwareVersionStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, firmwareVersionStep<Routine>);
  auto* card = static_cast<CardContext*>(seq->Card);
  if (seq->Phase == kCardPhaseWait && seq->Step == 0 && status != NDIS_STATUS_PENDING)
    status = NDIS_STATUS_SUCCESS;  // the selection's failure is ignored
  if (seq->Phase == kCardPhaseWait && seq->Step == 1 && status == NDIS_STATUS_SUCCESS && reply && reply->Data)
    card->FirmwareVersion = FirmwareVersionFromText(reinterpret_cast<const char*>(reply->Data), reply->Length);
  while (CardSequenceNext(seq, &status, 2)) {
    if (seq->Step == 0) {
      const ULONG select = 0;
      status = CardSequenceRequest(seq, kCardSet, DOT11_OID_VERSION_SELECT, &select, sizeof select);
    } else {
      status = CardSequenceRequest(seq, kCardGet, DOT11_OID_VERSION_TEXT, nullptr, kVersionTextBytes);
    }
  }
  const NDIS_STATUS end = seq->Status.load();
  if (end != NDIS_STATUS_PENDING) finishVersion<Routine>(seq, end, card->FirmwareVersion);
  CardSequenceLeave(seq);
}

template <typename Routine>
NDIS_STATUS startVersionQuery(CardContext* card, Routine done, void* context) {
  if (card->FirmwareVersion == 0) {
    CardSequence* seq = CardSequenceAllocate(&card->Requests, nullptr, nullptr);
    if (seq != nullptr) {
      seq->Spare[0] = reinterpret_cast<ULONG_PTR>(done);
      seq->Spare[1] = reinterpret_cast<ULONG_PTR>(context);
      firmwareVersionStep<Routine>(seq, NDIS_STATUS_SUCCESS, nullptr);
      return NDIS_STATUS_PENDING;
    }
  }
  // Read before (answered from the card), or no record free.
  deliver(done, context, card->FirmwareVersion != 0 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES,
          card->FirmwareVersion);
  return NDIS_STATUS_PENDING;
}

// ---- The one-value setters -------------------------------------------------------------------------
//
// Each row: the check of the requested value (a status other than success completes at once
// and stores nothing; it also gives the u32 the radio is sent, or says that only the stored
// value changes), what the setter stores once it has a sequence, where the radio's acceptance
// is recorded, and how the value is sent.

struct ParamSetter {
  ULONG deviceOid;
  NDIS_STATUS (*check)(const CardContext* card, ULONG value, ULONG* sent, bool* storeOnly);
  void (*store)(CardContext* card, ULONG value, ULONG sent);
  void* (*accepted)(CardContext* card);  // null: the send routine records the acceptance
  NDIS_STATUS (*send)(CardSequence* seq, ULONG deviceOid, ULONG value, void* accepted);
};

NDIS_STATUS sendValue(CardSequence* seq, ULONG deviceOid, ULONG value, void* accepted) {
  return runParamSet(seq, deviceOid, value, accepted);
}
NDIS_STATUS sendNitro(CardSequence* seq, ULONG deviceOid, ULONG value, void*) {
  return runParamSet<acceptNitro>(seq, deviceOid, value);
}

template <ULONG Low, ULONG High>
NDIS_STATUS inRange(const CardContext*, ULONG value, ULONG* sent, bool*) {
  *sent = value;
  return value >= Low && value <= High ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}
template <ULONG Allowed>
NDIS_STATUS onlyBits(const CardContext*, ULONG value, ULONG* sent, bool*) {
  *sent = value;
  return (value & ~Allowed) == 0 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}
ULONG powerModeValue(ULONG applied) { return applied == 1 ? 1 : applied == 2 ? 2 : 0; }
// The transmit power asked for: 1 mW is taken as 2.
ULONG txPowerUsed(ULONG milliwatts) { return milliwatts == 1 ? 2 : milliwatts; }

enum ParamSetterRow : ULONG {
  kRowChannel,
  kRowBandPreference,
  kRowWwrMode,
  kRowFragThreshold,
  kRowRtsThreshold,
  kRowNonErpRtsThreshold,
  kRowTxPower,
  kRowTxPowerPlus,
  kRowMediaFree,
  kRowConfigProfile,
  kRowOptionBitsA,
  kRowOptionBitsB,
  kRowNitroMode,
  kRowPowerMode,
  kRowPowerModeApply,
  kParamSetterRows,
};

constexpr ParamSetter kParamSetters[kParamSetterRows] = {
    // kRowChannel: a channel number or frequency of the list, sent in kHz.
    {DOT11_OID_CHANNEL_FREQUENCY,
     [](const CardContext* card, ULONG value, ULONG* sent, bool*) {
       return ChannelListCheck(card, value, sent) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
     },
     [](CardContext* card, ULONG, ULONG sent) { card->Parms.DSFreq = sent; },
     [](CardContext* card) -> void* { return &card->Radio.ChannelKhz; }, sendValue},
    // kRowBandPreference: 5 GHz needs that band; 2.4 GHz on a radio of that band alone sends 0.
    {DOT11_OID_BAND_PREFERENCE,
     [](const CardContext* card, ULONG value, ULONG* sent, bool*) {
       switch (value) {
         case 0:
           *sent = 0;
           return NDIS_STATUS_SUCCESS;
         case 1:
           *sent = dualBand(card) ? 1 : 0;
           return dualBand(card) || (card->BandBits & 1) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_NOT_SUPPORTED;
         case 2:
           *sent = 2;
           return (card->BandBits & 2) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_NOT_SUPPORTED;
         default:
           return NDIS_STATUS_INVALID_DATA;
       }
     },
     [](CardContext* card, ULONG value, ULONG) { card->Parms.BandPreference = value; },
     [](CardContext* card) -> void* { return &card->Radio.BandPreference; }, sendValue},
    // kRowWwrMode
    {DOT11_OID_WWR_MODE, inRange<0, 3>, [](CardContext* card, ULONG value, ULONG) { card->Parms.WWRMode = value; },
     [](CardContext* card) -> void* { return &card->Radio.WWRMode; }, sendValue},
    // kRowFragThreshold
    {DOT11_OID_FRAG_THRESHOLD, inRange<256, 2346>,
     [](CardContext* card, ULONG value, ULONG) { card->Parms.FragThresh = value; },
     [](CardContext* card) -> void* { return &card->Radio.FragThresh; }, sendValue},
    // kRowRtsThreshold
    {DOT11_OID_RTS_THRESHOLD, inRange<0, 2347>,
     [](CardContext* card, ULONG value, ULONG) { card->Parms.RTSThresh = value; },
     [](CardContext* card) -> void* { return &card->Radio.RTSThresh; }, sendValue},
    // kRowNonErpRtsThreshold: 0xFFFFFFFE leaves the radio's own threshold.
    {DOT11_OID_NONERP_RTS_THRESHOLD,
     [](const CardContext*, ULONG value, ULONG* sent, bool* storeOnly) {
       *sent = value;
       *storeOnly = value == 0xFFFFFFFE;
       return NDIS_STATUS_SUCCESS;
     },
     [](CardContext* card, ULONG value, ULONG) { card->Parms.NonERPRTSThresh = value; },
     [](CardContext* card) -> void* { return &card->Radio.NonERPRTSThresh; }, sendValue},
    // kRowTxPower: milliwatts to the radio's quarter-dBm steps, at most 127 (0: the radio's own).
    {DOT11_OID_TX_POWER,
     [](const CardContext*, ULONG value, ULONG* sent, bool*) {
       const ULONG used = txPowerUsed(value);
       *sent = used == 0 ? 0 : MilliwattsToQuarterDbm(used);
       if (*sent > 127) *sent = 127;
       return NDIS_STATUS_SUCCESS;
     },
     [](CardContext* card, ULONG value, ULONG) { card->Parms.TXPower = txPowerUsed(value); },
     [](CardContext* card) -> void* { return &card->Radio.TxPower; }, sendValue},
    // kRowTxPowerPlus: the boost flag.
    {DOT11_OID_TX_POWER_PLUS,
     [](const CardContext*, ULONG value, ULONG* sent, bool*) {
       *sent = value != 0 ? 1 : 0;
       return NDIS_STATUS_SUCCESS;
     },
     [](CardContext* card, ULONG, ULONG sent) { card->TxPowerBoost = sent; },
     [](CardContext* card) -> void* { return &card->Radio.TxPowerPlus; }, sendValue},
    // kRowMediaFree
    {DOT11_OID_MEDIA_FREE, inRange<0, 30>, [](CardContext* card, ULONG value, ULONG) { card->Parms.MediaFree = value; },
     [](CardContext* card) -> void* { return &card->Radio.MediaFree; }, sendValue},
    // kRowConfigProfile: 0 to 6, or 256 (automatic: by the network type).
    {DOT11_OID_CONFIG_PROFILE,
     [](const CardContext* card, ULONG value, ULONG* sent, bool*) {
       *sent = value == 256 ? (card->Derived.BssType == 2 ? 0 : 1) : value;
       return value == 256 || value <= 6 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
     },
     [](CardContext* card, ULONG value, ULONG sent) {
       card->Parms.ConfigProfile = value;
       card->ConfigProfileApplied = sent;
     },
     [](CardContext* card) -> void* { return &card->Radio.ConfigProfile; }, sendValue},
    // kRowOptionBitsA
    {DOT11_OID_OPTION_BITS_A, onlyBits<0xF>, [](CardContext* card, ULONG value, ULONG) { card->OptionBitsA = value; },
     [](CardContext* card) -> void* { return &card->Radio.OptionBitsA; }, sendValue},
    // kRowOptionBitsB
    {DOT11_OID_OPTION_BITS_B, onlyBits<0x7>, [](CardContext* card, ULONG value, ULONG) { card->OptionBitsB = value; },
     [](CardContext* card) -> void* { return &card->Radio.OptionBitsB; }, sendValue},
    // kRowNitroMode: on sends the nitro time.
    {DOT11_OID_NITRO,
     [](const CardContext* card, ULONG value, ULONG* sent, bool*) {
       *sent = value != 0 ? card->Parms.NitroTime : 0;
       return NDIS_STATUS_SUCCESS;
     },
     [](CardContext* card, ULONG value, ULONG) { card->Parms.NitroMode = value != 0 ? 1 : 0; },
     [](CardContext*) -> void* { return nullptr; }, sendNitro},
    // kRowPowerMode: 0 to 2, stored and applied.
    {DOT11_OID_POWER_MODE,
     [](const CardContext*, ULONG value, ULONG* sent, bool*) {
       *sent = powerModeValue(value);
       return value <= 2 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
     },
     [](CardContext* card, ULONG value, ULONG) {
       card->Derived.PowerMode = uint8_t(value);
       card->PowerModeApplied = value;
     },
     [](CardContext* card) -> void* { return &card->Radio.PowerMode; }, sendValue},
    // kRowPowerModeApply: the mode applied for now; the stored one stays.
    {DOT11_OID_POWER_MODE,
     [](const CardContext*, ULONG value, ULONG* sent, bool*) {
       *sent = powerModeValue(value);
       return NDIS_STATUS_SUCCESS;
     },
     [](CardContext* card, ULONG value, ULONG) { card->PowerModeApplied = value; },
     [](CardContext* card) -> void* { return &card->Radio.PowerMode; }, sendValue},
};

// Runs one row: check, a sequence, store, send.
NDIS_STATUS runSetter(ParamSetterRow row, CardContext* card, ULONG value, CardCompletion done, void* context) {
  const ParamSetter& setter = kParamSetters[row];
  ULONG sent = 0;
  bool storeOnly = false;
  const NDIS_STATUS checked = setter.check(card, value, &sent, &storeOnly);
  if (checked != NDIS_STATUS_SUCCESS) return finishAtOnce(done, context, checked);
  if (storeOnly) {
    setter.store(card, value, sent);
    return finishAtOnce(done, context, NDIS_STATUS_SUCCESS);
  }
  CardSequence* seq = takeSequence(card, done, context);
  if (seq == nullptr) return NDIS_STATUS_PENDING;
  setter.store(card, value, sent);
  return setter.send(seq, setter.deviceOid, sent, setter.accepted(card));
}

}  // namespace

// ---- The channel list ------------------------------------------------------------------------------

ULONG ChannelListMhz(const CardContext* card, ULONG index) {
  return index < kChannelListEntries ? card->ChannelList[index] : 0;
}

// ---- Setters -------------------------------------------------------------------------------------------

NDIS_STATUS SetBand(CardContext* card, ULONG band, CardCompletion done, void* context) {
  ULONG firstRow = 0, lastRow = kPlanRows, deviceBand = 3;
  switch (band) {
    case 0:
      break;
    case 1:
      if (!(card->BandBits & 1)) return finishAtOnce(done, context, NDIS_STATUS_NOT_SUPPORTED);
      lastRow = 1;
      deviceBand = 1;
      break;
    case 2:
      if (!(card->BandBits & 2)) return finishAtOnce(done, context, NDIS_STATUS_NOT_SUPPORTED);
      firstRow = 1;
      deviceBand = 2;
      break;
    default:
      return finishAtOnce(done, context, NDIS_STATUS_INVALID_DATA);
  }
  // A radio of one band takes no band: its list is rebuilt and nothing is sent.
  if (!dualBand(card)) {
    rebuildChannelList(card, firstRow, lastRow);
    return finishAtOnce(done, context, NDIS_STATUS_SUCCESS);
  }
  CardSequence* seq = takeSequence(card, done, context);
  if (seq == nullptr) return NDIS_STATUS_PENDING;
  rebuildChannelList(card, firstRow, lastRow);
  card->Parms.Band = band;
  return runParamSet<acceptBand>(seq, DOT11_OID_BAND, deviceBand);
}

NDIS_STATUS Set80211dMode(CardContext* card, ULONG mode, CardCompletion done, void* context) {
  CardSequence* seq = takeSequence(card, done, context);
  if (seq == nullptr) return NDIS_STATUS_PENDING;
  card->Parms.Mode11d = mode;
  card->Mode11dApplied = mode;
  seq->Spare[1] = card->Parms.WWRMode;
  seq->Result = mode == 1 ? 1 : mode == 2 ? 2 : 0;
  mode11dStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS SetCountryCode(CardContext* card, const UCHAR* text, ULONG length, CardCompletion done, void* context) {
  uint8_t code[4] = {};
  switch (length) {
    case 2:
      code[0] = text[0];
      code[1] = text[1];
      code[2] = ' ';
      break;
    case 3:
      std::memcpy(code, text, 3);
      break;
    case 4:
      if (text[0] != 0)
        std::memcpy(code, text, 4);
      else
        std::memcpy(code, text + 1, 3);
      break;
    default:
      return finishAtOnce(done, context, NDIS_STATUS_INVALID_DATA);
  }
  CardSequence* seq = takeSequence(card, done, context);
  if (seq == nullptr) return NDIS_STATUS_PENDING;
  CardStoreCountryCode(card, code, sizeof code);
  uint8_t sent[4] = {};
  if (code[0] != 0 || code[1] != 0) std::memcpy(sent, code, sizeof sent);
  ULONG value = 0;
  std::memcpy(&value, sent, sizeof value);
  return runParamSet(seq, DOT11_OID_COUNTRY_CODE, value, card->Radio.CountryCode);
}

NDIS_STATUS SetScanFrequencies(CardContext* card, const UCHAR* list, ULONG length, CardCompletion done, void* context) {
  if (length > DOT11_SCAN_FREQUENCIES_SIZE) length = DOT11_SCAN_FREQUENCIES_SIZE;
  if (length < 8) return NDIS_STATUS_FAILURE;
  const ULONGLONG count =
      ULONGLONG(ULONG(list[0]) | ULONG(list[1]) << 8 | ULONG(list[2]) << 16 | ULONG(list[3]) << 24) +
      ULONGLONG(ULONG(list[4]) | ULONG(list[5]) << 8 | ULONG(list[6]) << 16 | ULONG(list[7]) << 24);
  if (count > DOT11_SCAN_FREQUENCIES_MAX || length - 8 < 4 * count) return NDIS_STATUS_FAILURE;
  CardSequence* seq = takeSequence(card, done, context);
  if (seq == nullptr) return NDIS_STATUS_PENDING;
  std::memset(card->ScanFrequencies, 0, sizeof card->ScanFrequencies);
  std::memcpy(card->ScanFrequencies, list, length);
  return sendScanList(seq, card);
}

NDIS_STATUS SetScanFrequenciesFromMask(CardContext* card, CardCompletion done, void* context) {
  CardSequence* seq = takeSequence(card, done, context);
  if (seq == nullptr) return NDIS_STATUS_PENDING;
  ScanFrequencyList list{};
  const RegistryString& mask = card->Parms.ChannelMask;
  if (mask.Buffer) ParseChannelMask(static_cast<const char*>(mask.Buffer), mask.Length, &list);
  std::memcpy(card->ScanFrequencies, &list, sizeof list);
  return sendScanList(seq, card);
}

NDIS_STATUS SetChannel(CardContext* card, ULONG channel, CardCompletion done, void* context) {
  return runSetter(kRowChannel, card, channel, done, context);
}
NDIS_STATUS SetBandPreference(CardContext* card, ULONG preference, CardCompletion done, void* context) {
  return runSetter(kRowBandPreference, card, preference, done, context);
}
NDIS_STATUS SetWwrMode(CardContext* card, ULONG mode, CardCompletion done, void* context) {
  return runSetter(kRowWwrMode, card, mode, done, context);
}
NDIS_STATUS SetFragmentationThreshold(CardContext* card, ULONG threshold, CardCompletion done, void* context) {
  return runSetter(kRowFragThreshold, card, threshold, done, context);
}
NDIS_STATUS SetRtsThreshold(CardContext* card, ULONG threshold, CardCompletion done, void* context) {
  return runSetter(kRowRtsThreshold, card, threshold, done, context);
}
NDIS_STATUS SetNonErpRtsThreshold(CardContext* card, ULONG threshold, CardCompletion done, void* context) {
  return runSetter(kRowNonErpRtsThreshold, card, threshold, done, context);
}
NDIS_STATUS SetTxPower(CardContext* card, ULONG milliwatts, CardCompletion done, void* context) {
  return runSetter(kRowTxPower, card, milliwatts, done, context);
}
NDIS_STATUS SetTxPowerPlus(CardContext* card, ULONG boost, CardCompletion done, void* context) {
  return runSetter(kRowTxPowerPlus, card, boost, done, context);
}
NDIS_STATUS SetMediaFree(CardContext* card, ULONG value, CardCompletion done, void* context) {
  return runSetter(kRowMediaFree, card, value, done, context);
}
NDIS_STATUS SetConfigProfile(CardContext* card, ULONG profile, CardCompletion done, void* context) {
  return runSetter(kRowConfigProfile, card, profile, done, context);
}
NDIS_STATUS SetOptionBitsA(CardContext* card, ULONG bits, CardCompletion done, void* context) {
  return runSetter(kRowOptionBitsA, card, bits, done, context);
}
NDIS_STATUS SetOptionBitsB(CardContext* card, ULONG bits, CardCompletion done, void* context) {
  return runSetter(kRowOptionBitsB, card, bits, done, context);
}
NDIS_STATUS SetNitroMode(CardContext* card, ULONG mode, CardCompletion done, void* context) {
  return runSetter(kRowNitroMode, card, mode, done, context);
}
NDIS_STATUS SetPowerMode(CardContext* card, ULONG mode, CardCompletion done, void* context) {
  return runSetter(kRowPowerMode, card, mode, done, context);
}
NDIS_STATUS PowerModeApply(CardContext* card, ULONG mode, CardCompletion done, void* context) {
  return runSetter(kRowPowerModeApply, card, mode, done, context);
}

// ---- Firmware version ------------------------------------------------------------------------------

ULONG FirmwareVersionFromText(const char* text, ULONG length) {
  ULONG version = 0, number = 0, count = 0;
  bool digits = false;
  auto take = [&] {
    if (!digits) return;
    if (count < 3)
      version = version * 256 + number;
    else if (count == 3)
      version += number << 24;
    ++count;
    number = 0;
    digits = false;
  };
  for (ULONG i = 0; i < length && text[i] != 0 && count < 4; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + ULONG(c - '0');
      digits = true;
    } else if (c == '.') {
      take();
    } else {
      break;
    }
  }
  take();
  return version;
}

NDIS_STATUS FirmwareVersionQuery(CardContext* card, FirmwareVersionCompletion done, void* context) {
  return startVersionQuery(card, done, context);
}

NDIS_STATUS FirmwareVersionGetter(CardContext* card, OidAnswerWriter writer, void* context) {
  return startVersionQuery(card, writer, context);
}
