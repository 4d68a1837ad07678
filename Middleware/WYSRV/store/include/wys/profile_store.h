// The profile store: the core service's single owner of the configured profiles.
//
// It keeps every profile (WYS_Profile) in an in-memory list with the orders 0..count-1,
// persists each one under ...\Profiles\<GUID text> as soon as it changes, keeps the
// current profile (the one the connection manager applied, or the idle profile), stamps
// the profile database so that API clients can tell when their copy is stale, and loads
// everything at start. Until the first load has finished the store is closed
// (IsStoreLoaded() FALSE) and the dispatcher refuses profile and options calls.
//
// Profiles are named by their GUID text: only the braced 38-character form is accepted
// (anything else is refused, kStatusInvalidInput where a status is answered), and two
// texts that differ only in letter case name the same profile, as registry key names do.
//
// Writes: every change is written before the call returns. A profile is written as
// pieces of at most 512 bytes; a replacement first writes a whole staged copy beside the
// live pieces, so a write that stops half-way always leaves one whole copy (old or new)
// that the next load reads. A change whose write failed is reported (FALSE or
// kStatusUnsuccessful) and, where one record changed, is undone in memory; changes of
// order that several profiles share stay in memory (the next load renumbers from what is
// stored).
//
// Locks, in the order they are taken:
//   1. the list lock (re-entrant): the list, the count, the orders, the stamp and the
//      contents of the listed records;
//   2. the link lock: only the linking and unlinking of entries, always inside the list
//      lock;
//   3. the current-profile lock: the current copy and the idle profile.
// Where the list lock and the current-profile lock are both held, the list lock is taken
// first. The options store's lock is a leaf below all three. Regulatory snapshots and
// options copies are taken before the list lock.
//
// References returned by the finds stay valid until that profile is deleted or the store
// released; callers on other threads hold the list lock (ListLock()) while they use one.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/types.h"
#include "wys/options_store.h"
#include "wys/profile.h"
#include "wys/registry_access.h"
#include "wys/store_status.h"
#include "wys/usability.h"

namespace wys {

// At most this many profiles are listed.
inline constexpr DWORD kMaxProfiles = 32;
// The database stamp: a GUID text in 40 UTF-16 units, compared as 80 bytes.
inline constexpr size_t kDatabaseStampBytes = 80;
// The profile-database state answer: stamp at 136, count (u32) at 216.
inline constexpr size_t kProfileDbStateSize = 220;
inline constexpr size_t kProfileDbStateStampOffset = 136;
inline constexpr size_t kProfileDbStateCountOffset = 216;
// The public profile enumeration: a header of 358 bytes, then 356 bytes per profile.
inline constexpr size_t kProfileEnumHeaderSize = 358;
inline constexpr size_t kProfileEnumEntrySize = 356;

// SetProfilePriority codes.
inline constexpr DWORD kPriorityNoChange = 0;
inline constexpr DWORD kPriorityFirst = 1;
inline constexpr DWORD kPriorityLast = 2;
inline constexpr DWORD kPriorityUp = 3;
inline constexpr DWORD kPriorityDown = 4;
// SetProfileOperationalStatus codes.
inline constexpr DWORD kOperationalNoChange = 0;
inline constexpr DWORD kOperationalDisable = 1;
inline constexpr DWORD kOperationalEnable = 2;

struct ProfileStoreConfig {
  // Where the profiles live (the device registry when null).
  RegistryAccess* registry = nullptr;
  // The service runs the second (older) radio type: stored country codes of two spaces
  // load as "IR".
  BOOL secondRadioType = FALSE;
  // The radio's regulatory data for the not-usable-here bit of list rows (none: an empty
  // snapshot, in which only second-radio-type profiles are usable).
  const RegulatorySource* regulatory = nullptr;
};

// Frees a record after wiping it (records hold credentials).
struct ProfileDeleter {
  void operator()(WYS_Profile* p) const;
};
using ProfilePtr = std::unique_ptr<WYS_Profile, ProfileDeleter>;

class ProfileStore {
 public:
  ProfileStore(OptionsStore& options, ProfileStoreConfig config = {});
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  OptionsStore& Options() { return options_; }
  // The list lock, for callers that use references on other threads.
  std::recursive_mutex& ListLock() { return listLock_; }
  // Connects the radio's regulatory data (the service does so once the radio state exists).
  void SetRegulatorySource(const RegulatorySource* source);
  BOOL SecondRadioType() const { return secondRadioType_; }
  RegistryAccess& Registry() { return *registry_; }

  // ---- Loading --------------------------------------------------------------------------

  // Loads the options, then every stored profile: the names of the subkeys of
  // ...\Profiles are taken once, before anything is written; each subkey named by a
  // braced GUID text is read (the live pieces, or the staged copy a write left when the
  // live pieces do not read) while fewer than kMaxProfiles are listed, and inserted by
  // its stored order (equal orders keep the reading order). A subkey whose record is not
  // accepted is left as it is, with a log line. Then the orders become 0..count-1 and
  // every profile whose stored form differs from the current one (older version, other
  // tag, other order, leftover values) is written again. Opens the store, creates the
  // idle profile if needed and renews the stamp. Returns the number of listed profiles.
  DWORD LoadProfileStore();
  // Frees every listed record (service stop). The store stays open.
  void ReleaseProfileStore();
  // The store-loaded word: FALSE until the first load has ended.
  BOOL IsStoreLoaded() const { return storeLoaded_.load() != 0; }

  // ---- Finding ----------------------------------------------------------------------------

  // The listed profile with that GUID text (letter case aside), or null; null for a text
  // that is not a braced GUID text.
  WYS_Profile* FindProfileByGuid(LPCWSTR guid);
  // The listed profile whose dwOrder is n (n + 1 for FindProfileAfterOrder), or null.
  WYS_Profile* FindProfileByOrder(DWORD n);
  WYS_Profile* FindProfileAfterOrder(DWORD n);
  // Copies the listed record; FALSE when absent or an argument is missing.
  BOOL CopyProfileByGuid(LPCWSTR guid, WYS_Profile* out);
  DWORD GetProfileCount();
  // Predicates by GUID text: FALSE when no such profile is listed.
  BOOL ProfileUses8021x(LPCWSTR guid);
  BOOL ProfileNeedsPassword(LPCWSTR guid);

  // ---- Changing -------------------------------------------------------------------------

  // Replaces the listed profile with the record's GUID text (keeping its order and its
  // GUID text) or adds the record as a new profile at the end of the order, and writes it.
  // *status (optional): 0; kStatusInvalidInput for a missing record or one whose GUID text
  // is not a braced GUID text; kStatusUnsuccessful when kMaxProfiles are listed (a new
  // profile) or the registry write failed (a new profile is then not listed, a replaced
  // one is put back).
  BOOL AddOrReplaceProfile(const WYS_Profile* record, DWORD* status);
  // Deletes the listed profile's subkey, unlinks and frees it, and closes the gap in the
  // order (the profiles after it move up by one and are written). FALSE, with nothing
  // changed, when the subkey cannot be deleted or the record is not listed; FALSE (the
  // profile gone) when one of the moved profiles could not be written.
  BOOL DeleteProfile(WYS_Profile* listed);
  // Set / clear dwFlags bit 0 and write the profile (undone when the write fails).
  BOOL EnableProfile(WYS_Profile* listed);
  BOOL DisableProfile(WYS_Profile* listed);
  // Set / clear dwFlags bit 1 (never stored).
  BOOL SetProfileCancelledFlag(WYS_Profile* listed);
  BOOL ClearProfileCancelledFlag(WYS_Profile* listed);
  // Swaps the order of the profile named by id->pszProfileID with the one after it.
  // FALSE when either is missing (nothing changes) or a write failed (undone).
  BOOL MoveProfileDown(const WYS_ProfileId* id);
  // Moves a listed profile to order `order`, shifting the ones between; the same order
  // changes nothing. FALSE for an order beyond the last or a failed write (undone).
  BOOL MoveProfileTo(WYS_Profile* listed, DWORD order);
  // kPriority*: first, last, one up (only when not first), one down (only when not last);
  // kPriorityNoChange does nothing. FALSE for an unknown GUID text or code, or a failed
  // write.
  BOOL SetProfilePriority(LPCWSTR guid, DWORD code);
  // kOperational*: disable, enable, no change. FALSE for an unknown GUID text or code,
  // or a failed write.
  BOOL SetProfileOperationalStatus(LPCWSTR guid, DWORD code);

  // ---- Stamp and answers ------------------------------------------------------------------

  // A new GUID text as the stamp; FALSE when none could be made (the stamp stays).
  BOOL RenewDatabaseStamp();
  // TRUE when the 80 bytes differ from the stamp (a null pointer is stale).
  BOOL IsStampStale(const BYTE* stamp);
  // Copies the stamp (80 bytes).
  void GetDatabaseStamp(BYTE* stamp);
  // Writes the stamp at byte 136 and the count (u32) at 216 of a 220-byte answer; the
  // other bytes are left as they are.
  void GetProfileDatabaseState(BYTE* answer);
  // The public enumeration of `count` profiles (orders 0..count-1) into an answer of
  // `size` bytes: length word count*356+142 at 136, count (u16) at 140, stamp at 278,
  // from 358 one entry of 356 bytes per order (GUID text at 136, name at 216, order at
  // 344, enabled 1/0 at 348, 1 at 352); everything else zero. FALSE (nothing written)
  // when size < 358 + count*356.
  BOOL FillProfileEnumeration(BYTE* answer, size_t size, DWORD count);
  // Rows of the profile list (order 0..n-1, at most `capacity`); row i is the profile with
  // order i (a missing order leaves a zero row), bit 3 of its flags set when the profile
  // is not usable here. Returns the number of profiles listed.
  DWORD FillProfileIdRows(WYS_ProfileId* rows, DWORD capacity);
  // Login-list rows: without rows, or with *count below the number of profiles, sets
  // *count and answers kStatusBufferTooSmall; else fills one row per order, sets *count,
  // answers 0. kStatusInvalidParameter without count.
  DWORD ListProfilesForLogin(WYS_LoginProfileRow* rows, DWORD* count);

  // ---- Current profile and idle profile ----------------------------------------------------

  // Copies the current profile (the idle profile, or zeros before there is one).
  void GetCurrentProfile(WYS_Profile* out);
  // Makes the record (or, with none, the idle profile) current and writes
  // CurrentProfileUID (its GUID text, or an empty value of length 0). The copy is made in
  // any case; FALSE when the registry write failed.
  BOOL SetCurrentProfile(const WYS_Profile* record);
  // TRUE when the record's GUID text equals the current profile's (FALSE for none).
  BOOL IsCurrentProfile(const WYS_Profile* record);
  // Reads CurrentProfileUID (at most 80 bytes) into out (40 units): TRUE when it holds a
  // braced GUID text, else out is empty and FALSE.
  BOOL ReadCurrentProfileUid(WCHAR* out);

  // Creates the idle profile (a default profile with an empty name, the SSID of the 32
  // characters U+0001..U+0020, country "  ", band mask 7, fast power save, channel 0),
  // once; it becomes the current profile when none is current yet. FALSE when no GUID
  // could be made.
  BOOL CreateIdleProfile();
  // TRUE when the profile's GUID text is the idle profile's.
  BOOL IsIdleProfile(const WYS_Profile* profile);
  // Copies the idle profile; FALSE before CreateIdleProfile.
  BOOL CopyIdleProfile(WYS_Profile* out);

  // ---- Stored form --------------------------------------------------------------------------

  // Writes the record's stored form under ...\Profiles\<GUID text> so that the key ends
  // up holding exactly the live pieces (see the top of this file). FALSE on a registry
  // failure (the key still holds a whole record, old or new) or a GUID text that is not
  // a braced GUID text.
  BOOL StoreProfile(const WYS_Profile& record);
  // Deletes ...\Profiles\<GUID text>; TRUE when it is gone (or never existed).
  BOOL DeleteStoredProfile(const WYS_Profile& record);

  // ---- Used by the imports -------------------------------------------------------------------

  // Replaces every listed profile with `profiles` (at most kMaxProfiles, each with a new
  // GUID text, listed in the given order): the new profiles are written first; only when
  // all of them are stored are the old subkeys deleted and the list replaced. On a failed
  // write the new subkeys are removed again, nothing else changes and FALSE is returned.
  // FALSE as well (the new set in force, a log line) when an old subkey could not be
  // deleted.
  BOOL ReplaceAllProfiles(std::vector<ProfilePtr> profiles);

 private:
  struct Change;
  WYS_Profile* FindByGuidLocked(LPCWSTR guid);
  WYS_Profile* FindByOrderLocked(DWORD n);
  bool IsListedLocked(const WYS_Profile* p) const;
  void InsertByOrderLocked(ProfilePtr p);
  ProfilePtr UnlinkLocked(WYS_Profile* p);
  BOOL CommitLocked(std::vector<Change>& changes);
  BOOL SetFlagLocked(WYS_Profile* listed, DWORD bit, bool on, bool store);
  BOOL MoveToLocked(WYS_Profile* listed, DWORD order);
  void RenewStampLocked();
  RegulatoryState RegulatorySnapshot();
  BOOL WriteCurrentProfileUid(LPCWSTR guid);

  OptionsStore& options_;
  RegistryAccess* registry_;
  BOOL secondRadioType_;
  std::atomic<const RegulatorySource*> regulatory_;

  std::recursive_mutex listLock_;  // 1: list, count, orders, stamp, listed records
  std::mutex linkLock_;            // 2: linking and unlinking, inside the list lock
  std::mutex currentLock_;         // 3: current copy and idle profile, after the list lock

  std::vector<ProfilePtr> list_;  // in insertion order; callers see dwOrder
  WCHAR stamp_[kDatabaseStampBytes / sizeof(WCHAR)] = {};
  std::atomic<DWORD> storeLoaded_{0};
  ProfilePtr current_;
  ProfilePtr idle_;
};

}  // namespace wys
