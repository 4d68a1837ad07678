// Whether a profile may be used with the radio's regulatory settings: its country code,
// bands and channels against the options' country and band and the country code and
// channel list the radio acquired from the access points (802.11d).
//
// The radio-state code fills a RegulatoryState snapshot under its own locks (the
// acquired-country lock and the channel-list lock) and hands it in; the test itself
// takes no lock.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/options.h"
#include "wys/profile.h"

namespace wys {

inline constexpr size_t kAcquiredCountryBytes = 4;
inline constexpr size_t kAcquiredChannelSlots = 64;  // 256 bytes of u32 frequencies
inline constexpr size_t kCountryListBytes = 2048;
inline constexpr size_t kCountryListEntryBytes = 4;

// The radio's regulatory data at one moment.
struct RegulatoryState {
  // The radio is of the second (older) radio type: every profile passes the test.
  BOOL secondRadioType = FALSE;
  // The country code the access point announced, narrow text; first byte 0 = none yet.
  char acquiredCountry[kAcquiredCountryBytes] = {};
  // The channels that go with it, centre frequencies in kHz, ending at the first 0.
  DWORD acquiredChannels[kAcquiredChannelSlots] = {};
  // The countries the radio supports: entries of 4 bytes, a zero byte then two letters;
  // countryListBytes of them are valid.
  BYTE countryList[kCountryListBytes] = {};
  DWORD countryListBytes = 0;
};

// Supplies snapshots of the radio's regulatory data (the radio-state code implements it;
// tests give fixed data).
class RegulatorySource {
 public:
  virtual ~RegulatorySource() = default;
  // Fills *out with the current data, taking whatever locks guard it.
  virtual void GetRegulatoryState(RegulatoryState* out) const = 0;
};

// TRUE when the profile fits the regulatory settings:
// - on the second radio type every profile fits;
// - 802.11d off (options.b802_11d 0): the options' country must be supported by the
//   radio; an infrastructure profile with a country other than "  " must have the
//   options' country and share a band bit with options.dwRFBand; an ad-hoc profile must
//   have the options' country (no exemption for "  ") and its channel's band must be
//   allowed by the options;
// - 802.11d on: an infrastructure profile needs an acquired country, and one with a
//   country other than "  " must match its first two letters, be supported and share a
//   band bit with the options; an ad-hoc profile is judged as with 802.11d off, without
//   the channel-list test;
// - infrastructure profiles then need an acquired channel in their bands, and a smart
//   scan restricted to channel masks (dwSmartScan set, dwScanMode 0) needs one of its
//   masked channels among the acquired channels.
// FALSE for a null profile.
BOOL IsProfileUsableHere(const WYS_Profile* profile, const WYS_Options& options,
                         const RegulatoryState& radio);

// The centre frequency in MHz of bit `bit` of dwChannelMask24 (0..13) or dwChannelMask5
// (0..31); 0 for a bit outside the mask.
DWORD ChannelMask24Frequency(unsigned bit);
DWORD ChannelMask5Frequency(unsigned bit);

}  // namespace wys
