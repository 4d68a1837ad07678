/*
 * Builds a service context under a virtual clock for the IP monitor's tests, with a radio channel
 * that has no data, a profile store and callbacks that record their arguments, and takes it down
 * in reverse. Log entries go to texts_ under textLock_; the recorded Wi-Fi values and trace
 * switches sit in file-wide vectors, because those callbacks are plain functions with no fixture
 * to reach. The registry helpers prepare and read back the adapter's TCP/IP values. A test that
 * needs the monitor thread calls StartMonitor after SetUp, and TearDown ends that thread before
 * releasing what it uses.
 */
#include "ipmon_fixture.h"

#include <cstring>

#include "kvtest/wait.h"
#include "plat/iphlp_model.h"
#include "plat/kernel_diag.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "wys/guid_text.h"
#include "wys/oid_channel.h"
#include "wyslog/log_ring.h"
#include "wyslog/status_text.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"

namespace iptest {
namespace {

const BYTE kMac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x07};

// The radio answers nothing: applying a profile only records its OIDs' failures.
class SilentChannel : public wys::OidChannel {
 public:
  DWORD Query(DWORD, void*, DWORD, DWORD* done) override {
    if (done) *done = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
  }
  // Reports the whole input as taken and keeps nothing, so a later Query of the same OID still
  // gets NDIS_STATUS_NOT_SUPPORTED.
  DWORD Set(DWORD, const void*, DWORD length, DWORD* done) override {
    if (done) *done = length;
    return 0;
  }
};

SilentChannel g_channel;
// Guards g_wifi and g_trace, so a callback on another thread can append while a test copies them.
std::mutex g_partsLock;
std::vector<DWORD> g_wifi;
std::vector<BOOL> g_trace;

void RecordWifi(DWORD value) {
  std::lock_guard<std::mutex> g(g_partsLock);
  g_wifi.push_back(value);
}

void RecordTrace(WYS_ServiceContext*, BOOL on) {
  std::lock_guard<std::mutex> g(g_partsLock);
  g_trace.push_back(on);
}

// Stops at the first null or at max, so a field filled to its end without a terminator is not read
// past.
std::u16string Units(const WCHAR* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n]) ++n;
  return std::u16string(units, n);
}

// The caller closes the returned key. EXPECT_EQ records a failure without leaving the function.
HKEY CreateKey(const std::u16string& path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

}  // namespace

std::u16string TcpipKey(const std::u16string& adapter) { return u"Comm\\" + adapter + u"\\Parms\\Tcpip"; }

// Returns the stored units with their nulls, ready to compare with MultiOf. A missing key or
// value, another type, or data over 256 units gives an empty string.
std::u16string ReadMultiRaw(const std::u16string& keyPath, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  WCHAR buffer[256] = {};
  DWORD size = sizeof(buffer), type = 0;
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) return {};
  return std::u16string(buffer, size / sizeof(WCHAR));
}

// ~0u stands for a missing or differently typed value, so a stored 0xFFFFFFFF looks the same.
DWORD ReadDword(const std::u16string& keyPath, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return ~0u;
  DWORD value = 0, size = sizeof(value), type = 0;
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD ? value : ~0u;
}

void WriteDword(const std::u16string& keyPath, const char16_t* name, DWORD value) {
  HKEY key = CreateKey(keyPath);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

// Each entry gets its own null and the list one more: {"a", "b"} becomes a, 0, b, 0, 0, and an
// empty list a single null.
std::u16string MultiOf(const std::vector<std::u16string>& entries) {
  std::u16string out;
  for (const auto& e : entries) out += e + u'\0';
  return out + u'\0';
}

void WriteMulti(const std::u16string& keyPath, const char16_t* name, const std::vector<std::u16string>& entries) {
  const std::u16string data = MultiOf(entries);
  HKEY key = CreateKey(keyPath);
  RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                 DWORD(data.size() * sizeof(WCHAR)));
  RegCloseKey(key);
}

// The registry values go in before the bind, since the adapter takes its addresses when it is
// bound. An empty staticAddress selects DHCP.
void BindModel(const std::string& staticAddress, const std::u16string& adapter) {
  const std::u16string key = TcpipKey(adapter);
  if (staticAddress.empty()) {
    WriteDword(key, u"EnableDHCP", 1);
  } else {
    WriteDword(key, u"EnableDHCP", 0);
    WriteMulti(key, u"IPAddress", {std::u16string(staticAddress.begin(), staticAddress.end())});
    WriteMulti(key, u"SubnetMask", {u"255.255.0.0"});
  }
  ASSERT_EQ(plat::iphlp::BindInterface(adapter, u"Test radio", kMac, sizeof(kMac)), DWORD(ERROR_SUCCESS));
}

WYS_Profile NewProfile(const std::u16string& ssid) {
  WYS_Profile p{};
  if (auto d = wys::NewDefaultProfile(0)) p = *d;
  std::memset(p.pszName, 0, sizeof(p.pszName));
  std::memset(p.pszSSID, 0, sizeof(p.pszSSID));
  // The i + 1 bound keeps the last unit null, cutting a longer SSID; the fields were cleared first
  // so no tail of a default name remains.
  for (size_t i = 0; i < ssid.size() && i + 1 < WYS_SSID_LEN; ++i) p.pszName[i] = p.pszSSID[i] = ssid[i];
  wys::MakeGuidText(p.pszProfileID, WYS_GUID_TEXT_LEN);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  return p;
}

// Taking the array by reference makes sizeof cover the whole field, not a pointer.
void SetField(WCHAR (&field)[WYS_IPV4_TEXT_LEN], const std::u16string& text) {
  std::memset(field, 0, sizeof(field));
  for (size_t i = 0; i < text.size() && i + 1 < WYS_IPV4_TEXT_LEN; ++i) field[i] = text[i];
}

void IpmonFixture::SetUp() {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  {
    std::lock_guard<std::mutex> g(g_partsLock);
    g_wifi.clear();
    g_trace.clear();
  }
  ctx_ = std::make_unique<WYS_ServiceContext>();
  WYS_ServiceContext* ctx = ctx_.get();
  ctx->Tag = WYS_CONTEXT_TAG;
  ctx->RadioType = WYS_RADIO_TYPE_MORAVEL;  // passes every regulatory test
  std::memcpy(ctx->AdapterName, kAdapter, sizeof(kAdapter));
  // Manual-reset, so once set it stays signalled for each later wait; the two events below are
  // auto-reset and release one waiter per set.
  ctx->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ctx->IpPageRenewEvent = CreateEventW(nullptr, FALSE, FALSE, u"IPPAGERENEW");
  ctx->TraceLogEvent = CreateEventW(nullptr, FALSE, FALSE, u"WYSTRACELOG");
  ctx->AddressChangeHandle = INVALID_HANDLE_VALUE;
  ServiceQueuesInit(ctx);
  ASSERT_TRUE(ServiceQueuesCreateSemaphores(ctx));
  // The lambda captures this, so TearDown has to remove it before the fixture goes. The length
  // test comes before the copy into entry.
  LogSetPoster([this](WYS_ServiceContext*, DWORD kind, DWORD code, DWORD length, const void* data) -> DWORD {
    if (kind == WYS_QUEUE_LOG && code == WYS_LOG_MESSAGE_ENTRY && length == sizeof(WYS_LogEntry)) {
      WYS_LogEntry entry;
      std::memcpy(&entry, data, sizeof(entry));
      std::u16string line = Units(entry.szText, WYS_LOG_TEXT_CHARS);
      std::lock_guard<std::mutex> g(textLock_);
      // Drops the first ten characters, so tests compare only the text after them; a shorter line
      // is kept whole.
      texts_.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    return 0;
  });
  ASSERT_TRUE(ServiceRadioInit(ctx));
  // Needs the context ServiceRadioInit set up.
  ServiceRadioContext()->loopback = &g_channel;
  LoadServiceStore(ctx);
  ASSERT_NE(ServiceProfileStore(), nullptr);
  CmTimersInit(ctx);
  // This state outlives a test, so what the previous one left is wiped.
  std::memset(&CmState(), 0, sizeof(ConnectionManagerState));
  CmState().ProfileChanged = TRUE;
  IpAddressInit(ctx);

  WysSetCmParts(nullptr);
  WysCmParts parts{};
  parts.WirelessMgrSetWiFi = RecordWifi;
  parts.SwitchKitTrace = RecordTrace;
  WysSetCmParts(&parts);
  InstallIpMonitorParts();
}

void IpmonFixture::TearDown() {
  if (monitor_) {
    // The thread works on ctx_ and the store, so it must end before the releases below.
    SetEvent(ctx_->StopEvent);
    EXPECT_EQ(WaitForSingleObject(monitor_, 20000), WAIT_OBJECT_0);
    CloseHandle(monitor_);
    monitor_ = nullptr;
  }
  IpAddressRelease();
  ReleaseConnectionManager();
  ReleaseServiceStore();
  ServiceRadioRelease();
  WysSetCmParts(nullptr);
  SetIpTimerRoutine(nullptr);
  // Comes after the releases, so entries logged during them still find the fixture alive.
  LogSetPoster(nullptr);
  plat::iphlp::SetLeaseSource({});
  ServiceQueuesDelete(ctx_.get());
  for (HANDLE h : {ctx_->StopEvent, ctx_->IpPageRenewEvent, ctx_->TraceLogEvent}) CloseHandle(h);
  // The wrapper's timer thread waits on this device's objects: the next test's device gets
  // a new one.
  plat::ndis::Shutdown();
}

wys::ProfileStore& IpmonFixture::Store() { return *ServiceProfileStore(); }

// Reads the options first so that the other settings keep their values.
void IpmonFixture::SetIpManagement(bool on) {
  WYS_Options options;
  Store().Options().GetOptions(&options);
  options.bIPManagement = on ? 1 : 0;
  ASSERT_TRUE(Store().Options().SetOptions(options));
}

void IpmonFixture::MakeCurrent(const WYS_Profile& profile) {
  DWORD status = 0;
  ASSERT_TRUE(Store().AddOrReplaceProfile(&profile, &status)) << status;
  // The store's own copy, found by its ID, is made current, not the caller's struct.
  WYS_Profile listed{};
  ASSERT_TRUE(Store().CopyProfileByGuid(profile.pszProfileID, &listed));
  ASSERT_TRUE(Store().SetCurrentProfile(&listed));
}

// The swap empties texts_, so each text is returned once and a second call shows only newer ones.
std::vector<std::u16string> IpmonFixture::TakeTexts() {
  std::lock_guard<std::mutex> g(textLock_);
  std::vector<std::u16string> out;
  out.swap(texts_);
  return out;
}

size_t IpmonFixture::TextCount() {
  std::lock_guard<std::mutex> g(textLock_);
  return texts_.size();
}

// Returns a copy and leaves the record in place; only SetUp clears it.
std::vector<DWORD> IpmonFixture::WifiValues() {
  std::lock_guard<std::mutex> g(g_partsLock);
  return g_wifi;
}

std::vector<BOOL> IpmonFixture::TraceSwitches() {
  std::lock_guard<std::mutex> g(g_partsLock);
  return g_trace;
}

void IpmonFixture::StartMonitor() {
  monitor_ = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return IpMonitorLoop(static_cast<WYS_ServiceContext*>(p)); }, ctx_.get(), 0,
      nullptr);
  ASSERT_NE(monitor_, nullptr);
  // A nonzero AddressNotification shows the loop has got as far as registering; Settle then waits
  // for it to come to rest.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return ctx_->AddressNotification != 0; }));
  Settle();
}

// Returns once at least one thread waits on StopEvent, so a test does not check results while the
// monitor is still busy.
void IpmonFixture::Settle() {
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitersOf(ctx_->StopEvent) > 0; }));
}

}  // namespace iptest
