// Mutexes (recursion, ownership, abandonment by threads and by killed processes) and
// semaphores (counts, limits).
#include <csignal>
#include <thread>

#include "kernel_fixture.h"

using namespace ktest;

// The parent must create the event "ready" first, since this child only opens it and otherwise
// returns 3. The mutex is taken before the event is set, so a parent that wakes finds the name
// present and the mutex owned.
KV_CHILD(mutex_holder) {
  // Takes the mutex, says so, and never lets it go.
  HANDLE m = CreateMutexW(nullptr, TRUE, u"held_mutex");
  HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ready");
  if (!m || !ready) return 3;
  SetEvent(ready);
  // Sleeping keeps the owning thread alive, so ownership can end only with the killing of the
  // process.
  Sleep(INFINITE);
  return 0;
}

// Runs while a thread of the parent owns "shared_mutex". Each failed step has its own exit code,
// which the parent's check for 0 then shows.
KV_CHILD(mutex_taker) {
  HANDLE m = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"shared_mutex");
  if (!m) return 3;
  DWORD r = WaitForSingleObject(m, 0);
  if (r != WAIT_TIMEOUT) return 4;
  // A non-owner cannot release it.
  if (ReleaseMutex(m) || GetLastError() != ERROR_NOT_OWNER) return 5;
  return 0;
}

TEST_F(KernelTest, MutexIsRecursiveAndOwned) {
  Owned m(CreateMutexW(nullptr, FALSE, nullptr));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  DWORD other = 0;
  // The attempt needs another thread, as a further wait on this one would just add to the
  // recursion. Joining at once settles the result before the next step.
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  // Two waits took the mutex twice, so this release goes from 2 to 1, the next one frees it, and a
  // third has nothing left to release.
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);  // still owned once
  EXPECT_TRUE(ReleaseMutex(m));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST_F(KernelTest, InitialOwnerAndNonOwnerRelease) {
  Owned m(CreateMutexW(nullptr, TRUE, u"shared_mutex"));
  ASSERT_NE(m.get(), nullptr);
  BOOL released = TRUE;
  DWORD error = 0;
  std::thread([&] {
    released = ReleaseMutex(m);
    // The last error belongs to the calling thread, so it must be read here and not after the
    // join.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_EQ(kvtest::RunChild("mutex_taker"), 0);
  // Create on the existing name ignores bInitialOwner.
  Owned again(CreateMutexW(nullptr, TRUE, u"shared_mutex"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // One release must be enough. Had the second create added an ownership, the thread's zero
  // time-out wait below would fail.
  EXPECT_TRUE(ReleaseMutex(m));
  DWORD r = 0;
  std::thread([&] {
    r = WaitForSingleObject(again, 0);
    ReleaseMutex(again);
  }).join();
  EXPECT_EQ(r, WAIT_OBJECT_0);
}

TEST_F(KernelTest, ReleaseHandsMutexToWaiter) {
  Owned m(CreateMutexW(nullptr, TRUE, nullptr));
  DWORD r = 0;
  bool ownedAfter = false;
  std::thread t([&] {
    r = WaitForSingleObject(m, 30000);
    ownedAfter = ReleaseMutex(m) != FALSE;
  });
  // Releasing only once the thread is blocked tests the hand-over to a waiter, not the taking of a
  // free mutex.
  ASSERT_TRUE(WaitersReach(m, 1));
  EXPECT_TRUE(ReleaseMutex(m));
  t.join();
  EXPECT_EQ(r, WAIT_OBJECT_0);
  EXPECT_TRUE(ownedAfter);
}

TEST_F(KernelTest, MutexOfEndedThreadIsAbandoned) {
  Owned m(CreateMutexW(nullptr, FALSE, nullptr));
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
  // An abandoned result still grants ownership, which is why the release after it succeeds.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  // Abandonment is reported once.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(KernelTest, MutexOfKilledProcessIsAbandoned) {
  Owned ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
  kvtest::Child child = kvtest::StartChild("mutex_holder");
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  Owned m(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"held_mutex"));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  child.kill(SIGKILL);
  // With a zero time-out, the dead owner must be noticed at once; the wait cannot sit until a
  // later clean-up.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(KernelTest, WaiterGetsAbandonedMutexWhenOwnerProcessIsKilled) {
  Owned ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
  kvtest::Child child = kvtest::StartChild("mutex_holder");
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  Owned m(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"held_mutex"));
  Owned ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // The main thread is about to block, so another one does the killing, and only after the wait
  // has begun. The event is never set, which leaves the mutex as the one thing that can end the
  // wait.
  std::thread killer([&] {
    WaitersReach(m, 1);
    child.kill(SIGKILL);
  });
  // Index 1: the lowest signalled object reports its abandonment.
  HANDLE hs[2] = {ev, m};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 30000), WAIT_ABANDONED_0 + 1);
  killer.join();
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(KernelTest, SemaphoreCounts) {
  Owned s(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG prev = -1;
  // The two waits brought the count from 2 to 0, so adding 3 just reaches the maximum. One more
  // would make 4 and is refused.
  ASSERT_TRUE(ReleaseSemaphore(s, 3, &prev));
  EXPECT_EQ(prev, 0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(prev, 0);  // untouched on failure
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReleaseSemaphore(s, -1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The failed releases changed nothing: three waits succeed, the fourth does not.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, SemaphoreCreateArguments) {
  struct Case {
    LONG initial, max;
    bool ok;
  };
  // Accepted are a maximum above zero and an initial count from 0 up to that maximum, both ends
  // included: 1/1 passes, 2/1 and 0/0 do not.
  const Case cases[] = {{0, 1, true}, {1, 1, true}, {5, 10, true}, {-1, 1, false},
                        {2, 1, false}, {0, 0, false}, {0, -3, false}};
  for (const Case& c : cases) {
    // Clearing the error keeps one left by an earlier case from satisfying the check.
    SetLastError(0);
    Owned s(CreateSemaphoreW(nullptr, c.initial, c.max, nullptr));
    EXPECT_EQ(s.get() != nullptr, c.ok) << c.initial << "/" << c.max;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
}

TEST_F(KernelTest, SemaphoreReleaseWakesThatManyWaiters) {
  Owned s(CreateSemaphoreW(nullptr, 0, 10, u"sem"));
  // The threads wait through this second handle while the releases go through the first, so both
  // must reach the same semaphore.
  Owned opened(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"sem"));
  ASSERT_NE(opened.get(), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> got{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      if (WaitForSingleObject(opened, 30000) == WAIT_OBJECT_0) ++got;
    });
  ASSERT_TRUE(WaitersReach(s, 3));
  LONG prev = -1;
  ASSERT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  // Read without joining anything, so the release itself must already have taken two of the three
  // waiters off the count.
  EXPECT_EQ(plat::kernel::WaitersOf(s), 1);
  // Of these two, one goes to the last waiter and one stays as the count, which the final pair of
  // waits shows: one success, then a time-out.
  ASSERT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);  // the waiters took the first two
  for (auto& t : threads) t.join();
  EXPECT_EQ(got.load(), 3);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}
