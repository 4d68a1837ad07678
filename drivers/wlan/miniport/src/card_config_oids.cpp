// The OID rows of the configuration sequences and the radio parameter setters: the sets that
// reach the setters, and the firmware version's query.
#include <cstring>

#include "talvex/card_config.h"
#include "talvex/oid_engine.h"
#include "talvex/oids.h"

namespace {

// ---- Queries -------------------------------------------------------------------------------------
//
// The values the setters change are answered by the readings' rows (they read the card); this
// part answers the firmware version, which it reads from the radio once.

const OidQueryRow kQueries[] = {
    {OID_TALVEX_FIRMWARE_VERSION, FirmwareVersionGetter, OidWriterKind::U32, 0},
};

// ---- Sets ------------------------------------------------------------------------------------------

// A row whose setter takes the first u32 of the buffer.
template <NDIS_STATUS (*Setter)(CardContext*, ULONG, CardCompletion, void*)>
NDIS_STATUS valueSet(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return Setter(card, args.Value, done, context);
}

NDIS_STATUS reconfigureSet(CardContext* card, const OidSetArgs&, CardCompletion done, void* context) {
  CardReconfigure(card, done, context);
  return NDIS_STATUS_PENDING;
}

// The country code text is the whole buffer: 2 to 4 bytes (any other length is refused).
NDIS_STATUS countryCodeSet(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  *args.Needed = args.Length;
  return SetCountryCode(card, args.Buffer, args.Length, done, context);
}

NDIS_STATUS scanFrequenciesSet(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const ULONG taken = args.Length < DOT11_SCAN_FREQUENCIES_SIZE ? args.Length : DOT11_SCAN_FREQUENCIES_SIZE;
  *args.Needed = taken;
  return SetScanFrequencies(card, args.Buffer, taken, done, context);
}

constexpr auto kGeneric = OidSetCompletionKind::Generic;

const OidSetRow kSets[] = {
    {OID_TALVEX_RECONFIGURE, 0, 0, reconfigureSet, kGeneric},
    {OID_TALVEX_RADIO_ENABLE, 0, 4, valueSet<RadioEnable>, kGeneric},
    {OID_TALVEX_SET_CHANNEL, OID_TALVEX_SET_FREQUENCY, 4, valueSet<SetChannel>, kGeneric},
    {OID_TALVEX_BAND, 0, 4, valueSet<SetBand>, kGeneric},
    {OID_TALVEX_80211D_MODE, 0, 4, valueSet<Set80211dMode>, kGeneric},
    {OID_TALVEX_SET_COUNTRY_CODE, 0, 0, countryCodeSet, kGeneric},
    {OID_TALVEX_BAND_PREFERENCE, 0, 4, valueSet<SetBandPreference>, kGeneric},
    {OID_TALVEX_WWR_MODE, 0, 4, valueSet<SetWwrMode>, kGeneric},
    {OID_TALVEX_CONFIG_PROFILE, 0, 4, valueSet<SetConfigProfile>, kGeneric},
    {OID_TALVEX_OPTION_BITS_A, 0, 4, valueSet<SetOptionBitsA>, kGeneric},
    {OID_TALVEX_NITRO_MODE, 0, 4, valueSet<SetNitroMode>, kGeneric},
    {OID_TALVEX_OPTION_BITS_B, 0, 4, valueSet<SetOptionBitsB>, kGeneric},
    {OID_TALVEX_MEDIA_FREE, 0, 4, valueSet<SetMediaFree>, kGeneric},
    {OID_TALVEX_SCAN_FREQUENCIES, 0, 0, scanFrequenciesSet, kGeneric},
    {OID_TALVEX_TX_POWER_PLUS, 0, 4, valueSet<SetTxPowerPlus>, kGeneric},
    {OID_802_11_TX_POWER_LEVEL, 0xFF030205, 4, valueSet<SetTxPower>, kGeneric},
    {OID_802_11_FRAGMENTATION_THRESHOLD, 0xFF030209, 4, valueSet<SetFragmentationThreshold>, kGeneric},
    {OID_802_11_RTS_THRESHOLD, 0xFF03020A, 4, valueSet<SetRtsThreshold>, kGeneric},
    {OID_802_11_POWER_MODE, 0xFF030216, 4, valueSet<SetPowerMode>, kGeneric},
};

}  // namespace

const OidTable kRadioSetterOidTable{kQueries, ULONG(sizeof kQueries / sizeof kQueries[0]), kSets,
                                    ULONG(sizeof kSets / sizeof kSets[0])};
