// Binding TCP/IP through "NDS0:", the adapter's TCP/IP settings in the registry, the
// IP-management switch and the Pocket PC's copies of the settings.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "ipmon_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/ndis_user.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "plat/threads.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "wys/api_request.h"
#include "wyslog/status_text.h"
#include "wysrv/apply_profile.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"
#include "wysrv/kept_key.h"
#include "wysrv/service_context.h"
#include "wysrv/service_store.h"
#include "wysrv/worker_threads.h"

namespace {

std::atomic<DWORD> g_prevIpSetting{0};

// "NDS0:" stays open from one bind to the next (its open and its close are requests to the
// device host of their own); opened again when its device or host has gone. Once the IP
// monitor has stopped, each bind opens and closes its own.
struct NdsHandle {
  std::mutex lock;
  HANDLE handle = nullptr;
  bool keep = true;
};
NdsHandle g_nds;

constexpr DWORD kBindSettleMs = 100;
constexpr WCHAR kNoAddress[] = u"0.0.0.0";
constexpr WCHAR kNetworkKey[] = u"System\\State\\Connections\\Network";
// Values longer than these are not copied to the child key.
constexpr DWORD kCopyNameChars = 200;
constexpr DWORD kCopyDataBytes = 350;

// A profile's address field, bounded to its 16 units (15 and the terminator).
std::u16string Field(const WCHAR (&field)[WYS_IPV4_TEXT_LEN]) {
  return std::u16string(field, wcsnlen(field, WYS_IPV4_TEXT_LEN - 1));
}

// A multi-string: each entry with its terminator, then the list terminator.
std::u16string Multi(std::initializer_list<std::u16string> entries) {
  std::u16string out;
  for (const std::u16string& e : entries) {
    out += e;
    out += u'\0';
  }
  out += u'\0';
  return out;
}

// One address, "0.0.0.0" when empty.
std::u16string SingleAddress(const WCHAR (&field)[WYS_IPV4_TEXT_LEN]) {
  const std::u16string a = Field(field);
  return Multi({a.empty() ? std::u16string(kNoAddress) : a});
}

// Two addresses: the first and, when given, the second. With the first empty the value is
// "0.0.0.0" alone: a second entry without a first is not kept.
std::u16string PairOfAddresses(const WCHAR (&first)[WYS_IPV4_TEXT_LEN], const WCHAR (&second)[WYS_IPV4_TEXT_LEN]) {
  const std::u16string a = Field(first), b = Field(second);
  if (a.empty()) return Multi({kNoAddress});
  if (b.empty()) return Multi({a});
  return Multi({a, b});
}

// Values to set on one key, each written only when the key does not hold it already (most
// settings are the same at each connect): one registry call for all of them.
class ValueList {
 public:
  void multi(LPCWSTR name, const std::u16string& value) {
    add(name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()), value.size() * sizeof(WCHAR));
  }
  void dword(LPCWSTR name, DWORD value) { add(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)); }
  // ERROR_SUCCESS or the registry's error (then none of them was written).
  LONG setIfChanged(HKEY key) const {
    std::vector<plat::RegValueSet> values;
    values.reserve(items_.size());
    for (const Item& i : items_) values.push_back({i.name, i.type, i.data.data(), DWORD(i.data.size())});
    return plat::RegSetValuesIfChanged(key, values.data(), values.size());
  }

 private:
  struct Item {
    LPCWSTR name;  // a literal
    DWORD type;
    std::vector<BYTE> data;
  };
  void add(LPCWSTR name, DWORD type, const BYTE* data, size_t size) {
    items_.push_back({name, type, std::vector<BYTE>(data, data + size)});
  }
  std::vector<Item> items_;
};

LONG SetMulti(HKEY key, LPCWSTR name, const std::u16string& value) {
  ValueList list;
  list.multi(name, value);
  return list.setIfChanged(key);
}

void Debug(LPCWSTR format, const std::u16string& text) {
  WCHAR line[320];
  swprintf(line, sizeof(line) / sizeof(WCHAR), format, text.c_str());
  OutputDebugStringW(line);
}

// The keys written at each connect and address change, kept open: the adapter's TCP/IP key
// (written by the connection manager), the two keys of the child-key copy and the network's
// description (written by the IP monitor).
struct KeptKeys {
  wysrv::KeptKey tcpip;
  wysrv::KeptKey copySource;
  wysrv::KeptKey copyDest;
  wysrv::KeptKey network;
};

KeptKeys& Kept() {
  static KeptKeys* keys = new KeptKeys;  // used until the process ends
  return *keys;
}

// The first error of a sequence of calls on one key that says the key was deleted or its
// device has gone (wysrv::KeptKey::Stale), or ERROR_SUCCESS.
class StaleWatch {
 public:
  LONG operator()(LONG rc) {
    if (first_ == ERROR_SUCCESS && wysrv::KeptKey::Stale(rc)) first_ = rc;
    return rc;
  }
  LONG first() const { return first_; }

 private:
  LONG first_ = ERROR_SUCCESS;
};

// The DHCP values of the adapter's TCP/IP key, emptied.
void AddDhcpClears(ValueList& list) {
  const std::u16string empty(1, u'\0');
  for (LPCWSTR name :
       {u"DhcpWINS", u"DhcpDNS", u"DhcpDefaultGateway", u"DhcpServer", u"DhcpIpAddress", u"DhcpSubnetMask"})
    list.multi(name, empty);
}

LONG ClearDhcpValuesOf(HKEY key) {
  ValueList list;
  AddDhcpClears(list);
  StaleWatch stale;
  stale(list.setIfChanged(key));
  return stale.first();
}

// Writes on the kept key: once, and once more on a fresh open when the kept handle turns out
// to name a key deleted since (or one of an earlier device). write returns a stale error
// seen, or ERROR_SUCCESS. The open's error, or ERROR_SUCCESS.
template <class Write>
LONG WithKeptKey(wysrv::KeptKey& kept, const std::u16string& path, bool create, REGSAM access, Write write) {
  for (;;) {
    HKEY key = nullptr;
    bool held = false;
    const LONG rc = kept.Open(path, create, access, &key, &held);
    if (rc != ERROR_SUCCESS) return rc;
    const LONG stale = write(key);
    if (!held || !wysrv::KeptKey::Stale(stale)) return ERROR_SUCCESS;
    kept.Forget();
  }
}

bool CurrentProfile(WYS_Profile* out) {
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store) return false;
  store->GetCurrentProfile(out);
  return true;
}

}  // namespace

namespace wysipmon {

BOOL ReadOptions(WYS_Options* out) {
  std::memset(out, 0, sizeof(*out));
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store) return FALSE;
  store->Options().GetOptions(out);
  return TRUE;
}

BOOL IpManagementOn() {
  WYS_Options options;
  ReadOptions(&options);
  const BOOL on = options.bIPManagement ? TRUE : FALSE;
  kvcrypto::SecureWipe(&options, sizeof(options));
  return on;
}

std::u16string AdapterName(const WYS_ServiceContext* ctx) {
  return std::u16string(ctx->AdapterName, wcsnlen(ctx->AdapterName, WYS_NAME_CHARS - 1));
}

std::u16string TcpipKeyPath(const WYS_ServiceContext* ctx) { return u"Comm\\" + AdapterName(ctx) + u"\\Parms\\Tcpip"; }

void ResetPreviousIpSetting() { g_prevIpSetting.store(0); }

}  // namespace wysipmon

using wysipmon::AdapterName;
using wysipmon::TcpipKeyPath;

DWORD BindTCPIP(WYS_ServiceContext* ctx, BOOL bind) {
  const DWORD want = bind ? 1 : 0;
  const DWORD before =
      InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&ctx->TcpipBound), LONG(want), LONG(want ? 0 : 1));
  if (before == want) return WYS_SUCCESS;
  const DWORD code = bind ? IOCTL_NDIS_BIND_ADAPTER : IOCTL_NDIS_UNBIND_ADAPTER;
  auto turnBack = [&] { InterlockedExchange(reinterpret_cast<volatile LONG*>(&ctx->TcpipBound), LONG(before)); };

  // Adapter name, terminator, "TCPIP", terminator, list terminator: exactly as long as the
  // names are, whatever the adapter name's length.
  const std::u16string input = AdapterName(ctx) + u'\0' + u"TCPIP" + u'\0' + u'\0';
  BOOL ok = FALSE;
  DWORD error = 0;
  bool noHandle = false;
  {
    std::lock_guard<std::mutex> guard(g_nds.lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool kept = g_nds.handle != nullptr;
      if (!kept) {
        HANDLE nds = CreateFileW(u"NDS0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, 0, nullptr);
        if (nds == INVALID_HANDLE_VALUE || !nds) {
          noHandle = true;
          break;
        }
        g_nds.handle = nds;
      }
      ok = DeviceIoControl(g_nds.handle, code, const_cast<char16_t*>(input.data()),
                           DWORD(input.size() * sizeof(WCHAR)), nullptr, 0, nullptr, nullptr);
      error = ok ? 0 : GetLastError();
      const bool gone = !ok && (error == ERROR_DEV_NOT_EXIST || error == ERROR_INVALID_HANDLE);
      if (gone || !g_nds.keep) {
        CloseHandle(g_nds.handle);
        g_nds.handle = nullptr;
      }
      // A kept handle whose device or host has gone since: once more, on a fresh open.
      if (!(gone && kept)) break;
    }
    if (noHandle) {
      PostStatusText(ctx, u"BindTCPIP-no handle.");
      turnBack();
      return WYS_STATUS_FAILURE;
    }
  }
  if (!ok) {
    PostStatusTextF(ctx, u"BindTCPIP-Failed.(%x)", error);
    turnBack();
    return WYS_STATUS_FAILURE;
  }
  // The settle ends at the service's stop (this runs on the connection manager's and the IP
  // monitor's threads, which the stop waits for).
  ServicePause(ctx, kBindSettleMs);
  return WYS_SUCCESS;
}

BOOL ClearDhcpValues(LPCWSTR keyPath) {
  HKEY key = nullptr;
  if (!keyPath || RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return FALSE;
  ClearDhcpValuesOf(key);
  RegCloseKey(key);
  return TRUE;
}

void WriteTcpipSettings(WYS_ServiceContext* ctx, const WYS_Profile* profile) {
  if (!ctx || !profile) return;
  const std::u16string path = TcpipKeyPath(ctx);
  // The settings are read and written as one group: one read snapshot for the comparisons
  // before the first change, one commit for all of them.
  wysrv::KeptKey& kept = Kept().tcpip;
  auto keptGuard = kept.Lock();
  plat::RegWriteGroup group;
  const LONG opened = WithKeptKey(kept, path, true, KEY_ALL_ACCESS, [&](HKEY key) {
    ValueList list;
    if (profile->dwDHCP == WYS_DHCP_ON) {
      // A lease of the previous network must not be taken up again.
      if (CmState().ProfileChanged) AddDhcpClears(list);
      const std::u16string none = Multi({kNoAddress});
      list.dword(u"EnableDHCP", 1);
      list.multi(u"IPAddress", none);
      list.multi(u"SubnetMask", none);
      list.multi(u"DefaultGateway", none);
      list.multi(u"WINS", std::u16string(1, u'\0'));
      list.multi(u"DNS", std::u16string(1, u'\0'));
    } else {
      list.dword(u"EnableDHCP", 0);
      list.multi(u"IPAddress", SingleAddress(profile->pszIPV4Address));
      list.multi(u"SubnetMask", SingleAddress(profile->pszIPV4SubnetMask));
      list.multi(u"DefaultGateway", PairOfAddresses(profile->pszIPV4Gateway, profile->pszIPV4Gateway2));
      list.multi(u"WINS", PairOfAddresses(profile->pszIPV4WINS1, profile->pszIPV4WINS2));
      list.multi(u"DNS", PairOfAddresses(profile->pszIPV4DNS1, profile->pszIPV4DNS2));
    }
    StaleWatch stale;
    stale(list.setIfChanged(key));
    return stale.first();
  });
  if (opened != ERROR_SUCCESS) {
    Debug(u"Error creating Reg: %s\r\n", path);
    return;
  }
  group.End();
  RegFlushKey(HKEY_LOCAL_MACHINE);
}

DWORD ReadEnableDhcp(WYS_ServiceContext* ctx) {
  const std::u16string path = u"Comm\\" + AdapterName(ctx) + u"\\PARMS\\Tcpip";
  HKEY key = nullptr;
  const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    WCHAR line[320];
    swprintf(line, sizeof(line) / sizeof(WCHAR), u"Error %d in Reading Reg: %s\r\n", int(rc), path.c_str());
    OutputDebugStringW(line);
    return 0;
  }
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExW(key, u"EnableDHCP", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    value = 0;
  RegCloseKey(key);
  return value;
}

void ApplyIpSettings(WYS_ServiceContext* ctx, const WYS_Profile* profile) {
  if (!ctx || !profile || !wysipmon::IpManagementOn()) return;
  BindTCPIP(ctx, FALSE);
  WriteTcpipSettings(ctx, profile);
  g_prevIpSetting.store(profile->dwDHCP);
}

DWORD PreviousIpSetting() { return g_prevIpSetting.load(); }

void StartIpManagement(WYS_ServiceContext* ctx) {
  if (!ctx || !wysipmon::IpManagementOn()) return;
  const DWORD registry = ReadEnableDhcp(ctx);
  g_prevIpSetting.store(registry);
  WYS_Profile profile{};
  if (!CurrentProfile(&profile)) return;
  WCHAR line[80];
  swprintf(line, sizeof(line) / sizeof(WCHAR), u"Profile.dwDHCP[%d] g_PrevIPSetting[%d]\n\r", int(profile.dwDHCP),
           int(registry));
  OutputDebugStringW(line);
  // Without a profile of the user's in force (none, or the idle profile) there are no
  // settings to bring in line; the next profile applied writes its own.
  wys::ProfileStore* store = ServiceProfileStore();
  const bool chosen = profile.pszProfileID[0] != 0 && !(store && store->IsIdleProfile(&profile));
  const bool dhcp = profile.dwDHCP == WYS_DHCP_ON;
  if (chosen && dhcp && registry == 0) {
    ApplyProfile(ctx, &profile);
  } else if (chosen && !dhcp && registry == 1) {
    BindTCPIP(ctx, FALSE);
    WriteTcpipSettings(ctx, &profile);
    BindTCPIP(ctx, TRUE);
    ArmIpTimer(ctx, WYS_IP_TIMER_SOON_MS);
  }
  kvcrypto::SecureWipe(&profile, sizeof(profile));
}

void WriteNetworkDescription(WYS_ServiceContext* ctx) {
  if (!ctx || ctx->PlatformType != WYS_PLATFORM_POCKETPC) return;
  Debug(u"Reg PATH %s\r\n", kNetworkKey);
  wysrv::KeptKey& kept = Kept().network;
  auto keptGuard = kept.Lock();
  WYS_Profile profile{};
  if (CurrentProfile(&profile)) {
    const std::u16string value =
        Multi({std::u16string(profile.pszSSID, wcsnlen(profile.pszSSID, WYS_SSID_LEN - 1))});
    WithKeptKey(kept, kNetworkKey, false, KEY_ALL_ACCESS,
                [&](HKEY key) { return StaleWatch()(SetMulti(key, u"Descriptions", value)); });
  }
  kvcrypto::SecureWipe(&profile, sizeof(profile));
}

// Copies the source key's DWORD, string and multi-string values whose names and data fit
// into dest, writing only those that differ (most values are the same at each connect). A
// stale error of either key (which ends the copy, and nothing of it is written), or
// ERROR_SUCCESS.
LONG CopyValues(HKEY source, HKEY dest) {
  StaleWatch stale;
  stale(plat::RegCopyValues(source, dest, 1u << REG_DWORD | 1u << REG_SZ | 1u << REG_MULTI_SZ, kCopyNameChars,
                            kCopyDataBytes));
  return stale.first();
}

void CopyTcpipToChildKey(WYS_ServiceContext* ctx) {
  if (!ctx || ctx->PlatformType != WYS_PLATFORM_POCKETPC || ctx->OsVersion < 0x500) return;
  const std::u16string adapter = AdapterName(ctx);
  const size_t slash = adapter.find(u'\\');
  if (slash == std::u16string::npos) return;
  const std::u16string sourcePath = u"COMM\\" + adapter + u"\\Parms\\Tcpip";
  const std::u16string destPath = u"COMM" + adapter.substr(slash) + u"\\Parms\\Tcpip";
  KeptKeys& kept = Kept();
  auto sourceGuard = kept.copySource.Lock();
  auto destGuard = kept.copyDest.Lock();
  // One group for the whole copy: one read snapshot for the comparisons, one commit.
  plat::RegWriteGroup group;
  for (;;) {
    HKEY source = nullptr, dest = nullptr;
    bool keptSource = false, keptDest = false;
    if (kept.copySource.Open(sourcePath, true, KEY_READ, &source, &keptSource) != ERROR_SUCCESS) {
      Debug(u"Could not Open %s\r\n", sourcePath);
      return;
    }
    if (kept.copyDest.Open(destPath, true, KEY_ALL_ACCESS, &dest, &keptDest) != ERROR_SUCCESS) {
      Debug(u"Could not Open %s\r\n", destPath);
      return;
    }
    const LONG stale = CopyValues(source, dest);
    if (!wysrv::KeptKey::Stale(stale) || (!keptSource && !keptDest)) break;
    // A key deleted since the handles were kept (or another device): both opened afresh.
    kept.copySource.Forget();
    kept.copyDest.Forget();
  }
  group.End();
}

void ReleaseKeptTcpipKeys() {
  KeptKeys& kept = Kept();
  kept.tcpip.Close();
  kept.copySource.Close();
  kept.copyDest.Close();
  kept.network.Close();
}

void ReleaseNdsHandle(BOOL keepLater) {
  std::lock_guard<std::mutex> guard(g_nds.lock);
  if (g_nds.handle) CloseHandle(g_nds.handle);
  g_nds.handle = nullptr;
  g_nds.keep = keepLater != FALSE;
}
