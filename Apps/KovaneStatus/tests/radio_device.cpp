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
#include "wys/profile.h"
#include "wys/service_codes.h"
#include "wysapi/access_codes.h"

namespace radiodevice {

namespace {

// The entry that Install writes for the device host. The prefix and the index together give the
// service its device name, WYS1:.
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

// Asks twice, as GetAdaptersInfo requires: the first call has no buffer and must fail with
// ERROR_BUFFER_OVERFLOW to deliver the size, the second fills the list. Another answer to the
// first call, such as that there are no adapters, counts as not listed. If the list grows between
// the calls the second one fails, and Start's wait simply asks again.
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

// Writes the driver's installation, then the service's entry, and stops at the first failure
// without undoing what is already written. The path is an output Install_Driver wants room for and
// is not used here; 128 counts characters, not bytes.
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

// The installation has to be in place before the host starts, because the host works from it. If
// the binding does not come in time the host is left running, and its log goes into the error
// text.
bool RadioDevice::Start(std::string* error) {
  if (!Install(error)) return false;
  if (!host_.Start({}, error)) return false;
  // The service binds the radio's adapter once the card has come up.
  ServicesApi api;
  // Loading is retried on each poll because WYS_InitAPI can be refused until the service runs. An
  // answered address query shows that the service reaches the radio; the adapter list is checked
  // separately because IP Helper has to know the adapter too.
  const bool bound = kvtest::WaitUntil([&] {
    if (!api.loaded() && !api.Load()) return false;
    BYTE mac[6];
    return api.Oid(OID_802_3_CURRENT_ADDRESS, false, mac, 6) == 0 && adapterListed();
  });
  if (!bound) *error = "the service did not bind the radio:\n" + host_.Log();
  return bound;
}

bool RadioDevice::Stop() { return host_.Stop(); }

// Counts over all the host's debug lines, so a caller that wants a new entry compares with a count
// taken earlier. The arrow and its blanks belong to the suffix: for state 5 the text " -> 5" does
// not match a line ending in " -> 15".
int RadioDevice::Entered(DWORD state) const {
  const std::string change = " -> " + std::to_string(state);
  int n = 0;
  for (std::string line : host_.DebugLines()) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    n += line.starts_with("WYSRV: Connection state ") && line.ends_with(change);
  }
  return n;
}

// Pointers obtained through Export must not be used after this.
ServicesApi::~ServicesApi() {
  if (module_) FreeLibrary(module_);
}

// module_ is set last, once the access code has been accepted, so loaded() stays false after a
// failed attempt and the caller can try again.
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

// The count of returned bytes is dropped, so a caller that cares about a short answer starts with
// a zeroed buffer.
DWORD ServicesApi::Oid(DWORD oid, bool set, void* buffer, DWORD length) {
  if (!ndisOid_) return WYS_ERROR_SERVICE_OPEN;
  DWORD returned = 0;
  return ndisOid_(0, oid, set ? 1 : 0, buffer, length, &returned);
}

// The length travels inside the record and the whole record is always sent. "KOVANE-TEST" gives
// SsidLength 11, followed by 21 zero bytes.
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

// A failed query and an empty SSID both give an empty string. The reported length is capped at 32,
// the size of the array.
std::string ServicesApi::Ssid() {
  NDIS_802_11_SSID now = {};
  if (Oid(OID_802_11_SSID, false, &now, sizeof now) != 0) return "";
  return std::string(reinterpret_cast<const char*>(now.Ssid), now.SsidLength < 32 ? now.SsidLength : 32);
}

bool ServicesApi::Rssi(LONG* rssi) { return Oid(OID_802_11_RSSI, false, rssi, 4) == 0; }

DWORD ServicesApi::UseProfileOf(const std::string& ssid) {
  // Export answers null without a module, and the calls below go straight through its result.
  if (!module_) return WYS_ERROR_SERVICE_OPEN;
  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  if (DWORD status = Export<PFN_WYS_GetOptions>("WYS_GetOptions")(&options)) return status;
  if (options.dwProfileRoaming != 0) {
    options.dwProfileRoaming = 0;
    if (DWORD status = Export<PFN_WYS_SetOptions>("WYS_SetOptions")(&options)) return status;
  }
  // Each SSID is stored as a profile once per ServicesApi object; later calls reuse the remembered
  // id and only make it current again.
  auto known = profiles_.find(ssid);
  if (known == profiles_.end()) {
    std::unique_ptr<WYS_Profile> p = wys::NewDefaultProfile(0);
    if (!p) return WYS_STATUS_FAILURE;
    p->dwVersion = WYS_PROFILE_VERSION;
    // Stops one element short of the smaller array, so the last element of each keeps its default.
    // The cast through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (size_t i = 0; i < ssid.size() && i + 1 < WYS_PROFILE_NAME_LEN && i + 1 < WYS_SSID_LEN; ++i)
      p->pszName[i] = p->pszSSID[i] = char16_t(static_cast<unsigned char>(ssid[i]));
    p->dwFlags |= WYS_PROFILE_FLAG_ENABLED;
    p->dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
    p->dwAuthentication = WYS_AUTH_NONE;
    p->dwEncryption = WYS_ENCRYPTION_NONE;
    p->dwPowerIndex = Ndis802_11PowerModeCAM;
    if (DWORD status = Export<PFN_WYS_SetProfile>("WYS_SetProfile")(p.get())) return status;
    // Remembered only after WYS_SetProfile has succeeded, so a refused profile is built and stored
    // anew at the next call.
    WYS_ProfileId id{};
    std::memcpy(id.pszProfileID, p->pszProfileID, sizeof id.pszProfileID);
    std::memcpy(id.pszName, p->pszName, sizeof id.pszName);
    known = profiles_.emplace(ssid, id).first;
  }
  return Export<PFN_WYS_ChangeProfile>("WYS_ChangeProfile")(0, &known->second);
}

bool Join(ServicesApi& api, std::string* error, const std::string& ssid) {
  // Already on the wanted network: nothing is set, so the existing link is not disturbed.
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

bool Connect(RadioDevice& device, ServicesApi& api, std::string* error, const std::string& ssid) {
  // Taken before the profile is requested, so a connection made earlier cannot satisfy the wait:
  // with 2 entries so far, a third is needed. The SSID comparison below also rules out a link to
  // another network.
  const int connected = device.Entered(STATE_CONNECTED);
  if (const DWORD status = api.UseProfileOf(ssid)) {
    *error = "the profile of " + ssid + " was not made current: " + std::to_string(status);
    return false;
  }
  // A profile asked for while the manager waits for a link runs at its next event, at the
  // latest when its connect timer runs out.
  if (!kvtest::WaitUntil(
          [&] { return device.Entered(STATE_CONNECTED) > connected && api.Associated() && api.Ssid() == ssid; },
          60000)) {
    *error = "the connection manager did not connect to " + ssid;
    return false;
  }
  return true;
}

// As in the other helpers, *error is written only on failure and must not be null.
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
        // The quality itself is not used; the query is made to use up the cached answers, one per
        // poll, until the radio reads its RSSI again.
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
