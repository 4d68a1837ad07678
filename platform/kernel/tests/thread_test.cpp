// Threads: creation, suspension counts, exit codes, waiting on thread handles, termination
// and priorities.
#include <sched.h>

#include <atomic>
#include <thread>

#include "kernel_fixture.h"

using namespace ktest;

namespace {

// Runs small thread bodies through the Win32-style thread calls and checks what the handles
// report. The bodies answer through their exit code, the shared run counter, or an argument struct
// on the test's stack, so a test that passes such a struct must see its thread end before
// returning. Tests that need a live thread which has not yet run create it suspended, then resume
// or terminate it. The counter is never reset, so tests compare it with a value read beforehand.
std::atomic<int> g_runs{0};

DWORD returnParam(LPVOID p) {
  ++g_runs;
  // Keeps the low 32 bits of the pointer-sized argument: 42 comes back as exit code 42, a null
  // argument as 0.
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
}

DWORD exitEarly(LPVOID) {
  ExitThread(77);
}

// Sets its target when its scope ends, by a normal return or by stack unwinding; the target must
// outlive the scope.
struct Flag {
  std::atomic<bool>* set;
  ~Flag() { *set = true; }
};

// The two flags together tell how the thread ended: unwound without returned means it ended inside
// the wait. The event is borrowed, and the test closes it.
struct BlockArgs {
  HANDLE ev;
  std::atomic<bool> unwound{false};
  std::atomic<bool> returned{false};
};

DWORD blockForever(LPVOID p) {
  auto* a = static_cast<BlockArgs*>(p);
  // Must come before the wait, so that the destructor is already pending when the thread is ended
  // there.
  Flag f{&a->unwound};
  WaitForSingleObject(a->ev, INFINITE);
  a->returned = true;
  return 0;
}

// Both fields are atomic because the test and the thread use them at the same time without a lock.
struct TickArgs {
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
};

DWORD tickWithSleep(LPVOID p) {
  auto* a = static_cast<TickArgs*>(p);
  while (!a->stop) {
    ++a->ticks;
    Sleep(1);
  }
  return 0;
}

}  // namespace

TEST_F(KernelTest, ThreadRunsAndItsHandleIsSignalledWithTheExitCode) {
  DWORD tid = 0;
  Owned h(CreateThread(nullptr, 0, returnParam, reinterpret_cast<LPVOID>(uintptr_t{42}), 0, &tid));
  ASSERT_NE(h.get(), nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled
}

TEST_F(KernelTest, ExitThreadSetsTheCode) {
  Owned h(CreateThread(nullptr, 0, exitEarly, nullptr, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 77u);
}

TEST_F(KernelTest, CreateSuspendedAndResumeCounts) {
  int before = g_runs;
  Owned h(CreateThread(nullptr, 0, returnParam, nullptr, CREATE_SUSPENDED, nullptr));
  ASSERT_NE(h.get(), nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Both calls return the count before the change. Creation leaves it at 1, so two suspensions
  // return 1 and 2 and raise it to 3; two resumes return 3 and 2 and leave it at 1, still
  // suspended. Only the resume that returns 1 lets the thread run.
  EXPECT_EQ(SuspendThread(h), 1u);
  EXPECT_EQ(SuspendThread(h), 2u);
  EXPECT_EQ(ResumeThread(h), 3u);
  EXPECT_EQ(ResumeThread(h), 2u);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(g_runs, before);
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_runs, before + 1);
  // The thread has finished and its count is 0, so there is nothing to undo and the call returns 0
  // rather than an error.
  EXPECT_EQ(ResumeThread(h), 0u);
}

TEST_F(KernelTest, SuspensionTakesEffectAtTheNextSleep) {
  TickArgs args;
  Owned h(CreateThread(nullptr, 0, tickWithSleep, &args, 0, nullptr));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return args.ticks > 2; }));
  EXPECT_EQ(SuspendThread(h), 0u);
  // At most one more tick once the suspension is seen at the next Sleep.
  int seen = args.ticks;
  // Two equal readings 5 ms apart mean the loop, which otherwise ticks about every millisecond,
  // has stopped.
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    int now = args.ticks;
    Sleep(5);
    return now == args.ticks;
  }));
  EXPECT_LE(args.ticks, seen + 2);
  EXPECT_EQ(ResumeThread(h), 1u);
  int resumedAt = args.ticks;
  EXPECT_TRUE(kvtest::WaitUntil([&] { return args.ticks > resumedAt + 2; }));
  // The thread holds a pointer to args, so it must be told to stop and waited for before args
  // leaves scope.
  args.stop = true;
  EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
}

TEST_F(KernelTest, TerminateThreadEndsAWaitingThreadAndUnwindsIt) {
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  BlockArgs args;
  args.ev = ev;
  Owned h(CreateThread(nullptr, 0, blockForever, &args, 0, nullptr));
  // Once the event has a waiter, the thread is past the Flag's construction; terminating earlier
  // could leave unwound false.
  ASSERT_TRUE(WaitersReach(ev, 1));
  ASSERT_TRUE(TerminateThread(h, 99));
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 99u);
  EXPECT_TRUE(args.unwound);
  EXPECT_FALSE(args.returned);
  // A terminated waiter must also be taken off the event's count.
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 0);
}

TEST_F(KernelTest, TerminateSuspendedThreadNeverRunsIt) {
  int before = g_runs;
  Owned h(CreateThread(nullptr, 0, returnParam, nullptr, CREATE_SUSPENDED, nullptr));
  // No resume follows, so termination alone has to end the thread and signal its handle.
  ASSERT_TRUE(TerminateThread(h, 5));
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(g_runs, before);
}

TEST_F(KernelTest, ThreadWaitMixesWithEvents) {
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Owned h(CreateThread(nullptr, 0, returnParam, nullptr, CREATE_SUSPENDED, nullptr));
  HANDLE hs[2] = {ev, h};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_TIMEOUT);
  ResumeThread(h);
  // The event is never set, so only index 1, the thread, can satisfy the wait.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 10000), WAIT_OBJECT_0 + 1);
}

TEST_F(KernelTest, ThreadPrioritiesAreRecorded) {
  Owned h(CreateThread(nullptr, 0, returnParam, nullptr, CREATE_SUSPENDED, nullptr));
  EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(CeGetThreadPriority(h), CE_THREAD_PRIO_256_BASE + THREAD_PRIORITY_NORMAL);
  struct Case {
    int set;
    bool ok;
  };
  // Levels 0 to 7 are valid; 8 and -1 test just past each end.
  for (Case c : {Case{0, true}, Case{4, true}, Case{7, true}, Case{8, false}, Case{-1, false}}) {
    SetLastError(0);
    EXPECT_EQ(SetThreadPriority(h, c.set) != FALSE, c.ok) << c.set;
    if (c.ok) {
      EXPECT_EQ(GetThreadPriority(h), c.set);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  // 100 lies outside the eight-level band, so the eight-level call reports it as time critical.
  ASSERT_TRUE(CeSetThreadPriority(h, 100));
  EXPECT_EQ(CeGetThreadPriority(h), 100);
  EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_FALSE(CeSetThreadPriority(h, 256));
  // The calling thread through its pseudo handle.
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
  // Later tests may run on this same thread, so its priority is put back.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  ResumeThread(h);
  WaitForSingleObject(h, 10000);
}

// The host schedules a thread as the platform would: one of normal or lower priority never
// preempts the thread that woke it (batch policy), a higher one may (default policy).
TEST_F(KernelTest, ThreadPrioritiesReachTheHostScheduler) {
  DWORD tid = 0;
  Owned h(CreateThread(nullptr, 0, returnParam, nullptr, CREATE_SUSPENDED, &tid));
  ASSERT_NE(tid, 0u);
  // Passing the thread id to sched_getscheduler works only because it is also the host's thread
  // id.
  EXPECT_EQ(sched_getscheduler(pid_t(tid)), SCHED_BATCH);
  struct Case {
    int priority;
    int policy;
  };
  // The order alternates the policies, so each of the first four steps must really change the one
  // before it.
  for (Case c : {Case{THREAD_PRIORITY_ABOVE_NORMAL, SCHED_OTHER}, Case{THREAD_PRIORITY_BELOW_NORMAL, SCHED_BATCH},
                 Case{THREAD_PRIORITY_TIME_CRITICAL, SCHED_OTHER}, Case{THREAD_PRIORITY_IDLE, SCHED_BATCH},
                 Case{THREAD_PRIORITY_NORMAL, SCHED_BATCH}}) {
    ASSERT_TRUE(SetThreadPriority(h, c.priority));
    EXPECT_EQ(sched_getscheduler(pid_t(tid)), c.policy) << c.priority;
  }
  // A thread starts with its own priority's policy, not its creator's.
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  DWORD childTid = 0;
  Owned child(CreateThread(nullptr, 0, returnParam, nullptr, CREATE_SUSPENDED, &childTid));
  // Linux threads inherit their creator's policy by default, so this fails unless the child's own
  // is set explicitly.
  EXPECT_EQ(sched_getscheduler(pid_t(childTid)), SCHED_BATCH);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  ResumeThread(child);
  ResumeThread(h);
  EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
}

TEST_F(KernelTest, ThreadFunctionErrors) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Failure is all ones because 0 is a valid previous count.
  EXPECT_EQ(SuspendThread(ev), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ResumeThread(nullptr), 0xFFFFFFFFu);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(ev, &code));
  EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(GetThreadPriority(ev), THREAD_PRIORITY_ERROR_RETURN);
}

TEST_F(KernelTest, HandlesDoNotLeak) {
  size_t before = plat::HandleCount();
  int objects = plat::kernel::LiveObjects();
  {
    Owned h(CreateThread(nullptr, 0, returnParam, nullptr, 0, nullptr));
    // Lets the thread finish first, so that it cannot still be holding its object when the counts
    // are compared.
    WaitForSingleObject(h, 10000);
    Owned e(CreateEventW(nullptr, FALSE, FALSE, u"x"));
    Owned m(CreateMutexW(nullptr, FALSE, nullptr));
  }
  EXPECT_EQ(plat::HandleCount(), before);
  EXPECT_EQ(plat::kernel::LiveObjects(), objects);
}
