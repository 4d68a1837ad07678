// The platform's "Wifi" value by platform and OS version, and the network-policy event.
#include <gtest/gtest.h>

#include <optional>

#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "wysrv/radio_state.h"
#include "wysrv/service_context.h"

namespace {

std::optional<DWORD> ReadWifi() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, type = 0, size = sizeof(value);
  const LONG rc = RegQueryValueExW(key, WYS_WIFI_STATE_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return value;
}

struct WifiCase {
  const char* what;
  DWORD platform;
  DWORD os;
  std::optional<DWORD> before;  // nullopt: no "Wifi" value
  DWORD value;
  std::optional<DWORD> after;  // nullopt: still no value
};

TEST(WirelessMgrSetWiFi, BitRulesByPlatformAndOsVersion) {
  const WifiCase cases[] = {
      {"5.0 sets bits 0 and 4, keeps bit 1", WYS_PLATFORM_POCKETPC, 0x500, 0x02, 0x11, 0x13},
      {"5.1 clears the service's bits, never sets bit 1", WYS_PLATFORM_POCKETPC, 0x501, 0xFF, 0x15, 0xF7},
      {"5.1 from a missing value", WYS_PLATFORM_POCKETPC, 0x501, std::nullopt, 0x09, 0x09},
      {"5.2 keeps bits 0 and 1 of the old value", WYS_PLATFORM_POCKETPC, 0x502, 0x03, 0x11, 0x13},
      {"5.2 takes bit 2 and up from the value alone", WYS_PLATFORM_POCKETPC, 0x502, 0xE2, 0x15, 0x16},
      {"bits already equal: nothing written", WYS_PLATFORM_POCKETPC, 0x500, 0x11, 0x11, 0x11},
      {"bits equal under the mask, others differ", WYS_PLATFORM_POCKETPC, 0x502, 0x13, 0x11, 0x13},
      {"plain Windows CE: untouched", 1, 0x600, 0x02, 0x11, 0x02},
      {"unknown platform: untouched", 0, 0x500, 0x02, 0x11, 0x02},
      {"Pocket PC 4.2: untouched", WYS_PLATFORM_POCKETPC, 0x420, 0x02, 0x11, 0x02},
      {"Pocket PC 4.2, no value: none written", WYS_PLATFORM_POCKETPC, 0x420, std::nullopt, 0x11, std::nullopt},
  };
  for (const WifiCase& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::TempDevice device;
    // The key is the platform's: it exists whether or not the value does.
    ASSERT_TRUE(kvtest::SetDword(WYS_WIFI_STATE_KEY, u"Cradled", 0));
    if (c.before) {
      ASSERT_TRUE(kvtest::SetDword(WYS_WIFI_STATE_KEY, WYS_WIFI_STATE_VALUE, *c.before));
    }
    WYS_ServiceContext ctx{};
    ctx.PlatformType = c.platform;
    ctx.OsVersion = c.os;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
    uint64_t stampBefore = 0, stampAfter = 0;
    ASSERT_EQ(plat::RegKeyChangeStamp(key, &stampBefore), ERROR_SUCCESS);
    WirelessMgrSetWiFi(&ctx, c.value);
    ASSERT_EQ(plat::RegKeyChangeStamp(key, &stampAfter), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadWifi(), c.after);
    // "Nothing written" means no write at all, not the same value written again.
    if (c.before == c.after) {
      EXPECT_EQ(stampAfter, stampBefore);
    }
  }
}

TEST(WirelessMgrSetWiFi, MissingKeyIsNotCreated) {
  kvtest::TempDevice device;
  WYS_ServiceContext ctx{};
  ctx.PlatformType = WYS_PLATFORM_POCKETPC;
  ctx.OsVersion = 0x501;
  WirelessMgrSetWiFi(&ctx, 0x11);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
}

// The key stays open from one call to the next: a key made, deleted, made again, or another
// device, is each seen at the next call.
TEST(WirelessMgrSetWiFi, FollowsTheKeyBetweenCalls) {
  WYS_ServiceContext ctx{};
  ctx.PlatformType = WYS_PLATFORM_POCKETPC;
  ctx.OsVersion = 0x501;
  {
    kvtest::TempDevice device;
    ASSERT_TRUE(kvtest::SetDword(u"System\\State", u"Other", 1));  // the parent, without the key
    WirelessMgrSetWiFi(&ctx, 0x11);
    WirelessMgrSetWiFi(&ctx, 0x11);
    EXPECT_EQ(ReadWifi(), std::nullopt);
    ASSERT_TRUE(kvtest::SetDword(u"System\\State", u"Other", 2));  // a value of the parent: still no key
    WirelessMgrSetWiFi(&ctx, 0x11);
    EXPECT_EQ(ReadWifi(), std::nullopt);

    ASSERT_TRUE(kvtest::SetDword(WYS_WIFI_STATE_KEY, u"Cradled", 0));  // the platform makes the key
    WirelessMgrSetWiFi(&ctx, 0x11);
    EXPECT_EQ(ReadWifi(), std::optional<DWORD>(0x11));

    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY), ERROR_SUCCESS);
    WirelessMgrSetWiFi(&ctx, 0x09);
    EXPECT_EQ(ReadWifi(), std::nullopt);
    ASSERT_TRUE(kvtest::SetDword(WYS_WIFI_STATE_KEY, u"Cradled", 0));  // made again
    WirelessMgrSetWiFi(&ctx, 0x09);
    EXPECT_EQ(ReadWifi(), std::optional<DWORD>(0x09));

    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"System\\State"), ERROR_SUCCESS);
    WirelessMgrSetWiFi(&ctx, 0x11);  // neither the key nor its parent
    ASSERT_TRUE(kvtest::SetDword(WYS_WIFI_STATE_KEY, u"Cradled", 0));  // both made at once
    WirelessMgrSetWiFi(&ctx, 0x11);
    EXPECT_EQ(ReadWifi(), std::optional<DWORD>(0x11));

    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"System\\State"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"System"), ERROR_SUCCESS);
    WirelessMgrSetWiFi(&ctx, 0x09);  // nothing of the path
    WirelessMgrSetWiFi(&ctx, 0x09);
    EXPECT_EQ(ReadWifi(), std::nullopt);
    ASSERT_TRUE(kvtest::SetDword(WYS_WIFI_STATE_KEY, u"Cradled", 0));  // the whole path made
    WirelessMgrSetWiFi(&ctx, 0x09);
    EXPECT_EQ(ReadWifi(), std::optional<DWORD>(0x09));
  }
  {
    // Another device, whose parent's stamps may be anything: its key is looked for.
    kvtest::TempDevice device;
    ASSERT_TRUE(kvtest::SetDword(WYS_WIFI_STATE_KEY, u"Cradled", 0));
    WirelessMgrSetWiFi(&ctx, 0x15);
    EXPECT_EQ(ReadWifi(), std::optional<DWORD>(0x15));
  }
  ReleaseWifiKeys();
}

// The policy component's event is looked at, never consumed: asking twice, or asking while
// another program waits on it, leaves it set.
TEST(NetworkPolicy, ObservedAndNeverConsumed) {
  kvtest::TempDevice device;
  EXPECT_FALSE(IsNetworkPolicyActive());  // no event yet: created unset

  HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, WYS_NETWORK_POLICY_EVENT);
  ASSERT_NE(policy, nullptr);
  EXPECT_FALSE(IsNetworkPolicyActive());
  ASSERT_TRUE(SetEvent(policy));
  EXPECT_TRUE(IsNetworkPolicyActive());
  EXPECT_TRUE(IsNetworkPolicyActive());
  EXPECT_EQ(WaitForSingleObject(policy, 0), WAIT_OBJECT_0);  // still set for the others
  ASSERT_TRUE(ResetEvent(policy));
  EXPECT_FALSE(IsNetworkPolicyActive());
  CloseHandle(policy);
}

// Another process sets the event (as the policy component does) and keeps it: the
// service's check sees it as often as it asks.
KV_CHILD(SetPolicy) {
  HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, WYS_NETWORK_POLICY_EVENT);
  if (!policy || !SetEvent(policy)) return 1;
  // Keep the event alive until the parent has looked.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"rstest.policy.done");
  if (!done) return 2;
  const DWORD w = WaitForSingleObject(done, INFINITE);
  CloseHandle(done);
  CloseHandle(policy);
  return w == WAIT_OBJECT_0 ? 0 : 3;
}

TEST(NetworkPolicy, SetByAnotherProcess) {
  kvtest::TempDevice device;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"rstest.policy.done");
  ASSERT_NE(done, nullptr);
  kvtest::Child child = kvtest::StartChild("SetPolicy");
  HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, WYS_NETWORK_POLICY_EVENT);
  ASSERT_NE(policy, nullptr);
  // The child has set it once a zero wait sees it; the check must see it every time.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(policy, 0) == WAIT_OBJECT_0; }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsNetworkPolicyActive());
  SetEvent(done);
  EXPECT_EQ(child.wait(), 0);
  CloseHandle(policy);
  CloseHandle(done);
}

}  // namespace
