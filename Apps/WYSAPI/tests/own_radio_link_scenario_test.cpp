// The suite on its own radio end to end, when the link changes under it: a roam within a
// network and the loss of the access point joined, the connect and authentication timers on
// the device clock, the card taken out and put back, the TCP/IP settings the IP monitor writes
// for static and DHCP profiles, and the lease lost and renewed; all seen from a client of the
// services API (the shared log, the connection state, the statistics, the device's IP model).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit_glue_fixture.h"
#include "kvtest/registry.h"
#include "plat/air.h"
#include "plat/devices.h"
#include "plat/iphlp_model.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "radio_scenario.h"
#include "wys/options.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;
using plat::air::Security;

constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";
constexpr char16_t kTcpipKey[] = u"Comm\\PCCARD\\TALVEX1\\Parms\\Tcpip";
constexpr char16_t kServiceKey[] = u"Software\\Ordane Technologies, Inc.\\WYSRV";

// One network served by two access points; one DHCP server behind both.
constexpr char kRoamSsid[] = "KV-ROAM";
constexpr char kRoamNear[] = "02:00:00:00:0B:01";
constexpr char kRoamFar[] = "02:00:00:00:0B:02";
constexpr char kRoamLease[] = "192.168.60.20";

plat::air::Mac Mac(const char* text) {
  plat::air::Mac mac{};
  plat::air::ParseMac(text, &mac);
  return mac;
}

std::string AirText() {
  std::string status;
  return plat::air::AirStatus(&status) ? status : "no air";
}

bool AirJoined(const char* bssid) { return AirText().find(std::string("associated with ") + bssid) != std::string::npos; }

template <size_t N>
void SetField(WCHAR (&field)[N], const char* text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; text[i] && i + 1 < N; ++i) field[i] = char16_t(text[i]);
}

// A REG_MULTI_SZ value of the adapter's TCP/IP key, its strings in order ({} when missing).
std::vector<std::u16string> MultiString(const char16_t* name) {
  HKEY key = nullptr;
  std::vector<std::u16string> out;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpipKey, 0, 0, &key) != ERROR_SUCCESS) return out;
  WCHAR data[256] = {};
  DWORD type = 0, size = sizeof data - sizeof(WCHAR);
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) return out;
  for (size_t at = 0; at < size / sizeof(WCHAR) && data[at];) {
    std::u16string s(data + at);
    at += s.size() + 1;
    out.push_back(s);
  }
  return out;
}

DWORD Dword(const char16_t* name) {
  HKEY key = nullptr;
  DWORD value = 0xFFFFFFFF, size = sizeof value, type = 0;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpipKey, 0, 0, &key) != ERROR_SUCCESS) return value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    value = 0xFFFFFFFF;
  RegCloseKey(key);
  return value;
}

class OwnRadioLink : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio.Diagnostics().c_str());
    EXPECT_TRUE(radio.Stop());
  }
  void Start(const plat::air::AirState& air) {
    std::string error;
    ASSERT_TRUE(radio.Start(air, &error)) << error;
  }
  // Stores the profile and makes it current; its id.
  WYS_ProfileId Connect(const WYS_Profile& profile) {
    const WYS_ProfileId id = radio.Store(profile);
    EXPECT_TRUE(id.pszProfileID[0]);
    EXPECT_EQ(radio.Connect(id), 0u);
    return id;
  }
  // The service's connection is up with the lease in the IP model.
  bool ConnectedWith(const std::string& address, int timeoutMs = 20000) {
    return radio.WaitFor([&] { return radio.Authenticated() && radio.IpAddress() == address; }, timeoutMs);
  }
  // IP management (the options' bIPManagement) on.
  void IpManagementOn() {
    ASSERT_TRUE(radio.ChangeOptions([](WYS_Options& o) { o.bIPManagement = 1; }));
  }
  // The association count of the radio's next report that shows it (0xFFFFFFFF when none
  // came within two reports' time).
  DWORD AssociationCount(DWORD expected) {
    WYS_Statistics s{};
    if (radio.WaitFor([&] { return radio.Statistics(&s) && s.dwAssociationCount == expected; }, 10000))
      return expected;
    return radio.Statistics(&s) ? s.dwAssociationCount : 0xFFFFFFFF;
  }
  DWORD RoamingCount() {
    WYS_Statistics s{};
    DWORD viaGetter = 0xFFFFFFFF;
    if (!radio.Statistics(&s) || radio.api().GetRoamingCount(0, &viaGetter) != 0) return 0xFFFFFFFF;
    return s.dwRoamingCount == viaGetter ? viaGetter : 0xFFFFFFFE;
  }
  int Logged(const char16_t* line) { return radio.CountLogged(line); }
  // Moves the device clock to `until` while the service only waits for a timer (nothing but
  // the device's periodic ticks runs meanwhile): 100 ms a poll rather than WaitFor's 5 ms.
  // Ends early once `done` holds.
  void Idle(ULONGLONG until, const std::function<bool()>& done) {
    constexpr ULONGLONG kStride = 95;  // WaitFor adds its own 5 ms
    if (plat::clock::NowMs() >= until) return;
    radio.WaitFor(
        [&] {
          if (done()) return true;
          if (plat::clock::NowMs() + kStride + 5 <= until) plat::clock::Advance(kStride);
          return plat::clock::NowMs() + 5 >= until;
        },
        int(until - plat::clock::NowMs()) + 1000);
  }
  // Lets the device finish what it started (2 s of the device clock, in WaitFor's steps).
  void Settle() {
    const ULONGLONG settled = plat::clock::NowMs() + 2000;
    radio.WaitFor([&] { return plat::clock::NowMs() >= settled; });
  }

  kvtest::TempDevice device;
  RadioScenario radio;
};

// ---- Roaming, the access point lost, the card out and in -------------------------------------

// Two access points of one network. The joined one grows weak while the other is strong: the
// radio reassociates with the other (a roam, which the statistics' roaming count shows) and
// the service stays connected. Then the access point joined goes off the air: the radio
// joins the one left, a new association and no roam, and the service is connected again
// with the network's lease without a disconnect (the driver's hold-off covers the gap).
// Last the card is taken out of the PC Card socket: the service's binding ends (unbind) and
// TCP/IP goes with the adapter; put back, the adapter binds again, the service joins the
// profile in force again with the lease, and the new radio has not roamed.
TEST_F(OwnRadioLink, RoamsFollowsTheAccessPointLeftAndOutlivesTheCardTakenOut) {
  plat::air::AirState air;
  air.accessPoints = {Ap(kRoamNear, kRoamSsid, Security::Open, 1, -50, kRoamLease),
                      Ap(kRoamFar, kRoamSsid, Security::Open, 11, -62, kRoamLease)};
  Start(air);
  Connect(OpenProfile("Roam", kRoamSsid));
  ASSERT_TRUE(ConnectedWith(kRoamLease));
  EXPECT_TRUE(AirJoined(kRoamNear)) << AirText();
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Logged(u"IP Address: 192.168.60.20"); }));
  // The statistics of a report from the joined radio: no roam yet.
  auto reportedSignal = [&](LONG dbm) {
    return radio.WaitFor([&] {
      WYS_Statistics s{};
      return radio.Statistics(&s) && s.lSignalLevel == dbm;
    });
  };
  ASSERT_TRUE(reportedSignal(-50));
  EXPECT_EQ(RoamingCount(), 0u);
  EXPECT_EQ(AssociationCount(1), 1u);
  const int associated = Logged(u"Associated."), disconnected = Logged(u"Disconnected.");
  const int disconnects = radio.Count(WYS_EVENT_MEDIA_DISCONNECT);

  // The signal falls below the radio's roaming threshold; the other access point is stronger.
  std::string error;
  ASSERT_TRUE(plat::air::SetSignal(Mac(kRoamNear), -80, &error)) << error;
  EXPECT_TRUE(radio.WaitFor([&] { return AirJoined(kRoamFar); })) << AirText();
  EXPECT_TRUE(radio.WaitFor([&] { return RoamingCount() == 1; }, 10000)) << RoamingCount();
  EXPECT_EQ(AssociationCount(2), 2u) << "the roam is an association";
  EXPECT_TRUE(ConnectedWith(kRoamLease));

  // The access point joined goes: the radio joins the one left, with a new association.
  int connects = radio.Count(WYS_EVENT_MEDIA_CONNECT);
  ASSERT_TRUE(plat::air::RemoveAccessPoint(Mac(kRoamFar), &error)) << error;
  EXPECT_TRUE(radio.WaitFor([&] { return AirJoined(kRoamNear); })) << AirText();
  EXPECT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, connects + 1));
  EXPECT_TRUE(ConnectedWith(kRoamLease));
  EXPECT_TRUE(radio.WaitFor([&] { return Logged(u"Associated.") > associated; }));
  // A report from the access point left: still one roam, one more association.
  EXPECT_TRUE(reportedSignal(-80));
  EXPECT_EQ(RoamingCount(), 1u);
  EXPECT_EQ(AssociationCount(3), 3u);
  EXPECT_TRUE(radio.Authenticated());
  EXPECT_EQ(Logged(u"Disconnected."), disconnected);
  EXPECT_EQ(radio.Count(WYS_EVENT_MEDIA_DISCONNECT), disconnects);

  // The card out.
  std::string answer;
  ASSERT_EQ(plat::devices::SendHardwareCommand("remove", &answer), DWORD(ERROR_SUCCESS)) << answer;
  EXPECT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND));
  EXPECT_TRUE(radio.WaitFor([&] { return !plat::iphlp::GetInterface(kAdapter).has_value(); }));
  EXPECT_EQ(radio.IpAddress(), "");
  EXPECT_FALSE(radio.Authenticated());
  EXPECT_FALSE(AirJoined(kRoamNear)) << AirText();

  // And in again.
  const int authenticated = Logged(u"Authentication not required.");
  connects = radio.Count(WYS_EVENT_MEDIA_CONNECT);
  ASSERT_EQ(plat::devices::SendHardwareCommand("insert", &answer), DWORD(ERROR_SUCCESS)) << answer;
  EXPECT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND, 2));
  EXPECT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, connects + 1));
  EXPECT_TRUE(ConnectedWith(kRoamLease));
  EXPECT_TRUE(AirJoined(kRoamNear)) << AirText();
  // The service's log queue writes the line a moment after the event: wait for it.
  EXPECT_TRUE(radio.WaitFor([&] { return Logged(u"Authentication not required.") > authenticated; }));
  EXPECT_EQ(Logged(u"Authentication not required."), authenticated + 1);
  EXPECT_TRUE(reportedSignal(-80));
  EXPECT_EQ(RoamingCount(), 0u) << "a new radio";
  EXPECT_EQ(AssociationCount(1), 1u);
}

// ---- Time-outs -------------------------------------------------------------------------------

// The authentication time-out of the service's settings, held between 15 s and 120 s: the
// 802.1X network's server stops answering, so the exchange never ends and the
// authentication timer (armed when the credentials were taken) ends the attempt.
class OwnRadioTimeout : public OwnRadioLink {
 protected:
  // Starts the device with "AuthenticationTimeout" set to `setting` ms.
  void StartWith(DWORD setting) {
    ASSERT_TRUE(kvtest::SetDword(kServiceKey, u"AuthenticationTimeout", setting));
    Start(ScenarioAir());
  }
  // Connects to the 802.1X network whose server is silent; the device-clock time from the
  // connect request to "Authentication Timeout." (0 when it did not come by waitMs). The
  // clock moves fast until `quietMs` after the request, while the service waits for its timer.
  ULONGLONG TimeToAuthenticationTimeout(ULONGLONG quietMs, int waitMs) {
    std::string error;
    EXPECT_TRUE(plat::air::SetEapSilent(Mac(kCorpBssid), true, &error)) << error;
    const ULONGLONG start = plat::clock::NowMs();
    // alice's PEAP profile with her password (the server is not validated: it never speaks).
    Connect(kitglue::AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2));
    EXPECT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_GOT_CREDENTIALS));
    EXPECT_TRUE(radio.WaitFor([&] { return Logged(u"Credentials required.") > 0; }));
    // The port's first EAPOL-Starts go unanswered; then only the timers are left.
    Settle();
    Idle(start + quietMs, [&] { return Logged(u"Authentication Timeout.") > 0; });
    const int left = int(start + ULONGLONG(waitMs) - plat::clock::NowMs());
    if (!radio.WaitFor([&] { return Logged(u"Authentication Timeout.") > 0; }, left > 0 ? left : 0)) return 0;
    const ULONGLONG elapsed = plat::clock::NowMs() - start;
    EXPECT_FALSE(radio.Authenticated());
    EXPECT_EQ(Logged(u"Authentication failed."), 0);
    return elapsed;
  }
};

// A setting below the lowest authentication time-out counts as 15 s. Then an SSID nobody
// serves: the 10-second connect timer reports "Connection Timeout." and the profile is tried
// again, on the device clock.
TEST_F(OwnRadioTimeout, TheLowestAuthenticationTimeoutAndTheConnectTimeout) {
  StartWith(1000);
  const ULONGLONG elapsed = TimeToAuthenticationTimeout(14000, 40000);
  EXPECT_GE(elapsed, 15000u) << "1000 ms counts as 15 s";
  EXPECT_LT(elapsed, 35000u) << "not the default";

  // (The request waits until the 802.1X network's next attempt reaches an event.)
  const int timeouts = Logged(u"Connection Timeout.");
  const ULONGLONG start = plat::clock::NowMs();
  Connect(OpenProfile("Nobody", "KV-NOBODY"));
  ASSERT_TRUE(radio.WaitFor([&] { return Logged(u"Setting SSID: KV-NOBODY.") > 0; }, 30000));
  // The radio looks for the network in vain; then only the connect timer is left.
  const ULONGLONG applied = plat::clock::NowMs();
  Settle();
  Idle(applied + 9000, [&] { return Logged(u"Connection Timeout.") > timeouts; });
  ASSERT_TRUE(radio.WaitFor([&] { return Logged(u"Connection Timeout.") > timeouts; }, 20000));
  EXPECT_GE(plat::clock::NowMs() - start, 10000u);
  EXPECT_EQ(Logged(u"Setting SSID: KV-NOBODY."), 1);
  EXPECT_EQ(radio.Associated(), 0u);
  // The time-out chooses again: with profile roaming off, the same profile.
  EXPECT_TRUE(radio.WaitFor([&] { return Logged(u"Setting SSID: KV-NOBODY.") == 2; }));
  EXPECT_EQ(Logged(u"Associated."), Logged(u"Setting SSID: CORP."));
}

// A setting above the highest authentication time-out counts as 120 s.
TEST_F(OwnRadioTimeout, TheHighestAuthenticationTimeout) {
  StartWith(600000);
  const ULONGLONG elapsed = TimeToAuthenticationTimeout(119000, 200000);
  EXPECT_GE(elapsed, 120000u);
  EXPECT_LT(elapsed, 200000u) << "600000 ms counts as 120 s";
}

// ---- TCP/IP settings and the lease ---------------------------------------------------------------

// Under IP management the profile's TCP/IP settings go into the adapter's Tcpip key: a
// static profile's address, mask, gateway, DNS and WINS servers (and TCP/IP, bound again when
// connected, holds the static address); a DHCP profile's EnableDHCP 1 (and the network's
// lease). Then the lease is lost: the IP monitor reports it, the IP timer renews it while the
// service is connected, and the address is back.
TEST_F(OwnRadioLink, StaticAndDhcpSettingsAndTheLeaseRenewed) {
  Start(ScenarioAir());
  IpManagementOn();

  WYS_Profile fixed = OpenProfile("Static", kOpenSsid);
  fixed.dwDHCP = 0;
  SetField(fixed.pszIPV4Address, "192.168.10.77");
  SetField(fixed.pszIPV4SubnetMask, "255.255.255.0");
  SetField(fixed.pszIPV4Gateway, "192.168.10.1");
  SetField(fixed.pszIPV4DNS1, "192.168.10.1");
  SetField(fixed.pszIPV4DNS2, "192.168.10.2");
  SetField(fixed.pszIPV4WINS1, "192.168.10.3");
  Connect(fixed);
  ASSERT_TRUE(ConnectedWith("192.168.10.77"));
  EXPECT_EQ(Dword(u"EnableDHCP"), 0u);
  EXPECT_EQ(MultiString(u"IPAddress"), std::vector<std::u16string>{u"192.168.10.77"});
  EXPECT_EQ(MultiString(u"SubnetMask"), std::vector<std::u16string>{u"255.255.255.0"});
  EXPECT_EQ(MultiString(u"DefaultGateway"), std::vector<std::u16string>{u"192.168.10.1"});
  EXPECT_EQ(MultiString(u"DNS"), (std::vector<std::u16string>{u"192.168.10.1", u"192.168.10.2"}));
  EXPECT_EQ(MultiString(u"WINS"), std::vector<std::u16string>{u"192.168.10.3"});
  auto bound = plat::iphlp::GetInterface(kAdapter);
  ASSERT_TRUE(bound.has_value());
  EXPECT_FALSE(bound->dhcp);
  EXPECT_EQ(bound->addresses, (std::vector<std::pair<std::string, std::string>>{{"192.168.10.77", "255.255.255.0"}}));
  EXPECT_EQ(bound->gateways, std::vector<std::string>{"192.168.10.1"});

  // The DHCP profile of the same network: its lease is reported (once the static address
  // was in force, the lease is the next valid address the IP monitor sees).
  const int leaseReports = Logged(u"IP Address: 192.168.10.20");
  Connect(OpenProfile("Dhcp", kOpenSsid));
  ASSERT_TRUE(ConnectedWith(kOpenLease));
  EXPECT_EQ(Dword(u"EnableDHCP"), 1u);
  EXPECT_EQ(MultiString(u"IPAddress"), std::vector<std::u16string>{u"0.0.0.0"});
  EXPECT_EQ(MultiString(u"SubnetMask"), std::vector<std::u16string>{u"0.0.0.0"});
  EXPECT_EQ(MultiString(u"DefaultGateway"), std::vector<std::u16string>{u"0.0.0.0"});
  EXPECT_TRUE(MultiString(u"DNS").empty());
  EXPECT_TRUE(MultiString(u"WINS").empty());
  EXPECT_EQ(MultiString(u"DhcpIPAddress"), std::vector<std::u16string>{u"192.168.10.20"});
  bound = plat::iphlp::GetInterface(kAdapter);
  ASSERT_TRUE(bound.has_value());
  EXPECT_TRUE(bound->dhcp);
  EXPECT_TRUE(radio.WaitFor([&] { return Logged(u"IP Address: 192.168.10.20") > leaseReports; }));

  // The lease ends while the link stays: lost, renewed by the IP timer, reported again.
  const int renewals = Logged(u"Renewing IP Address.");
  const int reports = Logged(u"IP Address: 192.168.10.20");
  std::string error;
  ASSERT_TRUE(plat::air::ExpireLease(&error)) << error;
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"IP Address was lost/released."); })) << radio.IpAddress();
  // Nothing but the IP timer (every 10 s) is left to act.
  Idle(plat::clock::NowMs() + 10000, [&] { return Logged(u"Renewing IP Address.") > renewals; });
  EXPECT_TRUE(radio.WaitFor([&] { return Logged(u"Renewing IP Address.") > renewals; }, 5000));
  EXPECT_TRUE(radio.WaitFor([&] { return Logged(u"IP Address: 192.168.10.20") > reports; }, 15000));
  EXPECT_EQ(radio.IpAddress(), kOpenLease);
  EXPECT_TRUE(radio.Authenticated());
}

}  // namespace
