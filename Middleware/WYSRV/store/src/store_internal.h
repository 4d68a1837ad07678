// Helpers shared by the store's sources.
#pragma once

#include <cstring>
#include <new>

#include "kvcrypto/wipe.h"
#include "wys/profile_store.h"

namespace wys::detail {

// A heap copy of a record (wiped when it goes); empty when memory runs out.
inline ProfilePtr CopyOfProfile(const WYS_Profile& p) {
  ProfilePtr copy(new (std::nothrow) WYS_Profile);
  if (copy) std::memcpy(copy.get(), &p, sizeof p);
  return copy;
}

// A record on the stack that is wiped when it goes (profiles and options hold
// credentials and the editor's password).
template <class T>
struct Wiped {
  T v;
  Wiped() { std::memset(&v, 0, sizeof v); }
  ~Wiped() { kvcrypto::SecureWipe(&v, sizeof v); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
};

// A new default profile in a wiping pointer; empty when memory or the GUID source fails.
ProfilePtr NewStoreProfile(DWORD order);

// Narrow text of a GUID text for log lines (at most 40 units are read).
std::string GuidForLog(LPCWSTR guid);

}  // namespace wys::detail
