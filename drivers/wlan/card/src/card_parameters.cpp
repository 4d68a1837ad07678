// The three parameter tables of the radio and the values the card derives from its own.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "talvex/card_parameters.h"

namespace {

constexpr uint8_t kInt = NdisParameterInteger;
constexpr uint8_t kStr = NdisParameterString;

// Required is 0 in each row, so a value that cannot be read takes the default instead of failing
// the whole read. The size must match the field's width, because the reader stores that many bytes
// at the offset: 4 for the 16-bit DataRate would overwrite what follows it.
#define TALVEX_INT(name, field, size, def, lo, hi)                                                                     \
  {                                                                                                                    \
    NDIS_STRING_CONST(name), 0, kInt, 0, size, uint32_t(offsetof(CardParameters, field)), uint32_t(def), uint32_t(lo), \
        uint32_t(hi), nullptr, 0                                                                                       \
  }
// Without a default string the source counts as empty, and the reader still allocates a buffer:
// one NUL character, with Length 1 when narrow and 2 when wide. Absent strings therefore do not
// show as Length 0.
#define TALVEX_STR(name, field, wide, def) \
  { NDIS_STRING_CONST(name), 0, kStr, wide, 0, uint32_t(offsetof(CardParameters, field)), 0, 0, 0, def, 0 }

const NDIS_STRING kDefaultStationName = NDIS_STRING_CONST("TALVEX-STATION");
const NDIS_STRING kDefaultSsid = NDIS_STRING_CONST("\x01\x02\x03\x04\x05\x06\x07");
// One NUL character.
char16_t kOneNul[2] = {0, 0};
// A Length of 2 bytes is one UTF-16 unit, so the narrow copy holds a single zero byte and Length
// 1.
const NDIS_STRING kDefaultCountryCode = {2, 4, kOneNul};
const NDIS_STRING kDefaultVendorDesc = NDIS_STRING_CONST("Veltrano, Inc.");
const NDIS_STRING kDefaultMacIoctl = NDIS_STRING_CONST("TVX2:");

}  // namespace

// The reader stops at the closing empty row, so no row may follow it. Limits apply to defaults as
// well as to registry values: a PSMode of 0 becomes 1, a WepReq of 9 becomes 6. The destination
// must be zeroed before its first read, because each string row frees the buffer it finds in its
// field before storing the new one.
const RegistryParamEntry kCardParameterTable[] = {
    TALVEX_INT("DSFreq", DSFreq, 4, 2462000, 2412000, 5995000),
    TALVEX_INT("NetworkType", NetworkType, 4, 1, 0, 3),
    TALVEX_INT("RTSThresh", RTSThresh, 4, 2347, 0, 2347),
    TALVEX_INT("FragThresh", FragThresh, 4, 2346, 256, 2346),
    TALVEX_INT("DisableQOS", DisableQOS, 4, 0, 0, 1),
    TALVEX_INT("PreambleSettings", PreambleSettings, 4, 2, 0, 2),
    TALVEX_INT("ShortRetryLimit", ShortRetryLimit, 4, 0, 0, 256),
    TALVEX_INT("LongRetryLimit", LongRetryLimit, 4, 0, 0, 256),
    TALVEX_INT("LongPreamble", LongPreamble, 4, 65535, 0, 65535),
    TALVEX_INT("NonERPMode", NonERPMode, 4, 2, 0, 2),
    TALVEX_INT("LongSlot", LongSlot, 4, 65535, 0, 65535),
    TALVEX_INT("PSMode", PSMode, 4, 1, 1, 5),
    TALVEX_INT("DataRate", DataRate, 2, 0, 0, 0xFFFFFFFF),
    TALVEX_INT("WepReq", WepReq, 1, 0, 0, 6),
    TALVEX_INT("DefaultKeyId", DefaultKeyId, 4, 1, 1, 4),
    TALVEX_STR("ProfileID", ProfileID, 1, nullptr),
    TALVEX_STR("DefaultKeys", DefaultKeys, 0, nullptr),
    TALVEX_STR("EsarHpsSap", EsarHpsSap, 0, nullptr),
    TALVEX_INT("EnableRadio", EnableRadio, 4, 1, 0, 255),
    TALVEX_INT("PlatformID", PlatformID, 2, 14480, 0, 65535),
    TALVEX_INT("11dMode", Mode11d, 4, 1, 0, 2),
    TALVEX_INT("Band", Band, 4, 0, 0, 2),
    TALVEX_INT("BandPreference", BandPreference, 4, 0, 0, 2),
    TALVEX_INT("NbrFrames", NbrFrames, 4, 32, 4, 128),
    TALVEX_INT("MinNbrFrames", MinNbrFrames, 4, 16, 4, 64),
    TALVEX_INT("NbrMsgs", NbrMsgs, 4, 4, 2, 128),
    TALVEX_INT("MinNbrMsgs", MinNbrMsgs, 4, 2, 1, 64),
    TALVEX_INT("MsgSize", MsgSize, 4, 1514, 64, 4096),
    TALVEX_INT("OidDescSize", OidDescSize, 4, 1464, 64, 4096),
    TALVEX_STR("StationName", StationName, 0, &kDefaultStationName),
    TALVEX_STR("SSID", SSID, 0, &kDefaultSsid),
    TALVEX_STR("FWFileName", FWFileName, 1, nullptr),
    TALVEX_STR("PdaFileName", PdaFileName, 1, nullptr),
    TALVEX_STR("CountryCode", CountryCode, 0, &kDefaultCountryCode),
    TALVEX_INT("activeScan", ActiveScan, 4, 99, 0, 99),
    TALVEX_INT("NumAsyncDesc", NumAsyncDesc, 4, 12, 8, 32),
    TALVEX_INT("BSSIDListEntries", BSSIDListEntries, 4, 32, 1, 127),
    TALVEX_INT("ConfigProfile", ConfigProfile, 4, 1, 0, 256),
    TALVEX_INT("NitroMode", NitroMode, 4, 0, 0, 1),
    TALVEX_INT("NitroTime", NitroTime, 4, 1400, 0, 5000),
    TALVEX_INT("NitroTime", NitroTime, 4, 1400, 0, 5000),
    TALVEX_INT("WWRMode", WWRMode, 4, 3, 0, 3),
    TALVEX_INT("AntennaDiversity", AntennaDiversity, 4, 65535, 0, 65535),
    TALVEX_INT("PpePdlpEnable", PpePdlpEnable, 4, 65535, 0, 65535),
    TALVEX_INT("PpeCompressEnable", PpeCompressEnable, 4, 65535, 0, 65535),
    TALVEX_INT("PpeConcatEnable", PpeConcatEnable, 4, 65535, 0, 65535),
    TALVEX_INT("PpePiggyBackEnable", PpePiggyBackEnable, 4, 65535, 0, 65535),
    TALVEX_INT("PpeMcdlpEnable", PpeMcdlpEnable, 4, 65535, 0, 65535),
    TALVEX_INT("InhibitScanning", InhibitScanning, 4, 65535, 0, 65535),
    TALVEX_INT("MonitorModeFlags", MonitorModeFlags, 4, 0, 0, 0xFFFFFFFF),
    TALVEX_INT("NonERPRTSThresh", NonERPRTSThresh, 4, 0xFFFFFFFE, 0, 0xFFFFFFFF),
    TALVEX_INT("MediaFree", MediaFree, 4, 0, 0, 30),
    TALVEX_STR("ChannelMask", ChannelMask, 0, nullptr),
    TALVEX_INT("DwellTime", DwellTime, 4, 30, 5, 40),
    TALVEX_INT("NetworkTime", NetworkTime, 4, 0, 0, 1),
    TALVEX_INT("TXPower", TXPower, 4, 65535, 0, 65535),
    {},
};

#undef TALVEX_INT
#undef TALVEX_STR

// Offsets here are relative to PciParameters, so rows made with this macro may only be read into
// that structure.
#define TALVEX_PCI(name, field, size, def, lo, hi)                                                                    \
  {                                                                                                                   \
    NDIS_STRING_CONST(name), 0, kInt, 0, size, uint32_t(offsetof(PciParameters, field)), uint32_t(def), uint32_t(lo), \
        uint32_t(hi), nullptr, 0                                                                                      \
  }

// Clamping comes before the value is narrowed to its field: a PciLatencyTimer of 300 is stored as
// 128, not as its low byte 44.
const RegistryParamEntry kPciParameterTable[] = {
    TALVEX_PCI("PciCacheLineSize", PciCacheLineSize, 1, 3, 0, 16),
    TALVEX_PCI("PciLatencyTimer", PciLatencyTimer, 1, 56, 0, 128),
    TALVEX_PCI("CardBusBridgeLatencyTimer", CardBusBridgeLatencyTimer, 1, 0, 0, 128),
    TALVEX_PCI("CardBusBridgeCacheLineSize", CardBusBridgeCacheLineSize, 1, 0, 0, 16),
    TALVEX_PCI("SlotNumber", SlotNumber, 4, 0, 0, 32),
    TALVEX_PCI("SoftReset", SoftReset, 4, 0, 0, 1),
    {},
};

#undef TALVEX_PCI

// Both strings stay wide, so their Length counts bytes: the five characters of the MacIoctl
// default give Length 10 and Allocated 12, the extra two being the NUL.
const RegistryParamEntry kAdapterParameterTable[] = {
    {NDIS_STRING_CONST("RunningWin9X"), 0, kInt, 0, 4, uint32_t(offsetof(AdapterParameters, RunningWin9X)), 0, 0, 1,
     nullptr, 0},
    {NDIS_STRING_CONST("VendorDesc"), 0, kStr, 1, 0, uint32_t(offsetof(AdapterParameters, VendorDesc)), 0, 0, 0,
     &kDefaultVendorDesc, 0},
    {NDIS_STRING_CONST("MacIoctl"), 0, kStr, 1, 0, uint32_t(offsetof(AdapterParameters, MacIoctl)), 0, 0, 0,
     &kDefaultMacIoctl, 0},
    {},
};

namespace {

// Expects a narrow string, whose Length counts characters. Longer names are cut at 32 bytes, and a
// name that fills the array has no NUL, so readers must go by the length. The default station name
// gives length 14 and 18 zero bytes.
void copyName(const RegistryString& s, uint8_t (&out)[kNameBytes], uint8_t* length) {
  const size_t n = s.Buffer ? std::min<size_t>(s.Length, kNameBytes) : 0;
  std::memset(out, 0, sizeof out);
  if (n) std::memcpy(out, s.Buffer, n);
  *length = uint8_t(n);
}

// Both 0 and 65535 leave the feature bit clear. The table's default for the Ppe values is 65535,
// so a feature is set only when the registry asks for it.
bool featureOn(uint32_t v) { return v != 0 && v != kRadioDefault; }

}  // namespace

// Call it after the main table is read and before its strings are freed. Each field of d is
// written, so d needs no clearing first, and the string bytes are copied, so nothing in d points
// into p.
void DeriveCardParameters(const CardParameters& p, CardDerived* d) {
  d->PrivacyMode = p.WepReq;
  d->WepKeyLength = p.WepReq == 6 ? 13 : 5;
  d->AuthenticationMode = p.WepReq ? 2 : 0;
  // Key ids 1 to 4 become indexes 0 to 3. The test for 0 keeps the subtraction from wrapping to
  // 255 when p did not come through the table's limits.
  d->DefaultKeyIndex = uint8_t(p.DefaultKeyId ? p.DefaultKeyId - 1 : 0);
  d->BssType = p.NetworkType == 0 ? 2 : 1;
  d->Infrastructure = p.NetworkType == 0 ? 0 : 1;
  // PSMode: 1 constant awake, 2 fast, 3 maximum, 4 fast and fixed, 5 maximum and fixed.
  static constexpr uint8_t kPowerMode[6] = {0, 0, 2, 1, 2, 1};
  // The cap keeps the index inside the six entries whatever p holds. PSMode 4, for example, gives
  // power mode 2 (fast) and sets the fixed flag below.
  d->PowerMode = kPowerMode[std::min<uint32_t>(p.PSMode, 5)];
  d->PowerModeFixed = p.PSMode == 4 || p.PSMode == 5;
  // The table admits 0 to 255 but only the lowest bit counts: 2 leaves the radio off, 255 turns it
  // on.
  d->RadioEnabled = uint8_t(p.EnableRadio & 1);
  copyName(p.StationName, d->StationName, &d->StationNameLength);
  copyName(p.SSID, d->Ssid, &d->SsidLength);
  d->Features =
      (featureOn(p.PpePdlpEnable) ? kFeaturePdlp : 0) | (featureOn(p.PpeCompressEnable) ? kFeatureCompress : 0) |
      (featureOn(p.PpeConcatEnable) ? kFeatureConcat : 0) | (featureOn(p.PpePiggyBackEnable) ? kFeaturePiggyBack : 0);
  // Kept in a word of its own because this bit has the same value, 0x4, as kFeatureConcat in
  // Features.
  d->Features2 = featureOn(p.PpeMcdlpEnable) ? kFeature2Mcdlp : 0;
  // The key-text work buffer: ProfileID's bytes from its 129th on, at most 540 of them.
  std::memset(d->KeyTextWork, 0, sizeof d->KeyTextWork);
  // ProfileID is kept wide, so Length is in bytes and the skipped 128 are 64 characters. The
  // strict comparison also keeps the subtraction from wrapping. A Length of 200 copies 72 bytes
  // and leaves 468 zero; 1000 copies the full 540.
  if (p.ProfileID.Buffer && p.ProfileID.Length > kProfileIdSkippedBytes) {
    const size_t n = std::min<size_t>(p.ProfileID.Length - kProfileIdSkippedBytes, kKeyTextWorkBytes);
    std::memcpy(d->KeyTextWork, static_cast<const uint8_t*>(p.ProfileID.Buffer) + kProfileIdSkippedBytes, n);
  }
}
