// The IP-monitor thread and the address check of the IP timer, on the virtual clock with the
// device's IP model.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "ipmon_fixture.h"
#include "kvtest/wait.h"
#include "plat/iphlp_model.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wyslog/log_reader.h"
#include "wyslog/shared_log.h"
#include "wyslog/status_text.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"
#include "wysrv/service_queues.h"

namespace iptest {
namespace {

using Texts = std::vector<std::u16string>;

class MonitorTest : public IpmonFixture {
 protected:
  // Counts the lease requests of this process (bind and renew) and answers none.
  void CountLeaseRequests() {
    plat::iphlp::SetLeaseSource([this](const std::u16string&, const BYTE*) -> std::optional<plat::iphlp::Lease> {
      ++leaseRequests_;
      return std::nullopt;
    });
  }
  // Moves the clock on to the IP timer's next expiry and waits until its routine has run
  // (and armed the timer again).
  void NextExpiry(ULONGLONG ms) {
    const DWORD runs = IpTimerRuns();
    plat::clock::Advance(ms);
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return IpTimerRuns() == runs + 1; }));
  }
  std::atomic<int> leaseRequests_{0};
};

TEST_F(MonitorTest, LogMessagesTraceSwitchesAndThePageEvent) {
  ASSERT_TRUE(LogInit());
  StartMonitor();
  HANDLE trace = CreateEventW(nullptr, FALSE, FALSE, u"WYSTRACELOG");
  HANDLE page = CreateEventW(nullptr, FALSE, FALSE, u"IPPAGERENEW");
  ASSERT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));

  // "IPPAGERENEW" is taken and nothing else happens.
  SetEvent(page);
  Settle();
  EXPECT_TRUE(TraceSwitches().empty());

  // Event data 1 switches the trace on, 0 off; other values are ignored.
  for (DWORD data : {1u, 0u, 7u, 1u}) {
    SetEventData(trace, data);
    SetEvent(trace);
    Settle();
  }
  EXPECT_EQ(TraceSwitches(), (std::vector<BOOL>{TRUE, FALSE, TRUE}));

  // A log message of queue kind 3 reaches the shared log with its flags; another code does not.
  WYS_LogEntry entry;
  FormatLogLine(WYS_LOG_FLAG_SHOW, u"Not a log entry.", &entry);
  ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_LOG, 2, sizeof(entry), &entry), 0u);
  FormatLogLine(WYS_LOG_FLAG_SHOW | WYS_LOG_FLAG_POPUP, u"Queued for the log.", &entry);
  ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_LOG, WYS_LOG_MESSAGE_ENTRY, sizeof(entry), &entry), 0u);
  WysLogReader reader;
  ASSERT_TRUE(reader.Open());
  std::vector<WysLogLine> lines;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    DWORD next = 0;
    return reader.ReadAll(&lines, &next) && lines.size() >= 2;
  }));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find(u"Log Initialized"), std::u16string::npos);
  EXPECT_EQ(lines[1].text.substr(10), u"Queued for the log.");
  EXPECT_EQ(lines[1].flags, WYS_LOG_FLAG_SHOW | WYS_LOG_FLAG_POPUP);
  // Every buffer went back to the free list.
  EXPECT_EQ(ServiceQueueOf(ctx_.get(), WYS_QUEUE_LOG)->Free.Count, WYS_QUEUE_BUFFERS);
  reader.Close();
  CloseHandle(trace);
  CloseHandle(page);
  LogClose();
}

TEST_F(MonitorTest, AddressChangesAreReportedWhileBound) {
  MakeCurrent(NewProfile(u"Harbour"));
  WriteMulti(u"System\\State\\Connections\\Network", u"Descriptions", {u""});
  ctx_->PlatformType = WYS_PLATFORM_POCKETPC;
  ctx_->OsVersion = 0x501;
  ctx_->Bound = 1;
  SetReportAddressFlag(TRUE);  // as when the connection came up
  StartMonitor();

  BindModel("10.1.2.3");
  Settle();
  EXPECT_EQ(TakeTexts(), Texts{u"IP Address: 10.1.2.3"});
  EXPECT_EQ(GetLastIpState(), WYS_IP_STATE_VALID);
  EXPECT_FALSE(GetReportAddressFlag());
  EXPECT_EQ(WifiValues(), std::vector<DWORD>{0x11});
  EXPECT_EQ(ReadMultiRaw(u"System\\State\\Connections\\Network", u"Descriptions"), MultiOf({u"Harbour"}));
  EXPECT_EQ(ReadMultiRaw(u"COMM\\TALVEX1\\Parms\\Tcpip", u"IPAddress"), MultiOf({u"10.1.2.3"}));

  BindModel("169.254.7.8");
  Settle();
  EXPECT_EQ(TakeTexts(), Texts{u"IP Address was lost/released."});
  EXPECT_EQ(GetLastIpState(), WYS_IP_STATE_AUTONET);
  EXPECT_TRUE(GetReportAddressFlag());

  BindModel("10.9.8.7");
  Settle();
  EXPECT_EQ(TakeTexts(), Texts{u"IP Address: 10.9.8.7"});
  EXPECT_FALSE(GetReportAddressFlag());

  // The same address again is not reported again.
  BindModel("10.9.8.7");
  Settle();
  EXPECT_TRUE(TakeTexts().empty());

  // No adapter bound: nothing is reported and the state stays.
  ctx_->Bound = 0;
  BindModel("169.254.1.1");
  Settle();
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_EQ(GetLastIpState(), WYS_IP_STATE_VALID);

  // The adapter gone from the list (state 0) changes nothing either.
  ctx_->Bound = 1;
  ASSERT_EQ(plat::iphlp::UnbindInterface(kAdapter), DWORD(ERROR_SUCCESS));
  Settle();
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_EQ(GetLastIpState(), WYS_IP_STATE_VALID);
}

// Connected without a valid address and with IP management on, the IP timer renews every
// 10 seconds; not connected, or with IP management off, it never does.
TEST_F(MonitorTest, TheIpTimerRenewsWhileConnectedUnderIpManagement) {
  CountLeaseRequests();
  BindModel("");  // DHCP, no lease
  const int atBind = leaseRequests_.load();
  SetIpManagement(true);
  ctx_->CmState = STATE_CONNECTED;
  ArmIpTimer(ctx_.get(), WYS_IP_TIMER_SOON_MS);
  NextExpiry(WYS_IP_TIMER_SOON_MS);
  EXPECT_EQ(TextCount(), 1u);
  NextExpiry(10000);
  EXPECT_EQ(TextCount(), 2u);
  // Not a moment before the next period ends.
  const DWORD runs = IpTimerRuns();
  plat::clock::Advance(9999);
  EXPECT_EQ(IpTimerRuns(), runs);
  NextExpiry(1);
  EXPECT_EQ(TakeTexts(), Texts(3, u"Renewing IP Address."));
  EXPECT_EQ(leaseRequests_.load() - atBind, 3);
  EXPECT_TRUE(IsIpTimerArmed());

  // Not connected, then IP management off: no renewal in three periods each.
  ctx_->CmState = STATE_WAITING_FOR_AUTH;
  for (int i = 0; i < 3; ++i) NextExpiry(10000);
  ctx_->CmState = STATE_CONNECTED;
  SetIpManagement(false);
  for (int i = 0; i < 3; ++i) NextExpiry(10000);
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_EQ(leaseRequests_.load() - atBind, 3);
  // Connected under IP management again: the next period renews.
  SetIpManagement(true);
  NextExpiry(10000);
  EXPECT_EQ(TakeTexts(), Texts{u"Renewing IP Address."});
  EXPECT_EQ(leaseRequests_.load() - atBind, 4);
  CancelIpTimer(ctx_.get());
}

// A valid address that the monitor did not report (it came while no adapter was bound) is
// reported after the timer saw it twice; once reported, the timer leaves it alone.
TEST_F(MonitorTest, TheIpTimerPokesTheMonitorAfterTwoValidTicks) {
  SetIpManagement(false);
  StartMonitor();
  BindModel("10.1.2.3");
  Settle();
  ctx_->Bound = 1;
  SetReportAddressFlag(TRUE);
  ASSERT_EQ(GetLastIpState(), WYS_IP_STATE_UNKNOWN);
  ArmIpTimer(ctx_.get(), WYS_IP_TIMER_SOON_MS);
  NextExpiry(WYS_IP_TIMER_SOON_MS);
  EXPECT_EQ(IpValidTicks(), 1u);
  EXPECT_EQ(TextCount(), 0u);
  Settle();
  NextExpiry(10000);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return TextCount() >= 1; }));
  EXPECT_EQ(TakeTexts(), Texts{u"IP Address: 10.1.2.3"});
  EXPECT_EQ(IpValidTicks(), 0u);
  EXPECT_EQ(GetLastIpState(), WYS_IP_STATE_VALID);
  // Reported: the timer leaves it alone.
  Settle();
  NextExpiry(10000);
  NextExpiry(10000);
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_EQ(IpValidTicks(), 0u);
  CancelIpTimer(ctx_.get());
}

}  // namespace
}  // namespace iptest
