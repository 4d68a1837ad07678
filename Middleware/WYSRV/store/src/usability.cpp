// The regulatory usability test of a profile.
#include "wys/usability.h"

namespace wys {
namespace {

constexpr DWORD kBand24Low = 2400000, kBand24High = 2500000;  // kHz
constexpr DWORD kBand5Low = 4910000, kBand5High = 5995000;
constexpr DWORD kBand24LowMHz = 2400, kBand24HighMHz = 2500;
constexpr DWORD kBand5LowMHz = 4910, kBand5HighMHz = 5995;
constexpr DWORD kBand24Bits = WYS_BAND_24GHZ | WYS_BAND_24GHZ_ALT;

// Length of a text in a fixed field, up to its terminator or the field's end.
template <size_t N>
size_t FieldLength(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return n;
}

template <size_t N>
bool IsAnyCountry(const WCHAR (&code)[N]) {
  return FieldLength(code) == 2 && code[0] == u' ' && code[1] == u' ';
}

template <size_t N, size_t M>
bool SameText(const WCHAR (&a)[N], const WCHAR (&b)[M]) {
  size_t la = FieldLength(a), lb = FieldLength(b);
  if (la != lb) return false;
  for (size_t i = 0; i < la; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The radio's country list has an entry with the first two letters of the code.
template <size_t N>
bool Supported(const WCHAR (&code)[N], const RegulatoryState& radio) {
  WCHAR c0 = code[0], c1 = code[0] ? code[1] : WCHAR(0);
  if (c0 > 0xFF || c1 > 0xFF) return false;
  DWORD bytes = radio.countryListBytes < kCountryListBytes ? radio.countryListBytes
                                                           : DWORD(kCountryListBytes);
  for (DWORD at = 0; at + kCountryListEntryBytes <= bytes; at += kCountryListEntryBytes)
    if (radio.countryList[at + 1] == c0 && radio.countryList[at + 2] == c1) return true;
  return false;
}

bool InRange(DWORD v, DWORD low, DWORD high) { return v >= low && v <= high; }

// The acquired channel list holds a channel in the bands of the mask.
bool HasChannelInBand(const RegulatoryState& radio, DWORD mask) {
  for (size_t i = 0; i < kAcquiredChannelSlots && radio.acquiredChannels[i]; ++i) {
    DWORD f = radio.acquiredChannels[i];
    if ((mask & kBand24Bits) && InRange(f, kBand24Low, kBand24High)) return true;
    if ((mask & WYS_BAND_5GHZ) && InRange(f, kBand5Low, kBand5High)) return true;
  }
  return false;
}

bool HasFrequencyMHz(const RegulatoryState& radio, DWORD mhz) {
  for (size_t i = 0; i < kAcquiredChannelSlots && radio.acquiredChannels[i]; ++i)
    if (radio.acquiredChannels[i] / 1000 == mhz) return true;
  return false;
}

// A smart scan restricted to channel masks needs one of its channels acquired.
bool ChannelMasksAllow(const WYS_Profile& p, const RegulatoryState& radio) {
  if (p.dwSmartScan == 0 || p.dwScanMode != 0) return true;
  for (unsigned bit = 0; bit < 14; ++bit)
    if ((p.dwChannelMask24 >> bit & 1) && HasFrequencyMHz(radio, ChannelMask24Frequency(bit)))
      return true;
  for (unsigned bit = 0; bit < 32; ++bit)
    if ((p.dwChannelMask5 >> bit & 1) && HasFrequencyMHz(radio, ChannelMask5Frequency(bit)))
      return true;
  return false;
}

// An ad-hoc profile: the options' country, supported; the band of its channel allowed by
// the options; with checkChannels, an acquired channel in that band (a channel outside
// both bands fails then, and passes otherwise).
bool AdHocUsable(const WYS_Profile& p, const WYS_Options& o, const RegulatoryState& radio,
                 bool checkChannels) {
  if (!SameText(p.pszCountryCode, o.pszCountryCode) || !Supported(p.pszCountryCode, radio))
    return false;
  DWORD band = 0;
  if (InRange(p.dwChannel, kBand24LowMHz, kBand24HighMHz)) {
    if (!(o.dwRFBand & kBand24Bits)) return false;
    band = kBand24Bits;
  } else if (InRange(p.dwChannel, kBand5LowMHz, kBand5HighMHz)) {
    if (!(o.dwRFBand & WYS_BAND_5GHZ)) return false;
    band = WYS_BAND_5GHZ;
  }
  if (!checkChannels) return true;
  return band != 0 && HasChannelInBand(radio, band);
}

bool InfrastructureChannelsUsable(const WYS_Profile& p, const RegulatoryState& radio) {
  return HasChannelInBand(radio, p.dwBandMask) && ChannelMasksAllow(p, radio);
}

}  // namespace

DWORD ChannelMask24Frequency(unsigned bit) {
  if (bit < 13) return 2407 + 5 * (bit + 1);
  return bit == 13 ? 2484 : 0;
}

DWORD ChannelMask5Frequency(unsigned bit) {
  unsigned channel;
  if (bit < 8)
    channel = 36 + 4 * bit;
  else if (bit < 19)
    channel = 100 + 4 * (bit - 8);
  else if (bit == 19)
    channel = 181;
  else if (bit < 25)
    channel = 149 + 4 * (bit - 20);
  else if (bit < 32)
    channel = 172 + 4 * (bit - 25);
  else
    return 0;
  return 5000 + 5 * channel;
}

BOOL IsProfileUsableHere(const WYS_Profile* profile, const WYS_Options& options,
                         const RegulatoryState& radio) {
  if (radio.secondRadioType) return TRUE;
  if (!profile) return FALSE;
  const WYS_Profile& p = *profile;
  const bool adHoc = p.dwOpMode == WYS_OPMODE_ADHOC;

  if (!options.b802_11d) {
    if (!Supported(options.pszCountryCode, radio)) return FALSE;
    if (adHoc) return AdHocUsable(p, options, radio, true);
    if (!IsAnyCountry(p.pszCountryCode)) {
      if (!SameText(p.pszCountryCode, options.pszCountryCode) ||
          !Supported(p.pszCountryCode, radio) || !(p.dwBandMask & options.dwRFBand))
        return FALSE;
    }
    return InfrastructureChannelsUsable(p, radio);
  }

  if (adHoc) return AdHocUsable(p, options, radio, false);
  if (radio.acquiredCountry[0] == 0) return FALSE;
  if (!IsAnyCountry(p.pszCountryCode)) {
    if (p.pszCountryCode[0] != WCHAR(BYTE(radio.acquiredCountry[0])) ||
        p.pszCountryCode[1] != WCHAR(BYTE(radio.acquiredCountry[1])) ||
        !Supported(p.pszCountryCode, radio) || !(p.dwBandMask & options.dwRFBand))
      return FALSE;
  }
  return InfrastructureChannelsUsable(p, radio);
}

}  // namespace wys
