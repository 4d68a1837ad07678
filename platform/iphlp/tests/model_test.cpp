// The IP model: settings read at bind time, DHCP leases from offers and sources, release
// and renewal, rebinding, unbinding and the life of interfaces.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "iphlp_fixture.h"
#include "plat/device.h"

using namespace iptest;
using plat::iphlp::BindInterface;
using plat::iphlp::GetInterface;

namespace {

// The backslash makes this two key levels, so the settings lie under Comm\PCI\TALVEX1\Parms\Tcpip.
const std::u16string kWlan = u"PCI\\TALVEX1";

// Each test gets its own temporary device, so adapters, offers and indexes start afresh.
class IpModelTest : public ::testing::Test {
 protected:
  // The lease source belongs to the process and not to the device. One left in place would serve
  // the next test and refer to locals of a test that has ended.
  void TearDown() override { plat::iphlp::SetLeaseSource(nullptr); }
  kvtest::TempDevice device_;
};

TEST_F(IpModelTest, StaticSettingsComeFromTheAdaptersTcpipKey) {
  // The settings have to be in the registry before BindInterface, which is what reads them.
  SetDword(kWlan, u"EnableDHCP", 0);
  SetMulti(kWlan, u"IpAddress", {u"10.1.2.3", u"10.1.2.4"});
  SetMulti(kWlan, u"Subnetmask", {u"255.255.0.0", u"255.255.255.0"});
  SetMulti(kWlan, u"DefaultGateway", {u"10.1.0.1", u"0.0.0.0"});
  SetMulti(kWlan, u"DNS", {u"10.1.0.2", u""});
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  auto i = GetInterface(kWlan);
  ASSERT_TRUE(i.has_value());
  EXPECT_FALSE(i->dhcp);
  EXPECT_EQ(i->addresses, (std::vector<std::pair<std::string, std::string>>{{"10.1.2.3", "255.255.0.0"},
                                                                            {"10.1.2.4", "255.255.255.0"}}));
  EXPECT_EQ(i->gateways, std::vector<std::string>{"10.1.0.1"});
  EXPECT_EQ(i->dns, std::vector<std::string>{"10.1.0.2"});
  // The first interface bound on a new device gets index 2.
  EXPECT_EQ(i->index, 2u);
  EXPECT_EQ(i->mac, std::vector<BYTE>(kMac, kMac + 6));
  EXPECT_EQ(i->description, u"Radio");
}

TEST_F(IpModelTest, DhcpTakesTheStandingOfferAndRecordsTheLease) {
  ASSERT_TRUE(
      plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {"192.168.1.2", "8.8.8.8"}));
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));  // EnableDHCP missing: DHCP
  auto i = GetInterface(kWlan);
  ASSERT_TRUE(i.has_value());
  EXPECT_TRUE(i->dhcp);
  ASSERT_EQ(i->addresses.size(), 1u);
  EXPECT_EQ(i->addresses[0], (std::pair<std::string, std::string>{"192.168.1.50", "255.255.255.0"}));
  EXPECT_EQ(i->dhcpServer, "192.168.1.1");
  // The offer states no duration, so the lease runs for one day: 24 * 3600 = 86400 seconds.
  EXPECT_EQ(i->leaseExpires - i->leaseObtained, 86400);
  // Read from the registry and not from the model: the lease must also be recorded in the
  // adapter's key. The offer names no separate server, so its gateway appears as DhcpServer too.
  EXPECT_EQ(GetMulti(kWlan, u"DhcpIPAddress"), std::vector<std::u16string>{u"192.168.1.50"});
  EXPECT_EQ(GetMulti(kWlan, u"DhcpSubnetMask"), std::vector<std::u16string>{u"255.255.255.0"});
  EXPECT_EQ(GetMulti(kWlan, u"DhcpDefaultGateway"), std::vector<std::u16string>{u"192.168.1.1"});
  EXPECT_EQ(GetMulti(kWlan, u"DhcpDNS"), (std::vector<std::u16string>{u"192.168.1.2", u"8.8.8.8"}));
  EXPECT_EQ(GetMulti(kWlan, u"DhcpServer"), std::vector<std::u16string>{u"192.168.1.1"});
}

// A rebind or renewal that gets the lease the interface holds leaves the adapter's TCP/IP key
// alone; a lease that differs rewrites the values it changes, also one that only gets shorter.
TEST_F(IpModelTest, LeaseValuesAreWrittenOnlyWhenTheyDiffer) {
  ASSERT_TRUE(
      plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {"192.168.1.2", "8.8.8.8"}));
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\PCI\\TALVEX1\\Parms\\Tcpip", 0, KEY_READ, &key), ERROR_SUCCESS);
  // After a needless rewrite the values would read back the same, so the test compares the key's
  // change stamp instead.
  auto stamp = [&] {
    uint64_t s = 0;
    EXPECT_EQ(plat::RegKeyChangeStamp(key, &s), ERROR_SUCCESS);
    return s;
  };
  // Taken after the first bind has recorded the lease, so the rebind and the renewal below are
  // both measured against it.
  const uint64_t leased = stamp();
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  IP_ADAPTER_INDEX_MAP map = MapOf(kWlan);
  ASSERT_EQ(IpRenewAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(stamp(), leased);

  // The address is unchanged and the new DNS list is the start of the old one. A comparison that
  // only looked for the new entries among the old would miss the change.
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {"192.168.1.2"}));
  ASSERT_EQ(IpRenewAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_NE(stamp(), leased);
  EXPECT_EQ(GetMulti(kWlan, u"DhcpIPAddress"), std::vector<std::u16string>{u"192.168.1.50"});
  EXPECT_EQ(GetMulti(kWlan, u"DhcpDNS"), std::vector<std::u16string>{u"192.168.1.2"});
  // Now only the address differs; the DNS and server values must come through the partial rewrite
  // intact.
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.51", "255.255.255.0", "192.168.1.1", {"192.168.1.2"}));
  ASSERT_EQ(IpRenewAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GetMulti(kWlan, u"DhcpIPAddress"), std::vector<std::u16string>{u"192.168.1.51"});
  EXPECT_EQ(GetMulti(kWlan, u"DhcpDNS"), std::vector<std::u16string>{u"192.168.1.2"});
  EXPECT_EQ(GetMulti(kWlan, u"DhcpServer"), std::vector<std::u16string>{u"192.168.1.1"});
  RegCloseKey(key);
}

// A child of fork() takes turns at the model with its parent: it opens the store's files again
// rather than share its parent's open lock file, whose flock would admit both at once and lose
// one's change to the other's.
TEST_F(IpModelTest, AForkedChildAndItsParentLoseNoChangeOfTheOther) {
  ASSERT_TRUE(plat::iphlp::OfferLease(u"FIRST", "10.0.0.5", "", "", {}));  // the parent's files are open
  constexpr int kEach = 80;
  // Every call names a different adapter, such as CHILD0 or PARENT79, so no offer replaces another
  // and a lost change shows as a missing record.
  auto offer = [](const char* who, int n) {
    return plat::iphlp::OfferLease(plat::ToUtf16(std::string(who) + std::to_string(n)), "10.0.0.5", "", "", {});
  };
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = true;
    // The call stands left of ok so that it still runs after an earlier failure; the other way
    // round, && would skip the remaining offers.
    for (int n = 0; n < kEach; ++n) ok = offer("CHILD", n) && ok;
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  // Runs while the child makes its own offers, so the two processes compete for the store.
  for (int n = 0; n < kEach; ++n) EXPECT_TRUE(offer("PARENT", n));
  int status = 0;
  // The child must have ended before the file is read, or its last offers could be missing from
  // the count.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(device_.root() / "run" / "iphlp.state");
  int offers = 0;
  // Adds 1 for each line that starts with "offer ". The total has to be the one made before the
  // fork plus 80 from each process, 161 in all.
  for (std::string line; std::getline(in, line);) offers += line.rfind("offer ", 0) == 0;
  EXPECT_EQ(offers, 1 + 2 * kEach);
}

TEST_F(IpModelTest, NoLeaseLeavesNoAddressUntilAnOfferComes) {
  // Binding succeeds without a lease; the interface exists but holds no address.
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(GetInterface(kWlan)->addresses.empty());
  // The offer reaches the bound interface without a rebind or renewal. Its empty gateway is
  // accepted and leaves the gateway list empty.
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "172.16.0.9", "255.255.0.0", "", {}));
  auto i = GetInterface(kWlan);
  ASSERT_EQ(i->addresses.size(), 1u);
  EXPECT_EQ(i->addresses[0].first, "172.16.0.9");
  EXPECT_TRUE(i->gateways.empty());
  // A later offer does not displace a held lease.
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "172.16.0.10", "255.255.0.0", "", {}));
  EXPECT_EQ(GetInterface(kWlan)->addresses[0].first, "172.16.0.9");
}

TEST_F(IpModelTest, TheProcessLeaseSourceComesFirst) {
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {}));
  std::vector<BYTE> seenMac;
  plat::iphlp::SetLeaseSource([&](const std::u16string& adapter, const BYTE* mac) -> std::optional<plat::iphlp::Lease> {
    // The bytes are copied so that the test can compare them after the call; 6 is the length given
    // to BindInterface.
    seenMac.assign(mac, mac + 6);
    if (adapter != kWlan) return std::nullopt;
    plat::iphlp::Lease l;
    l.ip = "10.9.9.9";
    l.mask = "255.0.0.0";
    l.gateway = "10.0.0.1";
    // Differs from the gateway, so the check of dhcpServer shows that a named server is used and
    // not replaced by the gateway.
    l.server = "10.0.0.254";
    l.wins = {"10.0.0.5", "bad", "10.0.0.6", "10.0.0.7"};
    l.seconds = 3600;
    return l;
  });
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  auto i = GetInterface(kWlan);
  EXPECT_EQ(i->addresses[0].first, "10.9.9.9");
  EXPECT_EQ(i->dhcpServer, "10.0.0.254");
  EXPECT_EQ(i->leaseExpires - i->leaseObtained, 3600);
  EXPECT_EQ(seenMac, std::vector<BYTE>(kMac, kMac + 6));

  // WINS servers: the first two usable ones, in the model, the registry and the adapter
  // information.
  EXPECT_EQ(i->wins, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(GetMulti(kWlan, u"DhcpWINS"), (std::vector<std::u16string>{u"10.0.0.5", u"10.0.0.6"}));
  ULONG size = 0;
  // The call without a buffer fails on purpose and leaves the needed size in size for the second
  // call.
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  std::vector<BYTE> buffer(size);
  // One interface is bound, so the first record in the buffer is the one to check.
  auto* info = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  ASSERT_EQ(GetAdaptersInfo(info, &size), static_cast<DWORD>(NO_ERROR));
  EXPECT_TRUE(info->HaveWins);
  EXPECT_STREQ(info->PrimaryWinsServer.IpAddress.String, "10.0.0.5");
  EXPECT_STREQ(info->SecondaryWinsServer.IpAddress.String, "10.0.0.6");

  // A release clears them from the interface.
  IP_ADAPTER_INDEX_MAP map = MapOf(kWlan);
  ASSERT_EQ(IpReleaseAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_TRUE(GetInterface(kWlan)->wins.empty());
}

TEST_F(IpModelTest, ReleaseAndRenew) {
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {}));
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  // The map stays usable through the release and the renewals, since neither takes the interface
  // away or changes its index.
  IP_ADAPTER_INDEX_MAP map = MapOf(kWlan);
  EXPECT_EQ(IpReleaseAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_TRUE(GetInterface(kWlan)->addresses.empty());
  // The release gave up the address but not the standing offer, so the renewal gets the same
  // address again.
  EXPECT_EQ(IpRenewAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GetInterface(kWlan)->addresses[0].first, "192.168.1.50");

  // With no DHCP server answering, a renewal fails and keeps what the interface holds.
  ASSERT_TRUE(plat::iphlp::WithdrawLease(kWlan));
  EXPECT_EQ(IpRenewAddress(&map), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_EQ(GetInterface(kWlan)->addresses[0].first, "192.168.1.50");
  // The counterpart of the failed renewal above: after a release nothing is held, so the next
  // failure leaves the interface without an address.
  EXPECT_EQ(IpReleaseAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(IpRenewAddress(&map), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_TRUE(GetInterface(kWlan)->addresses.empty());

  IP_ADAPTER_INDEX_MAP unknown{};
  // No interface has index 77, and an unknown index is refused in the same way as a null map.
  unknown.Index = 77;
  EXPECT_EQ(IpReleaseAddress(&unknown), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(IpRenewAddress(&unknown), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(IpRenewAddress(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  SetDword(u"STATIC1", u"EnableDHCP", 0);
  SetMulti(u"STATIC1", u"IpAddress", {u"10.0.0.5"});
  ASSERT_EQ(BindInterface(u"STATIC1", u"Wired", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  IP_ADAPTER_INDEX_MAP wired = MapOf(u"STATIC1");
  // A static interface is known but has no lease to give up or renew, hence a different error from
  // the unknown index. Its address must survive both calls.
  EXPECT_EQ(IpReleaseAddress(&wired), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(IpRenewAddress(&wired), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(GetInterface(u"STATIC1")->addresses[0].first, "10.0.0.5");
}

TEST_F(IpModelTest, RebindReadsTheSettingsAgainAndKeepsTheIndex) {
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {}));
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD index = IndexOf(kWlan);
  // Switches the adapter from DHCP to a static address while the offer still stands, so a rebind
  // that kept the old mode would show 192.168.1.50.
  SetDword(kWlan, u"EnableDHCP", 0);
  SetMulti(kWlan, u"IpAddress", {u"10.20.30.40"});
  SetMulti(kWlan, u"Subnetmask", {u"255.255.255.0"});
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  auto i = GetInterface(kWlan);
  EXPECT_FALSE(i->dhcp);
  EXPECT_EQ(i->addresses[0].first, "10.20.30.40");
  EXPECT_EQ(i->index, index);
  // The first unbind removes the interface, so the second finds nothing and says so.
  EXPECT_EQ(plat::iphlp::UnbindInterface(kWlan), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(GetInterface(kWlan).has_value());
  EXPECT_EQ(plat::iphlp::UnbindInterface(kWlan), static_cast<DWORD>(ERROR_NOT_FOUND));
  // The old index must not be used again even though its interface is gone; a caller still holding
  // it would otherwise act on the new one.
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_GT(IndexOf(kWlan), index);  // a new interface gets a new index
}

TEST_F(IpModelTest, BadInputIsRefused) {
  // An empty adapter name is refused, and below it so is one of 128 characters.
  EXPECT_EQ(BindInterface(u"", u"", nullptr, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(BindInterface(std::u16string(128, u'A'), u"", nullptr, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(plat::iphlp::OfferLease(kWlan, "300.1.1.1", "255.0.0.0", "", {}));
  EXPECT_FALSE(plat::iphlp::OfferLease(kWlan, "10.0.0.1", "bad", "", {}));
  EXPECT_FALSE(plat::iphlp::OfferLease(kWlan, "0.0.0.0", "255.0.0.0", "", {}));
  EXPECT_FALSE(plat::iphlp::OfferLease(kWlan, "10.0.0.1", "255.0.0.0", "", {"x"}));
  EXPECT_FALSE(plat::iphlp::OfferLease(u"", "10.0.0.1", "255.0.0.0", "", {}));
}

// Ends without unbinding, which is the situation the next test needs. It looks the interface up
// before it exits, so its later absence cannot come from a bind that never worked.
KV_CHILD(bind_and_exit) {
  return BindInterface(u"CHILD1", u"Child's", kMac, 6) == ERROR_SUCCESS && GetInterface(u"CHILD1") ? 0 : 1;
}

TEST_F(IpModelTest, InterfacesOfAProcessThatEndedAreGone) {
  // Bound by the parent, which lives on: clearing up after the child must not take this interface
  // too.
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(kvtest::RunChild("bind_and_exit"), 0);
  EXPECT_FALSE(GetInterface(u"CHILD1").has_value());
  EXPECT_TRUE(GetInterface(kWlan).has_value());
  // Counts the whole list as well, so a leftover entry under another name would be noticed.
  EXPECT_EQ(plat::iphlp::GetInterfaces().size(), 1u);
}

}  // namespace
