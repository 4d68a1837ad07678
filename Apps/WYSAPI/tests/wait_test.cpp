// The wait for the service's answer: at most 5000 ms of the device clock, after which the
// request is given up and its shim record reclaimed. The device clock runs virtual here, so
// every wait runs out in a few milliseconds of real time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kvtest/wait.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "scripted_fixture.h"

namespace {

using namespace wysapitest;

using Wait = ScriptedTest;

DWORD LogSize(WysApi& api, BYTE* out, DWORD size = 4) {
  return api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, out, size);
}

TEST_F(Wait, AnAnswerThatComesLaterWithinTheWaitIsCollected) {
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {0x00, 0x00, 0x01, 0x00}, TAD_MODE_LATER, 30));
  BYTE out[4] = {};
  EXPECT_EQ(LogSize(api, out), 0u);
  DWORD size = 0;
  std::memcpy(&size, out, 4);
  EXPECT_EQ(size, 65536u);
}

// A call's event name can be known in advance: an event of that name that someone else
// made and set already does not end the wait before the answer comes.
TEST_F(Wait, AnEventOfTheCallsNameSetBeforehandDoesNotEndTheWait) {
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {0x00, 0x00, 0x02, 0x00}, TAD_MODE_LATER, 30));
  WCHAR name[32];
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0u);  // the first call's number
  HANDLE early = CreateEventW(nullptr, TRUE, TRUE, name);
  ASSERT_NE(early, nullptr);
  BYTE out[4] = {};
  EXPECT_EQ(LogSize(api, out), 0u);
  DWORD size = 0;
  std::memcpy(&size, out, 4);
  EXPECT_EQ(size, 131072u);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].eventName, std::u16string(name));
  CloseHandle(early);
}

TEST_F(Wait, AnUnansweredRequestRunsOutAfterTheWaitAndIsCancelled) {
  InitLevel4();
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_PROFILE_LIST, 0, 0, TAD_MODE_HANG));
  DWORD size = 1234;
  BYTE list[1234];
  DWORD status = RunPastWaits([&] { return api.GetProfileList(reinterpret_cast<WYS_ProfileId*>(list), &size); });
  EXPECT_EQ(status, WYSAPI_STATUS_TIMEOUT);
  EXPECT_EQ(size, 1234u);
  // The library told the service to drop it, and the service did: nothing is held.
  TadStats s = host.Stats();
  EXPECT_EQ(s.cancelRequests, 1u);
  EXPECT_EQ(s.cancelRoutines, 1u);
  EXPECT_EQ(s.held, 0u);
  // The OID transport waits and gives up the same way.
  ASSERT_TRUE(host.Reply(IOCTL_WYS_QUERY_OID, TAD_ANY, 0, 0, TAD_MODE_HANG));
  BYTE oid[4];
  DWORD returned = 0;
  EXPECT_EQ(RunPastWaits([&] { return api.NdisOid(0, 0x0D010204, 0, oid, sizeof oid, &returned); }),
            WYSAPI_STATUS_TIMEOUT);
  EXPECT_EQ(host.Stats().held, 0u);
}

// Requests given up on a handle come back to it: many time-outs in a row leave every later
// call free to go (a handle has 8 records).
TEST_F(Wait, ManyTimeOutsInARowWithACancellingServiceLeaveTheProcessAbleToCall) {
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_LOG_SIZE, 0, 0, TAD_MODE_HANG));
  BYTE out[4];
  for (int i = 0; i < 12; ++i) EXPECT_EQ(RunPastWaits([&] { return LogSize(api, out); }), WYSAPI_STATUS_TIMEOUT) << i;
  EXPECT_EQ(host.Stats().held, 0u);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {7, 0, 0, 0}));
  EXPECT_EQ(LogSize(api, out), 0u);
  EXPECT_EQ(out[0], 7);
}

// A service that keeps what it never answers, and ignores the cancels: after eight such
// requests every record of the handle is held, so the library opens the device anew; the
// old open is closed, which makes the service drop what it held.
TEST_F(Wait, MoreThanEightTimeOutsOfAServiceThatHoldsOnLeaveTheProcessAbleToCall) {
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_LOG_SIZE, 0, 0, TAD_MODE_STUBBORN));
  const DWORD opensBefore = host.Stats().opens;
  BYTE out[4];
  for (int i = 0; i < 17; ++i) EXPECT_EQ(RunPastWaits([&] { return LogSize(api, out); }), WYSAPI_STATUS_TIMEOUT) << i;
  TadStats s = host.Stats();
  EXPECT_EQ(s.opens - opensBefore, 2u);  // opened anew after the 8th and the 16th
  EXPECT_EQ(s.dropped, 16u);             // the closed opens' requests were dropped
  EXPECT_EQ(s.held, 1u);                 // the 17th, on the open in use
  EXPECT_EQ(s.liveOpens, 2u);            // the host's plain open and the library's one

  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {9, 0, 0, 0}));
  for (int i = 0; i < 10; ++i) {
    out[0] = 0;
    ASSERT_EQ(LogSize(api, out), 0u) << i;
    EXPECT_EQ(out[0], 9);
  }
}

// An answer that comes after the caller gave up lands in the abandoned record and nowhere
// else: the next call gets its own answer.
TEST_F(Wait, ALateAnswerNeverLandsInALaterCall) {
  ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, WYS_API_GET_LOG_SIZE, 0, 28, TAD_MODE_STUBBORN,
                         {0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 4, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}));
  BYTE out[4];
  ASSERT_EQ(RunPastWaits([&] { return LogSize(api, out); }), WYSAPI_STATUS_TIMEOUT);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {0x55, 0x55, 0x55, 0x55}));
  EXPECT_EQ(host.Release(0), 1u);  // the late answer
  for (int i = 0; i < 9; ++i) {
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(LogSize(api, out), 0u);
    EXPECT_EQ(out[0], 0x55) << i;
  }
  EXPECT_EQ(host.Stats().held, 0u);
  // Nor does its completion set the event of a later call: the event of the call given up
  // is never used again, and the calls after it share one event of their own.
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 10u);
  WCHAR first[32], later[32];
  wsprintfW(first, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0u);
  wsprintfW(later, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 1u);
  EXPECT_EQ(requests[0].eventName, std::u16string(first));
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].eventName, std::u16string(later)) << i;
}

// A call answered within its device call gives its event back as it took it (the service
// sets no event for such an answer, and nobody resets it). An idle event that someone else
// set meanwhile is taken by the next call, which the service answers later: that call still
// waits for its own answer, and the one after it, answered at once, is not disturbed either.
TEST_F(Wait, AnIdleEventSetBySomeoneElseDoesNotEndTheNextCallsWait) {
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {0x11, 0, 0, 0}));
  BYTE out[4] = {};
  ASSERT_EQ(LogSize(api, out), 0u);
  ASSERT_EQ(out[0], 0x11);
  WCHAR name[32];
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0u);
  HANDLE stray = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
  ASSERT_NE(stray, nullptr) << "the first call's event stays for the next call";
  EXPECT_EQ(WaitForSingleObject(stray, 0), DWORD(WAIT_TIMEOUT)) << "an answer within the call sets no event";
  ASSERT_TRUE(SetEvent(stray));

  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {0x22, 0, 0, 0}, TAD_MODE_LATER, 30));
  EXPECT_EQ(LogSize(api, out), 0u);
  EXPECT_EQ(out[0], 0x22);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {0x33, 0, 0, 0}));
  EXPECT_EQ(LogSize(api, out), 0u);
  EXPECT_EQ(out[0], 0x33);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (auto& r : requests) EXPECT_EQ(r.eventName, std::u16string(name)) << "one event for calls one after another";
  EXPECT_EQ(host.Stats().cancelRequests, 0u);
  CloseHandle(stray);
}

// The event of a waiting call set by someone else (its name can be known) wakes the wait,
// which finds the request unanswered, resets the event and waits on for the answer: the call
// neither ends early with 258 nor gives its request up.
TEST_F(Wait, AStrayWakeUpDuringTheWaitDoesNotEndIt) {
  ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, WYS_API_GET_LOG_SIZE, 0, 28, TAD_MODE_STUBBORN,
                         {0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 4, 0, 0, 0, 0x66, 0x66, 0x66, 0x66}));
  BYTE out[4] = {};
  std::atomic<bool> done{false};
  DWORD status = 1;
  std::thread caller([&] {
    status = LogSize(api, out);
    done = true;
  });
  // The device clock stands still: the call's wait cannot run out meanwhile.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return host.Stats().held == 1; }));
  WCHAR name[32];
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0u);
  HANDLE stray = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
  ASSERT_NE(stray, nullptr);
  ASSERT_TRUE(SetEvent(stray));
  // The wait has seen it once the event is reset again (or, were it ended, once the call is).
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return done || WaitForSingleObject(stray, 0) == WAIT_TIMEOUT; }));
  EXPECT_FALSE(done) << "the call ended with " << status;
  EXPECT_EQ(host.Release(0), done ? 0u : 1u);
  caller.join();
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(out[0], 0x66);
  EXPECT_EQ(host.Stats().cancelRequests, 0u);
  CloseHandle(stray);
}

}  // namespace
