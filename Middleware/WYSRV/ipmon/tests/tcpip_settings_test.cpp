// A profile's TCP/IP settings in the adapter's registry key, the IP-management switch without
// a rebind, the Pocket PC's copies of the settings and the adapter's address states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "ipmon_fixture.h"
#include "plat/iphlp_model.h"
#include "plat/registry.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"

namespace iptest {
namespace {

class TcpipSettingsTest : public IpmonFixture {
 protected:
  // The change stamp of a key: it moves with every write to one of its values.
  static uint64_t Stamp(const std::u16string& path) {
    HKEY key = nullptr;
    uint64_t value = 0;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(plat::RegKeyChangeStamp(key, &value), ERROR_SUCCESS);
    RegCloseKey(key);
    return value;
  }
  // Makes the service's adapter one whose TCP/IP settings the IP monitor copies to a child
  // key (a PC Card adapter on Pocket PC 5.1); returns the source and child key paths.
  std::pair<std::u16string, std::u16string> UseChildKeyAdapter() {
    const std::u16string adapter = u"PCCARD\\TALVEX1";
    std::memset(ctx_->AdapterName, 0, sizeof(ctx_->AdapterName));
    std::copy(adapter.begin(), adapter.end(), ctx_->AdapterName);
    ctx_->PlatformType = WYS_PLATFORM_POCKETPC;
    ctx_->OsVersion = 0x501;
    return {TcpipKey(adapter), u"COMM\\TALVEX1\\Parms\\Tcpip"};
  }
};

struct StaticCase {
  const char* name;
  std::u16string ip, mask, gw1, gw2, dns1, dns2, wins1, wins2;
  std::u16string ipValue, maskValue, gatewayValue, dnsValue, winsValue;
};

TEST_F(TcpipSettingsTest, StaticProfilesWriteTheirAddresses) {
  const std::u16string none = MultiOf({u"0.0.0.0"});
  const StaticCase cases[] = {
      {"everything filled", u"10.0.0.5", u"255.255.255.0", u"10.0.0.1", u"10.0.0.2", u"10.0.0.53", u"10.0.0.54",
       u"10.0.0.7", u"10.0.0.8", MultiOf({u"10.0.0.5"}), MultiOf({u"255.255.255.0"}),
       MultiOf({u"10.0.0.1", u"10.0.0.2"}), MultiOf({u"10.0.0.53", u"10.0.0.54"}), MultiOf({u"10.0.0.7", u"10.0.0.8"})},
      {"first entries only", u"10.0.0.5", u"255.255.255.0", u"10.0.0.1", u"", u"10.0.0.53", u"", u"10.0.0.7", u"",
       MultiOf({u"10.0.0.5"}), MultiOf({u"255.255.255.0"}), MultiOf({u"10.0.0.1"}), MultiOf({u"10.0.0.53"}),
       MultiOf({u"10.0.0.7"})},
      {"empty gateway, DNS and WINS", u"10.0.0.5", u"255.255.255.0", u"", u"", u"", u"", u"", u"",
       MultiOf({u"10.0.0.5"}), MultiOf({u"255.255.255.0"}), none, none, none},
      {"second entries without a first are not kept", u"10.0.0.5", u"255.255.255.0", u"", u"10.0.0.2", u"",
       u"10.0.0.54", u"", u"10.0.0.8", MultiOf({u"10.0.0.5"}), MultiOf({u"255.255.255.0"}), none, none, none},
      {"no address at all", u"", u"", u"", u"", u"", u"", u"", u"", none, none, none, none, none},
      {"fields filled to their last unit", u"192.168.100.200", u"255.255.255.255", u"192.168.100.254", u"", u"", u"",
       u"", u"", MultiOf({u"192.168.100.200"}), MultiOf({u"255.255.255.255"}), MultiOf({u"192.168.100.254"}), none,
       none},
  };
  for (const StaticCase& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Profile p = NewProfile(u"Office");
    p.dwDHCP = 0;
    SetField(p.pszIPV4Address, c.ip);
    SetField(p.pszIPV4SubnetMask, c.mask);
    SetField(p.pszIPV4Gateway, c.gw1);
    SetField(p.pszIPV4Gateway2, c.gw2);
    SetField(p.pszIPV4DNS1, c.dns1);
    SetField(p.pszIPV4DNS2, c.dns2);
    SetField(p.pszIPV4WINS1, c.wins1);
    SetField(p.pszIPV4WINS2, c.wins2);
    WriteTcpipSettings(ctx_.get(), &p);
    const std::u16string key = TcpipKey();
    EXPECT_EQ(ReadDword(key, u"EnableDHCP"), 0u);
    EXPECT_EQ(ReadMultiRaw(key, u"IPAddress"), c.ipValue);
    EXPECT_EQ(ReadMultiRaw(key, u"SubnetMask"), c.maskValue);
    EXPECT_EQ(ReadMultiRaw(key, u"DefaultGateway"), c.gatewayValue);
    EXPECT_EQ(ReadMultiRaw(key, u"DNS"), c.dnsValue);
    EXPECT_EQ(ReadMultiRaw(key, u"WINS"), c.winsValue);
  }
}

// A field without its terminator is read up to its 15th unit, never beyond the field.
TEST_F(TcpipSettingsTest, AnUnterminatedFieldStaysInsideItself) {
  WYS_Profile p = NewProfile(u"Office");
  p.dwDHCP = 0;
  for (WCHAR& u : p.pszIPV4Address) u = u'1';
  for (WCHAR& u : p.pszIPV4SubnetMask) u = u'2';
  WriteTcpipSettings(ctx_.get(), &p);
  EXPECT_EQ(ReadMultiRaw(TcpipKey(), u"IPAddress"), MultiOf({std::u16string(15, u'1')}));
}

TEST_F(TcpipSettingsTest, DhcpProfilesClearTheLeaseOnlyWhenTheProfileChanged) {
  const char16_t* leaseValues[] = {u"DhcpWINS",   u"DhcpDNS",       u"DhcpDefaultGateway",
                                   u"DhcpServer", u"DhcpIpAddress", u"DhcpSubnetMask"};
  const std::u16string lease = MultiOf({u"10.9.9.9"});
  for (bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "another profile" : "the same profile");
    for (const char16_t* name : leaseValues) WriteMulti(TcpipKey(), name, {u"10.9.9.9"});
    CmState().ProfileChanged = changed ? TRUE : FALSE;
    WYS_Profile p = NewProfile(u"Campus");
    p.dwDHCP = WYS_DHCP_ON;
    SetField(p.pszIPV4Address, u"10.0.0.5");  // ignored under DHCP
    SetField(p.pszIPV4Gateway, u"10.0.0.1");
    WriteTcpipSettings(ctx_.get(), &p);
    const std::u16string key = TcpipKey();
    EXPECT_EQ(ReadDword(key, u"EnableDHCP"), 1u);
    EXPECT_EQ(ReadMultiRaw(key, u"IPAddress"), MultiOf({u"0.0.0.0"}));
    EXPECT_EQ(ReadMultiRaw(key, u"SubnetMask"), MultiOf({u"0.0.0.0"}));
    EXPECT_EQ(ReadMultiRaw(key, u"DefaultGateway"), MultiOf({u"0.0.0.0"}));
    EXPECT_EQ(ReadMultiRaw(key, u"DNS"), std::u16string(1, u'\0'));
    EXPECT_EQ(ReadMultiRaw(key, u"WINS"), std::u16string(1, u'\0'));
    for (const char16_t* name : leaseValues)
      EXPECT_EQ(ReadMultiRaw(key, name), changed ? std::u16string(1, u'\0') : lease);
  }
  // A static profile never touches the lease values.
  for (const char16_t* name : leaseValues) WriteMulti(TcpipKey(), name, {u"10.9.9.9"});
  CmState().ProfileChanged = TRUE;
  WYS_Profile p = NewProfile(u"Office");
  p.dwDHCP = 0;
  WriteTcpipSettings(ctx_.get(), &p);
  for (const char16_t* name : leaseValues) EXPECT_EQ(ReadMultiRaw(TcpipKey(), name), lease);
}

TEST_F(TcpipSettingsTest, NothingIsWrittenWithoutAProfile) {
  WriteTcpipSettings(ctx_.get(), nullptr);
  EXPECT_EQ(ReadDword(TcpipKey(), u"EnableDHCP"), ~0u);
}

TEST_F(TcpipSettingsTest, ApplyIpSettingsWritesOnlyUnderIpManagement) {
  WYS_Profile p = NewProfile(u"Campus");
  p.dwDHCP = WYS_DHCP_ON;
  SetIpManagement(false);
  ApplyIpSettings(ctx_.get(), &p);
  EXPECT_EQ(ReadDword(TcpipKey(), u"EnableDHCP"), ~0u);
  SetIpManagement(true);
  ApplyIpSettings(ctx_.get(), &p);
  EXPECT_EQ(ReadDword(TcpipKey(), u"EnableDHCP"), 1u);
  EXPECT_EQ(PreviousIpSetting(), 1u);
  // TCP/IP was not bound: the unbind sent nothing and posted nothing.
  EXPECT_TRUE(TakeTexts().empty());
}

TEST_F(TcpipSettingsTest, ReadEnableDhcpReadsTheAdaptersKey) {
  EXPECT_EQ(ReadEnableDhcp(ctx_.get()), 0u);  // no key
  WriteMulti(TcpipKey(), u"IPAddress", {u"10.0.0.5"});
  EXPECT_EQ(ReadEnableDhcp(ctx_.get()), 0u);  // no value
  WriteDword(TcpipKey(), u"EnableDHCP", 1);
  EXPECT_EQ(ReadEnableDhcp(ctx_.get()), 1u);
}

// The switch with the registry on DHCP under a DHCP profile, or static under a static one,
// changes nothing; with IP management off it does not even look. A DHCP profile over a static
// registry is applied again, which writes its settings.
TEST_F(TcpipSettingsTest, TheIpManagementSwitchAppliesADhcpProfileOverAStaticRegistry) {
  // The idle profile in force (no profile chosen yet): nothing to bring in line.
  SetIpManagement(true);
  WriteDword(TcpipKey(), u"EnableDHCP", 0);
  ASSERT_TRUE(Store().SetCurrentProfile(nullptr));
  StartIpManagement(ctx_.get());
  EXPECT_EQ(ReadDword(TcpipKey(), u"EnableDHCP"), 0u);
  EXPECT_TRUE(TakeTexts().empty());

  WYS_Profile dhcp = NewProfile(u"Campus");
  dhcp.dwDHCP = WYS_DHCP_ON;
  MakeCurrent(dhcp);

  WriteDword(TcpipKey(), u"EnableDHCP", 0);
  SetIpManagement(false);
  StartIpManagement(ctx_.get());
  EXPECT_EQ(ReadDword(TcpipKey(), u"EnableDHCP"), 0u);
  EXPECT_TRUE(TakeTexts().empty());

  SetIpManagement(true);
  WriteDword(TcpipKey(), u"EnableDHCP", 1);
  StartIpManagement(ctx_.get());
  EXPECT_EQ(PreviousIpSetting(), 1u);
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_FALSE(IsIpTimerArmed());

  WriteDword(TcpipKey(), u"EnableDHCP", 0);
  StartIpManagement(ctx_.get());
  EXPECT_EQ(ReadDword(TcpipKey(), u"EnableDHCP"), 1u);
  EXPECT_EQ(PreviousIpSetting(), 1u);
  const auto texts = TakeTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Using profile Campus."), texts.end());
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
}

struct PlatformCase {
  const char* name;
  DWORD platform, os;
  std::u16string adapter;
  bool description, copy;
};

TEST_F(TcpipSettingsTest, PocketPcCopiesFollowThePlatform) {
  const PlatformCase cases[] = {
      {"plain CE 5.0", WYS_PLATFORM_CORE_CE, 0x500, u"PCCARD\\TALVEX1", false, false},
      {"Pocket PC 4.2", WYS_PLATFORM_POCKETPC, 0x420, u"PCCARD\\TALVEX1", true, false},
      {"Pocket PC 5.1", WYS_PLATFORM_POCKETPC, 0x501, u"PCCARD\\TALVEX1", true, true},
      {"Pocket PC 5.2, name without backslash", WYS_PLATFORM_POCKETPC, 0x502, u"TALVEX1", true, false},
  };
  MakeCurrent(NewProfile(u"Harbour"));
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"COMM\\TALVEX1\\Parms\\Tcpip");
    WriteMulti(u"System\\State\\Connections\\Network", u"Descriptions", {u"before"});
    std::memset(ctx_->AdapterName, 0, sizeof(ctx_->AdapterName));
    std::copy(c.adapter.begin(), c.adapter.end(), ctx_->AdapterName);
    ctx_->PlatformType = c.platform;
    ctx_->OsVersion = c.os;
    const std::u16string source = TcpipKey(c.adapter);
    WriteDword(source, u"EnableDHCP", 1);
    WriteMulti(source, u"DhcpIPAddress", {u"10.1.2.3"});
    WriteMulti(source, u"Long", {std::u16string(200, u'7')});  // 402 bytes: not copied
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, source.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const BYTE binary[4] = {1, 2, 3, 4};
    RegSetValueExW(key, u"Binary", 0, REG_BINARY, binary, sizeof(binary));  // not a copied type
    RegCloseKey(key);

    WriteNetworkDescription(ctx_.get());
    CopyTcpipToChildKey(ctx_.get());

    EXPECT_EQ(ReadMultiRaw(u"System\\State\\Connections\\Network", u"Descriptions"),
              MultiOf({c.description ? u"Harbour" : u"before"}));
    const std::u16string child = u"COMM\\TALVEX1\\Parms\\Tcpip";
    if (c.copy) {
      EXPECT_EQ(ReadDword(child, u"EnableDHCP"), 1u);
      EXPECT_EQ(ReadMultiRaw(child, u"DhcpIPAddress"), MultiOf({u"10.1.2.3"}));
      EXPECT_EQ(ReadMultiRaw(child, u"Long"), u"");
      EXPECT_EQ(ReadDword(child, u"Binary"), ~0u);
    } else if (c.adapter.find(u'\\') != std::u16string::npos) {
      EXPECT_EQ(ReadDword(child, u"EnableDHCP"), ~0u);
    }
  }
}

// The copy at each address change writes only the values that differ from the child key's:
// a copy of unchanged settings leaves the child key untouched (its change stamp stays).
TEST_F(TcpipSettingsTest, ChildKeyCopyWritesOnlyWhatChanged) {
  const auto [source, child] = UseChildKeyAdapter();
  WriteDword(source, u"EnableDHCP", 1);
  WriteMulti(source, u"DhcpIPAddress", {u"10.1.2.3"});
  CopyTcpipToChildKey(ctx_.get());
  auto stamp = [&] { return Stamp(child); };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool written;
  } cases[] = {
      {"nothing changed", [] {}, false},
      {"a new lease", [&] { WriteMulti(source, u"DhcpIPAddress", {u"10.1.2.4"}); }, true},
      {"the same lease again", [&] { WriteMulti(source, u"DhcpIPAddress", {u"10.1.2.4"}); }, false},
      {"a value of another type", [&] { WriteMulti(source, u"EnableDHCP", {u"1"}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = stamp();
    c.change();
    CopyTcpipToChildKey(ctx_.get());
    EXPECT_EQ(stamp() != before, c.written);
    EXPECT_EQ(ReadMultiRaw(child, u"DhcpIPAddress"), ReadMultiRaw(source, u"DhcpIPAddress"));
    EXPECT_EQ(ReadMultiRaw(child, u"EnableDHCP"), ReadMultiRaw(source, u"EnableDHCP"));
  }
}

// The keys written at each connect stay open from one use to the next: a key deleted in
// between (by another program, or the adapter's keys rebuilt) is made or opened again and
// written, never left without the values.
TEST_F(TcpipSettingsTest, KeysDeletedBetweenUsesAreWrittenAgain) {
  WYS_Profile office = NewProfile(u"Office");
  office.dwDHCP = 0;
  SetField(office.pszIPV4Address, u"10.0.0.5");
  WriteTcpipSettings(ctx_.get(), &office);
  ASSERT_EQ(ReadMultiRaw(TcpipKey(), u"IPAddress"), MultiOf({u"10.0.0.5"}));
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, TcpipKey().c_str()), ERROR_SUCCESS);
  SetField(office.pszIPV4Address, u"10.0.0.6");
  WriteTcpipSettings(ctx_.get(), &office);
  EXPECT_EQ(ReadMultiRaw(TcpipKey(), u"IPAddress"), MultiOf({u"10.0.0.6"}));
  EXPECT_EQ(ReadDword(TcpipKey(), u"EnableDHCP"), 0u);

  const auto [source, child] = UseChildKeyAdapter();
  WriteMulti(source, u"DhcpIPAddress", {u"10.1.2.3"});
  CopyTcpipToChildKey(ctx_.get());
  ASSERT_EQ(ReadMultiRaw(child, u"DhcpIPAddress"), MultiOf({u"10.1.2.3"}));
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, source.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, child.c_str()), ERROR_SUCCESS);
  WriteMulti(source, u"DhcpIPAddress", {u"10.1.2.9"});
  CopyTcpipToChildKey(ctx_.get());
  EXPECT_EQ(ReadMultiRaw(child, u"DhcpIPAddress"), MultiOf({u"10.1.2.9"}));

  const std::u16string network = u"System\\State\\Connections\\Network";
  MakeCurrent(NewProfile(u"Harbour"));
  WriteMulti(network, u"Descriptions", {u"before"});
  WriteNetworkDescription(ctx_.get());
  ASSERT_EQ(ReadMultiRaw(network, u"Descriptions"), MultiOf({u"Harbour"}));
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, network.c_str()), ERROR_SUCCESS);
  WriteMulti(network, u"Descriptions", {u"made again"});
  WriteNetworkDescription(ctx_.get());
  EXPECT_EQ(ReadMultiRaw(network, u"Descriptions"), MultiOf({u"Harbour"}));
}

// The settings of each connect are mostly those the key holds already: only values that
// differ are written, so the same profile again leaves the key's change stamp as it was.
TEST_F(TcpipSettingsTest, SettingsWriteOnlyWhatDiffers) {
  const std::u16string key = TcpipKey();
  auto stamp = [&] { return Stamp(key); };
  WYS_Profile dhcp = NewProfile(u"Campus");
  dhcp.dwDHCP = WYS_DHCP_ON;
  WYS_Profile office = NewProfile(u"Office");
  office.dwDHCP = 0;
  SetField(office.pszIPV4Address, u"10.0.0.5");
  WYS_Profile moved = office;
  SetField(moved.pszIPV4Address, u"10.0.0.6");
  CmState().ProfileChanged = FALSE;
  WriteTcpipSettings(ctx_.get(), &dhcp);
  struct Case {
    const char* what;
    const WYS_Profile* profile;
    bool written;
  } cases[] = {
      {"the same DHCP profile again", &dhcp, false},
      {"a static profile", &office, true},
      {"the same static profile again", &office, false},
      {"another address", &moved, true},
      {"DHCP again", &dhcp, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = stamp();
    WriteTcpipSettings(ctx_.get(), c.profile);
    EXPECT_EQ(stamp() != before, c.written);
    EXPECT_EQ(ReadDword(key, u"EnableDHCP"), c.profile->dwDHCP == WYS_DHCP_ON ? 1u : 0u);
    EXPECT_EQ(ReadMultiRaw(key, u"IPAddress"),
              c.profile->dwDHCP == WYS_DHCP_ON ? MultiOf({u"0.0.0.0"}) : MultiOf({c.profile->pszIPV4Address}));
  }
}

TEST_F(TcpipSettingsTest, AddressStatesFromTheIpModel) {
  char text[16] = "x";
  EXPECT_EQ(GetAdapterAddressState(kAdapter, text, sizeof(text)), WYS_IP_STATE_UNKNOWN);  // not bound
  EXPECT_STREQ(text, "");
  struct Case {
    std::string address;  // empty: DHCP without a lease
    DWORD state;
    const char* text;
  } cases[] = {{"", WYS_IP_STATE_NONE, "0.0.0.0"},
               {"169.254.3.4", WYS_IP_STATE_AUTONET, "169.254.3.4"},
               {"10.169.0.1", WYS_IP_STATE_VALID, "10.169.0.1"},
               {"192.168.1.10", WYS_IP_STATE_VALID, "192.168.1.10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BindModel(c.address);
    EXPECT_EQ(GetAdapterAddressState(kAdapter, text, sizeof(text)), c.state);
    EXPECT_STREQ(text, c.text);
  }
  // Another adapter's address is not ours; the name is compared whole.
  EXPECT_EQ(GetAdapterAddressState(u"PCCARD\\TALVEX", text, sizeof(text)), WYS_IP_STATE_UNKNOWN);
  EXPECT_EQ(GetAdapterAddressState(u"PCCARD\\TALVEX12", nullptr, 0), WYS_IP_STATE_UNKNOWN);
}

}  // namespace
}  // namespace iptest
