// The radio's country list and the access point's country code with its channels.
#include "wys/radio_regulatory.h"

#include <cstring>

#include "plat/time.h"
#include "wys/radio_oids.h"
#include "wys/service_codes.h"

namespace wys {

// Keeps the radio's country list and the access point's country code with its channels, each pair
// guarded by its own mutex. The radio is queried into local buffers with no lock held, and the
// checked result is then copied into the members under the lock, so readers don't wait for a
// device call. The assertions matter because the TALVEX slots write up to these sizes into buffers
// dimensioned by the constants on the left.
static_assert(kCountryListBytes == TALVEX_COUNTRY_LIST_SIZE);
static_assert(kAcquiredChannelSlots == TALVEX_FREQUENCY_SLOTS);
static_assert(kAcquiredCountryBytes == TALVEX_COUNTRY_CODE_SIZE);

// The two locks are taken one after the other and never together. Each pair is therefore
// consistent in itself, but the country list may be newer than the acquired country beside it.
void RadioRegulatoryState::GetRegulatoryState(RegulatoryState* out) const {
  out->secondRadioType = secondRadioType_;
  {
    std::lock_guard<std::mutex> hold(acquiredLock_);
    std::memcpy(out->acquiredCountry, acquiredCountry_, sizeof(acquiredCountry_));
    std::memcpy(out->acquiredChannels, acquiredChannels_, sizeof(acquiredChannels_));
  }
  std::lock_guard<std::mutex> hold(channelListLock_);
  std::memcpy(out->countryList, countryList_, sizeof(countryList_));
  out->countryListBytes = countryListBytes_;
}

void RadioRegulatoryState::ResetCountryList() {
  std::lock_guard<std::mutex> hold(channelListLock_);
  std::memset(countryList_, 0, sizeof(countryList_));
  countryListBytes_ = 0;
}

// Replaces the stored list in every case: a missing slot, a failed query or an oversized count
// leaves it empty. The return value is the slot's own answer, not a sign that entries were kept.
BOOL RadioRegulatoryState::ReadCountryList(const WYS_RadioOps& ops, RadioContext* radio) {
  BYTE list[kCountryListBytes] = {};
  DWORD bytes = 0;
  BOOL ok = ops.Ral_GetCountryList ? ops.Ral_GetCountryList(radio, radio ? radio->loopback : nullptr, list, &bytes)
                                   : FALSE;
  // Only whole entries inside the buffer are kept.
  if (!ok || bytes > kCountryListBytes) bytes = 0;
  // Drops a partial entry at the end, so countryListBytes_ stays a multiple of the entry size.
  bytes -= bytes % kCountryListEntryBytes;
  std::lock_guard<std::mutex> hold(channelListLock_);
  std::memset(countryList_, 0, sizeof(countryList_));
  std::memcpy(countryList_, list, bytes);
  countryListBytes_ = bytes;
  return ok;
}

// Takes acquiredLock_ itself, so it must not be called with that lock held; std::mutex is not
// recursive.
void RadioRegulatoryState::ClearAcquired() {
  std::lock_guard<std::mutex> hold(acquiredLock_);
  std::memset(acquiredCountry_, 0, sizeof(acquiredCountry_));
  std::memset(acquiredChannels_, 0, sizeof(acquiredChannels_));
}

// An empty code from a successful query is tried again, up to kCountryCodeTries times, while a
// failed query ends the loop at once. Without a code the stored country and channels are cleared
// and a failure is returned.
DWORD RadioRegulatoryState::AcquireCountryCode(const WYS_RadioOps& ops, RadioContext* radio,
                                               const std::function<void(DWORD)>& wait) {
  OidChannel* handle = radio ? radio->loopback : nullptr;
  char code[kAcquiredCountryBytes] = {};
  for (DWORD attempt = 0; attempt < kCountryCodeTries && ops.Ral_GetApCountryCode; ++attempt) {
    // The pause comes before each retry, so neither the first try nor the last failure is delayed.
    if (attempt) {
      if (wait)
        wait(kCountryCodeRetryMs);
      else
        Sleep(kCountryCodeRetryMs);
    }
    std::memset(code, 0, sizeof(code));
    DWORD bytes = 0;
    if (!ops.Ral_GetApCountryCode(radio, handle, code, &bytes)) {
      std::memset(code, 0, sizeof(code));  // a failed answer is not a code
      break;
    }
    // Only the bytes the radio wrote count.
    if (bytes < sizeof(code)) std::memset(code + bytes, 0, sizeof(code) - bytes);
    if (code[0]) break;
  }
  if (!code[0]) {
    ClearAcquired();
    return WYS_STATUS_FAILURE;
  }

  DWORD khz[kAcquiredChannelSlots] = {};
  DWORD bytes = 0;
  // A missing or failed frequency list does not fail the call: the country is then stored with all
  // channels zero.
  if (!ops.Ral_GetFrequencyList || !ops.Ral_GetFrequencyList(radio, handle, khz, &bytes)) bytes = 0;
  DWORD channels[kAcquiredChannelSlots] = {};
  // Counts whole words only and caps them at the array size, so 10 bytes give 2 words.
  const DWORD words = bytes / 4 < kAcquiredChannelSlots ? bytes / 4 : DWORD(kAcquiredChannelSlots);
  std::memcpy(channels, khz, words * 4);

  // Country and channels change under one lock, so a reader can't pair the new country with the
  // old channels.
  std::lock_guard<std::mutex> hold(acquiredLock_);
  std::memcpy(acquiredCountry_, code, sizeof(code));
  std::memcpy(acquiredChannels_, channels, sizeof(channels));
  return 0;
}

BOOL RadioRegulatoryState::HasAcquiredCountry() const {
  std::lock_guard<std::mutex> hold(acquiredLock_);
  return acquiredCountry_[0] ? TRUE : FALSE;
}

// The length is bounded by the array because a code may fill it without a terminator.
std::string RadioRegulatoryState::AcquiredCountryText() const {
  std::lock_guard<std::mutex> hold(acquiredLock_);
  size_t n = 0;
  while (n < sizeof(acquiredCountry_) && acquiredCountry_[n]) ++n;
  return std::string(acquiredCountry_, n);
}

}  // namespace wys
