// The cache timer's minutes (interval, times of day) and its arming on the device clock.
#include <gtest/gtest.h>

#include "ccm_fixture.h"
#include "kvtest/wait.h"
#include "plat/time.h"
#include "plat/timefmt.h"
#include "wysrv/ccm_machine.h"
#include "wysrv/credential_cache.h"

namespace {

using namespace ccmtest;

// Seconds and milliseconds stay zero, so the expected minute counts come out exact; the tables
// below pass 10:00 as the present time.
SYSTEMTIME At(WORD hour, WORD minute) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 6;
  t.wDay = 1;
  t.wHour = hour;
  t.wMinute = minute;
  return t;
}

// Packs the hour above the low byte and the minute into it: T(10, 30) is 2560 + 30 = 2590. Nothing
// is range-checked, which lets the cases build refused words such as T(24, 0).
constexpr DWORD T(DWORD hour, DWORD minute) { return hour * 256 + minute; }
constexpr DWORD kEmpty = WYS_PROMPT_TIME_EMPTY;

// A time already past today counts towards tomorrow: 9:59 seen from 10:00 is 599 - 600 + 1440 =
// 1439 minutes. The word with bits above the hour holds a valid 10:30 in its low half, so it is
// refused only if the whole word is checked.
TEST(CacheTimerMinutes, PromptTimes) {
  struct Case {
    const char* name;
    DWORD word;
    BOOL valid;
    DWORD minutes;
  } cases[] = {
      {"later today", T(10, 30), TRUE, 30},
      {"this minute", T(10, 0), TRUE, 0},
      {"earlier: tomorrow", T(9, 59), TRUE, 1439},
      {"midnight", T(0, 0), TRUE, 840},
      {"23:59", T(23, 59), TRUE, 839},
      {"hour 24 refused", T(24, 0), FALSE, 0},
      {"minute 60 refused", T(10, 60), FALSE, 0},
      {"hour 200 refused", T(200, 0), FALSE, 0},
      {"bits above the hour refused", 0x10000u + T(10, 30), FALSE, 0},
      {"unset", kEmpty, FALSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is compared only for valid words, so what a refused word leaves in the output is
    // not tested.
    DWORD m = 12345;
    EXPECT_EQ(CcmMinutesUntil(c.word, At(10, 0), &m), c.valid);
    if (c.valid) {
      EXPECT_EQ(m, c.minutes);
    }
  }
}

// Option bit 0x10 selects the interval and 0x20 the times of day; with both set the interval wins,
// with neither the answer is 0. The first time slot governs the others: unless it is valid, later
// slots are ignored. A first time equal to now means a full day, 1440, while a later one equal to
// now is passed over, leaving 18:00 at 480.
TEST(CacheTimerMinutes, ProfileRules) {
  struct Case {
    const char* name;
    DWORD opts, rt;
    DWORD times[4];
    DWORD minutes;
  } cases[] = {
      {"interval", 0x18, 30, {kEmpty, kEmpty, kEmpty, kEmpty}, 30},
      {"interval unset", 0x18, WYS_CACHE_RT_NONE, {kEmpty, kEmpty, kEmpty, kEmpty}, 0},
      {"interval 0", 0x18, 0, {kEmpty, kEmpty, kEmpty, kEmpty}, 0},
      {"interval held at a day", 0x18, 0x7FFFFFFF, {kEmpty, kEmpty, kEmpty, kEmpty}, 1440},
      {"interval 1441 held", 0x18, 1441, {kEmpty, kEmpty, kEmpty, kEmpty}, 1440},
      {"interval wins over times", 0x38, 5, {T(10, 30), kEmpty, kEmpty, kEmpty}, 5},
      {"first time", 0x28, 0, {T(10, 30), kEmpty, kEmpty, kEmpty}, 30},
      {"first time now: a day", 0x28, 0, {T(10, 0), kEmpty, kEmpty, kEmpty}, 1440},
      {"a nearer later time", 0x28, 0, {T(18, 0), T(11, 0), kEmpty, T(10, 15)}, 15},
      {"a later time now is skipped", 0x28, 0, {T(18, 0), T(10, 0), kEmpty, kEmpty}, 480},
      {"first unset: none", 0x28, 0, {kEmpty, T(11, 0), kEmpty, kEmpty}, 0},
      {"first invalid: none", 0x28, 0, {T(24, 0), T(11, 0), kEmpty, kEmpty}, 0},
      {"invalid later times skipped", 0x28, 0, {T(18, 0), T(10, 60), T(25, 1), kEmpty}, 480},
      {"neither", 0x08, 30, {T(10, 30), kEmpty, kEmpty, kEmpty}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Profile p = UserProfile(u"P");
    p.dwCacheOpts = c.opts;
    p.dwCacheRT = c.rt;
    for (int i = 0; i < 4; ++i) p.dwPromptTime[i] = c.times[i];
    EXPECT_EQ(CcmTimerMinutes(p, At(10, 0)), c.minutes);
  }
}

class CacheTimerTest : public CcmFixture {};

// The timer of a day-long interval expires on the device clock after 1440 minutes, posting
// CCM_EVENT_ON_TIMER, and the expiry is a 64-bit FILETIME that far ahead.
TEST_F(CacheTimerTest, ArmsOnTheDeviceClockInSixtyFourBits) {
  WYS_Profile p = UserProfile(u"Day");
  p.dwCacheRT = 1440;
  p = AddCurrent(p);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  Credentials(Record(WYS_CRED_SUBMIT, Text(p.pszProfileID, 40), u"alice", u"pw1"));
  // Read just before the event that arms the timer, because the expiry is compared exactly and the
  // clock must not move in between.
  const ULONGLONG before = CcmNowFileTime();
  Handle(CCM_EVENT_AUTHENTICATED);
  ASSERT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED);
  EXPECT_EQ(CcmState().timerArmed, 1u);
  // A minute is 600000000 units of 100 ns, so a day is 864000000000, which does not fit in 32
  // bits.
  EXPECT_EQ(CcmState().expiry - before, 1440ull * 600000000ull);
  // Drains what the sign-in posted, so that a later message can only come from the timer.
  TakeOwnQueue();
  plat::clock::Advance(1440ull * 60000 - 1);
  EXPECT_TRUE(TakeOwnQueue().empty());
  plat::clock::Advance(1);
  // The predicate itself takes the message off the queue, so nothing is left there once the wait
  // succeeds.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !TakeOwnQueue().empty(); }));
}

// After a resume the timer is armed again for what is left; once the expiry has passed the
// verify prompt is written instead.
TEST_F(CacheTimerTest, RearmsAfterAResumeForWhatIsLeft) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  Handle(CCM_EVENT_CONNECT_PROFILE);
  Credentials(Record(WYS_CRED_SUBMIT, Text(p.pszProfileID, 40), u"alice", u"pw1"));
  Handle(CCM_EVENT_AUTHENTICATED);
  TakeLogin();
  TakeOwnQueue();
  // Uses up 10 minutes before the resume; arming again for a full 30 would leave the final wait
  // without its message.
  plat::clock::Advance(10 * 60000);
  Handle(CCM_EVENT_ON_RESUME);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAIT_FOR_CONNECT_AFTER_RESUME);
  EXPECT_EQ(CcmState().resumeCheck, 1u);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAIT_FOR_AUTH_AFTER_RESUME);
  Handle(CCM_EVENT_AUTHENTICATED);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED);
  EXPECT_EQ(CcmState().timerArmed, 1u);
  // 20 of the 30 minutes are left.
  plat::clock::Advance(20 * 60000 - 1);
  EXPECT_TRUE(TakeOwnQueue().empty());
  plat::clock::Advance(1);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !TakeOwnQueue().empty(); }));
  // The expiry had not passed at the resume, so no verify prompt may have been written; the queued
  // timer event is not handled here.
  EXPECT_TRUE(TakeLogin().empty());
}

}  // namespace
