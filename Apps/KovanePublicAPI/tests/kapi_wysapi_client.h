// The services API as the profile tests use it beside the public API: loaded by name once
// a public session has bound it (so the client code is presented), for reading back what
// the public API stored and for setting the options around an operation.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kvtest/wait.h"
#include "plat/modules.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wysapi/wysapi.h"

namespace kapitest {

class WysApiClient {
 public:
  WysApiClient() = default;
  ~WysApiClient() { Release(); }
  WysApiClient(const WysApiClient&) = delete;
  WysApiClient& operator=(const WysApiClient&) = delete;

  bool Load() {
    module_ = LoadLibraryW(WYSAPI_MODULE_NAME);
    return module_ != nullptr;
  }
  void Release() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }

  // The stored profile with that GUID text; the status of WYS_GetProfile.
  DWORD GetProfile(const std::u16string& guid, WYS_Profile* profile) {
    std::memset(profile, 0, sizeof *profile);
    profile->dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(profile->pszProfileID, guid.data(), std::min<size_t>(guid.size(), 39) * 2);
    return Fn<PFN_WYS_GetProfile>("WYS_GetProfile")(profile);
  }
  DWORD InitProfile(WYS_Profile* profile) {
    std::memset(profile, 0, sizeof *profile);
    profile->dwVersion = WYS_PROFILE_VERSION;
    return Fn<PFN_WYS_InitProfile>("WYS_InitProfile")(profile);
  }
  // Waits (device clock) until the service's profile store answers; true when it does.
  bool WaitForStore() {
    WYS_Profile probe;
    return kvtest::WaitUntil([&] { return InitProfile(&probe) == 0; });
  }
  DWORD SetProfile(const WYS_Profile& profile) { return Fn<PFN_WYS_SetProfile>("WYS_SetProfile")(&profile); }
  WYS_Options Options() {
    WYS_Options options;
    std::memset(&options, 0, sizeof options);
    options.dwVersion = WYS_OPTIONS_VERSION;
    EXPECT_EQ(Fn<PFN_WYS_GetOptions>("WYS_GetOptions")(&options), 0u);
    return options;
  }
  DWORD SetOptions(const WYS_Options& options) { return Fn<PFN_WYS_SetOptions>("WYS_SetOptions")(&options); }
  // The GUID texts of the stored profiles, in their order.
  std::vector<std::u16string> ProfileGuids() {
    std::vector<WYS_ProfileId> rows(64);
    std::memset(rows.data(), 0, rows.size() * sizeof(WYS_ProfileId));
    DWORD size = DWORD(rows.size() * sizeof(WYS_ProfileId));
    std::vector<std::u16string> guids;
    if (Fn<PFN_WYS_GetProfileList>("WYS_GetProfileList")(rows.data(), &size) != 0) return guids;
    // The size stays as passed: the rows end at the first empty one.
    for (const WYS_ProfileId& row : rows) {
      if (row.pszProfileID[0] == 0) break;
      guids.emplace_back(row.pszProfileID);
    }
    return guids;
  }

  template <typename F>
  F Fn(const char* name) {
    F f = reinterpret_cast<F>(GetProcAddress(module_, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

 private:
  HMODULE module_ = nullptr;
};

}  // namespace kapitest
