// The loop-back channel through the request shim, against a stand-in for "WYS1:" in a real
// device host: the open gate, the per-call events the shim accepts, the direction of
// queries and sets, byte counts, refusals and answers that come later.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "devshim/shim_records.h"
#include "driver/loop_codes.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/registry.h"
#include "wys/radio_oids.h"
#include "wys/radio_ops.h"
#include "wys/shim_loopback.h"

namespace {

TEST(LoopbackEventName, CarriesTheProcessAndTheCallNumber) {
  // The name is a 12-character prefix, then the process and the call number as eight hex digits
  // each, padded with zeros. That makes 28 characters for small and largest values alike.
  EXPECT_EQ(wys::LoopbackEventName(0x1234, 1), u"WYS_IOCTLEVT0000123400000001");
  EXPECT_EQ(wys::LoopbackEventName(0xABCDEF01, 0x2F), u"WYS_IOCTLEVTABCDEF010000002F");
  EXPECT_EQ(wys::LoopbackEventName(0xFFFFFFFF, 0xFFFFFFFF).size(), 28u);
}

TEST(LoopbackChannel, WithoutAnOpenEveryCallFails) {
  wys::ShimLoopbackChannel channel;
  // The count starts at 7 so the failed call must be seen to reset it to 0.
  DWORD value = 1, done = 7;
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(channel.Set(OID_TALVEX_NETWORK_TIME, &value, 4, &done), 0xC0000001u);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(channel.Query(OID_TALVEX_CHANNEL, &value, 4, &done), 0xC0000001u);
}

class LoopbackHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in for "WYS1:" in the service's own registry entry.
    kvtest::HostOptions options;
    // The device is registered under the service's own driver key, because the channel's open
    // checks that key.
    options.entries = {{wys::kServiceDriverKey, u"RadioLoopDrv.dll", u"WYS", 1, std::nullopt, {}}};
    std::string error;
    ASSERT_TRUE(host_.Start(options, &error)) << error;
    // The channel is connected to the radio but still closed; each test opens it itself.
    RalInitTalvex(&ops, nullptr);
    radio.loopback = &channel;
  }
  void TearDown() override {
    // The channel lets go of its handle while the host is still running.
    channel.Close();
    host_.Stop();
  }

  // What the stand-in saw, through a plain open.
  static LoopLog Log() {
    LoopLog log{};
    HANDLE h = CreateFileW(wys::kServiceDeviceName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return log;
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_LOOP_LOG, nullptr, 0, &log, sizeof(log), &got, nullptr)) log = LoopLog{};
    CloseHandle(h);
    return log;
  }
  // Finds a call in the ring of eight, counting back from the newest: with 3 calls and back 1 it
  // is slot 1. The log must hold more than back calls, and back must stay below 8.
  static const LoopCall& Last(const LoopLog& log, DWORD back = 0) { return log.calls[(log.count - 1 - back) % 8]; }
  // Skips the 12-character prefix and 8 process digits, then reads the rest as hex. The name must
  // be a complete one.
  static DWORD EventNumber(const LoopCall& c) {
    const std::u16string name(c.eventName);
    return DWORD(std::stoul(std::string(name.begin() + 20, name.end()), nullptr, 16));
  }

  kvtest::TempDevice device;
  kvtest::Host host_;
  wys::ShimLoopbackChannel channel;
  wys::RadioContext radio;
  WYS_RadioOps ops{};
};

TEST_F(LoopbackHost, OpensOnlyAsTheInstalledDriver) {
  SetLastError(0);
  // The device exists, but the driver key given does not, so the open is refused with a
  // file-not-found error.
  EXPECT_FALSE(channel.Open(wys::kServiceDeviceName, u"Drivers\\BuiltIn\\NoSuchDriver"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(channel.IsOpen());
  // Here the key is the default one and the device name is wrong. Neither failure keeps the
  // correct open below from working.
  EXPECT_FALSE(channel.Open(u"ZZZ9:"));
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_TRUE(channel.Open());
  EXPECT_TRUE(channel.IsOpen());
}

TEST_F(LoopbackHost, SetsCarryTheirDataAndEachCallItsOwnEvent) {
  ASSERT_TRUE(channel.Open());
  // The first call through the new channel; its number is the base for the numbers compared later.
  EXPECT_TRUE(ops.Ral_SetNetworkTime(&radio, 1));
  LoopLog log = Log();
  ASSERT_EQ(log.count, 1u);
  const LoopCall& first = Last(log);
  EXPECT_EQ(first.set, 1u);
  EXPECT_EQ(first.oid, OID_TALVEX_NETWORK_TIME);
  EXPECT_EQ(first.length, 4u);
  EXPECT_EQ(first.data[0], 1);
  const std::u16string name(first.eventName);
  ASSERT_EQ(name.size(), 28u);
  EXPECT_EQ(name, wys::LoopbackEventName(DWORD(::getpid()), EventNumber(first)));

  // 802.11d on: two sets, each with the next call number.
  EXPECT_TRUE(ops.Ral_Set80211dMode(&radio, 1));
  log = Log();
  ASSERT_EQ(log.count, 3u);
  // Turning the mode on sends 0 first and then 1, so the older of the two sets holds 0.
  EXPECT_EQ(Last(log, 1).oid, OID_TALVEX_80211D_MODE);
  EXPECT_EQ(Last(log, 1).data[0], 0);
  EXPECT_EQ(Last(log).data[0], 1);
  // The numbers rise by one with each call, even across different OIDs, so no two calls share an
  // event.
  EXPECT_EQ(EventNumber(Last(log, 1)), EventNumber(first) + 1);
  EXPECT_EQ(EventNumber(Last(log)), EventNumber(first) + 2);

  // The device command: 16 bytes.
  EXPECT_TRUE(ops.Ral_DeviceCommand(&radio));
  log = Log();
  EXPECT_EQ(Last(log).oid, OID_TALVEX_DEVICE_TUNNEL);
  EXPECT_EQ(Last(log).length, 16u);
  EXPECT_EQ(std::memcmp(Last(log).data, TALVEX_DEVICE_COMMAND, 16), 0);
}

TEST_F(LoopbackHost, QueriesBringTheAnswerAndItsByteCount) {
  ASSERT_TRUE(channel.Open());
  // Filled with x so that all four bytes, the two zeros included, must come from the answer.
  char code[4] = {'x', 'x', 'x', 'x'};
  DWORD bytes = 0;
  EXPECT_TRUE(ops.Ral_GetApCountryCode(&radio, &channel, code, &bytes));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(std::memcmp(code, "DE\0\0", 4), 0);
  LoopLog log = Log();
  EXPECT_EQ(Last(log).set, 0u);
  EXPECT_EQ(Last(log).length, 4u) << "a query passes the buffer as output";

  DWORD channelNumber = 0;
  EXPECT_TRUE(ops.Ral_GetChannel(&radio, &channel, &channelNumber, &bytes));
  EXPECT_EQ(channelNumber, 6u);

  // An answer the stand-in gives later, from another thread: the call waits for it.
  DWORD khz[64];
  // The array is uninitialised, so the zero checked after the two frequencies must have been put
  // there by the call.
  EXPECT_TRUE(ops.Ral_GetFrequencyList(&radio, &channel, khz, &bytes));
  // Two words of 4 bytes each.
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(khz[0], 2412000u);
  EXPECT_EQ(khz[1], 2437000u);
  EXPECT_EQ(khz[2], 0u);
}

TEST_F(LoopbackHost, RefusalsComeBackAsTheServicesStatus) {
  ASSERT_TRUE(channel.Open());
  EXPECT_FALSE(ops.Ral_SetBand(&radio, 7));
  DWORD value = 0, done = 9;
  EXPECT_EQ(channel.Set(OID_TALVEX_BAND, &value, 4, &done), DWORD(LOOP_REFUSAL));
  // The 9 from before must not survive a refused set.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(channel.Query(0xFF0300AA, &value, 4, &done), 0xC00000BBu);
  char small[2];
  // The country code takes 4 bytes and only 2 are offered.
  EXPECT_EQ(channel.Query(OID_TALVEX_COUNTRY_CODE, small, 2, &done), 0xC0010016u);
}

// A record that was not released after its call would run the handle out of records before the
// loop ends.
TEST_F(LoopbackHost, ManyCallsReuseTheHandlesRecords) {
  ASSERT_TRUE(channel.Open());
  // More calls than the handle has request records: each call collects its own.
  for (DWORD i = 0; i < 3 * SHIM_IRP_COUNT; ++i) ASSERT_TRUE(ops.Ral_SetNetworkTime(&radio, i & 1)) << i;
  // The count goes on past the eight calls the log keeps, so it proves that each set arrived
  // exactly once.
  EXPECT_EQ(Log().count, 3 * SHIM_IRP_COUNT);
}

}  // namespace
