// The profile store: the list, finds, changes and their writes.
#include "wys/profile_store.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "profile_registry.h"
#include "store_internal.h"
#include "wys/guid_text.h"
#include "wys/store_log.h"
#include "wys/stored_record.h"

namespace wys {

// Wipes the whole record before freeing it, so its contents don't linger in released heap memory.
// Every ProfilePtr that lets go of a record passes through here, including the rollback copies of
// a Change.
void ProfileDeleter::operator()(WYS_Profile* p) const {
  if (!p) return;
  kvcrypto::SecureWipe(p, sizeof *p);
  delete p;
}

namespace detail {

// Returns null both when the allocation fails and when the defaults can't be filled in; in the
// second case the half-filled record is wiped and freed on the way out.
ProfilePtr NewStoreProfile(DWORD order) {
  ProfilePtr p(new (std::nothrow) WYS_Profile{});
  if (!p || !FillDefaultProfile(p.get(), order)) return nullptr;
  return p;
}

// Makes GUID text fit for a log line even when it is malformed: reading stops at WYS_GUID_TEXT_LEN
// units, so a missing terminator does no harm, and units outside 0x20..0x7E become '?'.
std::string GuidForLog(LPCWSTR guid) {
  if (!guid) return "(none)";
  size_t n = 0;
  while (n < WYS_GUID_TEXT_LEN && guid[n]) ++n;
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(guid[i] >= 0x20 && guid[i] < 0x7F ? char(guid[i]) : '?');
  return out;
}

}  // namespace detail

// One record changed in memory, with its contents before the change.
struct ProfileStore::Change {
  // Points at the record the list owns. It stays good because listLock_ is held from the moment
  // the change is collected until it is committed.
  WYS_Profile* listed;
  // Full copy taken before the first edit; CommitLocked copies it back over the listed record when
  // a write fails.
  ProfilePtr before;
};

// A config without a registry falls back to the device's own, so registry_ is never null and the
// write methods dereference it without a test.
ProfileStore::ProfileStore(OptionsStore& options, ProfileStoreConfig config)
    : options_(options),
      registry_(config.registry ? config.registry : &DeviceRegistry()),
      secondRadioType_(config.secondRadioType),
      regulatory_(config.regulatory) {}

ProfileStore::~ProfileStore() = default;

void ProfileStore::SetRegulatorySource(const RegulatorySource* source) { regulatory_.store(source); }

// Takes listLock_ first and linkLock_ second, the same order as the insert, unlink and replace
// paths; reversing it here could deadlock against them. Clearing the list wipes and frees every
// record, so pointers handed out earlier are dead afterwards.
void ProfileStore::ReleaseProfileStore() {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  std::lock_guard<std::mutex> link(linkLock_);
  list_.clear();
}

// ---- Finding --------------------------------------------------------------------------------

WYS_Profile* ProfileStore::FindByGuidLocked(LPCWSTR guid) {
  // Null or unbraced text is turned away here, which is why callers can pass a GUID straight
  // through and test only the result.
  if (!IsBracedGuidText(guid)) return nullptr;
  for (auto& p : list_)
    if (GuidTextEquals(p->pszProfileID, guid, WYS_GUID_TEXT_LEN)) return p.get();
  return nullptr;
}

// Searches by dwOrder rather than by position: moves rewrite dwOrder and leave the vector as it
// is, so index and order can differ.
WYS_Profile* ProfileStore::FindByOrderLocked(DWORD n) {
  for (auto& p : list_)
    if (p->dwOrder == n) return p.get();
  return nullptr;
}

// Compares addresses only and never reads through p, so a stale pointer from a caller can be
// tested before it is used.
bool ProfileStore::IsListedLocked(const WYS_Profile* p) const {
  if (!p) return false;
  for (auto& q : list_)
    if (q.get() == p) return true;
  return false;
}

// The result is the list's own record, not a copy, and the lock is released on return. It is valid
// only as long as that profile stays listed; CopyProfileByGuid gives a caller its own copy
// instead.
WYS_Profile* ProfileStore::FindProfileByGuid(LPCWSTR guid) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return FindByGuidLocked(guid);
}

WYS_Profile* ProfileStore::FindProfileByOrder(DWORD n) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return FindByOrderLocked(n);
}

WYS_Profile* ProfileStore::FindProfileAfterOrder(DWORD n) {
  // Without this test n + 1 would wrap to 0 and the search would return the first profile.
  if (n == 0xFFFFFFFFu) return nullptr;
  return FindProfileByOrder(n + 1);
}

BOOL ProfileStore::CopyProfileByGuid(LPCWSTR guid, WYS_Profile* out) {
  if (!guid || !out) return FALSE;
  std::lock_guard<std::recursive_mutex> list(listLock_);
  WYS_Profile* p = FindByGuidLocked(guid);
  if (!p) return FALSE;
  std::memcpy(out, p, sizeof *p);
  return TRUE;
}

DWORD ProfileStore::GetProfileCount() {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return DWORD(list_.size());
}

BOOL ProfileStore::ProfileUses8021x(LPCWSTR guid) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return wys::ProfileUses8021x(FindByGuidLocked(guid));
}

BOOL ProfileStore::ProfileNeedsPassword(LPCWSTR guid) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return wys::ProfileNeedsPassword(FindByGuidLocked(guid));
}

// ---- Linking --------------------------------------------------------------------------------

void ProfileStore::InsertByOrderLocked(ProfilePtr p) {
  // Called with listLock_ held; linkLock_ is added only while the vector itself changes. With
  // orders 0, 1, 1, 2 and a new 1, the walk steps back over the 2 and inserts at index 3, behind
  // both equal orders.
  std::lock_guard<std::mutex> link(linkLock_);
  // After the last profile whose order is not greater, so equal orders keep their arrival.
  size_t at = list_.size();
  while (at > 0 && list_[at - 1]->dwOrder > p->dwOrder) --at;
  list_.insert(list_.begin() + std::ptrdiff_t(at), std::move(p));
}

ProfilePtr ProfileStore::UnlinkLocked(WYS_Profile* p) {
  std::lock_guard<std::mutex> link(linkLock_);
  for (auto it = list_.begin(); it != list_.end(); ++it)
    if (it->get() == p) {
      // Ownership moves out before the erase, so the record outlives its slot. A caller that
      // ignores the result destroys the record at the end of that statement.
      ProfilePtr out = std::move(*it);
      list_.erase(it);
      return out;
    }
  return nullptr;
}

// ---- Writes ----------------------------------------------------------------------------------

BOOL ProfileStore::StoreProfile(const WYS_Profile& record) {
  // The GUID text becomes part of the registry path, so it is checked before a key name is built
  // from it.
  if (CheckProfileGuidText(record.pszProfileID) != kStatusSuccess) return FALSE;
  std::vector<BYTE> stored;
  if (!BuildStoredProfile(record, WYS_STORED_USE_REGISTRY, 0, &stored)) {
    StoreLog("Profile %s not written: stored form not built.",
             detail::GuidForLog(record.pszProfileID).c_str());
    return FALSE;
  }
  // The writer needs this context to judge whether pieces already in the key still decode, which
  // decides what it may overwrite.
  StoredProfileReadContext context{WYS_STORED_USE_REGISTRY, secondRadioType_};
  LONG e = detail::WriteStoredProfileKey(*registry_, record.pszProfileID, stored, context);
  if (e != ERROR_SUCCESS) {
    StoreLog("Profile %s not written (error %ld).", detail::GuidForLog(record.pszProfileID).c_str(),
             long(e));
    return FALSE;
  }
  return TRUE;
}

BOOL ProfileStore::DeleteStoredProfile(const WYS_Profile& record) {
  if (CheckProfileGuidText(record.pszProfileID) != kStatusSuccess) return FALSE;
  std::u16string path = detail::ProfileKeyPath(record.pszProfileID);
  LONG e = registry_->DeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
  // A missing key counts as deleted. AddOrReplaceProfile relies on this when it cleans up after a
  // failed write that may already have removed its new key.
  if (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) return TRUE;
  StoreLog("Profile %s not deleted (error %ld).", detail::GuidForLog(record.pszProfileID).c_str(),
           long(e));
  return FALSE;
}

// Writes every changed record in turn. When one write fails, every record gets its old
// contents back and the ones already written (and the failed one) are written back again,
// so memory and registry keep agreeing; FALSE.
BOOL ProfileStore::CommitLocked(std::vector<Change>& changes) {
  // The value changes.size() means that no write failed; any other value is the index of the first
  // failure.
  size_t failed = changes.size();
  for (size_t i = 0; i < changes.size(); ++i)
    if (!StoreProfile(*changes[i].listed)) {
      failed = i;
      break;
    }
  if (failed == changes.size()) return TRUE;
  // Memory is restored for all records before anything is rewritten, because StoreProfile writes
  // whatever the listed record holds at that moment.
  for (auto& c : changes) std::memcpy(c.listed, c.before.get(), sizeof *c.listed);
  // With three changes and a failure at index 1, records 0 and 1 are written back, while record 2
  // never reached the registry and needs nothing. The failed one is included because its key may
  // already hold the new contents.
  for (size_t i = 0; i <= failed; ++i) StoreProfile(*changes[i].listed);
  return FALSE;
}

// ---- Changes ---------------------------------------------------------------------------------

BOOL ProfileStore::AddOrReplaceProfile(const WYS_Profile* record, DWORD* status) {
  // Callers may pass a null status; pointing it at a local lets every path below write it without
  // a test.
  DWORD ignored;
  if (!status) status = &ignored;
  // The store never holds a text that fills its field: it would be read back shorter.
  if (!record || CheckProfileGuidText(record->pszProfileID) != kStatusSuccess || !ProfileTextsTerminated(*record)) {
    *status = kStatusInvalidInput;
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> list(listLock_);
  // A known GUID means replace in place: the record keeps its address, so pointers to it stay
  // good, and the kMaxProfiles limit doesn't apply because the list doesn't grow.
  if (WYS_Profile* listed = FindByGuidLocked(record->pszProfileID)) {
    std::vector<Change> changes;
    changes.push_back({listed, detail::CopyOfProfile(*listed)});
    if (!changes[0].before) {
      *status = kStatusUnsuccessful;
      return FALSE;
    }
    {
      // Covers just the overwrite of the record and is released before the registry write starts.
      std::lock_guard<std::mutex> current(currentLock_);
      const WYS_Profile& old = *changes[0].before;
      std::memcpy(listed, record, sizeof *listed);
      // The link, the order and the GUID text belong to the store, not to the caller's record. The
      // order keeps the profile in its place, and the GUID text names the subkey that CommitLocked
      // writes to.
      listed->ListEntry = old.ListEntry;
      listed->dwOrder = old.dwOrder;
      std::memcpy(listed->pszProfileID, old.pszProfileID, sizeof listed->pszProfileID);
    }
    BOOL ok = CommitLocked(changes);
    // Renewed after a rolled-back write too, so a client holding the earlier stamp reads the list
    // again in both cases.
    RenewStampLocked();
    *status = ok ? kStatusSuccess : kStatusUnsuccessful;
    return ok;
  }
  if (list_.size() >= kMaxProfiles) {
    *status = kStatusUnsuccessful;
    return FALSE;
  }
  // The list size is the next free order: with orders 0, 1 and 2 in use, the new profile gets 3
  // and goes last.
  ProfilePtr p = detail::NewStoreProfile(DWORD(list_.size()));
  if (!p) {
    *status = kStatusUnsuccessful;
    return FALSE;
  }
  // Set aside because the memcpy below overwrites the whole record, including these two fields.
  WYS_ListLink link = p->ListEntry;
  DWORD order = p->dwOrder;
  std::memcpy(p.get(), record, sizeof *p);
  p->ListEntry = link;
  p->dwOrder = order;
  p->pszProfileID[WYS_GUID_TEXT_LEN - 1] = 0;
  // A new profile is listed only once it is stored; what a failed write left goes.
  if (!StoreProfile(*p)) {
    DeleteStoredProfile(*p);
    *status = kStatusUnsuccessful;
    return FALSE;
  }
  InsertByOrderLocked(std::move(p));
  RenewStampLocked();
  *status = kStatusSuccess;
  return TRUE;
}

BOOL ProfileStore::DeleteProfile(WYS_Profile* listed) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  if (!IsListedLocked(listed)) return FALSE;
  // Read now, since UnlinkLocked's result is dropped below and the record is freed with it.
  DWORD order = listed->dwOrder;
  // The registry goes first: if the key can't be deleted, the profile stays listed and nothing has
  // changed.
  if (!DeleteStoredProfile(*listed)) return FALSE;
  UnlinkLocked(listed);
  RenewStampLocked();
  // Close the gap. The profile is gone either way, so a failed write here is reported
  // but not undone; the next load renumbers from the stored orders.
  BOOL ok = TRUE;
  // Deleting order 1 from 0..3 turns 2 into 1 and 3 into 2, and k = 4 finds nothing and ends the
  // loop. Going upwards keeps orders unique, since each profile moves into the place just vacated.
  for (DWORD k = order + 1;; ++k) {
    WYS_Profile* p = FindByOrderLocked(k);
    if (!p) break;
    p->dwOrder = k - 1;
    if (!StoreProfile(*p)) ok = FALSE;
  }
  RenewStampLocked();
  return ok;
}

// With store false only memory changes, so no rollback copy is needed and the call can't fail once
// the record is known to be listed. The cancelled flag is set and cleared this way; the enabled
// flag is written through.
BOOL ProfileStore::SetFlagLocked(WYS_Profile* listed, DWORD bit, bool on, bool store) {
  if (!IsListedLocked(listed)) return FALSE;
  std::vector<Change> changes;
  if (store) {
    changes.push_back({listed, detail::CopyOfProfile(*listed)});
    if (!changes[0].before) return FALSE;
  }
  listed->dwFlags = on ? (listed->dwFlags | bit) : (listed->dwFlags & ~bit);
  BOOL ok = store ? CommitLocked(changes) : TRUE;
  RenewStampLocked();
  return ok;
}

BOOL ProfileStore::EnableProfile(WYS_Profile* listed) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return SetFlagLocked(listed, WYS_PROFILE_FLAG_ENABLED, true, true);
}

BOOL ProfileStore::DisableProfile(WYS_Profile* listed) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return SetFlagLocked(listed, WYS_PROFILE_FLAG_ENABLED, false, true);
}

BOOL ProfileStore::SetProfileCancelledFlag(WYS_Profile* listed) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return SetFlagLocked(listed, WYS_PROFILE_FLAG_CANCELLED, true, false);
}

BOOL ProfileStore::ClearProfileCancelledFlag(WYS_Profile* listed) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return SetFlagLocked(listed, WYS_PROFILE_FLAG_CANCELLED, false, false);
}

BOOL ProfileStore::MoveProfileDown(const WYS_ProfileId* id) {
  if (!id) return FALSE;
  std::lock_guard<std::recursive_mutex> list(listLock_);
  WYS_Profile* p = FindByGuidLocked(id->pszProfileID);
  // The last profile has no successor, so moving it down returns FALSE, whereas SetProfilePriority
  // with kPriorityDown answers TRUE in that position.
  WYS_Profile* next = p ? FindByOrderLocked(p->dwOrder + 1) : nullptr;
  if (!p || !next) return FALSE;
  std::vector<Change> changes;
  changes.push_back({p, detail::CopyOfProfile(*p)});
  changes.push_back({next, detail::CopyOfProfile(*next)});
  if (!changes[0].before || !changes[1].before) return FALSE;
  // The two orders are neighbours, so one step each way swaps them: 1 and 2 become 2 and 1.
  p->dwOrder += 1;
  next->dwOrder -= 1;
  BOOL ok = CommitLocked(changes);
  RenewStampLocked();
  return ok;
}

BOOL ProfileStore::MoveToLocked(WYS_Profile* listed, DWORD target) {
  // Orders run from 0 to size - 1, so a target equal to the size is already out of range.
  if (!IsListedLocked(listed) || target >= list_.size()) return FALSE;
  DWORD from = listed->dwOrder;
  if (from == target) {
    RenewStampLocked();
    return TRUE;
  }
  // The profiles between take one step towards the gap, nearest first.
  std::vector<WYS_Profile*> between;
  // Moving from 1 to 3 collects orders 2 and 3, which become 1 and 2 before the moved profile
  // takes 3.
  if (from < target)
    for (DWORD k = from + 1; k <= target; ++k) between.push_back(FindByOrderLocked(k));
  else
    for (DWORD k = from; k-- > target;) between.push_back(FindByOrderLocked(k));
  std::vector<Change> changes;
  for (WYS_Profile* q : between)
    if (q) changes.push_back({q, detail::CopyOfProfile(*q)});
  changes.push_back({listed, detail::CopyOfProfile(*listed)});
  // All copies must exist before the first order changes; otherwise a failed allocation would
  // leave a renumbering that can't be undone.
  for (auto& c : changes)
    if (!c.before) return FALSE;
  for (WYS_Profile* q : between)
    if (q) q->dwOrder = from < target ? q->dwOrder - 1 : q->dwOrder + 1;
  listed->dwOrder = target;
  BOOL ok = CommitLocked(changes);
  RenewStampLocked();
  return ok;
}

BOOL ProfileStore::MoveProfileTo(WYS_Profile* listed, DWORD order) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return MoveToLocked(listed, order);
}

BOOL ProfileStore::SetProfilePriority(LPCWSTR guid, DWORD code) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  WYS_Profile* p = FindByGuidLocked(guid);
  if (!p) return FALSE;
  DWORD order = p->dwOrder, count = DWORD(list_.size());
  switch (code) {
    case kPriorityNoChange:
      return TRUE;
    case kPriorityFirst:
      return MoveToLocked(p, 0);
    case kPriorityLast:
      // The profile was found in the list, so count is at least 1 and the subtraction can't wrap.
      return MoveToLocked(p, count - 1);
    case kPriorityUp:
      // Already being first counts as success, without a write or a new stamp.
      return order > 0 ? MoveToLocked(p, order - 1) : TRUE;
    case kPriorityDown:
      return order + 1 < count ? MoveToLocked(p, order + 1) : TRUE;
    default:
      return FALSE;
  }
}

BOOL ProfileStore::SetProfileOperationalStatus(LPCWSTR guid, DWORD code) {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  WYS_Profile* p = FindByGuidLocked(guid);
  if (!p) return FALSE;
  switch (code) {
    case kOperationalNoChange:
      return TRUE;
    case kOperationalDisable:
      return SetFlagLocked(p, WYS_PROFILE_FLAG_ENABLED, false, true);
    case kOperationalEnable:
      return SetFlagLocked(p, WYS_PROFILE_FLAG_ENABLED, true, true);
    default:
      return FALSE;
  }
}

BOOL ProfileStore::ReplaceAllProfiles(std::vector<ProfilePtr> profiles) {
  if (profiles.size() > kMaxProfiles) return FALSE;
  // The whole set is checked before the first write, so a bad entry costs nothing.
  for (auto& p : profiles)
    if (!p || CheckProfileGuidText(p->pszProfileID) != kStatusSuccess) return FALSE;
  std::lock_guard<std::recursive_mutex> list(listLock_);
  // The position in the vector decides the order; whatever dwOrder the caller put in is
  // overwritten.
  for (size_t i = 0; i < profiles.size(); ++i) profiles[i]->dwOrder = DWORD(i);
  // 1. The new set is stored whole before anything old goes.
  for (size_t i = 0; i < profiles.size(); ++i) {
    if (StoreProfile(*profiles[i])) continue;
    for (size_t j = 0; j <= i; ++j) DeleteStoredProfile(*profiles[j]);
    return FALSE;
  }
  // 2. The old subkeys go (a new GUID text that happens to name an old one stays).
  BOOL ok = TRUE;
  for (auto& old : list_) {
    bool reused = false;
    for (auto& p : profiles)
      reused = reused || GuidTextEquals(p->pszProfileID, old->pszProfileID, WYS_GUID_TEXT_LEN);
    // A reused GUID names a subkey that step 1 has just written, so deleting it would lose the new
    // profile. A failed delete makes the result FALSE but doesn't stop the replacement.
    if (!reused && !DeleteStoredProfile(*old)) ok = FALSE;
  }
  // 3. The list.
  {
    std::lock_guard<std::mutex> link(linkLock_);
    // After the swap, profiles holds the old records, so they are wiped and freed by the clear
    // below, once linkLock_ has been released.
    list_.swap(profiles);
  }
  profiles.clear();
  RenewStampLocked();
  return ok;
}

}  // namespace wys
