// The radio's regulatory data as the connection manager gathers it, and the source the
// profile usability test reads it from:
//  - the radio's country list (entries of 4 bytes: a zero byte, then two letters), read at
//    a bind while the re-bind flag is clear, under the channel-list lock;
//  - the country code the access point announced (802.11d) and the channel list that goes
//    with it, cleared at every bind and when an acquisition fails, under the
//    acquired-country lock.
// Every count and length the radio answers is checked before it is kept.
//
// Lock order: the acquired-country lock before the channel-list lock; this class never
// holds both at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "plat/types.h"
#include "wys/radio_ops.h"
#include "wys/usability.h"

namespace wys {

// How often and how far apart the access point's country code is asked for.
inline constexpr DWORD kCountryCodeTries = 12;
inline constexpr DWORD kCountryCodeRetryMs = 500;

class RadioRegulatoryState : public RegulatorySource {
 public:
  // secondRadioType: the service runs the second (older) radio type, on which every profile
  // passes the regulatory test.
  explicit RadioRegulatoryState(BOOL secondRadioType = FALSE) : secondRadioType_(secondRadioType) {}

  // A snapshot of everything under the two locks, taken one after the other.
  void GetRegulatoryState(RegulatoryState* out) const override;

  // Forgets the radio's country list (length 0), as at connection-manager start.
  void ResetCountryList();

  // Reads the radio's country list through the table's Ral_GetCountryList and the
  // loop-back channel, and keeps it: at most 2048 bytes, cut to whole 4-byte entries. A
  // failed read keeps an empty list. TRUE when the read succeeded.
  BOOL ReadCountryList(const WYS_RadioOps& ops, RadioContext* radio);

  // Forgets the acquired country code and channel list (at a bind, and when acquisition
  // fails).
  void ClearAcquired();

  // Asks the radio for the access point's country code (Ral_GetApCountryCode) up to
  // kCountryCodeTries times, calling wait(kCountryCodeRetryMs) between empty answers and
  // stopping at the first failed query. With a code: reads the radio's channel list
  // (Ral_GetFrequencyList, 64 frequencies in kHz; only whole words inside the bytes
  // returned are kept, the rest is 0), keeps both and returns 0; the caller announces the
  // code (AcquiredCountryText). Without: clears what was acquired and returns 0xC0000001.
  // wait defaults to the device clock's Sleep.
  DWORD AcquireCountryCode(const WYS_RadioOps& ops, RadioContext* radio,
                           const std::function<void(DWORD)>& wait = {});

  // TRUE while an access-point country code is kept.
  BOOL HasAcquiredCountry() const;
  // The kept code as text (up to 4 narrow characters, to the first zero byte); empty when
  // none.
  std::string AcquiredCountryText() const;

 private:
  const BOOL secondRadioType_;

  mutable std::mutex acquiredLock_;  // the acquired-country lock
  char acquiredCountry_[kAcquiredCountryBytes] = {};
  DWORD acquiredChannels_[kAcquiredChannelSlots] = {};

  mutable std::mutex channelListLock_;  // the channel-list lock
  BYTE countryList_[kCountryListBytes] = {};
  DWORD countryListBytes_ = 0;
};

}  // namespace wys
