// API functions 8 to 11, 62 and 63: the scan and the scan lists.
#include "wysrv/list_handlers.h"

#include <algorithm>

#include "handler_support.h"
#include "plat/byteorder.h"
#include "wysrv/bssid_lists.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"
#include "wysrv/service_radio.h"

using namespace wyshandlers;

namespace {

// Starts a scan and answers callers with the adapter's scan results, each entry cut to its fixed
// 104-byte part. WalkBssidList turns a raw list into an array of offsets, and PutEntries copies
// the entries those offsets name into the answer. ApiGetNetworkList queries the adapter itself,
// filters by the options or the current profile, and may answer with only part of the list.
// ApiGetSsidList leaves query and filter to the BSSID list helpers and answers with the full
// result or none.
wys::OidChannel* AdapterChannel() {
  wys::RadioContext* radio = ServiceRadioContext();
  return radio ? radio->adapter : nullptr;
}

// The network types the options' band mask allows (bit 0 802.11b, bit 1 802.11a, bit 2
// 802.11g).
bool BandAllows(DWORD band, DWORD networkType) {
  switch (networkType) {
    case Ndis802_11DS:
      return (band & WYS_BAND_24GHZ) != 0;
    case Ndis802_11OFDM5:
      return (band & WYS_BAND_5GHZ) != 0;
    case Ndis802_11OFDM24:
      return (band & WYS_BAND_24GHZ_ALT) != 0;
    default:
      // A type outside these three, such as frequency hopping, is refused whatever the mask holds.
      return false;
  }
}

// The answer's data: the first `count` entries of the list, each its first 104 bytes with
// its length word 104, then zeros up to `bytes`. NULL (the call answered) without memory.
BYTE* PutEntries(WysApiCall& call, const BYTE* list, const DWORD* offsets, DWORD count, DWORD bytes) {
  // NULL without an answer to the call: callers test `bytes && !entries` to tell an empty result
  // from a failed allocation.
  if (!bytes) return nullptr;
  auto* data = static_cast<BYTE*>(ApiAlloc(call, bytes));
  if (!data) {
    CompleteNoMemory(call);
    return nullptr;
  }
  for (DWORD i = 0; i < count && (i + 1) * WYS_SCAN_ENTRY_SIZE <= bytes; ++i) {
    BYTE* to = data + i * WYS_SCAN_ENTRY_SIZE;
    std::memcpy(to, list + offsets[i], WYS_SCAN_ENTRY_SIZE);
    // The copied length word may still count data behind the fixed part. With 120 left in it, a
    // reader stepping by that word would land 16 bytes past the start of the next entry.
    plat::StoreLe32(to, WYS_SCAN_ENTRY_SIZE);
  }
  return data;
}

}  // namespace

void ApiSetScan(WysApiCall& call) {
  DWORD done = 0;
  const DWORD status = wys::CheckedSet(AdapterChannel(), OID_802_11_BSSID_LIST_SCAN, nullptr, 0, &done);
  SetAnswer(call, status, 0);
}

void ApiGetNetworkList(WysApiCall& call) {
  const DWORD function = call.Function;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Options> options;
  store->Options().GetOptions(&options.v);
  Wiped<WYS_Profile> current;
  store->GetCurrentProfile(&current.v);
  NDIS_802_11_SSID ssid{};
  DWORD wantedMode = 0;
  // The two narrower lists follow the current profile, so a profile in the other mode is refused
  // before the adapter is queried.
  if (function != WYS_API_GET_NETWORK_LIST) {
    wantedMode = function == WYS_API_GET_AP_LIST ? WYS_OPMODE_INFRASTRUCTURE : WYS_OPMODE_ADHOC;
    if (current.v.dwOpMode != wantedMode) {
      CompleteNotReady(call);
      return;
    }
    ProfileSsidRecord(current.v, &ssid);
  }

  auto* list = static_cast<BYTE*>(ApiAlloc(call, WYS_SCAN_LIST_SIZE));
  if (!list) {
    CompleteNoMemory(call);
    return;
  }
  // A failed query leaves an empty list, answered as such.
  DWORD done = 0;
  const DWORD queried = wys::CheckedQuery(AdapterChannel(), OID_802_11_BSSID_LIST, list, WYS_SCAN_LIST_SIZE, &done);
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  // The walk is bounded by the bytes the adapter reported, not by the size of the buffer.
  DWORD count = queried == 0 ? WalkBssidList(list, done, offsets) : 0;
  // Runs before the mode and band tests, so those judge only the strongest entry kept for a
  // network. The other two functions skip it and can list several access points of one SSID.
  if (function == WYS_API_GET_NETWORK_LIST) count = ReduceToNetworks(list, offsets, count);

  DWORD passing = 0;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* entry = list + offsets[i];
    const DWORD mode = BssidEntryMode(entry);
    bool pass;
    if (function == WYS_API_GET_NETWORK_LIST) {
      const bool modeAllowed = (mode == Ndis802_11Infrastructure && options.v.dwAPNetworks != 0) ||
                               (mode == Ndis802_11IBSS && options.v.dwAdHocNetworks != 0);
      pass = modeAllowed && BandAllows(options.v.dwRFBand, BssidEntryNetworkType(entry));
    } else {
      pass = mode == wantedMode && BssidEntryHasSsid(entry, ssid);
    }
    // Compacts in place: passing never exceeds i, so only slots already read are overwritten. If
    // entries 0 and 2 of three pass, slot 1 takes the offset of entry 2.
    if (pass) offsets[passing++] = offsets[i];
  }

  const DWORD needed = passing * WYS_SCAN_ENTRY_SIZE + WYS_API_REQUEST_OVERHEAD;
  // Only a result with entries needs the minimum output; an empty one goes on to be answered.
  if (passing && call.OutputLength < WYS_SCAN_MIN_OUTPUT) {
    CompleteBufferTooShort(call, needed);
    return;
  }
  // As many whole entries as the caller has room for; the total tells the whole size.
  const DWORD room = call.OutputLength > WYS_API_REQUEST_OVERHEAD ? call.OutputLength - WYS_API_REQUEST_OVERHEAD : 0;
  const DWORD copied = std::min(passing, room / WYS_SCAN_ENTRY_SIZE);
  // With room for 250 bytes and 3 passing entries, copied is 2 and bytes is 250: the data length
  // says 208, while needed still counts all 312 plus the overhead.
  const DWORD bytes = std::min(room, passing * WYS_SCAN_ENTRY_SIZE);
  BYTE* entries = PutEntries(call, list, offsets, copied, bytes);
  if (bytes && !entries) return;
  if (!ApiWriteAnswer(call, 0, needed, copied * WYS_SCAN_ENTRY_SIZE, entries, bytes)) return;
  SetAnswer(call, WYS_SUCCESS, needed + WYS_API_REQUEST_OVERHEAD);
}

void ApiGetSsidList(WysApiCall& call) {
  auto* list = static_cast<BYTE*>(ApiAlloc(call, WYS_SCAN_LIST_SIZE));
  if (!list) {
    CompleteNoMemory(call);
    return;
  }
  DWORD status = 0;
  if (call.Function == WYS_API_GET_SSID_LIST) {
    if (call.DataLength < 4) {
      CompleteInputInvalid(call);
      return;
    }
    GetFilteredBssidList(&status, list, WYS_SCAN_LIST_SIZE, ApiDataWord(call, 0), AdapterChannel());
  } else {
    if (call.DataLength < WYS_SSID_REQUEST_SIZE) {
      CompleteInputInvalid(call);
      return;
    }
    const DWORD mode = ApiDataWord(call, 0);
    NDIS_802_11_SSID ssid{};
    ssid.SsidLength = ApiDataWord(call, 4);
    // Must come before the copy below, which trusts this length to fit the 32-byte Ssid field.
    if (ssid.SsidLength > NDIS_802_11_LENGTH_SSID) {
      CompleteInputInvalid(call);
      return;
    }
    if (ssid.SsidLength == 0) {
      // The current profile's SSID, asked only in the current profile's own mode.
      wys::ProfileStore* store = StoreOf(call);
      if (!store) return;
      Wiped<WYS_Profile> current;
      store->GetCurrentProfile(&current.v);
      if (mode != current.v.dwOpMode) {
        CompleteNotReady(call);
        return;
      }
      ProfileSsidRecord(current.v, &ssid);
    } else {
      std::memcpy(ssid.Ssid, call.Data + 8, ssid.SsidLength);
    }
    GetBssidListForSsid(&status, list, WYS_SCAN_LIST_SIZE, ssid, mode, AdapterChannel());
  }

  // The entries the filter left (none when its query failed), each cut to 104 bytes.
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  // The whole buffer can serve as the bound because the helpers leave a list with a count of 0
  // when their query fails, which ends the walk at once.
  const DWORD count = WalkBssidList(list, WYS_SCAN_LIST_SIZE, offsets);
  const DWORD data = count * WYS_SCAN_ENTRY_SIZE;
  const DWORD total = data + WYS_API_REQUEST_OVERHEAD;
  // Nothing is cut here: two entries need 208 bytes plus the overhead, and a smaller output gets
  // only the size to ask for.
  if (call.OutputLength < total) {
    CompleteBufferTooShort(call, total);
    return;
  }
  BYTE* entries = PutEntries(call, list, offsets, count, data);
  if (data && !entries) return;
  if (!ApiWriteAnswer(call, call.Session, total, data, entries, data)) return;
  SetAnswer(call, WYS_SUCCESS, total);
}
