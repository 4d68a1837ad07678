// The small stored setters whose values the readings answer: packet filter, multicast list,
// machine name, nitro time, CCKM enable, and the current address (the one that asks the
// radio). The others end before they return.
#include <algorithm>
#include <cstring>

#include "readings_internal.h"
#include "talvex/readings.h"

namespace {

constexpr ULONG kRefusedFilterBits = 0xF070;
constexpr ULONG kMachineNameBytes = 64;  // UTF-16 bytes taken; their low bytes make at most 32
constexpr ULONG kNitroTimeMax = 5000;

NDIS_STATUS setPacketFilter(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  if (args.Value & kRefusedFilterBits) return NDIS_STATUS_INVALID_DATA;
  card->Data.PacketFilter = args.Value;
  return NDIS_STATUS_SUCCESS;
}

// Up to 32 addresses; the length must be whole addresses.
NDIS_STATUS setMulticastList(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  if (args.Length % 6 != 0 || args.Length / 6 > kMulticastEntries) {
    *args.Needed = 6;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  *args.Needed = args.Length;
  std::memset(card->Data.Multicast, 0, sizeof card->Data.Multicast);
  if (args.Length) std::memcpy(card->Data.Multicast, args.Buffer, args.Length);
  card->Data.MulticastCount = args.Length / 6;
  return NDIS_STATUS_SUCCESS;
}

// The UTF-16 name's low bytes become the station name the configuration sends.
NDIS_STATUS setMachineName(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  const ULONG bytes = std::min<ULONG>(args.Length, kMachineNameBytes) & ~1u;
  *args.Needed = bytes;
  const ULONG n = std::min<ULONG>(bytes / 2, kNameBytes);
  if (n == 0) return NDIS_STATUS_RESOURCES;  // nothing to store: the name is kept
  std::memset(card->Derived.StationName, 0, sizeof card->Derived.StationName);
  for (ULONG i = 0; i < n; ++i) card->Derived.StationName[i] = args.Buffer[2 * i];
  card->Derived.StationNameLength = uint8_t(n);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setNitroTime(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  if (args.Value > kNitroTimeMax) return NDIS_STATUS_INVALID_DATA;
  card->Parms.NitroTime = args.Value;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setCckmEnable(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  if (args.Value > 1) return NDIS_STATUS_INVALID_DATA;
  card->CckmEnabled = UCHAR(args.Value);
  return NDIS_STATUS_SUCCESS;
}

// The radio's answer to a new current address: the address changes once the radio took it.
void currentAddressDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  if (status == NDIS_STATUS_SUCCESS) std::memcpy(card->CurrentMac, card->ConfiguredMac, 6);
  CardCompletion done = card->AddressSetDone;
  void* doneContext = card->AddressSetContext;
  card->AddressSetDone = nullptr;
  if (done) done(doneContext, status);
}

// The address asked for is kept as the configured one (every configuration sends it again).
NDIS_STATUS setCurrentAddress(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  std::memcpy(card->ConfiguredMac, args.Buffer, 6);
  card->AddressSetDone = done;
  card->AddressSetContext = context;
  return OidOneRequest(card, DOT11_OID_MAC_ADDRESS, card->ConfiguredMac, 6, currentAddressDone, card);
}

}  // namespace

const OidSetRow kReadingsSetRows[kReadingsSetRowCount] = {
    {OID_GEN_CURRENT_PACKET_FILTER, 0, 4, setPacketFilter, OidSetCompletionKind::Generic},
    {OID_802_3_MULTICAST_LIST, 0, 6, setMulticastList, OidSetCompletionKind::Generic},
    {OID_GEN_MACHINE_NAME, 0, 0, setMachineName, OidSetCompletionKind::Generic},
    {OID_TALVEX_NITRO_TIME, 0, 4, setNitroTime, OidSetCompletionKind::Generic},
    {OID_TALVEX_CCKM_ENABLE, 0, 4, setCckmEnable, OidSetCompletionKind::Generic},
    {OID_802_3_CURRENT_ADDRESS, 0, 6, setCurrentAddress, OidSetCompletionKind::Generic},
};
