// Collecting with the wait flag set waits for the request's completion, not merely for its
// event: an event that someone else sets (the name is known to every process of the
// device) puts the collector back to sleep instead of into a busy loop.
#include <atomic>
#include <thread>

#include "kvtest/wait.h"
#include "plat/kernel_diag.h"
#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimCollectWaitTest : public ShimTest {};

// Sets an event by name from another process.
KV_CHILD(event_setter) {
  std::u16string name(args.at(0).begin(), args.at(0).end());
  HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
  if (!e) return 3;
  SetEvent(e);
  CloseHandle(e);
  return 0;
}

TEST_F(ShimCollectWaitTest, AnEventSetBySomeoneElseDoesNotEndOrSpinTheWait) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Call call;
  const std::u16string name(call.ov.EventName);
  const std::string narrow(name.begin(), name.end());
  DWORD tag = 0x1234, out = 0;
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &out, 4, call));

  // Set before the collect starts: a collect without waiting says "not yet" at once.
  ASSERT_EQ(kvtest::RunChild("event_setter", {narrow}), 0);
  SetLastError(0);
  EXPECT_FALSE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(WAIT_TIMEOUT));

  std::atomic<bool> finished{false};
  BOOL result = FALSE;
  DWORD bytes = 0;
  std::thread collector([&] {
    result = CEGetOverlappedResult(h, &call.ov, &bytes, TRUE);
    finished = true;
  });
  // The collector sleeps on the event, although it was set when the collect began...
  EXPECT_TRUE(kvtest::WaitUntil([&] { return plat::kernel::WaitersOf(call.event()) == 1; }))
      << "the collector does not wait";
  // ...and again after each further stray set.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kvtest::RunChild("event_setter", {narrow}), 0);
    EXPECT_TRUE(kvtest::WaitUntil([&] { return plat::kernel::WaitersOf(call.event()) == 1 && !finished; }))
        << "the collector does not wait again";
  }
  EXPECT_FALSE(finished);

  ASSERT_EQ(Release(1), 1u);
  collector.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(out, ~tag);
  EXPECT_TRUE(CECloseHandle(h));
}

}  // namespace
