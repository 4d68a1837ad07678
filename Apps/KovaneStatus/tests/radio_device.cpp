// The running device of the plug-ins' tests.
#include "radio_device.h"

#include <cstring>
#include <memory>

#include "kvtest/wait.h"
#include "plat/iphlp.h"
#include "plat/modules.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/radio_hardware.h"
#include "talvex/install.h"
#include "talvex/oids.h"
#include "wysapi/access_codes.h"

namespace radiodevice {

namespace {

kvtest::ModuleEntry serviceEntry() {
  kvtest::ModuleEntry e;
  e.key = u"Drivers\\BuiltIn\\WYSRV";
  e.dll = u"WYSRV.DLL";
  e.prefix = u"WYS";
  e.index = 1;
  e.order = 30;
  e.values = {{u"PostInitIoctl", DWORD(4)}};
  return e;
}

bool adapterListed() {
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return false;
  std::unique_ptr<BYTE[]> block(new BYTE[size]);
  auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(block.get());
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return false;
  for (PIP_ADAPTER_INFO a = list; a; a = a->Next)
    if (std::strcmp(a->AdapterName, kRadioAdapterAnsi) == 0) return true;
  return false;
}

}  // namespace

bool Install(std::string* error) {
  WCHAR path[128];
  if (!Install_Driver(plat::card::kRadioSocketKey, path, 128)) {
    *error = "Install_Driver failed";
    return false;
  }
  if (!kvtest::WriteEntry(serviceEntry())) {
    *error = "the service's entry cannot be written";
    return false;
  }
  return true;
}

bool RadioDevice::Start(std::string* error) {
  if (!Install(error)) return false;
  if (!host_.Start({}, error)) return false;
  // The service binds the radio's adapter once the card has come up.
  ServicesApi api;
  const bool bound = kvtest::WaitUntil([&] {
    if (!api.loaded() && !api.Load()) return false;
    BYTE mac[6];
    return api.Oid(OID_802_3_CURRENT_ADDRESS, false, mac, 6) == 0 && adapterListed();
  });
  if (!bound) *error = "the service did not bind the radio:\n" + host_.Log();
  return bound;
}

bool RadioDevice::Stop() { return host_.Stop(); }

ServicesApi::~ServicesApi() {
  if (module_) FreeLibrary(module_);
}

bool ServicesApi::Load() {
  if (module_) return true;
  HMODULE m = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!m) return false;
  auto init = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(m, "WYS_InitAPI"));
  ndisOid_ = reinterpret_cast<PFN_WYS_NdisOid>(GetProcAddress(m, "WYS_NdisOid"));
  const std::u16string code = wysapi::ClientAccessCode();
  if (!init || !ndisOid_ || init(code.c_str()) != 0) {
    FreeLibrary(m);
    return false;
  }
  module_ = m;
  return true;
}

DWORD ServicesApi::Oid(DWORD oid, bool set, void* buffer, DWORD length) {
  if (!ndisOid_) return WYS_ERROR_SERVICE_OPEN;
  DWORD returned = 0;
  return ndisOid_(0, oid, set ? 1 : 0, buffer, length, &returned);
}

DWORD ServicesApi::SetSsid(const std::string& ssid) {
  NDIS_802_11_SSID record = {};
  record.SsidLength = ULONG(ssid.size());
  std::memcpy(record.Ssid, ssid.data(), ssid.size());
  return Oid(OID_802_11_SSID, true, &record, sizeof record);
}

bool ServicesApi::Associated() {
  BYTE bssid[6];
  return Oid(OID_802_11_BSSID, false, bssid, 6) == 0;
}

bool ServicesApi::Rssi(LONG* rssi) { return Oid(OID_802_11_RSSI, false, rssi, 4) == 0; }

bool Join(ServicesApi& api, std::string* error, const std::string& ssid) {
  if (api.Associated()) {
    NDIS_802_11_SSID now = {};
    if (api.Oid(OID_802_11_SSID, false, &now, sizeof now) == 0 &&
        std::string(reinterpret_cast<const char*>(now.Ssid), now.SsidLength < 32 ? now.SsidLength : 32) == ssid)
      return true;
  }
  const DWORD set = api.SetSsid(ssid);
  if (set != 0) {
    *error = "the SSID set failed: " + std::to_string(set);
    return false;
  }
  if (!kvtest::WaitUntil([&] { return api.Associated(); })) {
    *error = "the radio did not associate";
    return false;
  }
  return true;
}

bool Leave(ServicesApi& api, std::string* error) {
  const DWORD set = api.SetSsid("NOWHERE");
  if (set != 0) {
    *error = "the SSID set failed: " + std::to_string(set);
    return false;
  }
  if (!kvtest::WaitUntil([&] { return !api.Associated(); })) {
    *error = "the radio did not leave its network";
    return false;
  }
  return true;
}

bool SetSignal(ServicesApi& api, int rssi, std::string* error) {
  if (!plat::air::SetSignal(kTestAp, rssi, error)) return false;
  // The radio's RSSI is read anew by a signal-quality query once the cached one has
  // answered five of them.
  if (!kvtest::WaitUntil([&] {
        DWORD quality = 0;
        api.Oid(OID_TALVEX_SIGNAL_QUALITY, false, &quality, sizeof quality);
        LONG now = 0;
        return api.Rssi(&now) && now == rssi;
      })) {
    *error = "the radio did not report " + std::to_string(rssi) + " dBm";
    return false;
  }
  return true;
}

}  // namespace radiodevice
