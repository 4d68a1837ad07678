// The radio's traps: link up and lost with the hold-off, association data, MIC failures,
// PMKID candidates, statistics reports, regulatory data and the radio switch. Every offset
// read from a trap is checked against the trap's length.
#include <cstring>

#include "driver_internal.h"
#include "plat/ndis_80211.h"
#include "talvex/card_config.h"
#include "talvex/link.h"
#include "talvex/readings.h"

namespace {

ULONG nowMs() {
  ULONG now = 0;
  NdisGetSystemUpTime(&now);
  return now;
}

// The peer address of a trap as the two event arguments: bytes 0-3 and bytes 4-5 as
// little-endian words (zero where the trap is too short).
void peerArguments(ULONG length, const uint8_t* data, ULONG* low, ULONG* high) {
  uint8_t peer[6] = {};
  if (length >= 6) std::memcpy(peer, data, 6);
  *low = LinkLoad32(peer);
  *high = ULONG(peer[4]) | ULONG(peer[5]) << 8;
}

ULONG u16At(ULONG length, const uint8_t* data, ULONG offset) {
  return offset + 2 <= length ? LinkLoad16(data + offset) : 0;
}

void indicate(CardContext* card, const void* record, ULONG size) {
  if (card->AdapterHandle == nullptr) return;
  NdisMIndicateStatus(card->AdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, const_cast<void*>(record), size);
  NdisMIndicateStatusComplete(card->AdapterHandle);
}

// ---- Link state ----------------------------------------------------------------------------

void setAdapterQos(CardContext* card, BOOLEAN qos) {
  RadioAdapter* adapter = card->Adapter;
  if (adapter == nullptr || !adapter->LockAllocated) return;
  NdisAcquireSpinLock(&adapter->Lock);
  adapter->Qos = qos;
  NdisReleaseSpinLock(&adapter->Lock);
}

// Whether the link's keys come from a handshake after link up: a held connect indication,
// or a WPA or WPA2 authentication mode (WPA-None keeps its static key).
bool handshakeFollows(const CardContext* card) {
  switch (card->Derived.AuthenticationMode) {
    case Ndis802_11AuthModeWPA:
    case Ndis802_11AuthModeWPAPSK:
    case Ndis802_11AuthModeWPA2:
    case Ndis802_11AuthModeWPA2PSK:
      return true;
    default:
      return false;
  }
}

void linkState(CardContext* card, ULONG length, const uint8_t* data) {
  if (length < DOT11_LINK_TRAP_FIXED) return;
  LinkState& l = card->Link;
  ULONG word[9];
  for (ULONG i = 0; i < 9; ++i) word[i] = LinkLoad32(data + 4 * i);
  const ULONG rate = word[0];
  const ULONG flags = LinkLoad32(data + LINK_TRAP_FLAGS);
  bool follow = true;
  if (rate != 0) {
    card->LinkSpeed = rate * 5000;
    ++l.Connects;
    __atomic_fetch_and(&card->Refusal, ~kCardRefuseLinkDown, __ATOMIC_SEQ_CST);
    card->CardState = CARD_STATE_ASSOCIATED;
    l.LinkValues[0] = word[6];
    l.LinkValues[1] = word[7];
    l.LinkValues[2] = word[8];
    l.LinkFlags = flags;
    l.LinkFlag2 = (flags & LINK_FLAG_2) ? TRUE : FALSE;
    l.ConnectHold = (flags & LINK_FLAG_CONNECT_HOLD) ? TRUE : FALSE;
    // The BSS list starts again from the network joined; its frequency is the one in use.
    if (card->BssList) NdisZeroMemory(card->BssList, card->BssListSize);
    CardBssListClear(card);
    if (length >= DOT11_LINK_TRAP_FIXED + DOT11_BSS_RECORD_FIXED) {
      const uint8_t* bss = data + DOT11_LINK_TRAP_FIXED;
      CardBssListAppend(card, bss, length - DOT11_LINK_TRAP_FIXED);
      card->CurrentFrequencyKhz = ULONG(LinkLoad16(bss + BSS_REC_FREQUENCY)) * 1000;
      // The signal of the network joined is the last RSSI until the radio reports another.
      if (int8_t(bss[BSS_REC_RSSI]) < 0) card->LastRssi = int8_t(bss[BSS_REC_RSSI]);
    }
    EventRingAdd(card, EVENT_CATEGORY_LINK, EVENT_LINK_UP, word[5], word[4], flags);
    l.LatestNetworkTime = word[4];
    // Without a handshake to follow, the link is authenticated now; otherwise the keys part
    // says when (CardLinkAuthenticated).
    l.Authenticated = l.ConnectHold || handshakeFollows(card) ? FALSE : TRUE;
    if (l.NetworkTimeSetting == 1 && word[4] != 0) SetClockFromNetworkTime(card, word[4]);
  } else {
    card->LinkSpeed = 20000;
    card->CurrentFrequencyKhz = 0;  // the configured frequency again
    const bool wasLost = card->CardState == CARD_STATE_NOT_ASSOCIATED;
    __atomic_fetch_or(&card->Refusal, kCardRefuseLinkDown, __ATOMIC_SEQ_CST);
    card->CardState = CARD_STATE_NOT_ASSOCIATED;
    if (card->Derived.BssType == 2) NdisZeroMemory(l.CurrentAssociation, sizeof l.CurrentAssociation);
    ++l.Disconnects;
    l.LinkValues[0] = card->Parms.DSFreq;
    l.LinkValues[1] = word[7];
    l.LinkValues[2] = word[8];
    l.LinkFlags = flags;
    l.LinkFlag2 = (flags & LINK_FLAG_2) ? TRUE : FALSE;
    l.ConnectHold = (flags & LINK_FLAG_CONNECT_HOLD) ? TRUE : FALSE;
    l.Authenticated = FALSE;
    EventRingAdd(card, EVENT_CATEGORY_LINK, EVENT_LINK_LOST, word[1], word[3], word[2]);
    follow = !wasLost;
  }
  l.SsidSent = FALSE;
  setAdapterQos(card, (flags & LINK_FLAG_QOS) ? TRUE : FALSE);
  if (follow) CardLinkChanged(card);
}

// ---- Association data ----------------------------------------------------------------------

NDIS_802_11_ASSOCIATION_INFORMATION* infoOf(CardContext* card) {
  return reinterpret_cast<NDIS_802_11_ASSOCIATION_INFORMATION*>(card->Link.AssociationInfo);
}

// Request elements: the fixed part starts again, the elements follow it, the response
// elements come after them. Elements beyond the block are dropped.
void storeRequest(CardContext* card, const uint8_t* peer, const uint8_t* elements, ULONG n) {
  uint8_t* block = card->Link.AssociationInfo;
  auto* info = infoOf(card);
  NdisZeroMemory(block, kAssociationInfoFixed);
  if (n > kAssociationInfoSize - kAssociationInfoFixed) n = kAssociationInfoSize - kAssociationInfoFixed;
  info->Length = kAssociationInfoFixed;
  info->RequestIELength = n;
  info->OffsetRequestIEs = kAssociationInfoFixed;
  std::memcpy(info->RequestFixedIEs.CurrentAPAddress, peer, 6);
  std::memcpy(block + kAssociationInfoFixed, elements, n);
  info->OffsetResponseIEs = kAssociationInfoFixed + n;
}

// Response: its three fixed fields and its elements (as many as the block holds after the
// request elements); the extended-rates flag from the whole body.
void storeResponse(CardContext* card, const uint8_t* body, ULONG n) {
  if (n < 6) return;
  uint8_t* block = card->Link.AssociationInfo;
  auto* info = infoOf(card);
  info->Length = kAssociationInfoFixed;
  info->ResponseFixedIEs.Capabilities = LinkLoad16(body);
  info->ResponseFixedIEs.StatusCode = LinkLoad16(body + 2);
  info->ResponseFixedIEs.AssociationId = LinkLoad16(body + 4);
  info->AvailableResponseFixedIEs = 7;
  ULONG requestLength = info->RequestIELength;
  if (requestLength > kAssociationInfoSize - kAssociationInfoFixed) requestLength = 0;
  const ULONG offset = kAssociationInfoFixed + requestLength;
  info->OffsetResponseIEs = offset;
  ULONG elements = n - 6;
  if (elements > kAssociationInfoSize - offset) elements = kAssociationInfoSize - offset;
  std::memcpy(block + offset, body + 6, elements);
  info->ResponseIELength = elements;
  BOOLEAN extended = FALSE;
  for (ULONG i = 6; i + 2 <= n; i += ULONG(body[i + 1]) + 2)
    if (body[i] == 50) extended = TRUE;
  card->Link.ExtendedRates = extended;
}

void association(CardContext* card, ULONG oid, ULONG length, const uint8_t* data) {
  LinkState& l = card->Link;
  std::memcpy(l.FormerAssociation, l.CurrentAssociation, kAssociationRecordSize);
  NdisZeroMemory(l.CurrentAssociation, kAssociationRecordSize);
  std::memcpy(l.CurrentAssociation, data, length < kAssociationRecordSize ? length : kAssociationRecordSize);
  l.BssInfoRefresh = 0;
  const ULONG kind = u16At(length, data, ASSOC_TRAP_KIND);
  const ULONG status = u16At(length, data, ASSOC_TRAP_STATUS);
  if (length >= ASSOC_TRAP_BODY) {
    const int16_t bodyLength = int16_t(LinkLoad16(data + ASSOC_TRAP_BODY_LENGTH));
    if (bodyLength >= 0 && ULONG(bodyLength) <= length - ASSOC_TRAP_BODY) {
      const uint8_t* body = data + ASSOC_TRAP_BODY;
      const ULONG n = ULONG(bodyLength);
      // Request bodies: capabilities and listen interval (and the current access point of a
      // reassociation), then the elements.
      const ULONG fixed = oid == DOT11_OID_REASSOCIATE ? 10 : 4;
      if (kind == 3 && n > fixed)
        storeRequest(card, data + ASSOC_TRAP_PEER, body + fixed, n - fixed);
      else if (kind == 5)
        storeResponse(card, body, n);
    }
  }
  ULONG low, high;
  peerArguments(length, data, &low, &high);
  EventRingAdd(card, EVENT_CATEGORY_ASSOCIATION,
               oid == DOT11_OID_REASSOCIATE ? EVENT_ASSOCIATION_REASSOCIATE : EVENT_ASSOCIATION_ASSOCIATE, status, low,
               high);
}

void leave(CardContext* card, ULONG oid, ULONG length, const uint8_t* data) {
  const ULONG reason = u16At(length, data, ASSOC_TRAP_STATUS);
  if (oid == DOT11_OID_DISASSOCIATE) {
    card->Link.BssInfoRefresh = 0;
    card->Link.LeaveReason = reason;
  }
  ULONG low, high;
  peerArguments(length, data, &low, &high);
  EventRingAdd(card, EVENT_CATEGORY_ASSOCIATION, EVENT_ASSOCIATION_LEAVE, reason, low, high);
}

// ---- Security indications ------------------------------------------------------------------

// {u32 0 (authentication event), u32 16, peer address, 2 zero bytes, u32 flags}: a group-key
// error when the trap says so (or the card's flag is set), a pairwise-key error otherwise.
void micFailure(CardContext* card, ULONG length, const uint8_t* data) {
  bool group = card->Link.GroupKeyMicFailure;
  if (length > MIC_TRAP_KEY_KIND) group = data[MIC_TRAP_KEY_KIND] != 0;
  const ULONG flags = group ? NDIS_802_11_AUTH_REQUEST_GROUP_ERROR : NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR;
  uint8_t record[20] = {};
  LinkStore32(record, Ndis802_11StatusType_Authentication);
  LinkStore32(record + 4, sizeof(NDIS_802_11_AUTHENTICATION_REQUEST));
  if (length >= 6) std::memcpy(record + 8, data, 6);
  LinkStore32(record + 16, flags);
  indicate(card, record, sizeof record);
  EventRingAdd(card, EVENT_CATEGORY_MEDIA, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, flags, 0, 0);
}

// {u32 2 (candidate list), u32 1, u32 count, count x {address, 2 zero bytes, u32 flags}}, the
// count held to the entries the trap carries and to kPmkidCandidatesMax.
void pmkidCandidates(CardContext* card, ULONG length, const uint8_t* data) {
  if (length < 4) return;
  const int16_t bytes = int16_t(LinkLoad16(data));
  ULONG count = bytes > 0 ? ULONG(bytes) / 7 : 0;
  if (count > (length - 4) / 7) count = (length - 4) / 7;
  if (count > kPmkidCandidatesMax) count = kPmkidCandidatesMax;
  uint8_t record[(kPmkidCandidatesMax + 1) * 12] = {};
  LinkStore32(record, Ndis802_11StatusType_PMKID_CandidateList);
  LinkStore32(record + 4, 1);
  LinkStore32(record + 8, count);
  for (ULONG i = 0; i < count; ++i) {
    const uint8_t* entry = data + 4 + 7 * i;
    uint8_t* out = record + 12 * (i + 1);
    std::memcpy(out, entry, 6);
    LinkStore32(out + 8, entry[6] ? NDIS_802_11_PMKID_CANDIDATE_PREAUTH_ENABLED : 0);
  }
  indicate(card, record, (count + 1) * 12);
}

// ---- Statistics ----------------------------------------------------------------------------

void statistics(CardContext* card, ULONG length, const uint8_t* data) {
  LinkState& l = card->Link;
  const ULONG now = nowMs();
  ++l.StatisticsReports;
  card->LastStatisticsReport = now ? now : 1;
  if (length <= kStatisticsBlockSize) std::memcpy(l.Statistics, data, length);
  l.StatisticsWord = CardStatistic(card, STATS_WORD);
  // While the link is up the report's first word is the signal of the access point in dBm:
  // it keeps the last RSSI current between the readings the quality queries take.
  const LONG signal = LONG(l.StatisticsWord);
  if (card->CardState == CARD_STATE_ASSOCIATED && signal < 0 && signal >= -128) card->LastRssi = signal;
  ++l.ExpectedReportNumber;
  const ULONG number = CardStatistic(card, STATS_REPORT_NUMBER);
  if (number != l.ExpectedReportNumber) {
    l.ExpectedReportNumber = number;
    ++l.ReportGaps;
  }
  const ULONG time = CardStatistic(card, STATS_NETWORK_TIME);
  if (time != 0) l.LatestNetworkTime = time;
  if (l.NetworkTimeSetting == 1 && l.LatestNetworkTime != 0 &&
      (l.ClockSettings == 0 || now - l.ClockSetAt >= kNetworkTimeResetMs))
    SetClockFromNetworkTime(card, l.LatestNetworkTime);
}

// ---- Channel of an ad-hoc link -------------------------------------------------------------

// Whether a channel number lies at 4 GHz or above (the band table's channels 1-14 are the
// 2.4-GHz band; 0-199 otherwise and 238-256 are 4.9 to 6 GHz).
bool channelAbove4Ghz(ULONG channel) {
  if (channel >= 1 && channel <= 14) return false;
  return channel <= 199 || (channel >= 238 && channel <= 256);
}

void adhocChannel(void* context, NDIS_STATUS status, ULONG value, const void*, ULONG) {
  auto* card = static_cast<CardContext*>(context);
  if (status == NDIS_STATUS_SUCCESS && channelAbove4Ghz(value)) card->Link.Band5Ghz = TRUE;
}

}  // namespace

// ---- Trap dispatch -------------------------------------------------------------------------

void CardHandleTrap(CardContext* card, ULONG deviceOid, ULONG length, const uint8_t* data, ULONG kind) {
  if (card == nullptr || kind != kCardMessageTrap) return;
  static const uint8_t kNone[1] = {0};
  if (data == nullptr) {
    if (length != 0) return;
    data = kNone;
  }
  switch (deviceOid) {
    case DOT11_OID_MAC_ADDRESS:
      if (length >= 6) {
        std::memcpy(card->PermanentMac, data, 6);
        std::memcpy(card->CurrentMac, data, 6);
      }
      break;
    case DOT11_OID_LINK_STATE:
      linkState(card, length, data);
      break;
    case DOT11_OID_RADIO_OFF:
      if (length >= 4) {
        RadioSwitchChanged(card, LinkLoad32(data));
        card->Link.BssInfoRefresh = 0;
      }
      break;
    case DOT11_OID_MIC_FAILURE:
      micFailure(card, length, data);
      break;
    case DOT11_OID_STATISTICS_TRAP:
      statistics(card, length, data);
      break;
    case DOT11_OID_DEAUTHENTICATE:
    case DOT11_OID_DISASSOCIATE:
      leave(card, deviceOid, length, data);
      break;
    case DOT11_OID_AUTHENTICATE:
      break;
    case DOT11_OID_ASSOCIATE:
    case DOT11_OID_REASSOCIATE:
      association(card, deviceOid, length, data);
      break;
    case DOT11_OID_PMKID_CANDIDATES:
      pmkidCandidates(card, length, data);
      break;
    case DOT11_OID_REGULATORY_INFO:
      if (length >= sizeof card->Link.Regulatory)
        std::memcpy(card->Link.Regulatory, data, sizeof card->Link.Regulatory);
      break;
    case DOT11_OID_COUNTRY_REPORT:
      if (length >= 4) CardStoreCountryCode(card, data, 4);
      break;
    default:
      break;
  }
}

// ---- Link follow-up ------------------------------------------------------------------------

void CardLinkChanged(CardContext* card) {
  LinkState& l = card->Link;
  if (card->CardState != CARD_STATE_ASSOCIATED) {
    NdisAcquireSpinLock(&card->TickLock);
    card->DelayedConnect = kCountdownDisarmed;
    // A hold-off at 0 is still running: it acts on the next tick.
    if (!card->DisconnectIndicated && card->LinkLossHoldOff < 0) card->LinkLossHoldOff = kLinkLossHoldOffSeconds;
    NdisReleaseSpinLock(&card->TickLock);
    return;
  }
  NdisAcquireSpinLock(&card->TickLock);
  if (card->LinkLossHoldOff >= 0) l.LeaveReason = 0;
  card->LinkLossHoldOff = kCountdownDisarmed;
  // A step parked for the resume countdown goes on at the next tick.
  if (card->ResumeCountdown > 0) card->ResumeCountdown = 0;
  NdisReleaseSpinLock(&card->TickLock);
  const BOOLEAN wasIndicated = card->DisconnectIndicated;
  card->DisconnectIndicated = FALSE;
  if (!l.ConnectHold && card->Adapter)
    IndicateMediaState(card->Adapter, wasIndicated ? MEDIA_CONNECT_IF_DISCONNECTED : MEDIA_CONNECT_AGAIN);
  if (card->Derived.BssType == 2) {
    l.ExtendedRates = FALSE;
    QueryChannel(card, adhocChannel, card);
  }
}

void CardClearAssociationData(CardContext* card) {
  NdisZeroMemory(card->Link.AssociationInfo, kAssociationInfoSize);
  NdisZeroMemory(card->Link.CurrentAssociation, kAssociationRecordSize);
  card->Link.ExtendedRates = FALSE;
}

ULONG CardAssociationInfoLength(const CardContext* card) {
  const auto* info = reinterpret_cast<const NDIS_802_11_ASSOCIATION_INFORMATION*>(card->Link.AssociationInfo);
  ULONG length = kAssociationInfoFixed + info->RequestIELength + info->ResponseIELength;
  return length <= kAssociationInfoSize ? length : kAssociationInfoSize;
}
