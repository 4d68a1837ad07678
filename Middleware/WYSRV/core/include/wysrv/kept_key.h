// A registry key the service uses again and again (at each connect or address change), kept
// open between uses instead of walking its path each time.
#pragma once

#include <mutex>
#include <string>

#include "plat/registry.h"

namespace wysrv {

class KeptKey {
 public:
  KeptKey() = default;
  // Leaves a handle still kept open: the kept keys live as long as the process, and the
  // handle table may be gone before them at its exit. Close() closes it.
  ~KeptKey() = default;
  KeptKey(const KeptKey&) = delete;
  KeptKey& operator=(const KeptKey&) = delete;

  // Held while the key is opened and used: the handle is the KeptKey's, and another thread
  // may close or replace it.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(lock_); }

  // Under Lock(): the key at path under HKEY_LOCAL_MACHINE: the handle kept from an earlier
  // open of the same path and access (*kept true, no registry call), else a fresh open (with
  // create, made when missing) kept for the next use. ERROR_SUCCESS and *out, or the open's
  // error and *out null. The caller never closes the handle. A kept handle may name a key
  // deleted since, or be of an earlier device: a call on it that fails as Stale() says is
  // followed by Forget() and a fresh Open().
  LONG Open(const std::u16string& path, bool create, REGSAM access, HKEY* out, bool* kept = nullptr);
  // Under Lock(): the kept handle closed.
  void Forget();
  // The errors of a handle whose key was deleted or whose device has gone.
  static bool Stale(LONG rc) { return rc == ERROR_KEY_DELETED || rc == ERROR_INVALID_HANDLE; }

  // Takes the lock itself: the kept handle closed (the service stopping).
  void Close();

 private:
  std::mutex lock_;
  std::u16string path_;
  REGSAM access_ = 0;
  HKEY key_ = nullptr;
};

}  // namespace wysrv
