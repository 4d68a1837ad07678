// Which profile the connection manager tries next and whether a profile may be used at all:
// the start-up profile named by "CurrentProfileUID", the usability check with its refusal
// reasons, the candidate test of profile roaming, and the roaming iterator that scans, then
// prefers the profiles whose networks were seen, then the others, then the first usable one.
//
// Everything here runs on the connection-manager thread and works on the service's profile
// store, its radio (the loop-back channel) and its regulatory data; the usability check is
// also used by the API handlers.
#pragma once

#include "plat/types.h"
#include "wys/profile.h"

struct WYS_ServiceContext;

// Refusal reasons of the usability check, with the texts RefusalText gives.
inline constexpr DWORD WYS_REFUSED_NONE = 0;
inline constexpr DWORD WYS_REFUSED_DISABLED = 4;    // "Profile is disabled."
inline constexpr DWORD WYS_REFUSED_CANCELLED = 5;   // "Profile is canceled."
inline constexpr DWORD WYS_REFUSED_LOGIN = 6;       // "Profile requires user to be logged in."
inline constexpr DWORD WYS_REFUSED_REGULATORY = 7;  // "Profile does not match regulatory settings."
inline constexpr DWORD WYS_REFUSED_NO_COUNTRY = 8;  // "802.11d country code not yet acquired."

// The text of a refusal reason (4 to 8); NULL for any other.
LPCWSTR RefusalText(DWORD reason);

// The listed profile named by "CurrentProfileUID" when it is enabled; FALSE otherwise.
BOOL GetStartupProfile(WYS_Profile* out);

// Whether the profile may be used: TRUE for the idle profile; FALSE with reason 4 (disabled;
// also when cancelled as well), 5 (cancelled), 7 (not usable with the radio's regulatory
// settings) or 8 (the same while 802.11d is on and no country code was acquired); FALSE
// with reason 0 without a profile. reason may be NULL.
BOOL CheckProfile(const WYS_Profile* profile, DWORD* reason);

// Whether profile roaming may choose the profile: no token password, credentials asked at
// run time only when cached, a cache-at-connect profile only when nothing is cached, and
// CheckProfile passes.
BOOL IsProfileCandidate(const WYS_Profile* profile);

// ---- Roaming iterator ------------------------------------------------------------------------

// How long a roaming scan waits for the radio's list (device clock).
inline constexpr DWORD WYS_ROAMING_SCAN_WAIT_MS = 4000;
// The scan buffer's size: the largest BSSID list the service reads.
inline constexpr DWORD WYS_SCAN_BUFFER_SIZE = 31748;
// Distinct SSIDs one roaming scan keeps.
inline constexpr DWORD WYS_SCAN_SSID_SLOTS = 128;

// The scan buffer of the connection-manager thread: made at its start, freed at its end.
BOOL AllocScanBuffer();
void FreeScanBuffer();

// The next profile to try, never nothing (the idle profile at worst), copied into *out:
//  phase 0: a scan (OID_802_11_BSSID_LIST_SCAN through the loop-back channel), a wait of
//    WYS_ROAMING_SCAN_WAIT_MS, the SSIDs of the list read, and every listed profile marked
//    seen or not seen (dwNotSeen);
//  phase 1: the next candidate after the cursor whose network was seen;
//  phase 2: the next candidate after the cursor whose network was not seen;
//  phase 3: when profiles were given since the last scan, a new scan; otherwise the first
//    candidate, else the current profile when it uses a token password and passes the
//    check, else the idle profile.
// Walks over the order numbers stop at the first missing one. FALSE only when there is no
// profile store.
BOOL NextProfileToTry(WYS_ServiceContext* ctx, WYS_Profile* out);

// Phase 0 again, and the scan's SSID slots freed.
void ResetRoaming();

// Reads the radio's BSSID list through the loop-back channel into the scan buffer and
// keeps each distinct SSID (with its network mode) once, at most WYS_SCAN_SSID_SLOTS:
// returns their number; 0 when the query fails or there is no scan buffer. Every entry's
// length and SSID length is checked against the bytes answered (an SSID length over 32 is
// taken as 32).
DWORD ReadScanSsids();

// The roaming iterator's phase (0 to 3), for tests and diagnostics.
DWORD RoamingPhase();
