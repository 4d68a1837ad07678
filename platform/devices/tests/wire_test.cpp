// The host protocol's headers, the owner check, and the power record format.
#include <gtest/gtest.h>

#include <cstring>

#include "plat/byteorder.h"
#include "plat/errors.h"
#include "plat/power.h"
#include "power_manager.h"
#include "wire.h"

namespace {

using namespace plat::devices;

TEST(Wire, RequestRoundTripsAndKeepsNullDistinctFromEmpty) {
  wire::Request r;
  r.op = uint32_t(wire::Op::IoControl);
  r.openId = 0x40000010;
  r.code = 0xAFAE2610;
  r.flags = wire::kInPresent | wire::kOutPresent | wire::kReturnedPresent;
  r.inLen = 0;  // present but empty
  r.outLen = 40960;
  r.arg1 = 0;
  r.arg2 = 40960;
  r.lastError = 87;
  r.returned = 5;
  uint8_t h[wire::kRequestHeaderSize];
  wire::EncodeRequest(r, h);
  EXPECT_EQ(plat::LoadLe32(h), wire::kMagic);
  EXPECT_EQ(plat::LoadLe32(h + 4), 40u + 40960u);  // header after the two leading words, then the body
  wire::Request d;
  ASSERT_TRUE(wire::DecodeRequest(h, &d));
  EXPECT_EQ(d.op, r.op);
  EXPECT_EQ(d.openId, r.openId);
  EXPECT_EQ(d.code, r.code);
  EXPECT_EQ(d.flags, r.flags);
  EXPECT_EQ(d.inLen, 0u);
  EXPECT_EQ(d.outLen, 40960u);
  EXPECT_EQ(d.lastError, 87u);
  EXPECT_EQ(d.returned, 5u);
  EXPECT_EQ(wire::RequestBodySize(d), 40960u);

  wire::Request hello;
  hello.op = uint32_t(wire::Op::Hello);
  hello.token = 0x0123456789ABCDEFull;
  wire::EncodeRequest(hello, h);
  ASSERT_TRUE(wire::DecodeRequest(h, &d));
  EXPECT_EQ(d.token, 0x0123456789ABCDEFull);
  EXPECT_EQ(wire::RequestBodySize(d), 0u);
}

TEST(Wire, MalformedRequestsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> damage;
  };
  const Case cases[] = {
      {"bad magic", [](uint8_t* h) { h[0] ^= 1; }},
      {"unknown op", [](uint8_t* h) { plat::StoreLe32(h + 8, 99); }},
      {"op zero", [](uint8_t* h) { plat::StoreLe32(h + 8, 0); }},
      {"length that disagrees with the buffers",
       [](uint8_t* h) { plat::StoreLe32(h + 4, plat::LoadLe32(h + 4) + 1); }},
      {"in length without the in flag", [](uint8_t* h) { plat::StoreLe32(h + 20, wire::kOutPresent); }},
      {"unknown flag", [](uint8_t* h) { plat::StoreLe32(h + 20, plat::LoadLe32(h + 20) | 0x80); }},
      {"buffer beyond the limit", [](uint8_t* h) {
         plat::StoreLe32(h + 24, wire::kMaxBuffer + 1);
         plat::StoreLe32(h + 4, 40 + wire::kMaxBuffer + 1 + 16);
       }},
  };
  for (const auto& c : cases) {
    wire::Request r;
    r.op = uint32_t(wire::Op::IoControl);
    r.flags = wire::kInPresent | wire::kOutPresent;
    r.inLen = 8;
    r.outLen = 16;
    uint8_t h[wire::kRequestHeaderSize];
    wire::EncodeRequest(r, h);
    wire::Request d;
    ASSERT_TRUE(wire::DecodeRequest(h, &d));
    c.damage(h);
    EXPECT_FALSE(wire::DecodeRequest(h, &d)) << c.what;
  }
}

TEST(Wire, ResponseRoundTrips) {
  wire::Response r;
  r.result = 0;
  r.lastError = 1234;
  r.returned = 7;
  r.flags = wire::kOutPresent;
  r.outLen = 7;
  uint8_t h[wire::kResponseHeaderSize];
  wire::EncodeResponse(r, h);
  wire::Response d;
  ASSERT_TRUE(wire::DecodeResponse(h, &d));
  EXPECT_EQ(d.lastError, 1234u);
  EXPECT_EQ(d.returned, 7u);
  EXPECT_EQ(d.outLen, 7u);
  plat::StoreLe32(h + 16, 0);  // out length without the flag
  EXPECT_FALSE(wire::DecodeResponse(h, &d));
}

// The host admits a peer only when its user is the device's owner. The check runs on the
// peer credentials the kernel reports for the socket (SO_PEERCRED); HostsTest.
// OtherUserIsRefused exercises it across a real connection when the tests run as root.
// A request refused before its entry answers in its op's failure form, so the caller's
// function fails as that function fails: a count of 0xFFFFFFFF, a status, or FALSE.
TEST(Wire, ARefusalTakesTheFailureFormOfItsOp) {
  using Op = plat::devices::wire::Op;
  const struct {
    Op op;
    uint32_t result;
  } cases[] = {
      {Op::Read, 0xFFFFFFFFu},          {Op::Write, 0xFFFFFFFFu},
      {Op::Seek, 0xFFFFFFFFu},          {Op::IoControl, FALSE},
      {Op::Open, FALSE},                {Op::Hardware, FALSE},
      {Op::SystemPowerSet, ERROR_NOT_ENOUGH_MEMORY}, {Op::DevicePowerGet, ERROR_NOT_ENOUGH_MEMORY},
      {Op::PowerPolicy, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.op));
    const auto r = plat::devices::wire::RefusalOf(uint32_t(c.op), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.lastError, DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(r.flags & plat::devices::wire::kOutPresent, 0u);
  }
}

TEST(Wire, OnlyTheOwnerIsAdmitted) {
  EXPECT_TRUE(wire::AdmitPeer(1000, 1000));
  EXPECT_TRUE(wire::AdmitPeer(0, 0));
  EXPECT_FALSE(wire::AdmitPeer(0, 1000));     // not even root gets into another owner's device
  EXPECT_FALSE(wire::AdmitPeer(1001, 1000));
  EXPECT_FALSE(wire::AdmitPeer(65534, 0));
}

TEST(PowerRecord, LayoutMatchesThePowerBroadcastRecord) {
  auto on = PowerManager::Record(PBT_TRANSITION, POWER_STATE_ON, u"on");
  ASSERT_EQ(on.size(), 18u);  // 12 bytes of header, "on" and its NUL
  EXPECT_EQ(plat::LoadLe32(on.data()), PBT_TRANSITION);
  EXPECT_EQ(plat::LoadLe32(on.data() + 4), POWER_STATE_ON);
  EXPECT_EQ(plat::LoadLe32(on.data() + 8), 6u);
  EXPECT_EQ(std::memcmp(on.data() + 12, "o\0n\0\0\0", 6), 0);

  // A record without a name still has the record's full size, so readers that skip
  // records shorter than 16 bytes see it.
  auto resume = PowerManager::Record(PBT_RESUME, 0, u"");
  ASSERT_EQ(resume.size(), sizeof(POWER_BROADCAST));
  EXPECT_EQ(plat::LoadLe32(resume.data()), PBT_RESUME);
  EXPECT_EQ(plat::LoadLe32(resume.data() + 8), 0u);
}

TEST(PowerRecord, SystemStateTable) {
  EXPECT_EQ(plat::power::SystemStateFlags(u"on"), POWER_STATE_ON);
  EXPECT_EQ(plat::power::SystemStateFlags(u"Suspend"), POWER_STATE_SUSPEND);
  EXPECT_EQ(plat::power::SystemStateFlags(u"backlightoff"), POWER_STATE_IDLE);
  EXPECT_EQ(plat::power::SystemStateFlags(u"reboot"), 0u);  // not a state the device enters
  EXPECT_EQ(plat::power::SystemStateFlags(u"nonsense"), 0u);
  EXPECT_EQ(plat::power::SystemStateFlags(nullptr), 0u);
}

}  // namespace
