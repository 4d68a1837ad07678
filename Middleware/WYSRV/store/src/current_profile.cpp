// The current profile, CurrentProfileUID and the idle profile.
#include <cstring>

#include "store_internal.h"
#include "wys/guid_text.h"
#include "wys/profile_store.h"
#include "wys/store_keys.h"
#include "wys/store_log.h"

namespace wys {
namespace {

// The idle profile's SSID: the 32 characters U+0001 to U+0020, which no network uses.
constexpr size_t kIdleSsidChars = 32;

// Counts the units before the first NUL but stops at N, so a field filled to its end without a
// terminator gives N instead of a read past the array.
template <size_t N>
size_t BoundedLength(const WCHAR (&text)[N]) {
  size_t n = 0;
  while (n < N && text[n]) ++n;
  return n;
}

}  // namespace

// Builds the idle profile once from a default record with order 0; a later call finds idle_ set
// and returns TRUE without touching it.
BOOL ProfileStore::CreateIdleProfile() {
  std::lock_guard<std::mutex> current(currentLock_);
  if (idle_) return TRUE;
  ProfilePtr p = detail::NewStoreProfile(0);
  if (!p) return FALSE;
  std::memset(p->pszName, 0, sizeof p->pszName);
  std::memset(p->pszSSID, 0, sizeof p->pszSSID);
  // Values start at 1 because a zero unit would end the text: i = 0 stores U+0001 and i = 31
  // stores U+0020, the space.
  for (size_t i = 0; i < kIdleSsidChars; ++i) p->pszSSID[i] = WCHAR(i + 1);
  std::memset(p->pszCountryCode, 0, sizeof p->pszCountryCode);
  p->pszCountryCode[0] = p->pszCountryCode[1] = u' ';
  p->dwBandMask = WYS_BAND_ALL;
  p->dwPowerIndex = WYS_POWER_FAST_SAVE;
  p->dwChannel = 0;
  // current_ gets its own copy, since SetCurrentProfile overwrites that record in place and must
  // not alter idle_.
  if (!current_) current_ = detail::CopyOfProfile(*p);
  idle_ = std::move(p);
  return TRUE;
}

BOOL ProfileStore::IsIdleProfile(const WYS_Profile* profile) {
  if (!profile) return FALSE;
  std::lock_guard<std::mutex> current(currentLock_);
  return idle_ && GuidTextEquals(profile->pszProfileID, idle_->pszProfileID, WYS_GUID_TEXT_LEN);
}

BOOL ProfileStore::CopyIdleProfile(WYS_Profile* out) {
  if (!out) return FALSE;
  std::lock_guard<std::mutex> current(currentLock_);
  if (!idle_) return FALSE;
  std::memcpy(out, idle_.get(), sizeof *out);
  return TRUE;
}

void ProfileStore::GetCurrentProfile(WYS_Profile* out) {
  if (!out) return;
  std::lock_guard<std::mutex> current(currentLock_);
  if (current_)
    std::memcpy(out, current_.get(), sizeof *out);
  else
    std::memset(out, 0, sizeof *out);
}

BOOL ProfileStore::SetCurrentProfile(const WYS_Profile* record) {
  // Must run before the block below: CreateIdleProfile takes currentLock_ itself, and a std::mutex
  // cannot be locked twice by one thread.
  if (!record) CreateIdleProfile();
  WCHAR guid[WYS_GUID_TEXT_LEN] = {};
  {
    std::lock_guard<std::mutex> current(currentLock_);
    // With no record and no idle profile, source is null and the current copy is zeroed.
    const WYS_Profile* source = record ? record : idle_.get();
    if (!current_) current_.reset(new (std::nothrow) WYS_Profile{});
    if (current_) {
      if (source)
        std::memcpy(current_.get(), source, sizeof *source);
      else
        std::memset(current_.get(), 0, sizeof *current_);
    }
    // The GUID text goes into a local buffer, so the registry write after this block runs without
    // currentLock_.
    if (record)
      std::memcpy(guid, record->pszProfileID, BoundedLength(record->pszProfileID) * sizeof(WCHAR));
    guid[WYS_GUID_TEXT_LEN - 1] = 0;
  }
  return WriteCurrentProfileUid(record ? guid : nullptr);
}

BOOL ProfileStore::WriteCurrentProfileUid(LPCWSTR guid) {
  size_t units = 0;
  while (guid && guid[units]) ++units;
  // The size includes the terminator: a 38-character GUID text gives 39 units, 78 bytes. A null
  // guid gives 0, the idle profile's empty value.
  const DWORD bytes = guid ? DWORD((units + 1) * sizeof(WCHAR)) : 0;
  RegKey key(*registry_);
  LONG e = registry_->OpenKey(HKEY_LOCAL_MACHINE, kProfilesKey, key.out());
  if (e == ERROR_SUCCESS) {
    // The same profile again (each connect to it names it): nothing to write.
    WCHAR held[WYS_GUID_TEXT_LEN + 1] = {};
    // A stored value larger than held makes the query fail, so it counts as different and is
    // overwritten. Type and size must match too, and with 0 bytes memcmp is skipped because guid
    // is null.
    DWORD size = sizeof held, type = 0;
    if (registry_->QueryValue(key.get(), kCurrentProfileUidValue, &type, reinterpret_cast<BYTE*>(held), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && size == bytes && (bytes == 0 || std::memcmp(held, guid, bytes) == 0))
      return TRUE;
  } else {
    // The result of the create replaces the open's error, so a missing key is not reported as a
    // failure.
    e = registry_->CreateKey(HKEY_LOCAL_MACHINE, kProfilesKey, key.out(), nullptr);
  }
  if (e == ERROR_SUCCESS) {
    e = guid ? registry_->SetValue(key.get(), kCurrentProfileUidValue, REG_SZ, reinterpret_cast<const BYTE*>(guid),
                                   bytes)
             : registry_->SetValue(key.get(), kCurrentProfileUidValue, REG_SZ, nullptr, 0);
  }
  if (e != ERROR_SUCCESS) {
    StoreLog("CurrentProfileUID not written (error %ld).", long(e));
    return FALSE;
  }
  return TRUE;
}

BOOL ProfileStore::IsCurrentProfile(const WYS_Profile* record) {
  if (!record) return FALSE;
  std::lock_guard<std::mutex> current(currentLock_);
  // An empty GUID text in the current copy, as after zeroing, matches no record.
  return current_ && current_->pszProfileID[0] &&
         GuidTextEquals(record->pszProfileID, current_->pszProfileID, WYS_GUID_TEXT_LEN);
}

BOOL ProfileStore::ReadCurrentProfileUid(WCHAR* out) {
  if (!out) return FALSE;
  // Cleared first so that each later failure return leaves out empty.
  std::memset(out, 0, WYS_GUID_TEXT_LEN * sizeof(WCHAR));
  RegKey key(*registry_);
  if (registry_->OpenKey(HKEY_LOCAL_MACHINE, kProfilesKey, key.out()) != ERROR_SUCCESS) return FALSE;
  WCHAR text[WYS_GUID_TEXT_LEN] = {};
  DWORD size = sizeof text, type = 0;
  if (registry_->QueryValue(key.get(), kCurrentProfileUidValue, &type, reinterpret_cast<BYTE*>(text),
                            &size) != ERROR_SUCCESS)
    return FALSE;
  // Registry text may lack its terminator, so the last unit is forced to NUL before the check. An
  // empty value, as written for the idle profile, then fails it and gives FALSE.
  text[WYS_GUID_TEXT_LEN - 1] = 0;
  if (!IsBracedGuidText(text)) return FALSE;
  std::memcpy(out, text, sizeof text);
  return TRUE;
}

}  // namespace wys
