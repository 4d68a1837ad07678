// The card's BSS buffer as NDIS reads it (NDIS_802_11_BSSID_LIST_EX): the item count, then one
// extended entry per BSS record of the radio.
#include <cstring>

#include "plat/byteorder.h"
#include "plat/ndis_80211.h"
#include "talvex/association.h"

using plat::LoadLe16;
using plat::LoadLe32;
using plat::StoreLe16;
using plat::StoreLe32;

namespace {

constexpr ULONG kEntryFixed = sizeof(NDIS_WLAN_BSSID_EX);  // 120, the first IE byte included
constexpr ULONG kEntryIes = offsetof(NDIS_WLAN_BSSID_EX, IEs);
static_assert(kEntryFixed == 120 && kEntryIes == 116);
// Entries are written through byte offsets, not a struct pointer, so the layout is pinned here: a
// packing or field change stops the build instead of shifting what NDIS reads.
static_assert(offsetof(NDIS_WLAN_BSSID_EX, MacAddress) == 4);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, Ssid) == 12);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, Privacy) == 48);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, Rssi) == 52);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, NetworkTypeInUse) == 56);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, Configuration) == 60);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, InfrastructureMode) == 92);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, SupportedRates) == 96);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, IELength) == 112);

constexpr uint16_t kCapabilityEss = 0x1;
constexpr uint16_t kCapabilityPrivacy = 0x10;
// The top bit of a rate byte marks a basic rate; the low seven bits count units of 500 kbit/s, so
// 22 is 11 Mbit/s.
constexpr uint8_t kRateBasic = 0x80;
constexpr uint8_t kRate11Mbit = 22;

}  // namespace

// Turns one radio record into an entry at BssListWrite. Every rejection comes before the first
// byte of the entry is written, so a refused record adds nothing to the item count.
NDIS_STATUS BssListAppend(CardContext* card, const uint8_t* record, ULONG length) {
  if (card->BssList == nullptr) return NDIS_STATUS_BUFFER_OVERFLOW;
  // Must precede the element length check: length is unsigned, and a shorter record would wrap
  // that subtraction and let a false element length pass.
  if (record == nullptr || length < DOT11_BSS_RECORD_FIXED) return NDIS_STATUS_INVALID_DATA;
  const ULONG ieLength = LoadLe16(record + BSS_REC_IE_LENGTH);
  // The radio's element length must lie within what it sent.
  if (ieLength > length - DOT11_BSS_RECORD_FIXED) return NDIS_STATUS_INVALID_DATA;
  // Below 4 used bytes there is no item count yet; emptying the list puts the first entry right
  // behind it.
  if (card->BssListUsed < 4) BssListEmpty(card);
  if (kEntryFixed + ieLength > card->BssListFree) return NDIS_STATUS_BUFFER_OVERFLOW;

  uint8_t* e = card->BssList + card->BssListWrite;
  std::memset(e, 0, kEntryFixed);
  StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, Length), kEntryFixed);
  std::memcpy(e + offsetof(NDIS_WLAN_BSSID_EX, MacAddress), record + BSS_REC_BSSID, 6);
  ULONG ssidLength = record[BSS_REC_SSID_LENGTH];
  // The SSID bytes fill offsets 16 to 47, so a longer length would run into Privacy at 48.
  if (ssidLength > 32) ssidLength = 32;
  StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, Ssid), ssidLength);
  std::memcpy(e + offsetof(NDIS_WLAN_BSSID_EX, Ssid) + 4, record + BSS_REC_SSID, ssidLength);
  const uint16_t capability = LoadLe16(record + BSS_REC_CAPABILITY);
  StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, Privacy), (capability & kCapabilityPrivacy) ? 1 : 0);
  // The byte is signed and must be sign-extended: 0xC4 is -60 and is stored as 0xFFFFFFC4.
  StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, Rssi), uint32_t(int32_t(int8_t(record[BSS_REC_RSSI]))));
  const ULONG mhz = LoadLe16(record + BSS_REC_FREQUENCY);
  uint8_t* config = e + offsetof(NDIS_WLAN_BSSID_EX, Configuration);
  StoreLe32(config + offsetof(NDIS_802_11_CONFIGURATION, Length), sizeof(NDIS_802_11_CONFIGURATION));
  StoreLe32(config + offsetof(NDIS_802_11_CONFIGURATION, BeaconPeriod), LoadLe16(record + BSS_REC_BEACON));
  StoreLe32(config + offsetof(NDIS_802_11_CONFIGURATION, ATIMWindow), record[BSS_REC_ATIM]);
  // MHz to kHz: 2412 becomes 2412000.
  StoreLe32(config + offsetof(NDIS_802_11_CONFIGURATION, DSConfig), mhz * 1000);
  StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, InfrastructureMode), (capability & kCapabilityEss) ? 1 : 0);

  // Rates: one bit per entry of the radio's rate table, basic where the basic bits say so.
  ULONG networkType = 1;
  const uint16_t bits = LoadLe16(record + BSS_REC_RATES) | LoadLe16(record + BSS_REC_EXT_RATES);
  const uint16_t basic = LoadLe16(record + BSS_REC_BASIC_RATES);
  uint8_t* rates = e + offsetof(NDIS_WLAN_BSSID_EX, SupportedRates);
  ULONG stored = 0;
  // Skipped bits leave no gaps. With bits 0x0005, basic 0x0001 and table entries 0 and 2 holding 2
  // and 108, the entry gets 0x82, 0x6C and network type 3.
  for (ULONG bit = 0; bit < 16 && stored < 16; ++bit) {
    if ((bits & (1u << bit)) == 0) continue;
    const uint8_t rate = bit < sizeof card->SupportedRates ? uint8_t(card->SupportedRates[bit] & 0x7F) : 0;
    if (rate == 0) continue;
    rates[stored++] = uint8_t(rate | ((basic & (1u << bit)) ? kRateBasic : 0));
    if (rate > kRate11Mbit) networkType = 3;
  }
  // Runs after the loop because 5 GHz networks also have rates above 22, which would leave them as
  // type 3.
  if (mhz >= 4001 && mhz <= 5999) networkType = 2;
  StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, NetworkTypeInUse), networkType);

  ULONG entryLength = kEntryFixed;
  if (ieLength) {
    StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, IELength), ieLength);
    // Rounds up to a multiple of 4 so that the next entry starts aligned: 22 element bytes give
    // 142, stored as 144.
    entryLength = (kEntryFixed + ieLength + 3) & ~3u;
    std::memcpy(e + kEntryIes, record + DOT11_BSS_RECORD_FIXED, ieLength);
    StoreLe32(e + offsetof(NDIS_WLAN_BSSID_EX, Length), entryLength);
  }
  card->BssListWrite += entryLength;
  card->BssListUsed += entryLength;
  card->BssListFree -= entryLength;
  // The count in the first four bytes goes up last, once the entry is complete.
  StoreLe32(card->BssList, LoadLe32(card->BssList) + 1);
  return NDIS_STATUS_SUCCESS;
}
