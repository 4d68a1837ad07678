// The DHCP renewal's wait for a new address of the WLAN interface, over the device's IP model
// with leases offered through it: a lease taken by the WLAN interface ends the wait, changes
// of another interface and a bare release do not, and the wait ends at its time-out on the
// device clock.
#include <gtest/gtest.h>

#include <string>

#include "kapi/status.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/iphlp.h"
#include "plat/iphlp_model.h"
#include "plat/time.h"

namespace {

constexpr char16_t kWlan[] = u"PCI\\TALVEX1";
constexpr char16_t kWired[] = u"ETH1";
constexpr DWORD kTimeoutMs = 25000;

class AddressWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    const BYTE wlanMac[6] = {0x02, 0, 0, 0, 0, 1};
    const BYTE wiredMac[6] = {0x02, 0, 0, 0, 0, 2};
    ASSERT_EQ(plat::iphlp::BindInterface(kWlan, u"radio", wlanMac, 6), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(plat::iphlp::BindInterface(kWired, u"wired", wiredMac, 6), DWORD(ERROR_SUCCESS));
  }

  // Waits on a thread of its own while the device clock moves; the time it took on the clock
  // goes to *elapsedMs.
  static bool Wait(kapi::AddressChangeWatch& watch, ULONGLONG* elapsedMs) {
    const ULONGLONG start = plat::clock::NowMs();
    const DWORD result = kvtest::RunAdvancing([&] { return watch.Wait(kTimeoutMs) ? 1u : 0u; }, 500);
    *elapsedMs = plat::clock::NowMs() - start;
    return result == 1;
  }

  static IP_ADAPTER_INDEX_MAP IndexOf(const std::u16string& adapter) {
    IP_ADAPTER_INDEX_MAP map{};
    auto state = plat::iphlp::GetInterface(adapter);
    if (state) map.Index = state->index;
    return map;
  }

  kvtest::TempDevice device;
};

TEST_F(AddressWatchTest, ALeaseOfTheWlanInterfaceEndsTheWait) {
  // Written the name in another letter case, as the service may report it.
  kapi::AddressChangeWatch watch(u"pci\\talvex1");
  ASSERT_TRUE(watch.Arm());
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "10.0.0.20", "255.255.255.0", "10.0.0.1", {"10.0.0.1"}));
  ULONGLONG elapsed = 0;
  EXPECT_TRUE(Wait(watch, &elapsed));
  EXPECT_LT(elapsed, kTimeoutMs);
}

TEST_F(AddressWatchTest, OtherInterfacesAndAReleaseDoNotEndIt) {
  kapi::AddressChangeWatch watch(kWlan);
  ASSERT_TRUE(watch.Arm());
  ASSERT_TRUE(plat::iphlp::OfferLease(kWired, "192.168.1.5", "255.255.255.0", "", {}));
  ULONGLONG elapsed = 0;
  EXPECT_FALSE(Wait(watch, &elapsed));
  EXPECT_GE(elapsed, kTimeoutMs);

  // The WLAN interface holds an address; its release alone is no new address.
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "10.0.0.20", "255.255.255.0", "", {}));
  ASSERT_TRUE(plat::iphlp::WithdrawLease(kWlan));
  ASSERT_TRUE(watch.Arm());
  IP_ADAPTER_INDEX_MAP wlan = IndexOf(kWlan);
  ASSERT_EQ(IpReleaseAddress(&wlan), DWORD(NO_ERROR));
  EXPECT_FALSE(Wait(watch, &elapsed));
  EXPECT_GE(elapsed, kTimeoutMs);
}

TEST_F(AddressWatchTest, AReleaseAndRenewalOfTheSameAddressEndsIt) {
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "10.0.0.20", "255.255.255.0", "10.0.0.1", {}));
  plat::clock::Advance(5000);  // the renewed lease starts later than the first
  kapi::AddressChangeWatch watch(kWlan);
  ASSERT_TRUE(watch.Arm());
  // Both changes before the wait looks: one notification for the two.
  IP_ADAPTER_INDEX_MAP wlan = IndexOf(kWlan);
  ASSERT_EQ(IpReleaseAddress(&wlan), DWORD(NO_ERROR));
  ASSERT_EQ(IpRenewAddress(&wlan), DWORD(NO_ERROR));
  ULONGLONG elapsed = 0;
  EXPECT_TRUE(Wait(watch, &elapsed));
  EXPECT_LT(elapsed, kTimeoutMs);
  auto state = plat::iphlp::GetInterface(kWlan);
  ASSERT_TRUE(state.has_value());
  ASSERT_FALSE(state->addresses.empty());
  EXPECT_EQ(state->addresses[0].first, "10.0.0.20");
}

TEST_F(AddressWatchTest, AWatchThatIsNotArmedEndsAtOnce) {
  kapi::AddressChangeWatch watch(kWlan);
  ULONGLONG elapsed = 0;
  EXPECT_FALSE(Wait(watch, &elapsed));
  EXPECT_LT(elapsed, kTimeoutMs);
}

}  // namespace
