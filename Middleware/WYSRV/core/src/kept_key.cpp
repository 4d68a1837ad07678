// A registry key kept open between uses.
#include "wysrv/kept_key.h"

namespace wysrv {

LONG KeptKey::Open(const std::u16string& path, bool create, REGSAM access, HKEY* out, bool* kept) {
  *out = nullptr;
  if (kept) *kept = false;
  // The create flag isn't compared: a kept handle already means the key exists.
  if (key_ && path_ == path && access_ == access) {
    if (kept) *kept = true;
    *out = key_;
    return ERROR_SUCCESS;
  }
  // The old key goes first, so a failed open leaves nothing kept and *out null.
  Forget();
  HKEY key = nullptr;
  const LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, &key,
                                           nullptr)
                         : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
  if (rc != ERROR_SUCCESS) return rc;
  key_ = key;
  path_ = path;
  access_ = access;
  *out = key_;
  return ERROR_SUCCESS;
}

// Takes no lock, as Close calls it with lock_ held. access_ may stay stale: a null key_ alone
// defeats the match in Open.
void KeptKey::Forget() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
  path_.clear();
}

void KeptKey::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  Forget();
}

}  // namespace wysrv
