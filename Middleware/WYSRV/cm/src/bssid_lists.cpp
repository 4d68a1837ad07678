// Walking, reducing and filtering the adapter's BSSID list.
#include "wysrv/bssid_lists.h"

#include <cstddef>
#include <cstring>

#include "plat/byteorder.h"

namespace {

// Works on a BSSID list as raw bytes: a 32-bit little-endian count, then entries of varying length
// that each begin with their own length. WalkBssidList turns the bytes into checked entry offsets,
// and the other functions read entries through those offsets. The two Get functions query the
// adapter into the caller's buffer, choose entries, and let Compact close the gaps in that same
// buffer. Offsets taken before a compaction are stale after it, so the list must be walked again.
constexpr DWORD kCountBytes = 4;  // NumberOfItems before the entries
constexpr DWORD kNoneKeptBytes = 124;

constexpr DWORD kSsidOffset = DWORD(offsetof(NDIS_WLAN_BSSID, Ssid));
constexpr DWORD kRssiOffset = DWORD(offsetof(NDIS_WLAN_BSSID, Rssi));
constexpr DWORD kTypeOffset = DWORD(offsetof(NDIS_WLAN_BSSID, NetworkTypeInUse));
constexpr DWORD kModeOffset = DWORD(offsetof(NDIS_WLAN_BSSID, InfrastructureMode));

// The entry's SSID length, or a value above 32 for an SSID that matches nothing.
DWORD SsidLength(const BYTE* entry) { return plat::LoadLe32(entry + kSsidOffset); }
const BYTE* SsidBytes(const BYTE* entry) { return entry + kSsidOffset + 4; }

// The entries a filter keeps, in list order.
struct Kept {
  // Add checks no bound. The arrays suffice because callers add an entry at most once from a walk,
  // which yields no more than WYS_SCAN_MAX_ENTRIES.
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  DWORD lengths[WYS_SCAN_MAX_ENTRIES];
  DWORD count = 0;
  void Add(DWORD offset, DWORD length) {
    offsets[count] = offset;
    lengths[count] = length;
    ++count;
  }
};

// Moves the kept entries together after the count word and writes the count. Returns the
// bytes of the entries plus 4, or 124 for none.
DWORD Compact(BYTE* list, const Kept& kept) {
  // Needs offsets in ascending order, so that a move to the front never overwrites a kept entry
  // still to be moved. With 200-byte entries at 4, 204 and 404 and the middle one dropped, the
  // last moves to 204 and the result is 404.
  DWORD to = kCountBytes;
  for (DWORD i = 0; i < kept.count; ++i) {
    if (kept.offsets[i] != to) std::memmove(list + to, list + kept.offsets[i], kept.lengths[i]);
    to += kept.lengths[i];
  }
  plat::StoreLe32(list, kept.count);
  return kept.count ? to : kNoneKeptBytes;
}

// Queries the adapter's list; the bytes answered, or 0 (with *status) when the query failed.
// An entry's SSID length word above 32 is written down to 32, so that no reader of the list
// takes more SSID bytes than the field holds.
DWORD QueryList(DWORD* status, BYTE* list, DWORD size, wys::OidChannel* adapter) {
  // Bytes the adapter leaves unwritten, the count word included, then read as zero.
  std::memset(list, 0, size);
  DWORD done = 0;
  *status = wys::CheckedQuery(adapter, OID_802_11_BSSID_LIST, list, size, &done);
  if (*status != 0) return 0;
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  const DWORD count = WalkBssidList(list, done, offsets);
  for (DWORD i = 0; i < count; ++i)
    if (SsidLength(list + offsets[i]) > NDIS_802_11_LENGTH_SSID)
      plat::StoreLe32(list + offsets[i] + kSsidOffset, NDIS_802_11_LENGTH_SSID);
  return done;
}

}  // namespace

// Stops at the first malformed entry and keeps those before it. The offsets array needs room for
// WYS_SCAN_MAX_ENTRIES.
DWORD WalkBssidList(const BYTE* list, DWORD size, DWORD* offsets) {
  if (!list || size < kCountBytes) return 0;
  DWORD items = plat::LoadLe32(list);
  if (items > WYS_SCAN_MAX_ENTRIES) items = WYS_SCAN_MAX_ENTRIES;
  DWORD count = 0;
  DWORD at = kCountBytes;
  while (count < items) {
    // Cannot wrap, since at never passes size: each accepted length fits in the bytes that remain.
    if (size - at < WYS_SCAN_ENTRY_SIZE) break;
    const DWORD length = plat::LoadLe32(list + at);
    // The lower bound also rejects a zero length, which would keep the walk on one entry.
    if (length < WYS_SCAN_ENTRY_SIZE || length > size - at) break;
    offsets[count++] = at;
    at += length;
  }
  return count;
}

DWORD BssidEntryMode(const BYTE* entry) { return plat::LoadLe32(entry + kModeOffset); }
DWORD BssidEntryNetworkType(const BYTE* entry) { return plat::LoadLe32(entry + kTypeOffset); }
// The cast makes the comparison signed, so -50 ranks as stronger than -70.
LONG BssidEntryRssi(const BYTE* entry) { return LONG(plat::LoadLe32(entry + kRssiOffset)); }

BOOL BssidEntryHasSsid(const BYTE* entry, const NDIS_802_11_SSID& ssid) {
  const DWORD length = SsidLength(entry);
  // The bound keeps memcmp inside the SSID field. Two empty SSIDs count as equal.
  if (length > NDIS_802_11_LENGTH_SSID || length != ssid.SsidLength) return FALSE;
  return std::memcmp(SsidBytes(entry), ssid.Ssid, length) == 0 ? TRUE : FALSE;
}

BOOL BssidEntriesSameNetwork(const BYTE* a, const BYTE* b) {
  const DWORD length = SsidLength(a);
  if (length > NDIS_802_11_LENGTH_SSID || length != SsidLength(b)) return FALSE;
  if (std::memcmp(SsidBytes(a), SsidBytes(b), length) != 0) return FALSE;
  return BssidEntryMode(a) == BssidEntryMode(b) ? TRUE : FALSE;
}

// Rewrites offsets in place, which works because kept never exceeds i. A stronger entry takes the
// slot of the one it beats, so the result may leave list order: for network A at -70, B, then A at
// -50, offsets 4, 204, 404 become 404, 204.
DWORD ReduceToNetworks(const BYTE* list, DWORD* offsets, DWORD count) {
  DWORD kept = 0;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* entry = list + offsets[i];
    bool matched = false;
    for (DWORD k = 0; k < kept; ++k) {
      const BYTE* held = list + offsets[k];
      if (!BssidEntriesSameNetwork(entry, held)) continue;
      if (BssidEntryRssi(entry) > BssidEntryRssi(held)) offsets[k] = offsets[i];
      matched = true;
      break;
    }
    if (!matched) offsets[kept++] = offsets[i];
  }
  return kept;
}

DWORD DedupeBssidList(BYTE* list, DWORD size) {
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  const DWORD count = WalkBssidList(list, size, offsets);
  bool dropped[WYS_SCAN_MAX_ENTRIES] = {};
  for (DWORD i = 0; i < count; ++i) {
    if (dropped[i]) continue;
    // Once i is dropped, the stronger j carries on the comparison when its own turn comes. With
    // -70, -50, -60, the second drops the first, then the third.
    for (DWORD j = i + 1; j < count && !dropped[i]; ++j) {
      if (dropped[j] || !BssidEntriesSameNetwork(list + offsets[i], list + offsets[j])) continue;
      // The stronger stays; on an equal RSSI the earlier one.
      if (BssidEntryRssi(list + offsets[j]) > BssidEntryRssi(list + offsets[i]))
        dropped[i] = true;
      else
        dropped[j] = true;
    }
  }
  Kept kept;
  for (DWORD i = 0; i < count; ++i) {
    // The length is read before the entry is zeroed or moved, as either can destroy it.
    const DWORD length = plat::LoadLe32(list + offsets[i]);
    if (dropped[i])
      std::memset(list + offsets[i], 0, length);
    else
      kept.Add(offsets[i], length);
  }
  Compact(list, kept);
  return kept.count;
}

// After a failed query the list is still rewritten as empty and 124 returned, so only *status
// tells failure from no match. The buffer must hold at least the count word.
DWORD GetFilteredBssidList(DWORD* status, BYTE* list, DWORD size, DWORD exclusionFlags, wys::OidChannel* adapter) {
  const DWORD answered = QueryList(status, list, size, adapter);
  Kept kept;
  if (*status == 0 && answered >= kCountBytes && plat::LoadLe32(list) != 0) {
    // Merging comes before the flags, so the strongest entry's type decides for its whole network:
    // if that is OFDM5 and 802.11a is excluded, a weaker OFDM24 duplicate does not bring it back.
    DedupeBssidList(list, answered);
    DWORD offsets[WYS_SCAN_MAX_ENTRIES];
    // Still bounded by the old answered size; the new count word stops the walk before the
    // leftover bytes.
    const DWORD count = WalkBssidList(list, answered, offsets);
    for (DWORD i = 0; i < count; ++i) {
      const BYTE* entry = list + offsets[i];
      const DWORD mode = BssidEntryMode(entry);
      const DWORD type = BssidEntryNetworkType(entry);
      if ((exclusionFlags & KAPI_SSID_FILTER_EXCLUDE_ADHOC) && mode == Ndis802_11IBSS) continue;
      if ((exclusionFlags & KAPI_SSID_FILTER_EXCLUDE_INFRASTRUCTURE) && mode == Ndis802_11Infrastructure) continue;
      if ((exclusionFlags & KAPI_SSID_FILTER_EXCLUDE_80211b) && type == Ndis802_11DS) continue;
      if ((exclusionFlags & KAPI_SSID_FILTER_EXCLUDE_80211a) && type == Ndis802_11OFDM5) continue;
      if ((exclusionFlags & KAPI_SSID_FILTER_EXCLUDE_80211g) && type == Ndis802_11OFDM24) continue;
      kept.Add(offsets[i], plat::LoadLe32(entry));
    }
  }
  return Compact(list, kept);
}

// Duplicates are not merged here, so every walked access point with this SSID and mode stays in
// the list.
DWORD GetBssidListForSsid(DWORD* status, BYTE* list, DWORD size, const NDIS_802_11_SSID& ssid, DWORD mode,
                          wys::OidChannel* adapter) {
  const DWORD answered = QueryList(status, list, size, adapter);
  Kept kept;
  if (*status == 0) {
    DWORD offsets[WYS_SCAN_MAX_ENTRIES];
    const DWORD count = WalkBssidList(list, answered, offsets);
    for (DWORD i = 0; i < count; ++i) {
      const BYTE* entry = list + offsets[i];
      if (BssidEntryMode(entry) != mode || !BssidEntryHasSsid(entry, ssid)) continue;
      kept.Add(offsets[i], plat::LoadLe32(entry));
    }
  }
  return Compact(list, kept);
}

// Returns the stored word unchecked, which in a list not yet compacted may exceed what a walk
// accepts.
DWORD BssidListCount(const BYTE* list) { return plat::LoadLe32(list); }
