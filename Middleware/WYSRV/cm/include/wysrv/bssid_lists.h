// Scan lists of the adapter as the service hands them to API callers: walking an adapter's
// BSSID list (NDIS_802_11_BSSID_LIST: u32 item count, then entries each starting with their
// own length), keeping one entry per network, and the two filtered lists of the public API.
//
// An adapter's list is never trusted: at most WYS_SCAN_MAX_ENTRIES entries are looked at,
// and the walk stops at the first entry whose length word is below 104 or reaches past the
// bytes the adapter answered. SSIDs longer than 32 bytes match nothing; the lists the two
// API filters answer carry no SSID length above 32 (such a length is written down to 32).
#pragma once

#include "plat/ndis.h"
#include "plat/types.h"
#include "wys/oid_channel.h"
#include "wys/api_records.h"

// The byte offsets of the list's entries (at most WYS_SCAN_MAX_ENTRIES of them) into
// offsets[]; returns their number. `size` is the number of bytes the adapter answered.
DWORD WalkBssidList(const BYTE* list, DWORD size, DWORD* offsets);

// Fields of one entry (at least 104 bytes).
DWORD BssidEntryMode(const BYTE* entry);         // InfrastructureMode: 1 infrastructure, 0 ad hoc
DWORD BssidEntryNetworkType(const BYTE* entry);  // NetworkTypeInUse
LONG BssidEntryRssi(const BYTE* entry);
// TRUE when the entry's SSID (length and bytes) equals the record's.
BOOL BssidEntryHasSsid(const BYTE* entry, const NDIS_802_11_SSID& ssid);
// TRUE when both entries have the same SSID and the same network mode.
BOOL BssidEntriesSameNetwork(const BYTE* a, const BYTE* b);

// One entry per SSID and network mode, as the network list shows them: the first entry of
// a network keeps its place, and a later entry of the same network takes that place when
// its RSSI is greater (an equal RSSI keeps the earlier one). `offsets` holds `count` entry
// offsets and is rewritten with the kept ones, in order; returns their number.
DWORD ReduceToNetworks(const BYTE* list, DWORD* offsets, DWORD count);

// Keeps one entry per SSID and network mode in the list itself: of two entries of the same
// network the one with the higher RSSI stays (on an equal RSSI the earlier one), dropped
// entries are zeroed, and the kept ones are moved together in their order. `size` is the
// number of bytes the adapter answered. Writes and returns the new item count.
DWORD DedupeBssidList(BYTE* list, DWORD size);

// Queries OID_802_11_BSSID_LIST on the adapter into list (size bytes; *status gets the
// query's status). When it succeeded and the list is not empty: DedupeBssidList, then drops
// the entries that an exclusion flag names (KAPI_SSID_FILTER_*), moves the rest together
// and sets the count; otherwise the count becomes 0. Returns the bytes of the kept entries
// plus 4, or 124 when none is kept.
DWORD GetFilteredBssidList(DWORD* status, BYTE* list, DWORD size, DWORD exclusionFlags, wys::OidChannel* adapter);

// Queries OID_802_11_BSSID_LIST on the adapter into list and keeps only the entries with
// that SSID and network mode, without deduplication, moved together. Returns the bytes of
// the kept entries plus 4, or 124 when none is kept.
DWORD GetBssidListForSsid(DWORD* status, BYTE* list, DWORD size, const NDIS_802_11_SSID& ssid, DWORD mode,
                          wys::OidChannel* adapter);

// The number of entries left in a list that one of the two functions above produced.
DWORD BssidListCount(const BYTE* list);
