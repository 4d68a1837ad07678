// The catalogue of the radio's device OIDs: for each, the directions it travels in (get, set,
// trap) and the size of its data in each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "plat/radio_hostif.h"

// How much data a device OID carries in one direction.
enum class OidData : uint8_t {
  // The one kind that stands for "does not travel this way"; Gets, Sets and Traps compare against
  // it. Data whose size is unknown needs Free instead, or those methods would report the direction
  // as absent.
  None,          // not used in this direction
  // Kept apart from Exact although both fix the size: DOT11_OID_LINK_STATE's get and
  // DOT11_OID_AUTH_MODE's set are 4 bytes but are listed as Exact, not as a u32.
  Word,          // a u32
  Exact,         // Size bytes
  // An upper bound only, so shorter data conforms: the get of DOT11_OID_VERSION_TEXT is UpTo(19),
  // which 12 bytes meet and 20 do not.
  UpTo,          // at most Size bytes
  // A fixed head with a tail of open length: the trap of DOT11_OID_MIC_FAILURE is AtLeast(6), so 6
  // and 30 bytes both conform and 5 do not.
  AtLeast,       // Size bytes or more
  // The limit belongs to the card and is known only at run time, so a constant row cannot hold it
  // and Size stays 0.
  UpToDescSize,  // at most the card's OidDescSize
  // Size is that of one entry, not of the whole: under Each(7), the trap of
  // DOT11_OID_PMKID_CANDIDATES, 14 bytes are two entries and 15 bytes break the rule.
  PerEntry,      // a multiple of Size bytes
  // Still a direction in use, unlike None, although Size is 0 in both.
  Free,          // a layout of the radio's own, no size the host relies on
};

struct OidDataRule {
  // Read this before Size, since it decides whether Size is an exact length, a bound, an entry
  // size or nothing at all.
  OidData Kind;
  // In bytes. A 0 here is a filler for the kinds that need no number (None, Free, UpToDescSize),
  // not a statement that the data is empty.
  uint16_t Size;
};

struct DeviceOidInfo {
  // The first OID of the row, and the key the table is sorted and searched by. With a Count above
  // 1 the row also answers for the OIDs that follow it.
  uint32_t Oid;
  // Must be at least 1: DeviceOidFind accepts an OID only when its distance from Oid is below
  // Count, so a row with 0 could not be found.
  uint8_t Count;  // consecutive OIDs of one row (the four default keys), else 1
  // The macro's spelling as a string literal, so the pointer stays valid for the life of the
  // program and nobody frees it.
  const char* Name;
  // Three separate rules because one OID can carry different layouts each way:
  // DOT11_OID_COUNTRY_CODE gets a whole regulatory block but sets just 4 bytes.
  OidDataRule Get;
  OidDataRule Set;
  OidDataRule Trap;

  // Tests the kind and not the size, because Free and UpToDescSize have Size 0 and yet carry data.
  // DOT11_OID_LINK_STATE, for example, answers true here, false to Sets and true to Traps.
  constexpr bool Gets() const { return Get.Kind != OidData::None; }
  constexpr bool Sets() const { return Set.Kind != OidData::None; }
  constexpr bool Traps() const { return Trap.Kind != OidData::None; }
};

namespace oidrule {
// The rules below are short spellings for the table, which keep Kind and Size consistent with each
// other; build rows from them rather than from raw braces.
inline constexpr OidDataRule No{OidData::None, 0};
// Size repeats the 4 that Word already implies, so code that wants a byte count can read it
// without a special case.
inline constexpr OidDataRule U32{OidData::Word, 4};
inline constexpr OidDataRule Free{OidData::Free, 0};
inline constexpr OidDataRule DescSize{OidData::UpToDescSize, 0};
// The helpers must stay constexpr, since kDeviceOids is a constant expression and so is the order
// check on it. Their uint16_t argument limits a size to 65535 bytes.
constexpr OidDataRule Bytes(uint16_t n) { return {OidData::Exact, n}; }
constexpr OidDataRule UpTo(uint16_t n) { return {OidData::UpTo, n}; }
constexpr OidDataRule AtLeast(uint16_t n) { return {OidData::AtLeast, n}; }
constexpr OidDataRule Each(uint16_t n) { return {OidData::PerEntry, n}; }
}  // namespace oidrule

// The catalogue, in ascending OID order.
inline constexpr DeviceOidInfo kDeviceOids[] = {
    // OID, count, name, get, set, trap
    {DOT11_OID_MAC_ADDRESS, 1, "DOT11_OID_MAC_ADDRESS", oidrule::Bytes(6), oidrule::Bytes(6), oidrule::Bytes(6)},
    {DOT11_OID_LINK_STATE, 1, "DOT11_OID_LINK_STATE", oidrule::Bytes(4), oidrule::No,
     oidrule::AtLeast(DOT11_LINK_TRAP_FIXED)},
    {DOT11_OID_VERSION_SELECT, 1, "DOT11_OID_VERSION_SELECT", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_VERSION_TEXT, 1, "DOT11_OID_VERSION_TEXT", oidrule::UpTo(19), oidrule::No, oidrule::No},
    {DOT11_OID_RADIO_DISABLE, 1, "DOT11_OID_RADIO_DISABLE", oidrule::U32, oidrule::U32, oidrule::No},
    {DOT11_OID_RADIO_SWITCH, 1, "DOT11_OID_RADIO_SWITCH", oidrule::U32, oidrule::No, oidrule::U32},
    {DOT11_OID_DEVICE_VALUE_15, 1, "DOT11_OID_DEVICE_VALUE_15", oidrule::U32, oidrule::No, oidrule::No},
    {DOT11_OID_RAW_TUNNEL, 1, "DOT11_OID_RAW_TUNNEL", oidrule::DescSize, oidrule::DescSize, oidrule::No},
    {DOT11_OID_BSS_TYPE, 1, "DOT11_OID_BSS_TYPE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_BSSID, 1, "DOT11_OID_BSSID", oidrule::Bytes(6), oidrule::Bytes(6), oidrule::No},
    {DOT11_OID_SSID, 1, "DOT11_OID_SSID", oidrule::No, oidrule::Bytes(DOT11_SSID_RECORD_SIZE), oidrule::No},
    {DOT11_OID_ASSOCIATION_STATE, 1, "DOT11_OID_ASSOCIATION_STATE", oidrule::U32, oidrule::No, oidrule::No},
    {DOT11_OID_BEACON_PERIOD, 1, "DOT11_OID_BEACON_PERIOD", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_ATIM_WINDOW, 1, "DOT11_OID_ATIM_WINDOW", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_PRIVACY_INVOKED, 1, "DOT11_OID_PRIVACY_INVOKED", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_EXCLUDE_UNENCRYPTED, 1, "DOT11_OID_EXCLUDE_UNENCRYPTED", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_DEFAULT_KEY_ID, 1, "DOT11_OID_DEFAULT_KEY_ID", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_DEFAULT_KEY, 4, "DOT11_OID_DEFAULT_KEY", oidrule::No, oidrule::Bytes(DOT11_DEFAULT_KEY_RECORD_SIZE),
     oidrule::No},
    {DOT11_OID_STA_KEY, 1, "DOT11_OID_STA_KEY", oidrule::No, oidrule::Bytes(DOT11_STA_KEY_RECORD_SIZE), oidrule::No},
    {DOT11_OID_STA_KEY_RSC, 1, "DOT11_OID_STA_KEY_RSC", oidrule::No, oidrule::Bytes(DOT11_STA_KEY_RSC_RECORD_SIZE),
     oidrule::No},
    {DOT11_OID_AUTH_MODE, 1, "DOT11_OID_AUTH_MODE", oidrule::No, oidrule::Bytes(4), oidrule::No},
    {DOT11_OID_MIXED_CELL, 1, "DOT11_OID_MIXED_CELL", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_PRIVACY_FLAG, 1, "DOT11_OID_PRIVACY_FLAG", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_RTS_THRESHOLD, 1, "DOT11_OID_RTS_THRESHOLD", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_FRAG_THRESHOLD, 1, "DOT11_OID_FRAG_THRESHOLD", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_SHORT_RETRY_LIMIT, 1, "DOT11_OID_SHORT_RETRY_LIMIT", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_LONG_RETRY_LIMIT, 1, "DOT11_OID_LONG_RETRY_LIMIT", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_MEDIA_FREE, 1, "DOT11_OID_MEDIA_FREE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_SCAN_FREQUENCIES, 1, "DOT11_OID_SCAN_FREQUENCIES", oidrule::No,
     oidrule::Bytes(DOT11_SCAN_FREQUENCIES_SIZE), oidrule::No},
    {DOT11_OID_MANDATORY_BSSID, 1, "DOT11_OID_MANDATORY_BSSID", oidrule::No, oidrule::Bytes(6), oidrule::No},
    {DOT11_OID_DWELL_PARAM, 1, "DOT11_OID_DWELL_PARAM", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_POWER_MODE, 1, "DOT11_OID_POWER_MODE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_BAND_PREFERENCE, 1, "DOT11_OID_BAND_PREFERENCE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_PRIVACY_LIST, 1, "DOT11_OID_PRIVACY_LIST", oidrule::UpTo(192), oidrule::No, oidrule::No},
    {DOT11_OID_ROGUE_REPORT, 1, "DOT11_OID_ROGUE_REPORT", oidrule::No, oidrule::Bytes(DOT11_ROGUE_RECORD_SIZE),
     oidrule::No},
    {DOT11_OID_PRIVACY_ENTRY, 1, "DOT11_OID_PRIVACY_ENTRY", oidrule::No, oidrule::Bytes(12), oidrule::No},
    {DOT11_OID_MEDIA_STREAM_MODE, 1, "DOT11_OID_MEDIA_STREAM_MODE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_FAST_ROAM, 1, "DOT11_OID_FAST_ROAM", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_MIC_FAILURE, 1, "DOT11_OID_MIC_FAILURE", oidrule::No, oidrule::No, oidrule::AtLeast(6)},
    {DOT11_OID_ROAM_START, 1, "DOT11_OID_ROAM_START", oidrule::No, oidrule::Bytes(8), oidrule::No},
    {DOT11_OID_ROAM_STOP, 1, "DOT11_OID_ROAM_STOP", oidrule::No, oidrule::Bytes(8), oidrule::No},
    {DOT11_OID_STATISTICS_TRAP, 1, "DOT11_OID_STATISTICS_TRAP", oidrule::No, oidrule::No,
     oidrule::UpTo(DOT11_STATISTICS_SIZE)},
    {DOT11_OID_ANTENNA_DIVERSITY, 1, "DOT11_OID_ANTENNA_DIVERSITY", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_PREAMBLE, 1, "DOT11_OID_PREAMBLE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_TX_POWER, 1, "DOT11_OID_TX_POWER", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_SUPPORTED_RATES, 1, "DOT11_OID_SUPPORTED_RATES", oidrule::UpTo(32), oidrule::No, oidrule::No},
    {DOT11_OID_CHANNEL_FREQUENCY, 1, "DOT11_OID_CHANNEL_FREQUENCY", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_PHY_READING, 1, "DOT11_OID_PHY_READING", oidrule::U32, oidrule::No, oidrule::No},
    {DOT11_OID_NONERP_PROTECTION, 1, "DOT11_OID_NONERP_PROTECTION", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_SHORT_SLOT, 1, "DOT11_OID_SHORT_SLOT", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_CONFIG_PROFILE, 1, "DOT11_OID_CONFIG_PROFILE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_BAND_CAPABILITY, 1, "DOT11_OID_BAND_CAPABILITY", oidrule::U32, oidrule::No, oidrule::No},
    {DOT11_OID_NONERP_RTS_THRESHOLD, 1, "DOT11_OID_NONERP_RTS_THRESHOLD", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_TX_POWER_PLUS, 1, "DOT11_OID_TX_POWER_PLUS", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_DEAUTHENTICATE, 1, "DOT11_OID_DEAUTHENTICATE", oidrule::No, oidrule::No, oidrule::Free},
    {DOT11_OID_AUTHENTICATE, 1, "DOT11_OID_AUTHENTICATE", oidrule::No, oidrule::No, oidrule::Free},
    {DOT11_OID_DISASSOCIATE, 1, "DOT11_OID_DISASSOCIATE", oidrule::No, oidrule::No, oidrule::Free},
    {DOT11_OID_ASSOCIATE, 1, "DOT11_OID_ASSOCIATE", oidrule::No, oidrule::No, oidrule::Free},
    {DOT11_OID_SCAN, 1, "DOT11_OID_SCAN", oidrule::No, oidrule::Bytes(2), oidrule::No},
    {DOT11_OID_REASSOCIATE, 1, "DOT11_OID_REASSOCIATE", oidrule::No, oidrule::No, oidrule::Free},
    {DOT11_OID_PMKID_CANDIDATES, 1, "DOT11_OID_PMKID_CANDIDATES", oidrule::No, oidrule::No, oidrule::Each(7)},
    {DOT11_OID_AUTH_ALGORITHMS, 1, "DOT11_OID_AUTH_ALGORITHMS", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_RADIO_COUNTER_1, 1, "DOT11_OID_RADIO_COUNTER_1", oidrule::U32, oidrule::No, oidrule::No},
    {DOT11_OID_RADIO_COUNTER_2, 1, "DOT11_OID_RADIO_COUNTER_2", oidrule::U32, oidrule::No, oidrule::No},
    {DOT11_OID_RADIO_COUNTER_3, 1, "DOT11_OID_RADIO_COUNTER_3", oidrule::U32, oidrule::No, oidrule::No},
    {DOT11_OID_NITRO, 1, "DOT11_OID_NITRO", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_QOS_DISABLE, 1, "DOT11_OID_QOS_DISABLE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_BSS_RECORD, 1, "DOT11_OID_BSS_RECORD", oidrule::Bytes(DOT11_BSS_RECORD_QUERY_SIZE), oidrule::No,
     oidrule::No},
    {DOT11_OID_BSS_LIST, 1, "DOT11_OID_BSS_LIST", oidrule::UpTo(DOT11_BSS_LIST_ENTRY_MAX),
     oidrule::Bytes(DOT11_BSS_LIST_REWIND_SIZE), oidrule::No},
    {DOT11_OID_DATA_RATE_INDEX, 1, "DOT11_OID_DATA_RATE_INDEX", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_BAND, 1, "DOT11_OID_BAND", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_COUNTRY_LIST, 1, "DOT11_OID_COUNTRY_LIST", oidrule::UpTo(2048), oidrule::No, oidrule::No},
    {DOT11_OID_COUNTRY_CODE, 1, "DOT11_OID_COUNTRY_CODE", oidrule::Bytes(DOT11_REGULATORY_BLOCK_SIZE),
     oidrule::Bytes(4), oidrule::No},
    {DOT11_OID_REGULATORY_INFO, 1, "DOT11_OID_REGULATORY_INFO", oidrule::No, oidrule::No, oidrule::Bytes(8)},
    {DOT11_OID_80211D_MODE, 1, "DOT11_OID_80211D_MODE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_WWR_MODE, 1, "DOT11_OID_WWR_MODE", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_COUNTRY_REPORT, 1, "DOT11_OID_COUNTRY_REPORT", oidrule::No, oidrule::No, oidrule::Bytes(4)},
    {DOT11_OID_REGULATORY_MODE, 1, "DOT11_OID_REGULATORY_MODE", oidrule::U32, oidrule::U32, oidrule::No},
    {DOT11_OID_ROGUE_RESET, 1, "DOT11_OID_ROGUE_RESET", oidrule::No, oidrule::Bytes(DOT11_ROGUE_RECORD_SIZE),
     oidrule::No},
    {DOT11_OID_OPTION_BITS_A, 1, "DOT11_OID_OPTION_BITS_A", oidrule::No, oidrule::U32, oidrule::No},
    {DOT11_OID_OPTION_BITS_B, 1, "DOT11_OID_OPTION_BITS_B", oidrule::No, oidrule::U32, oidrule::No},
};
// Taken from the array itself, so a new row is covered by the search and by the order check with
// no number to update.
inline constexpr size_t kDeviceOidCount = std::size(kDeviceOids);

// The row of a device OID, or null for one the radio does not have.
constexpr const DeviceOidInfo* DeviceOidFind(uint32_t oid) {
  // The search keeps a half-open range: rows before lo start at or below oid, rows from hi on
  // start above it. With rows starting at 10, 20 and 30 and oid 20, mid 1 moves lo to 2, mid 2
  // moves hi to 2, and row lo - 1 = 1 is the candidate.
  size_t lo = 0, hi = kDeviceOidCount;
  while (lo < hi) {  // the last row whose first OID is not above oid
    const size_t mid = (lo + hi) / 2;
    // Equality must go to the left branch, so that an OID equal to a row's first one leaves that
    // row just below lo.
    if (kDeviceOids[mid].Oid <= oid)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The OID lies below the first row, and lo - 1 would wrap round.
  if (lo == 0) return nullptr;
  const DeviceOidInfo& row = kDeviceOids[lo - 1];
  // The candidate merely starts at or below oid, so gaps in the numbering are ruled out here. The
  // subtraction cannot go negative for that reason. For the default keys, with Count 4, distances
  // 0 to 3 match and 4 gives null.
  return oid - row.Oid < row.Count ? &row : nullptr;
}

// The row's name ("DOT11_OID_DEFAULT_KEY" for each of the four keys); null when unknown.
constexpr const char* DeviceOidName(uint32_t oid) {
  // Callers that print one of the default keys have to add the OID themselves, as the name alone
  // does not tell the four apart.
  const DeviceOidInfo* row = DeviceOidFind(oid);
  return row ? row->Name : nullptr;
}

// The table is in ascending order and its rows do not overlap.
constexpr bool DeviceOidsOrdered() {
  // Starts at 1 because each row is compared with the one before it, and neighbours in order mean
  // the whole table is in order.
  for (size_t i = 1; i < kDeviceOidCount; ++i)
    if (kDeviceOids[i].Oid < kDeviceOids[i - 1].Oid + kDeviceOids[i - 1].Count) return false;
  // A row may begin right where the previous one ends: after a row at 100 with Count 4, 104 passes
  // and 103 fails. A repeated OID fails too, since Count is at least 1.
  return true;
}
// A row inserted in the wrong place stops the build here; without this, DeviceOidFind's binary
// search would silently miss OIDs.
static_assert(DeviceOidsOrdered());
