// Profile choice: the start-up profile, the usability check, the candidate test and the
// roaming iterator.
#include "wysrv/profile_selection.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "cm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "plat/codepage.h"
#include "plat/ndis.h"
#include "wys/api_records.h"
#include "wysrv/bssid_lists.h"
#include "wysrv/cm_parts.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"
#include "wysrv/worker_threads.h"

namespace {

using wyscm::ProfileCopy;

// One scanned SSID: {u32 length, 32 bytes}, and the network mode it was seen in.
struct ScanSsid {
  // Held to NDIS_802_11_LENGTH_SSID by ReadScanSsids, so compares and conversions over length
  // bytes stay inside ssid.
  DWORD length;
  BYTE ssid[NDIS_802_11_LENGTH_SSID];
  DWORD mode;
};

// Roaming state: phase 0 scan, 1 seen profiles, 2 other profiles, 3 end of cycle; the order
// number of the last profile given (-1 before the first); whether this cycle has given
// nothing since its scan. Connection-manager thread only.
struct Roaming {
  DWORD phase = 0;
  LONG cursor = -1;
  bool cycleEmpty = false;
  std::unique_ptr<ScanSsid[]> slots;
  DWORD slotCount = 0;
};

Roaming g_roaming;
// The radio's raw BSSID list. Without it ReadScanSsids gives 0, every listed profile is marked not
// seen, and roaming goes on with phase 2 alone.
std::unique_ptr<BYTE[]> g_scanBuffer;

// The profile's SSID as its units up to the terminator.
DWORD SsidUnits(const WYS_Profile& profile) {
  DWORD n = 0;
  while (n < WYS_SSID_LEN && profile.pszSSID[n]) ++n;
  return n;
}

// TRUE when the profile's SSID equals one of the scanned SSIDs (as UTF-16, exactly).
bool WasSeen(const WYS_Profile& profile) {
  // The network mode is not compared: an SSID scanned in either mode marks the profile seen.
  const DWORD units = SsidUnits(profile);
  for (DWORD i = 0; i < g_roaming.slotCount; ++i) {
    const ScanSsid& s = g_roaming.slots[i];
    WCHAR wide[NDIS_802_11_LENGTH_SSID] = {};
    // A zero-length SSID skips the conversion and leaves n at 0, so it matches only a profile
    // whose SSID is empty.
    const int n = s.length ? MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(s.ssid), int(s.length), wide,
                                                 NDIS_802_11_LENGTH_SSID)
                           : 0;
    // The lengths are compared first, so a scanned "net" (3) does not match a profile for "net-2"
    // (5).
    if (DWORD(n) == units && std::memcmp(wide, profile.pszSSID, units * sizeof(WCHAR)) == 0) return true;
  }
  return false;
}

// Phase 0: scan, wait, read the SSIDs and mark every listed profile seen or not.
void Scan(WYS_ServiceContext* ctx, wys::ProfileStore& store) {
  g_roaming.cursor = -1;
  if (wys::RadioContext* radio = ServiceRadioContext())
    wys::CheckedSet(radio->loopback, OID_802_11_BSSID_LIST_SCAN, nullptr, 0, nullptr);
  // The list lock is not held during this wait, so other threads can use the profiles meanwhile. A
  // service stop ends the wait early; the result is ignored and the marking below still runs.
  WorkerPause(ctx, WYS_ROAMING_SCAN_WAIT_MS);
  g_roaming.slots.reset(new (std::nothrow) ScanSsid[WYS_SCAN_SSID_SLOTS]());
  g_roaming.slotCount = ReadScanSsids();
  {
    // Held over the whole walk, because the marks are written through pointers to the listed
    // profiles themselves.
    std::lock_guard<std::recursive_mutex> lock(store.ListLock());
    for (DWORD order = 0;; ++order) {
      WYS_Profile* listed = store.FindProfileByOrder(order);
      if (!listed) break;
      listed->dwNotSeen = WasSeen(*listed) ? 0 : 1;
    }
  }
  // Set here and cleared by NextCandidate, so at phase 3 it tells whether the whole cycle gave no
  // profile.
  g_roaming.cycleEmpty = true;
  g_roaming.phase = 1;
}

// The next candidate after the cursor whose not-seen mark is (seen ? 0 : not 0), copied
// into out; the walk ends at the first missing order number.
bool NextCandidate(wys::ProfileStore& store, bool seen, WYS_Profile* out) {
  // The cursor is the last order given: -1 starts at 0, and after order 2 the walk goes on at 3.
  for (DWORD order = DWORD(g_roaming.cursor + 1);; ++order) {
    ProfileCopy copy;
    {
      std::lock_guard<std::recursive_mutex> lock(store.ListLock());
      WYS_Profile* listed = store.FindProfileByOrder(order);
      if (!listed) return false;
      if ((listed->dwNotSeen == 0) != seen) continue;
      // Copied under the lock so that the candidate test, which reads the options and the
      // regulatory data, runs without it.
      std::memcpy(copy.p.get(), listed, sizeof(WYS_Profile));
    }
    if (!IsProfileCandidate(copy.p.get())) continue;
    g_roaming.cursor = LONG(order);
    g_roaming.cycleEmpty = false;
    std::memcpy(out, copy.p.get(), sizeof(WYS_Profile));
    return true;
  }
}

// The first usable profile: the first candidate, else the current profile when it uses a
// token password and passes the check, else the idle profile.
void FirstUsable(wys::ProfileStore& store, WYS_Profile* out) {
  // Walks the list from order 0 whatever the not-seen marks and the roaming cursor say.
  for (DWORD order = 0;; ++order) {
    ProfileCopy copy;
    {
      std::lock_guard<std::recursive_mutex> lock(store.ListLock());
      WYS_Profile* listed = store.FindProfileByOrder(order);
      if (!listed) break;
      std::memcpy(copy.p.get(), listed, sizeof(WYS_Profile));
    }
    if (IsProfileCandidate(copy.p.get())) {
      std::memcpy(out, copy.p.get(), sizeof(WYS_Profile));
      return;
    }
  }
  ProfileCopy current;
  store.GetCurrentProfile(current.p.get());
  // IsProfileCandidate refuses token-password profiles, so the loop above cannot choose one; this
  // is the only way such a profile is kept.
  if (wys::ProfileUsesTokenPassword(current.p.get()) && CheckProfile(current.p.get(), nullptr)) {
    std::memcpy(out, current.p.get(), sizeof(WYS_Profile));
    return;
  }
  store.CopyIdleProfile(out);
}

}  // namespace

// Gives null for WYS_REFUSED_NONE and for unknown reasons, so a caller must test the result before
// printing it.
LPCWSTR RefusalText(DWORD reason) {
  switch (reason) {
    case WYS_REFUSED_DISABLED:
      return u"Profile is disabled.";
    case WYS_REFUSED_CANCELLED:
      return u"Profile is canceled.";
    case WYS_REFUSED_LOGIN:
      return u"Profile requires user to be logged in.";
    case WYS_REFUSED_REGULATORY:
      return u"Profile does not match regulatory settings.";
    case WYS_REFUSED_NO_COUNTRY:
      return u"802.11d country code not yet acquired.";
    default:
      return nullptr;
  }
}

// Follows the stored current-profile GUID to the list. It tests the enabled flag only, not the
// cancelled mark or the regulatory match, and leaves out untouched on failure.
BOOL GetStartupProfile(WYS_Profile* out) {
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store || !out) return FALSE;
  WCHAR guid[WYS_GUID_TEXT_LEN] = {};
  if (!store->ReadCurrentProfileUid(guid)) return FALSE;
  ProfileCopy copy;
  if (!store->CopyProfileByGuid(guid, copy.p.get())) return FALSE;
  if (!(copy.p->dwFlags & WYS_PROFILE_FLAG_ENABLED)) return FALSE;
  std::memcpy(out, copy.p.get(), sizeof(WYS_Profile));
  return TRUE;
}

// The first failing test gives the reason: a profile both disabled and cancelled reports disabled.
// A null profile or a missing store returns FALSE with WYS_REFUSED_NONE, so success must be read
// from the return value, not from the reason.
BOOL CheckProfile(const WYS_Profile* profile, DWORD* reason) {
  DWORD why = WYS_REFUSED_NONE;
  BOOL ok = FALSE;
  wys::ProfileStore* store = ServiceProfileStore();
  if (profile && store) {
    // Tested before the flags, so the idle profile passes even without the enabled flag.
    if (store->IsIdleProfile(profile)) {
      ok = TRUE;
    } else if (!(profile->dwFlags & WYS_PROFILE_FLAG_ENABLED)) {
      why = WYS_REFUSED_DISABLED;
    } else if (profile->dwFlags & WYS_PROFILE_FLAG_CANCELLED) {
      why = WYS_REFUSED_CANCELLED;
    } else {
      WYS_Options options;
      store->Options().GetOptions(&options);
      if (ServiceProfileUsableHere(profile, options)) {
        ok = TRUE;
      } else {
        const wys::RadioRegulatoryState* regulatory = ServiceRegulatory();
        const bool acquired = regulatory && regulatory->HasAcquiredCountry();
        // With 802.11d on and no country acquired (or no regulatory data at all) the refusal may
        // pass once a country is known; in the other cases it is a plain regulatory mismatch.
        why = options.b802_11d && !acquired ? WYS_REFUSED_NO_COUNTRY : WYS_REFUSED_REGULATORY;
      }
      kvcrypto::SecureWipe(&options, sizeof(options));
    }
  }
  if (reason) *reason = why;
  return ok;
}

BOOL IsProfileCandidate(const WYS_Profile* profile) {
  if (!profile || wys::ProfileUsesTokenPassword(profile)) return FALSE;
  const bool cached = HasCachedCredentials(profile) != FALSE;
  // This test and the next look at opposite cases: the prompt flag needs cached credentials, the
  // prompt-at-connect option needs none. A profile with both set is refused either way.
  if ((profile->dwFlags & WYS_PROFILE_FLAG_PROMPT) && !cached) return FALSE;
  if ((profile->dwCacheOpts & WYS_CACHE_PROMPT_CONNECT) && cached) return FALSE;
  return CheckProfile(profile, nullptr);
}

BOOL AllocScanBuffer() {
  if (!g_scanBuffer) g_scanBuffer.reset(new (std::nothrow) BYTE[WYS_SCAN_BUFFER_SIZE]);
  return g_scanBuffer ? TRUE : FALSE;
}

void FreeScanBuffer() { g_scanBuffer.reset(); }

// Fills the slots from index 0 and returns how many are in use; the caller must store that in
// slotCount. A missing buffer, radio or slot array, or a failed query, gives 0.
DWORD ReadScanSsids() {
  BYTE* list = g_scanBuffer.get();
  wys::RadioContext* radio = ServiceRadioContext();
  if (!list || !radio) return 0;
  if (!g_roaming.slots) g_roaming.slots.reset(new (std::nothrow) ScanSsid[WYS_SCAN_SSID_SLOTS]());
  if (!g_roaming.slots) return 0;
  std::memset(list, 0, WYS_SCAN_BUFFER_SIZE);
  DWORD answered = 0;
  if (wys::CheckedQuery(radio->loopback, OID_802_11_BSSID_LIST, list, WYS_SCAN_BUFFER_SIZE, &answered) != 0) return 0;
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  const DWORD entries = WalkBssidList(list, answered, offsets);
  DWORD count = 0;
  // Entries past the last free slot are dropped; a profile seen only there counts as not seen and
  // is tried in phase 2.
  for (DWORD i = 0; i < entries && count < WYS_SCAN_SSID_SLOTS; ++i) {
    const BYTE* entry = list + offsets[i];
    const BYTE* ssid = entry + offsetof(NDIS_WLAN_BSSID, Ssid);
    DWORD length = plat::LoadLe32(ssid);
    // The length comes from the radio: a value of 40 becomes 32, which keeps the copy below inside
    // the slot.
    if (length > NDIS_802_11_LENGTH_SSID) length = NDIS_802_11_LENGTH_SSID;
    const DWORD mode = BssidEntryMode(entry);
    bool known = false;
    for (DWORD k = 0; k < count && !known; ++k) {
      const ScanSsid& s = g_roaming.slots[k];
      // The mode is part of the identity: three access points sharing SSID and mode take one slot,
      // while the same SSID in two modes takes two.
      known = s.length == length && s.mode == mode && std::memcmp(s.ssid, ssid + 4, length) == 0;
    }
    if (known) continue;
    ScanSsid& slot = g_roaming.slots[count++];
    std::memset(&slot, 0, sizeof(slot));
    slot.length = length;
    std::memcpy(slot.ssid, ssid + 4, length);
    slot.mode = mode;
  }
  return count;
}

// Each call resumes where the last one stopped. With candidates A (order 0, not seen), B (1, seen)
// and C (2, seen), successive calls give B, C, A, and the fourth scans anew. A call that reaches
// phase 0 blocks for the scan wait. FALSE means only that the store or out is missing.
BOOL NextProfileToTry(WYS_ServiceContext* ctx, WYS_Profile* out) {
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store || !out) return FALSE;
  for (;;) {
    switch (g_roaming.phase) {
      case 0:
        Scan(ctx, *store);
        break;
      case 1:
        if (NextCandidate(*store, true, out)) return TRUE;
        g_roaming.phase = 2;
        g_roaming.cursor = -1;
        break;
      case 2:
        if (NextCandidate(*store, false, out)) return TRUE;
        g_roaming.phase = 3;
        g_roaming.cursor = -1;
        break;
      default: {
        const bool cycleEmpty = g_roaming.cycleEmpty;
        ResetRoaming();
        if (!cycleEmpty) break;  // profiles were given since the scan: scan again
        // The phase is already back at 0, so the call after this fallback begins with a new scan.
        FirstUsable(*store, out);
        return TRUE;
      }
    }
  }
}

// Leaves cursor and cycleEmpty as they are, since phase 0 leads to Scan, which sets both.
void ResetRoaming() {
  g_roaming.phase = 0;
  g_roaming.slots.reset();
  g_roaming.slotCount = 0;
}

// Between calls this is 0, 1 or 2; phase 3 is entered and left within one NextProfileToTry call.
DWORD RoamingPhase() { return g_roaming.phase; }
