// wysapi_radio_demo: the suite on its own radio, seen by a client of the services API.
//
//   wysapi_radio_demo [--device DIR] [SSID]
//
// Against a running device whose core service is bound to the radio: shows the adapter, asks
// for a scan and lists the networks the radio found, stores a profile for the open network
// SSID (default "KOVANE-TEST", the air's default access point), connects to it with
// WYS_ChangeProfile, shows the access point, signal and statistics, then disconnects. Waits
// on the device clock, a bounded number of times. Exits 0 when every step succeeded.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "plat/time.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

namespace {

template <typename T>
bool Bind(HMODULE module, const char* name, T* fn) {
  *fn = reinterpret_cast<T>(GetProcAddress(module, name));
  if (!*fn) std::printf("  %s: not found in WYSAPI\n", name);
  return *fn != nullptr;
}

struct Api {
  PFN_WYS_InitAPI InitAPI;
  PFN_WYS_GetAdapterInfo GetAdapterInfo;
  PFN_WYS_SetScan SetScan;
  PFN_WYS_GetNetworkList GetNetworkList;
  PFN_WYS_GetProfileList GetProfileList;
  PFN_WYS_InitProfile InitProfile;
  PFN_WYS_SetProfile SetProfile;
  PFN_WYS_ChangeProfile ChangeProfile;
  PFN_WYS_GetNetworkStatus GetNetworkStatus;
  PFN_WYS_GetAPAddress GetAPAddress;
  PFN_WYS_GetRSSI GetRSSI;
  PFN_WYS_GetSignalQuality GetSignalQuality;
  PFN_WYS_GetStatistics GetStatistics;
  PFN_WYS_Disconnect Disconnect;
  PFN_WYS_GetOptions GetOptions;
  PFN_WYS_SetOptions SetOptions;

  bool Bind(HMODULE m) {
    return ::Bind(m, "WYS_InitAPI", &InitAPI) && ::Bind(m, "WYS_GetAdapterInfo", &GetAdapterInfo) &&
           ::Bind(m, "WYS_SetScan", &SetScan) && ::Bind(m, "WYS_GetNetworkList", &GetNetworkList) &&
           ::Bind(m, "WYS_GetProfileList", &GetProfileList) && ::Bind(m, "WYS_InitProfile", &InitProfile) &&
           ::Bind(m, "WYS_SetProfile", &SetProfile) && ::Bind(m, "WYS_ChangeProfile", &ChangeProfile) &&
           ::Bind(m, "WYS_GetNetworkStatus", &GetNetworkStatus) && ::Bind(m, "WYS_GetAPAddress", &GetAPAddress) &&
           ::Bind(m, "WYS_GetRSSI", &GetRSSI) && ::Bind(m, "WYS_GetSignalQuality", &GetSignalQuality) &&
           ::Bind(m, "WYS_GetStatistics", &GetStatistics) && ::Bind(m, "WYS_Disconnect", &Disconnect) &&
           ::Bind(m, "WYS_GetOptions", &GetOptions) && ::Bind(m, "WYS_SetOptions", &SetOptions);
  }
};

bool Check(const char* step, DWORD status) {
  if (status == 0) return true;
  std::printf("  %s failed: status %u (0x%08X)\n", step, status, status);
  return false;
}

// Polls `done` up to `tries` times, 100 ms of the device clock apart.
template <typename F>
bool Poll(F done, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    if (done()) return true;
    Sleep(100);
  }
  return done();
}

std::string Mac(const BYTE* m) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  const std::string ssid = argc > 1 ? argv[1] : "KOVANE-TEST";
  if (ssid.empty() || ssid.size() > 32) {
    std::printf("the SSID must have 1 to 32 characters\n");
    return 2;
  }
  HMODULE module = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!module) {
    std::printf("  the library does not load (error %u): is the device running with WYSRV as WYS1:?\n", GetLastError());
    return 1;
  }
  Api api{};
  if (!api.Bind(module) || !Check("WYS_InitAPI", api.InitAPI(wysapi::ClientAccessCode().c_str()))) return 1;

  std::printf("== The adapter the service is bound to\n");
  WYS_AdapterInfo info{};
  if (!Check("WYS_GetAdapterInfo", api.GetAdapterInfo(0, &info))) return 1;
  std::u16string name(info.szAdapterName, WYS_ADAPTER_NAME_UNITS);
  name.resize(std::min(name.find(u'\0'), name.size()));
  std::printf("  %s, address %s\n", plat::ToUtf8(name).c_str(), Mac(info.MacAddress).c_str());

  std::printf("== A scan\n");
  if (!Check("WYS_SetScan", api.SetScan(0))) return 1;
  std::vector<BYTE> list(64 * WYSAPI_SCAN_ENTRY_SIZE);
  DWORD size = 0;
  const bool found = Poll([&] {
    size = DWORD(list.size());
    return api.GetNetworkList(0, list.data(), &size) == 0 && size >= WYSAPI_SCAN_ENTRY_SIZE;
  });
  if (!found) {
    std::printf("  no network found\n");
    return 1;
  }
  for (DWORD at = 0; at + WYSAPI_SCAN_ENTRY_SIZE <= size; at += WYSAPI_SCAN_ENTRY_SIZE) {
    const BYTE* e = list.data() + at;
    const DWORD length = std::min<DWORD>(plat::LoadLe32(e + 12), 32);
    std::printf("  %-32.*s %s  RSSI %d dBm  %s\n", int(length), reinterpret_cast<const char*>(e + 16),
                Mac(e + 4).c_str(), int(plat::LoadLe32(e + 52)), plat::LoadLe32(e + 48) ? "secured" : "open");
  }

  std::printf("== Connect to the open network %s\n", ssid.c_str());
  DWORD listed = 0;
  Poll([&] { return api.GetProfileList(nullptr, &listed) != WYS_STATUS_FAILURE; });
  // Profile roaming off: the profile is applied even before the radio learned a country.
  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  if (!Check("WYS_GetOptions", api.GetOptions(&options))) return 1;
  options.dwProfileRoaming = 0;
  if (!Check("WYS_SetOptions", api.SetOptions(&options))) return 1;
  WYS_Profile p{};
  p.dwVersion = WYS_PROFILE_VERSION;
  if (!Check("WYS_InitProfile", api.InitProfile(&p))) return 1;
  std::memset(p.pszName, 0, sizeof p.pszName);
  std::memset(p.pszSSID, 0, sizeof p.pszSSID);
  std::memcpy(p.pszName, u"Radio demo", sizeof u"Radio demo");
  for (size_t i = 0; i < ssid.size(); ++i) p.pszSSID[i] = char16_t(ssid[i]);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  if (!Check("WYS_SetProfile", api.SetProfile(&p))) return 1;
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
  if (!Check("WYS_ChangeProfile", api.ChangeProfile(0, &id))) return 1;
  DWORD associated = 0;
  // The service may still be starting (its PAC-store client, the kit): up to 30 s.
  if (!Poll([&] { return api.GetNetworkStatus(0, &associated) == 0 && associated == 1; }, 300)) {
    std::printf("  not associated\n");
    return 1;
  }
  BYTE ap[6] = {};
  LONG rssi = 0;
  DWORD quality = 0;
  WYS_Statistics statistics{};
  if (!Check("WYS_GetAPAddress", api.GetAPAddress(0, ap)) || !Check("WYS_GetRSSI", api.GetRSSI(0, &rssi)) ||
      !Check("WYS_GetSignalQuality", api.GetSignalQuality(0, &quality)))
    return 1;
  std::printf("  associated with %s, RSSI %d dBm, signal quality %u\n", Mac(ap).c_str(), int(rssi), quality);
  const DWORD stats = api.GetStatistics(0, &statistics);
  if (stats == 0)
    std::printf("  statistics: rate %u Mbit/s, signal %d dBm, noise %d dBm, %u association(s), %u missed beacon(s)\n",
                statistics.dwCurrentRate, int(statistics.lSignalLevel), int(statistics.lNoiseLevel),
                statistics.dwAssociationCount, statistics.dwMissedBeacons);
  else
    std::printf("  statistics: status 0x%08X\n", stats);

  std::printf("== Disconnect (the radio goes off until the next profile)\n");
  if (!Check("WYS_Disconnect", api.Disconnect(0))) return 1;
  if (!Poll([&] { return api.GetNetworkStatus(0, &associated) == 0 && associated == 0; })) {
    std::printf("  still associated\n");
    return 1;
  }
  std::printf("  not associated\n");
  FreeLibrary(module);
  return 0;
}
