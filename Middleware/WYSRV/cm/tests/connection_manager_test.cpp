// The connection manager's settings, events and timers in the test's own process: events
// are handed to ConnectionManagerHandleEvent as the loop does, and what the manager posts
// is read back from the service context's queues.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cm_fixture.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wys/radio_oids.h"
#include "wysrv/connection_manager.h"
#include "wysrv/service_queues.h"

namespace {

using cmtest::Bytes;

constexpr WCHAR kServiceKey[] = u"Software\\Ordane Technologies, Inc.\\WYSRV";

// Values outside 15000 to 120000 ms are held to the nearer limit, while a missing key or a value
// of another type gives the default of 35000. The readers take no service context, so a temporary
// device is enough and no fixture is used.
TEST(CmSettings, AuthenticationTimeoutIsHeldBetweenItsLimits) {
  kvtest::TempDevice device;
  EXPECT_EQ(ReadAuthenticationTimeout(), 35000u) << "no key";
  struct Case {
    DWORD value;
    DWORD expected;
  };
  // Both limits are tried with their outer neighbour: 14999 is raised to 15000 and 120001 lowered
  // to 120000, while 15000 and 120000 come back unchanged.
  for (const Case& c : {Case{0, 15000}, Case{14999, 15000}, Case{15000, 15000}, Case{20000, 20000},
                        Case{120000, 120000}, Case{120001, 120000}}) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(kvtest::SetDword(kServiceKey, u"AuthenticationTimeout", c.value));
    EXPECT_EQ(ReadAuthenticationTimeout(), c.expected);
  }
  // The text replaces the last DWORD under the same name. Parsed as a number it would give 20000,
  // which is within the limits, so 35000 shows that the value's type decides.
  ASSERT_TRUE(kvtest::SetText(kServiceKey, u"AuthenticationTimeout", u"20000"));
  EXPECT_EQ(ReadAuthenticationTimeout(), 35000u) << "a value that is no DWORD";

  // Nothing has been written under this value's name yet, so this is the reading when it is
  // absent.
  EXPECT_EQ(ReadMissingPmkDetect(), 0u);
  // The setting is read as a flag: a stored 7 comes back as 1.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{7, 1}}) {
    ASSERT_TRUE(kvtest::SetDword(kServiceKey, u"MissingPMKDetectEnabled", c.value));
    EXPECT_EQ(ReadMissingPmkDetect(), c.expected);
  }
}

class CmEvents : public cmtest::CmFixture {
 protected:
  // The codes (and first data word) of the messages posted to a queue kind, taken out.
  std::vector<std::pair<DWORD, DWORD>> Posted(DWORD kind) {
    std::vector<std::pair<DWORD, DWORD>> out;
    // The zero wait takes one semaphore count per pass without blocking, and the loop ends when no
    // count is left. Since reading empties the queue, some tests call this only to discard earlier
    // posts.
    while (WaitForSingleObject(ServiceQueueOf(ctx_.get(), kind)->Semaphore, 0) == WAIT_OBJECT_0) {
      WYS_ServiceMessage* m = TakeServiceMessage(ctx_.get(), kind);
      // A count without a message is used up and skipped; it does not end the loop.
      if (!m) continue;
      DWORD word = 0;
      // A message with fewer than four data bytes keeps word 0, so an event posted without data
      // reads as {code, 0}.
      if (m->Length >= 4) std::memcpy(&word, m->Data, 4);
      out.emplace_back(m->Code, word);
      // Code and word are copied out first, because the message is given back here.
      ReturnServiceMessage(ctx_.get(), kind, m);
    }
    return out;
  }
  // The handler runs on the test's own thread, so what it did can be checked as soon as this
  // returns.
  void Event(DWORD code, const Bytes& data = {}) {
    ConnectionManagerHandleEvent(ctx_.get(), code, data.data(), DWORD(data.size()));
  }
  // Only the profile ID is filled in; the rest of the request stays zero.
  Bytes ConnectData(const WYS_Profile& p) {
    WYS_ConnectRequest r{};
    std::memcpy(r.pszProfileID, p.pszProfileID, sizeof(r.pszProfileID));
    return cmtest::BytesOf(r);
  }
  void SetUp() override {
    CmFixture::SetUp();
    // With roaming off, the choice after a time-out falls on the same profile again, which makes
    // the expected texts predictable.
    SetOptions([](WYS_Options& o) { o.dwProfileRoaming = 0; });
    // Manual-reset and unsignalled at first: a later wait that succeeds shows that the code under
    // test set it.
    ctx_->AuthenticatedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ctx_->Bound = 1;
  }
  void TearDown() override {
    CloseHandle(ctx_->AuthenticatedEvent);
    CmFixture::TearDown();
  }
};

TEST_F(CmEvents, LogonAndLogoffChangeNothing) {
  const WYS_Profile p = Add(cmtest::NewProfile(u"A", u"ANet"));
  Event(WYS_EVENT_CM_CONNECT, ConnectData(p));
  // What the connect itself produced is removed here and in the next two lines, so that anything
  // found in the loop comes from the event just sent.
  channel_.Clear();
  TakeTexts();
  Posted(WYS_QUEUE_CCM);
  const DWORD state = ctx_->CmState;
  for (DWORD code : {WYS_EVENT_LOGON, WYS_EVENT_LOGOFF, WYS_EVENT_RESET_START, WYS_EVENT_DEAUTHENTICATED, 0u, 26u}) {
    SCOPED_TRACE(code);
    Event(code);
    EXPECT_EQ(ctx_->CmState, state);
    EXPECT_TRUE(channel_.Calls().empty());
    EXPECT_TRUE(TakeTexts().empty());
    EXPECT_TRUE(Posted(WYS_QUEUE_CCM).empty());
  }
}

TEST_F(CmEvents, ConnectRequestsWaitWhileAProfileIsBeingJoined) {
  const WYS_Profile a = Add(cmtest::NewProfile(u"A", u"ANet"));
  const WYS_Profile b = Add(cmtest::NewProfile(u"B", u"BNet"));
  const WYS_Profile c = Add(cmtest::NewProfile(u"C", u"CNet"));
  Event(WYS_EVENT_CM_CONNECT, ConnectData(a));
  // This is the state in which further connect requests are parked instead of applied.
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
  EXPECT_TRUE(Store().IsCurrentProfile(&a));
  // Two more requests: nothing happens at once, only the last one waits.
  channel_.Clear();
  Event(WYS_EVENT_CM_CONNECT, ConnectData(b));
  Event(WYS_EVENT_CM_CONNECT, ConnectData(c));
  EXPECT_TRUE(channel_.Calls().empty());
  EXPECT_TRUE(Store().IsCurrentProfile(&a));
  // The next media connect runs it before anything else.
  Event(WYS_EVENT_MEDIA_CONNECT);
  EXPECT_TRUE(Store().IsCurrentProfile(&c));
  EXPECT_FALSE(CmState().ParkedValid);
  // The last write being an SSID shows that C reached the radio and was not merely made current in
  // the store.
  EXPECT_EQ(channel_.Sets().back().oid, DWORD(OID_802_11_SSID));
}

TEST_F(CmEvents, AuthenticationSetsTheFlagAndTheEvent) {
  // State and retry count are set by hand, so the event is tested without a join; starting the
  // count at 1 makes the later check for 0 mean something.
  ctx_->CmState = STATE_WAITING_FOR_AUTH;
  CmState().RetryCount = 1;
  Event(WYS_EVENT_AUTH);
  EXPECT_EQ(ctx_->Authenticated, 1u);
  EXPECT_EQ(WaitForSingleObject(ctx_->AuthenticatedEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(CmState().RetryCount, 0u);

  // A new authentication while connected waits for it again, with the timer armed.
  ctx_->CmState = STATE_CONNECTED;
  Event(WYS_EVENT_AUTH_STARTING);
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_AUTH);
  EXPECT_TRUE(IsAuthTimerArmed());
  // The same event must not disturb a wait for credentials, unlike the connected state above.
  ctx_->CmState = STATE_WAITING_FOR_CREDENTIALS;
  Event(WYS_EVENT_AUTH_STARTING);
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_CREDENTIALS);
}

TEST_F(CmEvents, UnbindWaitsForTheNextBind) {
  const WYS_Profile a = Add(cmtest::NewProfile(u"A", u"ANet"));
  Event(WYS_EVENT_CM_CONNECT, ConnectData(a));
  // Without an armed timer here, finding it disarmed after the unbind would prove nothing.
  ASSERT_TRUE(IsConnectTimerArmed());
  Event(WYS_EVENT_UNBIND);
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_BIND);
  EXPECT_FALSE(IsConnectTimerArmed());
}

// Each timer must stay silent until 1 ms before its period and act at the period itself. The link
// decides what happens then: the connect timer posts only with the link down, the authentication
// timer only with it up, the MIC timer in both cases. The two time-outs also turn profile
// switching on.
TEST_F(CmEvents, TimersPostTheirEventsOnTheDeviceClock) {
  struct Case {
    const char* name;
    void (*arm)(WYS_ServiceContext*);
    DWORD afterMs;
    DWORD media;
    std::vector<std::pair<DWORD, DWORD>> posted;
    bool switching;
  };
  const Case cases[] = {
      {"connect timer, link down",
       [](WYS_ServiceContext* c) { ArmConnectTimer(c, WYS_CONNECT_TIMEOUT_MS); },
       WYS_CONNECT_TIMEOUT_MS,
       0,
       {{WYS_EVENT_CM_DISCONNECT, WYS_DISCONNECT_CONNECT_TIMEOUT}},
       true},
      {"connect timer, link up",
       [](WYS_ServiceContext* c) { ArmConnectTimer(c, WYS_CONNECT_TIMEOUT_MS); },
       WYS_CONNECT_TIMEOUT_MS,
       1,
       {},
       false},
      {"authentication timer, link up",
       ArmAuthTimer,
       WYS_AUTH_TIMEOUT_DEFAULT_MS,
       1,
       {{WYS_EVENT_CM_DISCONNECT, WYS_DISCONNECT_AUTH_TIMEOUT}},
       true},
      {"authentication timer, link down", ArmAuthTimer, WYS_AUTH_TIMEOUT_DEFAULT_MS, 0, {}, false},
      {"MIC timer, link down",
       ArmMicTimer,
       WYS_MIC_COUNTERMEASURES_MS,
       0,
       {{WYS_EVENT_CM_END_MIC_COUNTERMEASURES, 0}},
       false},
      {"MIC timer, link up",
       ArmMicTimer,
       WYS_MIC_COUNTERMEASURES_MS,
       1,
       {{WYS_EVENT_CM_END_MIC_COUNTERMEASURES, 0}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A time-out in an earlier case leaves this flag TRUE, so it is cleared before each one.
    SetProfileSwitching(FALSE);
    ctx_->MediaConnected = c.media;
    c.arm(ctx_.get());
    plat::clock::Advance(c.afterMs - 1);
    EXPECT_TRUE(Posted(WYS_QUEUE_CM).empty()) << "not before its time";
    plat::clock::Advance(1);
    std::vector<std::pair<DWORD, DWORD>> posted;
    // The message need not be queued yet when Advance returns, so the queue is polled until
    // something arrives. Cases that expect nothing skip the wait.
    if (!c.posted.empty()) {
      ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
        auto more = Posted(WYS_QUEUE_CM);
        posted.insert(posted.end(), more.begin(), more.end());
        return !posted.empty();
      }));
    }
    EXPECT_EQ(posted, c.posted);
    EXPECT_EQ(IsProfileSwitching(), c.switching ? TRUE : FALSE);
  }
}

TEST_F(CmEvents, TimeoutsAreReportedAndEndingCountermeasuresReappliesTheProfile) {
  const WYS_Profile a = Add(cmtest::NewProfile(u"A", u"ANet"));
  Event(WYS_EVENT_CM_CONNECT, ConnectData(a));
  TakeTexts();
  // The reason travels as the event's first data word and selects the text that is reported.
  Event(WYS_EVENT_CM_DISCONNECT, cmtest::Word(WYS_DISCONNECT_CONNECT_TIMEOUT));
  Event(WYS_EVENT_CM_DISCONNECT, cmtest::Word(WYS_DISCONNECT_AUTH_TIMEOUT));
  // Each time-out chooses again: profile roaming is off, so the same profile.
  EXPECT_EQ(TakeTexts(),
            (std::vector<std::u16string>{u"Connection Timeout.", u"Using profile A.", u"Setting SSID: ANet.",
                                         u"Authentication Timeout.", u"Using profile A.", u"Setting SSID: ANet."}));

  // The flag is set directly, so the end event is tested without a MIC failure or its timer.
  CmState().MicCountermeasures = TRUE;
  channel_.Clear();
  Event(WYS_EVENT_CM_END_MIC_COUNTERMEASURES);
  EXPECT_FALSE(CmState().MicCountermeasures);
  // This must stop the test when it fails, because back() on an empty vector is undefined.
  ASSERT_FALSE(channel_.Sets().empty());
  EXPECT_EQ(channel_.Sets().back().oid, DWORD(OID_802_11_SSID));
  EXPECT_TRUE(Store().IsCurrentProfile(&a));
}

}  // namespace
