// A process that holds the log's mutex costs the service's clients nothing: their calls
// complete at once while it holds it, and the lines those calls log appear, in order, once
// it lets go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/wait.h"
#include "handler_test_support.h"
#include "plat/kernel_diag.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "service_fixture.h"
#include "wyslog/log_ring.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::Bytes;

constexpr WCHAR kHeld[] = u"WysLogHolderTestHeld";
constexpr WCHAR kDone[] = u"WysLogHolderTestDone";
// How long the holder keeps the mutex at most: well below what one line waits for it, far
// above what the calls take when they do not wait.
constexpr DWORD kHoldBoundMs = WYS_LOG_MUTEX_WAIT_MS - 1000;

}  // namespace

// Takes the log's mutex, says so, and keeps it until the parent reports its calls done.
// Exits 0 when the report came while it held the mutex, 7 when it gave up waiting.
KV_CHILD(log_mutex_holder) {
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME);
  HANDLE held = OpenEventW(EVENT_ALL_ACCESS, FALSE, kHeld);
  HANDLE done = OpenEventW(EVENT_ALL_ACCESS, FALSE, kDone);
  if (!mutex || !held || !done) return 2;
  const DWORD w = WaitForSingleObject(mutex, 20000);
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return 3;
  SetEvent(held);
  const bool reported = WaitForSingleObject(done, kHoldBoundMs) == WAIT_OBJECT_0;
  ReleaseMutex(mutex);
  return reported ? 0 : 7;
}

namespace {

class LogHolderTest : public htest::HandlerTest {
 protected:
  void SetUp() override {
    held_ = CreateEventW(nullptr, TRUE, FALSE, kHeld);
    done_ = CreateEventW(nullptr, TRUE, FALSE, kDone);
    ASSERT_TRUE(held_ && done_);
  }
  void TearDown() override {
    CloseHandle(held_);
    CloseHandle(done_);
    htest::HandlerTest::TearDown();
  }
  HANDLE held_ = nullptr;
  HANDLE done_ = nullptr;
};

TEST_F(LogHolderTest, CallsThatLogCompleteWhileAnotherProcessHoldsTheLogMutex) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE held = held_;
  HANDLE done = done_;
  htest::LogWatch log;

  kvtest::Child holder = kvtest::StartChild("log_mutex_holder");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(held, 0) == WAIT_OBJECT_0; }));

  // Opening a session writes its lines; the override writes its own.
  const DWORD command = htest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Blocked");
  Bytes request(WYS_OVERRIDE_REQUEST_SIZE, 0);
  std::memcpy(request.data() + WYS_OVERRIDE_USER_OFFSET, u"bob", 6);
  const DWORD overridden = Api(h, WYS_API_OVERRIDE_USER_CREDENTIALS, request, 24, command).status;
  SetEvent(done);
  EXPECT_NE(command, 0u);
  EXPECT_EQ(overridden, 0u);
  EXPECT_EQ(holder.wait(), 0) << "the calls did not complete while the mutex was held";

  // Nothing was lost: the lines appear in the order they were written.
  const std::u16string pid = plat::FormatW(u"API Process ID = 0x%x", unsigned(::getpid()));
  std::vector<std::u16string> lines;
  auto has = [&](const std::u16string& text) { return htest::Contains(lines, text); };
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return has(u"User Credentials Overidden by Global Credentials");
  }));
  std::vector<std::u16string> want = {u"Friendly Name = Blocked", u"User Credentials Overidden by Global Credentials"};
  size_t at = 0;
  for (const auto& l : lines)
    if (at < want.size() && l == want[at]) ++at;
  EXPECT_EQ(at, want.size());
  EXPECT_TRUE(has(pid));
}

// A client that clears the log waits for the mutex itself, without holding up the others.
TEST_F(LogHolderTest, AClearWaitingForTheLogMutexDoesNotHoldUpOtherClients) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HANDLE h = Open();
  HANDLE clearer = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(clearer, INVALID_HANDLE_VALUE);
  kvtest::Child holder = kvtest::StartChild("log_mutex_holder");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(held_, 0) == WAIT_OBJECT_0; }));
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME);
  ASSERT_NE(mutex, nullptr);

  DWORD cleared = 0xFFFFFFFFu;
  std::thread clear([&] { cleared = Api(clearer, WYS_API_CLEAR_LOG).status; });
  const bool waiting = kvtest::WaitUntil([&] { return plat::kernel::WaitersOf(mutex) >= 1; });
  const DWORD command = waiting ? htest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Not held up") : 0;
  const DWORD size = waiting ? Api(h, WYS_API_GET_LOG_SIZE, {}, 28).DataWord(0) : 0;
  SetEvent(done_);
  clear.join();
  CloseHandle(mutex);
  EXPECT_TRUE(waiting);
  EXPECT_NE(command, 0u);
  EXPECT_EQ(size, WYS_LOG_DEFAULT_SIZE);
  EXPECT_EQ(holder.wait(), 0) << "the calls did not complete while the mutex was held";
  // The clear had the mutex once the holder let go.
  EXPECT_EQ(cleared, 0u);
}

}  // namespace
