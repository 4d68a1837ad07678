// Helpers the connection-management sources share.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "kvcrypto/wipe.h"
#include "wys/profile.h"

struct WYS_ServiceContext;
struct WysCmParts;

namespace wyscm {

// A copy of a profile on the heap that is wiped when it goes (profiles carry credentials).
struct ProfileCopy {
  ProfileCopy() : p(std::make_unique<WYS_Profile>()) { std::memset(p.get(), 0, sizeof(WYS_Profile)); }
  ~ProfileCopy() { kvcrypto::SecureWipe(p.get(), sizeof(WYS_Profile)); }
  ProfileCopy(const ProfileCopy&) = delete;
  ProfileCopy& operator=(const ProfileCopy&) = delete;
  WYS_Profile* get() { return p.get(); }
  std::unique_ptr<WYS_Profile> p;
};

// A text field as a string up to its terminator (the field may fill its width).
template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::u16string(field, n);
}

// The parts table in force.
const WysCmParts& Parts();
// The platform's "Wifi" state value through the parts table.
void Wifi(DWORD value);
// Stops the kit port's authentication through the parts table.
void StopKitAuth(WYS_ServiceContext* ctx);
// Copies the listed profile with the GUID text; false when none is listed.
bool FindProfile(const WCHAR* guid, WYS_Profile* out);
// Clears or sets the listed profile's cancelled flag (never stored).
void SetCancelledFlag(const WCHAR* guid, bool on);

}  // namespace wyscm
