// The platform's "Wifi" value, the options applied to the radio, and the network policy.
#include "wysrv/radio_state.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "wys/profile_store.h"
#include "wyslog/status_text.h"
#include "wysrv/apply_profile.h"
#include "wysrv/cert_bootstrap.h"
#include "wysrv/cm_parts.h"
#include "wysrv/kept_key.h"
#include "wysrv/profile_selection.h"
#include "wysrv/service_context.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"

namespace {

// The options the last ApplyOptions kept, under their own lock.
std::mutex g_lastLock;
WYS_Options g_last{};

// A text field up to its terminator (never past its width).
std::u16string FieldText(const WCHAR* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n]) ++n;
  return std::u16string(field, n);
}

bool Is80211dOn(const WYS_Options& o) { return o.b802_11d != 0; }

bool SameCountry(const WYS_Options& a, const WYS_Options& b) {
  return FieldText(a.pszCountryCode, WYS_COUNTRY_CODE_LEN) == FieldText(b.pszCountryCode, WYS_COUNTRY_CODE_LEN);
}

// The adapter's name as the binding keeps it (empty while none is bound).
std::u16string AdapterName(WYS_ServiceContext* ctx) {
  WysServiceLockGuard lock(ctx);
  return FieldText(ctx->AdapterName, WYS_NAME_CHARS);
}

// Step 9: a current profile that the new options no longer let through is disconnected,
// unless it fails only for regulatory reasons while profile roaming is off.
BOOL DisconnectUnfitCurrentProfile(wys::ProfileStore& store, const WYS_Options& options) {
  auto current = std::make_unique<WYS_Profile>();
  store.GetCurrentProfile(current.get());
  BOOL disconnected = FALSE;
  if (current->pszProfileID[0] != 0) {
    DWORD reason = WYS_REFUSED_NONE;
    const bool roaming = (options.dwProfileRoaming & WYS_OPTIONS_PROFILE_ROAMING) != 0;
    if (!CheckProfile(current.get(), &reason)) {
      const bool regulatory = reason == WYS_REFUSED_REGULATORY || reason == WYS_REFUSED_NO_COUNTRY;
      if (roaming || !regulatory) {
        DisconnectCurrentProfile();
        disconnected = TRUE;
      }
    }
  }
  kvcrypto::SecureWipe(current.get(), sizeof(WYS_Profile));
  return disconnected;
}

// The line about a missing Wi-Fi state key, which comes at every state change on a device
// without the key: formatted as the debug log's narrow text at once.
void MissingWifiKeyDebug() {
  static const std::string line = [] {
    std::string narrow = "WYS-WirelessMgrSetWiFi: Could not open registry key HKLM_";
    for (const WCHAR* c = WYS_WIFI_STATE_KEY; *c; ++c) narrow += char(*c);  // an ASCII name
    return narrow + "\r\n";
  }();
  OutputDebugStringA(line.c_str());
}

// The Wi-Fi state key, kept open: each state change and address change of a connect sets
// its value. (A missing key is looked up at each call: one failed open costs no more than
// any check of whether it can have been made since.)
wysrv::KeptKey& WifiKey() {
  static wysrv::KeptKey* key = new wysrv::KeptKey;  // used until the process ends
  return *key;
}

}  // namespace

void WirelessMgrSetWiFi(const WYS_ServiceContext* ctx, DWORD value) {
  if (!ctx || ctx->PlatformType != WYS_PLATFORM_POCKETPC || ctx->OsVersion < WYS_WIFI_FIRST_OS) return;
  wysrv::KeptKey& wifi = WifiKey();
  auto guard = wifi.Lock();
  for (int attempt = 0; attempt < 2; ++attempt) {
    HKEY key = nullptr;
    bool kept = false;
    if (wifi.Open(WYS_WIFI_STATE_KEY, false, KEY_ALL_ACCESS, &key, &kept) != ERROR_SUCCESS) {
      MissingWifiKeyDebug();
      return;
    }
    DWORD old = 0, type = 0, size = sizeof(old);
    const LONG read =
        RegQueryValueExW(key, WYS_WIFI_STATE_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&old), &size);
    if (kept && wysrv::KeptKey::Stale(read)) {
      wifi.Forget();  // deleted since, or another device: looked up afresh
      continue;
    }
    if (read != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(old)) old = 0;
    if ((old & WYS_WIFI_SERVICE_MASK) != value) {
      const DWORD updated = ctx->OsVersion < WYS_WIFI_OS_52 ? (old & ~WYS_WIFI_SERVICE_MASK) | (value & ~DWORD(2))
                                                            : (old & 3) | (value & ~DWORD(3));
      const LONG rc = RegSetValueExW(key, WYS_WIFI_STATE_VALUE, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&updated), sizeof(updated));
      if (rc != ERROR_SUCCESS) {
        WCHAR line[96];
        swprintf(line, sizeof(line) / sizeof(WCHAR),
                 u"WYS-WirelessMgrSetWiFi: Error setting registry key (0x%x)\r\n", unsigned(rc));
        OutputDebugStringW(line);
      }
    }
    return;
  }
}

void ReleaseWifiKeys() { WifiKey().Close(); }

BOOL SetCountryCodeText(const WCHAR* code) {
  const WYS_RadioOps* ops = ServiceRadioOps();
  if (!ops || !ops->Ral_SetCountryCode) return FALSE;
  char narrow[4] = {};
  for (int i = 0; code && i < 3 && code[i]; ++i) narrow[i] = code[i] < 0x100 ? char(code[i]) : '?';
  return ops->Ral_SetCountryCode(ServiceRadioContext(), narrow);
}

DWORD SetNetworkTime(WYS_ServiceContext* ctx, BOOL on) {
  // Without an adapter name the key would not be the adapter's: nothing is written or sent.
  const std::u16string adapter = AdapterName(ctx);
  if (adapter.empty()) return WYS_STATUS_FAILURE;
  const std::u16string path = u"Comm\\" + adapter + u"\\Parms";
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return WYS_STATUS_FAILURE;
  const DWORD value = on ? 1 : 0;
  const bool written = RegSetValueExW(key, u"NetworkTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                      sizeof(value)) == ERROR_SUCCESS;
  const WYS_RadioOps* ops = ServiceRadioOps();
  const bool sent = ops && ops->Ral_SetNetworkTime && ops->Ral_SetNetworkTime(ServiceRadioContext(), value);
  RegCloseKey(key);
  return written && sent ? 0 : WYS_STATUS_FAILURE;
}

DWORD AcquireCountryCode(WYS_ServiceContext* ctx) { return ServiceRadioAcquireCountry(ctx, FALSE); }

BOOL ApplyOptions(WYS_ServiceContext* ctx, BOOL forced, BOOL announce) {
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store) return FALSE;
  WYS_Options o;
  store->Options().GetOptions(&o);
  WYS_Options last;
  GetLastAppliedOptions(&last);

  const WYS_RadioOps* ops = ServiceRadioOps();
  wys::RadioContext* radio = ServiceRadioContext();
  // 2 to 4: band, network time, 802.11d (with the options' country while it is off).
  if (ops && ops->Ral_SetBand) ops->Ral_SetBand(radio, o.dwRFBand);
  SetNetworkTime(ctx, o.bAutoTimeConfig ? TRUE : FALSE);
  if (!Is80211dOn(o)) {
    if (ops && ops->Ral_Set80211dMode) ops->Ral_Set80211dMode(radio, 0);
    SetCountryCodeText(o.pszCountryCode);
  } else if (ops && ops->Ral_Set80211dMode) {
    ops->Ral_Set80211dMode(radio, 1);
  }

  // 5: the announcement.
  const bool modeChanged = Is80211dOn(o) != Is80211dOn(last);
  if (modeChanged || announce) {
    if (!Is80211dOn(o)) {
      PostStatusText(ctx, u"Match Country with AP mode is off.");
      PostStatusTextF(ctx, u"Country code is set to: %s.", FieldText(o.pszCountryCode, WYS_COUNTRY_CODE_LEN).c_str());
    } else {
      PostStatusText(ctx, u"Match Country with AP mode is on.");
    }
  }

  // 6, 7: the device command when anything the radio keeps changed.
  const bool changed =
      forced || modeChanged || (!Is80211dOn(o) && !SameCountry(o, last)) || o.dwRFBand != last.dwRFBand;
  if (changed && ops && ops->Ral_DeviceCommand) ops->Ral_DeviceCommand(radio);

  // 8: the access point's country, every time.
  AcquireCountryCode(ctx);

  // 9, 10.
  const BOOL disconnected = changed ? DisconnectUnfitCurrentProfile(*store, o) : FALSE;
  {
    std::lock_guard<std::mutex> hold(g_lastLock);
    g_last = o;
  }
  // The options carry the editor's access password: the copies are cleared.
  kvcrypto::SecureWipe(&o, sizeof(o));
  kvcrypto::SecureWipe(&last, sizeof(last));
  return disconnected;
}

void GetLastAppliedOptions(WYS_Options* out) {
  if (!out) return;
  std::lock_guard<std::mutex> hold(g_lastLock);
  *out = g_last;
}

BOOL IsNetworkPolicyActive() {
  // Created when it does not exist yet (as the policy component would make it), looked at
  // and left as it is.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, WYS_NETWORK_POLICY_EVENT);
  if (!event) return FALSE;
  const BOOL active = WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? TRUE : FALSE;
  CloseHandle(event);
  return active;
}

namespace {

void WirelessMgrSetWiFiPart(DWORD value) { WirelessMgrSetWiFi(&g_ServiceContext, value); }

}  // namespace

void InstallRadioStateParts() {
  {
    std::lock_guard<std::mutex> hold(g_lastLock);
    std::memset(&g_last, 0, sizeof(g_last));
  }
  WysCmParts parts = WysCmPartsInForce();
  parts.WirelessMgrSetWiFi = WirelessMgrSetWiFiPart;
  parts.IsNetworkPolicyActive = IsNetworkPolicyActive;
  parts.ApplyOptions = ApplyOptions;
  parts.CertificateBootstrap = CertificateBootstrap;
  WysSetCmParts(&parts);
}
