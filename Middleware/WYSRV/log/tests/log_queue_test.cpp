// Lines of threads that must not wait (LogQueueEntry): while another process holds the
// log's mutex they are handed over at once and appear, in order, once it lets go; they
// keep their order with direct writes, read-outs and clears; a writer thread that is still
// waiting costs the next line nothing; too many waiting lines are dropped and counted.
#include <thread>
#include <vector>

#include "kvtest/wait.h"
#include "log_test_support.h"
#include "plat/time.h"
#include "wys/service_codes.h"

using namespace logtest;

namespace {

constexpr WCHAR kReady[] = u"logtest_ready";
constexpr WCHAR kGo[] = u"logtest_go";

class QueuedLogTest : public LogTest {
 protected:
  void SetUp() override {
    // The writer thread's wait for the mutex ends only when the test moves the clock.
    plat::clock::SetVirtual(true);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, kReady);
    go_ = CreateEventW(nullptr, TRUE, FALSE, kGo);
    ASSERT_NE(ready_, nullptr);
    ASSERT_NE(go_, nullptr);
    ASSERT_TRUE(LogInit());
  }
  void TearDown() override {
    CloseHandle(ready_);
    CloseHandle(go_);
    LogTest::TearDown();
  }
  // Starts the holder of the mutex (the child of log_cross_process_test.cpp) and waits until
  // it holds it.
  kvtest::Child Hold() {
    kvtest::Child holder = kvtest::StartChild("mutex_holder", {"release"});
    EXPECT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(ready_, 0) == WAIT_OBJECT_0; }));
    return holder;
  }
  std::vector<std::u16string> Unstamped(const std::vector<WysLogLine>& lines) {
    std::vector<std::u16string> out;
    for (const auto& l : lines) out.push_back(IsStamped(l.text) ? logtest::Unstamped(l.text) : l.text);
    return out;
  }
  HANDLE ready_ = nullptr;
  HANDLE go_ = nullptr;
};

TEST_F(QueuedLogTest, WrittenAtOnceWhileNobodyHoldsTheMutex) {
  ASSERT_TRUE(LogQueueEntry(WYS_LOG_FLAG_SHOW, u"now"));
  auto lines = Unstamped(ReadLog());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], u"now");
}

TEST_F(QueuedLogTest, LinesWaitForAHolderWithoutTheirCallerAndKeepTheirOrder) {
  kvtest::Child holder = Hold();
  Owned mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME));
  // Handed over without waiting: the clock never moves, yet every call returns.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"queued %d", i));
  // The writer thread waits for the mutex in their place.
  ASSERT_TRUE(WaitersReach(mutex, 1));
  ASSERT_TRUE(LogQueueEntry(WYS_LOG_FLAG_SHOW, u"queued 4"));
  ASSERT_TRUE(SetEvent(go_));
  EXPECT_EQ(holder.wait(), 0);
  // A direct write lands after every line handed over before it.
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"direct"));
  const std::vector<std::u16string> want = {u"Log Initialized", u"queued 1", u"queued 2", u"queued 3", u"queued 4"};
  auto lines = Unstamped(ReadLog());
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
  EXPECT_EQ(lines[5], u"direct");
  EXPECT_EQ(LogGetCounters().Dropped, 0u);
}

TEST_F(QueuedLogTest, AClearAfterHandedLinesComesAfterThem) {
  kvtest::Child holder = Hold();
  Owned mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME));
  ASSERT_TRUE(LogQueueEntry(WYS_LOG_FLAG_SHOW, u"before the clear"));
  ASSERT_TRUE(WaitersReach(mutex, 1));
  ASSERT_TRUE(SetEvent(go_));
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(LogClear());
  auto lines = Unstamped(ReadLog());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"Log Initialized");
}

TEST_F(QueuedLogTest, LinesBeyondTheRoomAreDroppedAndCounted) {
  kvtest::Child holder = Hold();
  Owned mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME));
  for (DWORD i = 0; i < WYS_LOG_PENDING_LINES; ++i) ASSERT_TRUE(LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"kept %u", i));
  EXPECT_FALSE(LogQueueEntry(WYS_LOG_FLAG_SHOW, u"one too many"));
  EXPECT_EQ(LogGetCounters().Dropped, 1u);
  ASSERT_TRUE(WaitersReach(mutex, 1));
  ASSERT_TRUE(SetEvent(go_));
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Unstamped(ReadLog()).size() == 1u + WYS_LOG_PENDING_LINES; }));
  auto lines = Unstamped(ReadLog());
  ASSERT_EQ(lines.size(), 1u + WYS_LOG_PENDING_LINES);
  EXPECT_EQ(lines[1], u"kept 0");
  EXPECT_EQ(lines.back(), u"kept 63");
}

TEST_F(QueuedLogTest, ALineTheWriterCannotPlaceInTimeIsDroppedAndTheNextOnesStillGoIn) {
  kvtest::Child holder = Hold();
  Owned mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME));
  ASSERT_TRUE(LogQueueEntry(WYS_LOG_FLAG_SHOW, u"lost"));
  ASSERT_TRUE(WaitersReach(mutex, 1));
  ASSERT_TRUE(LogQueueEntry(WYS_LOG_FLAG_SHOW, u"kept"));
  plat::clock::Advance(WYS_LOG_MUTEX_WAIT_MS);
  ASSERT_TRUE(kvtest::WaitUntil([] { return LogGetCounters().Dropped == 1; }));
  ASSERT_TRUE(WaitersReach(mutex, 1));  // waiting for "kept" now
  ASSERT_TRUE(SetEvent(go_));
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Unstamped(ReadLog()).size() == 2; }));
  auto lines = Unstamped(ReadLog());
  EXPECT_EQ(lines[1], u"kept");
}

}  // namespace
