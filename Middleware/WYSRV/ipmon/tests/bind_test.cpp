// Binding and unbinding TCP/IP through "NDS0:" of a device host (which writes each request it
// gets into its debug output) with the test radio as the adapter, and the IP-management
// switch that rebinds a static profile over a DHCP registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ipmon_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/wait.h"
#include "plat/iphlp_model.h"
#include "plat/ndis_user.h"
#include "wys/api_request.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"

namespace iptest {
namespace {

// Longer than the eight characters a fixed 32-byte request would hold.
constexpr char16_t kLongAdapter[] = u"PCI\\TALVEX1-WITH-A-RATHER-LONG-INSTANCE-NAME";

struct NdsRequest {
  DWORD code = 0;
  DWORD length = 0;
  std::string hex;
};

std::string HexOf(const std::u16string& units) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char16_t u : units)
    for (BYTE b : {BYTE(u & 0xFF), BYTE(u >> 8)}) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  return out;
}

class BindTest : public IpmonFixture {
 protected:
  void SetUp() override {
    IpmonFixture::SetUp();
    options_.program = "wysrv_ipmon_test_host";
    options_.entries.push_back({u"Drivers\\BuiltIn\\WysTestRadio",
                                u"WysTestRadio.dll",
                                u"TRD",
                                1,
                                20,
                                {{u"Instance", std::u16string(kLongAdapter)}}});
    std::string error;
    ASSERT_TRUE(host_.Start(options_, &error)) << error;
    UseAdapter(kLongAdapter);
  }
  void TearDown() override {
    EXPECT_TRUE(host_.Stop()) << host_.Log();
    IpmonFixture::TearDown();
  }
  void UseAdapter(const std::u16string& name) {
    std::memset(ctx_->AdapterName, 0, sizeof(ctx_->AdapterName));
    std::copy(name.begin(), name.end(), ctx_->AdapterName);
  }
  DWORD Bind(BOOL bind) {
    return kvtest::RunAdvancing([&] { return BindTCPIP(ctx_.get(), bind); }, 50);
  }
  // The requests "NDS0:" got so far.
  std::vector<NdsRequest> Requests() {
    std::vector<NdsRequest> out;
    for (const std::string& line : host_.DebugLines()) {
      const size_t at = line.find("NDS0 request ");
      if (at == std::string::npos) continue;
      NdsRequest r;
      char hex[1024] = {};
      if (std::sscanf(line.c_str() + at, "NDS0 request %u %u %1023s", &r.code, &r.length, hex) >= 2) r.hex = hex;
      out.push_back(r);
    }
    return out;
  }

  kvtest::HostOptions options_;
  kvtest::Host host_;
};

TEST_F(BindTest, BindingTwiceSendsOneRequestWithTheWholeAdapterName) {
  plat::iphlp::UnbindInterface(kLongAdapter);  // TCP/IP bound itself at the adapter's arrival
  ASSERT_EQ(Bind(TRUE), WYS_SUCCESS);
  EXPECT_EQ(ctx_->TcpipBound, 1u);
  EXPECT_TRUE(plat::iphlp::GetInterface(kLongAdapter).has_value());
  std::vector<NdsRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::u16string input = std::u16string(kLongAdapter) + u'\0' + u"TCPIP" + u'\0' + u'\0';
  EXPECT_EQ(requests[0].code, IOCTL_NDIS_BIND_ADAPTER);
  EXPECT_EQ(requests[0].length, input.size() * 2);
  EXPECT_EQ(requests[0].hex, HexOf(input));

  // Bound already: nothing is sent.
  ASSERT_EQ(Bind(TRUE), WYS_SUCCESS);
  EXPECT_EQ(Requests().size(), 1u);

  ASSERT_EQ(Bind(FALSE), WYS_SUCCESS);
  EXPECT_EQ(ctx_->TcpipBound, 0u);
  EXPECT_FALSE(plat::iphlp::GetInterface(kLongAdapter).has_value());
  ASSERT_EQ(Bind(FALSE), WYS_SUCCESS);
  requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].code, IOCTL_NDIS_UNBIND_ADAPTER);
  EXPECT_EQ(requests[1].hex, HexOf(input));
  EXPECT_TRUE(TakeTexts().empty());
}

// "NDS0:" stays open from one request to the next; when its host has gone and come back
// since, the request goes out once more on a fresh open and succeeds.
TEST_F(BindTest, ARequestAfterTheHostCameBackOpensNds0Again) {
  plat::iphlp::UnbindInterface(kLongAdapter);
  ASSERT_EQ(Bind(TRUE), WYS_SUCCESS);
  ASSERT_TRUE(host_.Stop());
  std::string error;
  ASSERT_TRUE(host_.Start(options_, &error)) << error;
  ASSERT_EQ(Bind(FALSE), WYS_SUCCESS);
  EXPECT_EQ(ctx_->TcpipBound, 0u);
  const std::vector<NdsRequest> requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().code, IOCTL_NDIS_UNBIND_ADAPTER);
  EXPECT_TRUE(TakeTexts().empty());
}

// A failed bind or unbind is posted and leaves the TCP/IP-bound flag as it was.
TEST_F(BindTest, FailuresTurnTheFlagBack) {
  struct Case {
    const char* name;
    bool host;
    BOOL bind;
    const char16_t* text;
  } cases[] = {
      {"unknown adapter, bind", true, TRUE, u"BindTCPIP-Failed.(2)"},
      {"unknown adapter, unbind", true, FALSE, u"BindTCPIP-Failed.(2)"},
      {"no NDS0:, bind", false, TRUE, u"BindTCPIP-no handle."},
      {"no NDS0:, unbind", false, FALSE, u"BindTCPIP-no handle."},
  };
  UseAdapter(u"PCI\\NOSUCH1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.host && host_.running()) {
      ASSERT_TRUE(host_.Stop());
    }
    ctx_->TcpipBound = c.bind ? 0 : 1;
    EXPECT_EQ(Bind(c.bind), WYS_STATUS_FAILURE);
    EXPECT_EQ(ctx_->TcpipBound, c.bind ? 0u : 1u);
    EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{c.text});
  }
}

// IP management switched on while the registry says DHCP and the current profile is static:
// the profile's addresses are written and TCP/IP is bound again, so the adapter takes them.
TEST_F(BindTest, TheIpManagementSwitchRebindsAStaticProfile) {
  WYS_Profile p = NewProfile(u"Office");
  p.dwDHCP = 0;
  SetField(p.pszIPV4Address, u"10.0.0.5");
  SetField(p.pszIPV4SubnetMask, u"255.255.255.0");
  SetField(p.pszIPV4Gateway, u"10.0.0.1");
  MakeCurrent(p);
  SetIpManagement(true);
  WriteDword(TcpipKey(kLongAdapter), u"EnableDHCP", 1);
  ctx_->TcpipBound = 1;

  // The IP timer is armed last, for 10 ms of device time: the clock that moves the call along
  // may already have run it out when the call returns, so its routine having run counts too.
  static std::atomic<int> fired;
  fired = 0;
  const WysIpTimerRoutine before = SetIpTimerRoutine([](WYS_ServiceContext*) { ++fired; });
  kvtest::RunAdvancing(
      [&] {
        StartIpManagement(ctx_.get());
        return DWORD(0);
      },
      50);
  SetIpTimerRoutine(before);
  EXPECT_EQ(PreviousIpSetting(), 1u);
  EXPECT_EQ(ReadDword(TcpipKey(kLongAdapter), u"EnableDHCP"), 0u);
  const std::vector<NdsRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, IOCTL_NDIS_UNBIND_ADAPTER);
  EXPECT_EQ(requests[1].code, IOCTL_NDIS_BIND_ADAPTER);
  EXPECT_EQ(ctx_->TcpipBound, 1u);
  const auto state = plat::iphlp::GetInterface(kLongAdapter);
  ASSERT_TRUE(state.has_value());
  ASSERT_FALSE(state->addresses.empty());
  EXPECT_EQ(state->addresses[0].first, "10.0.0.5");
  EXPECT_EQ(state->gateways, std::vector<std::string>{"10.0.0.1"});
  EXPECT_TRUE(IsIpTimerArmed() || fired > 0) << "the IP timer was armed";
  CancelIpTimer(ctx_.get());
}

}  // namespace
}  // namespace iptest
