// Loading the profile store at service start.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "profile_registry.h"
#include "store_internal.h"
#include "wys/guid_text.h"
#include "wys/profile_store.h"
#include "wys/store_keys.h"
#include "wys/store_log.h"
#include "wys/stored_record.h"

namespace wys {

DWORD ProfileStore::LoadProfileStore() {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  {
    std::lock_guard<std::mutex> link(linkLock_);
    list_.clear();
  }
  options_.LoadOptions();
  if (!CreateIdleProfile()) StoreLog("Idle profile not created.");

  // The subkey names are taken once, before anything is written: a profile that is
  // written again below deletes nothing, but the names must neither skip nor repeat.
  std::vector<std::u16string> names;
  RegKey profiles(*registry_);
  if (registry_->OpenKey(HKEY_LOCAL_MACHINE, kProfilesKey, profiles.out()) == ERROR_SUCCESS) {
    LONG e = detail::ListSubkeyNames(*registry_, profiles.get(), &names);
    if (e != ERROR_SUCCESS) StoreLog("Profiles not all listed (error %ld).", long(e));
  }

  StoredProfileReadContext context{WYS_STORED_USE_REGISTRY, secondRadioType_};
  std::unordered_map<const WYS_Profile*, detail::StoredProfileSource> sources;
  size_t unread = 0;
  for (const auto& name : names) {
    std::string logName = detail::GuidForLog(name.c_str());
    if (list_.size() >= kMaxProfiles) {
      ++unread;
      continue;
    }
    if (!IsBracedGuidText(name.c_str())) {
      StoreLog("Profiles: subkey %s is not a profile GUID; left in the registry.", logName.c_str());
      continue;
    }
    ProfilePtr p = detail::NewStoreProfile(DWORD(list_.size()));
    if (!p) {
      StoreLog("Profile %s not loaded: no memory.", logName.c_str());
      continue;
    }
    std::memset(p->pszProfileID, 0, sizeof p->pszProfileID);
    std::memcpy(p->pszProfileID, name.data(), name.size() * sizeof(WCHAR));
    detail::StoredProfileSource source;
    StoredStatus status =
        detail::ReadStoredProfileKey(*registry_, profiles.get(), name.c_str(), context, p.get(), &source);
    if (status != StoredStatus::kOk) {
      StoreLog("Profile %s not loaded (%s); left in the registry.", logName.c_str(),
               StoredStatusName(status));
      continue;
    }
    if (source.fromStaged)
      StoreLog("Profile %s read from the copy of an unfinished write.", logName.c_str());
    sources.emplace(p.get(), std::move(source));
    InsertByOrderLocked(std::move(p));
  }
  if (unread)
    StoreLog("Profiles: %zu stored profiles beyond the limit of %u not loaded.", unread,
             unsigned(kMaxProfiles));

  // Orders 0..count-1 from the head. Every profile whose stored form is not exactly the
  // current one (older version, other tag, other order, left-over values) is written.
  DWORD order = 0;
  for (auto& p : list_) {
    p->dwOrder = order++;
    const detail::StoredProfileSource& source = sources[p.get()];
    std::vector<BYTE> current;
    if (source.clean && BuildStoredProfile(*p, WYS_STORED_USE_REGISTRY, 0, &current) &&
        current == source.stored)
      continue;
    StoreProfile(*p);
  }

  storeLoaded_.exchange(1);
  RenewStampLocked();
  return DWORD(list_.size());
}

}  // namespace wys
