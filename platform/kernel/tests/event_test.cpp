// Events: states, names, event data, PulseEvent, and their behaviour across processes.
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

using namespace ktest;

namespace {

// A child that opens the named event args[0], waits on it for up to args[1] ms (device
// clock) and then releases the semaphore "done" once when the wait succeeded. Exits with
// the wait's result (0 object, 2 time-out, 3 failure).
int waitAndReport(const std::vector<std::string>& args) {
  // Both objects are found by name, so the parent must create them before it starts this child;
  // otherwise the open gives null and the child exits with 3.
  HANDLE ev = OpenEventW(EVENT_ALL_ACCESS, FALSE, U(args[0]).c_str());
  HANDLE done = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"done");
  if (!ev || !done) return 3;
  DWORD r = WaitForSingleObject(ev, static_cast<DWORD>(std::stoul(args[1])));
  // The release tells the parent of a successful wait before this process has ended, so a test can
  // count wake-ups one by one.
  if (r == WAIT_OBJECT_0) ReleaseSemaphore(done, 1, nullptr);
  return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 2 : 3;
}

}  // namespace

KV_CHILD(event_waiter) { return waitAndReport(args); }

KV_CHILD(event_setter) {
  HANDLE ev = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"from_child");
  if (!ev) return 3;
  // The data is stored before the event is set, so a parent woken by the event already reads the
  // new value.
  SetEventData(ev, 0xC0FFEE);
  return SetEvent(ev) ? 0 : 4;
}

KV_CHILD(event_holder) {
  // Creates a signalled manual-reset event and keeps it until told to go.
  HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, u"held");
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"go");
  HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ready");
  if (!ev || !go || !ready) return 3;
  // Set only once "held" exists, so a parent that has seen "ready" can count on finding that name.
  SetEvent(ready);
  // The handle to "held" is not closed here: it lasts as long as the process, which is what the
  // tests of an ended and of a killed child need.
  return WaitForSingleObject(go, 30000) == WAIT_OBJECT_0 ? 0 : 2;
}

// One row of the state table. Two results are kept because the first wait may change the state: a
// set auto-reset event gives WAIT_OBJECT_0 and then WAIT_TIMEOUT, while a manual-reset one gives
// the same answer twice.
struct EventCase {
  const char* what;
  BOOL manual;
  BOOL initial;
  DWORD firstWait;   // result of a zero wait
  DWORD secondWait;  // result of the next zero wait
};

// Joins the kernel fixture with a table row, so each row runs as a test of its own with its own
// set-up.
class EventStates : public KernelTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventStates, ZeroWaitsFollowResetType) {
  const EventCase& c = GetParam();
  Owned ev(CreateEventW(nullptr, c.manual, c.initial, nullptr));
  ASSERT_NE(ev.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(ev, 0), c.firstWait);
  EXPECT_EQ(WaitForSingleObject(ev, 0), c.secondWait);
}

// The last argument turns each row's text into the test's name, so those texts must be unique and
// hold only characters GoogleTest allows in a name.
INSTANTIATE_TEST_SUITE_P(
    Kernel, EventStates,
    ::testing::Values(EventCase{"ManualSet", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      EventCase{"ManualClear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"AutoSet", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"AutoClear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.what); });

TEST_F(KernelTest, SetResetAndEventModify) {
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(SetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(EventModify(ev, EVENT_SET));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(EventModify(ev, EVENT_RESET));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  // An unknown action code is refused with an error rather than ignored.
  EXPECT_FALSE(EventModify(ev, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A pulse with nobody waiting leaves it reset.
  ASSERT_TRUE(PulseEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

// Three kinds of wrong handle are tried: null, the invalid value, and a live handle of another
// object type. The last shows that the type is checked and not just whether the handle exists.
TEST_F(KernelTest, EventFunctionsRejectOtherHandles) {
  Owned mutex(CreateMutexW(nullptr, FALSE, nullptr));
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, mutex.get()}) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_FALSE(PulseEvent(h));
    // 0 is also the data of a new event, so only the last error tells a failure from a real 0.
    EXPECT_EQ(GetEventData(h), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST_F(KernelTest, CreateOnExistingNameOpensItAndIgnoresArguments) {
  Owned a(CreateEventW(nullptr, TRUE, TRUE, u"Name"));
  ASSERT_NE(a.get(), nullptr);
  // A successful create sets the last error too: 0 means a new object, ERROR_ALREADY_EXISTS an
  // opened one.
  EXPECT_EQ(GetLastError(), 0u);
  // Auto-reset and clear asked for: the existing manual-reset, signalled event is returned.
  Owned b(CreateEventW(nullptr, FALSE, FALSE, u"Name"));
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The handles differ but name one object, as the reset through b and the wait through a show
  // below.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  // The second wait proves the event is still manual-reset: an auto-reset one would have been
  // consumed by the first and time out here.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  ResetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  // Names are case-sensitive.
  Owned c(CreateEventW(nullptr, TRUE, FALSE, u"name"));
  EXPECT_EQ(GetLastError(), 0u);
  // Sets only the lower-case event. If both spellings led to one object, the wait on a would now
  // succeed.
  SetEvent(c);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, NameErrors) {
  Owned mutex(CreateMutexW(nullptr, FALSE, u"taken"));
  Owned sem(CreateSemaphoreW(nullptr, 1, 1, u"sem"));
  struct Case {
    const char* what;
    std::function<HANDLE()> call;
    DWORD error;
  };
  // The two lengths sit on either side of the limit: MAX_PATH characters are accepted, one more is
  // refused.
  std::u16string tooLong(MAX_PATH + 1, u'x');
  std::u16string longest(MAX_PATH, u'y');
  const Case cases[] = {
      {"create event on a mutex's name", [] { return CreateEventW(nullptr, TRUE, FALSE, u"taken"); }, ERROR_INVALID_HANDLE},
      {"open event on a mutex's name", [] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, u"taken"); }, ERROR_INVALID_HANDLE},
      {"create mutex on a semaphore's name", [] { return CreateMutexW(nullptr, FALSE, u"sem"); }, ERROR_INVALID_HANDLE},
      {"mapping on a mutex's name",
       [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"taken"); },
       ERROR_INVALID_HANDLE},
      {"open missing", [] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, u"missing"); }, ERROR_FILE_NOT_FOUND},
      {"open without name", [] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr); }, ERROR_INVALID_PARAMETER},
      {"open empty name", [] { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u""); }, ERROR_INVALID_PARAMETER},
      {"name too long", [&] { return CreateEventW(nullptr, TRUE, FALSE, tooLong.c_str()); }, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an error left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(c.call(), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  Owned ok(CreateEventW(nullptr, TRUE, FALSE, longest.c_str()));
  EXPECT_NE(ok.get(), nullptr);
  Owned again(OpenEventW(EVENT_ALL_ACCESS, FALSE, longest.c_str()));
  EXPECT_NE(again.get(), nullptr);
}

TEST_F(KernelTest, LastHandleClosedDestroysNamedObject) {
  // Counts are compared with this starting value, so objects that exist already do not matter.
  int before = plat::kernel::LiveObjects();
  HANDLE a = CreateEventW(nullptr, TRUE, TRUE, u"ephemeral");
  HANDLE b = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ephemeral");
  ASSERT_TRUE(a && b);
  CloseHandle(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // still alive through b
  CloseHandle(b);
  // The object goes with its last handle, and its name with it, so the open below finds nothing.
  EXPECT_EQ(plat::kernel::LiveObjects(), before);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ephemeral"), nullptr);
  Owned fresh(CreateEventW(nullptr, TRUE, FALSE, u"ephemeral"));
  EXPECT_EQ(GetLastError(), 0u);
  // The first event was created signalled and this one clear, so a time-out shows that no old
  // state came back.
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, ObjectOfAnEndedProcessIsGone) {
  Owned go(CreateEventW(nullptr, TRUE, FALSE, u"go"));
  Owned ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
  kvtest::Child child = kvtest::StartChild("event_holder");
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  {
    // While the child holds it, a create opens the signalled event.
    Owned held(CreateEventW(nullptr, FALSE, FALSE, u"held"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The create asked for a clear event, so a successful wait shows it is the child's. The
    // parent's handle has to end with this block, or it would keep the object alive after the
    // child.
    EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
  }
  SetEvent(go);
  // The child's end must come before the create below; while it still runs, the name may still
  // lead to its event.
  ASSERT_EQ(child.wait(), 0);
  Owned fresh(CreateEventW(nullptr, FALSE, FALSE, u"held"));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, KilledProcessDropsItsHandles) {
  Owned go(CreateEventW(nullptr, TRUE, FALSE, u"go"));
  Owned ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
  kvtest::Child child = kvtest::StartChild("event_holder");
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  // SIGKILL cannot be caught, so the child runs no clean-up of its own. Its handle must be dropped
  // on its behalf before the name is free again.
  child.kill(SIGKILL);
  Owned fresh(CreateEventW(nullptr, FALSE, FALSE, u"held"));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, ChildSignalsEventParentWaitsOn) {
  Owned ev(CreateEventW(nullptr, FALSE, FALSE, u"from_child"));
  kvtest::Child child = kvtest::StartChild("event_setter");
  EXPECT_EQ(WaitForSingleObject(ev, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(GetEventData(ev), 0xC0FFEEu);
  EXPECT_EQ(child.wait(), 0);
  // The auto-reset event was consumed by the wait.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, EventDataIsSharedByHandles) {
  Owned a(CreateEventW(nullptr, TRUE, FALSE, u"data"));
  Owned b(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"data"));
  EXPECT_EQ(GetEventData(a), 0u);
  ASSERT_TRUE(SetEventData(a, 1234));
  // The data belongs to the object and not to the handle it was written through.
  EXPECT_EQ(GetEventData(b), 1234u);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(KernelTest, AutoResetWakesExactlyOneWaiterAcrossProcesses) {
  Owned ev(CreateEventW(nullptr, FALSE, FALSE, u"auto"));
  Owned done(CreateSemaphoreW(nullptr, 0, 10, u"done"));
  std::vector<kvtest::Child> children;
  for (int i = 0; i < 3; ++i) children.push_back(kvtest::StartChild("event_waiter", {"auto", "30000"}));
  // All three must be queued before the first set. With a waiter missing, the counts below would
  // be off.
  ASSERT_TRUE(WaitersReach(ev, 3));
  // Region::wakeUp walks the queue and eventSatisfy clears the signal for the first live waiter,
  // so the rest no longer find it set. The rounds leave 2, 1 and then 0 waiters.
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(SetEvent(ev));
    // Handed to one waiter at once: the others still wait and the event stays reset.
    EXPECT_EQ(plat::kernel::WaitersOf(ev), 3 - round);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  }
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
  // Each round took one release, so a count left over would mean that a single set had woken more
  // than one child.
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, SetNamedEventSetsAnExistingEventAndCreatesNothing) {
  // A waiter in another process is woken through the name alone.
  Owned ev(CreateEventW(nullptr, FALSE, FALSE, u"by_name"));
  Owned done(CreateSemaphoreW(nullptr, 0, 10, u"done"));
  kvtest::Child child = kvtest::StartChild("event_waiter", {"by_name", "30000"});
  // The child must be waiting first, so that the set has to wake it and not merely leave a signal
  // for it to find.
  ASSERT_TRUE(WaitersReach(ev, 1));
  ASSERT_TRUE(SetNamedEvent(u"by_name"));
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(child.wait(), 0);
  // A manual-reset event stays set.
  Owned manual(CreateEventW(nullptr, TRUE, FALSE, u"by_name_manual"));
  ASSERT_TRUE(SetNamedEvent(u"by_name_manual"));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);

  Owned mutex(CreateMutexW(nullptr, FALSE, u"a_mutex"));
  struct Case {
    const char* what;
    LPCWSTR name;
    DWORD error;
  } cases[] = {
      {"a name nobody holds", u"nobody", ERROR_FILE_NOT_FOUND},
      {"a mutex's name", u"a_mutex", ERROR_INVALID_HANDLE},
      {"an empty name", u"", ERROR_INVALID_PARAMETER},
      {"no name", nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SetNamedEvent(c.name)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The failed call on this name must not have created the event.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"nobody"), nullptr);
  // The refused call left the mutex alone: it is still free, so this wait takes it and the release
  // below gives it back.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
}

TEST_F(KernelTest, PulseWakesEveryManualResetWaiterAndLeavesItReset) {
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, u"pulse"));
  Owned done(CreateSemaphoreW(nullptr, 0, 10, u"done"));
  std::vector<kvtest::Child> children;
  for (int i = 0; i < 3; ++i) children.push_back(kvtest::StartChild("event_waiter", {"pulse", "30000"}));
  // A waiter in this process too.
  DWORD local = 0;
  std::thread t([&] { local = WaitForSingleObject(ev, 30000); });
  // Three children and one local thread make 4. A pulse leaves no signal behind, so a waiter that
  // arrived after it would miss it and sit out its 30 seconds.
  ASSERT_TRUE(WaitersReach(ev, 4));
  ASSERT_TRUE(PulseEvent(ev));
  // The waiters are already off the queue when the pulse returns, even if their threads have not
  // run yet.
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  t.join();
  EXPECT_EQ(local, WAIT_OBJECT_0);
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
}

TEST_F(KernelTest, PulseOnAutoResetWakesOne) {
  Owned ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  DWORD results[2] = {0, 0};
  std::thread a([&] { results[0] = WaitForSingleObject(ev, 30000); });
  std::thread b([&] { results[1] = WaitForSingleObject(ev, 30000); });
  ASSERT_TRUE(WaitersReach(ev, 2));
  ASSERT_TRUE(PulseEvent(ev));
  // Either thread may have been the one woken, as their order in the queue is not fixed; only the
  // count is checked.
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 1);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  // Releases the waiter the pulse left behind, so that both joins end without its time-out.
  ASSERT_TRUE(SetEvent(ev));
  a.join();
  b.join();
  EXPECT_EQ(results[0], WAIT_OBJECT_0);
  EXPECT_EQ(results[1], WAIT_OBJECT_0);
}

TEST_F(KernelTest, WaitKeepsAnObjectWhoseLastHandleIsClosed) {
  // On the virtual clock the 100 ms pass only with the Advance below, so the wait cannot time out
  // while the handle is being closed.
  plat::clock::SetVirtual(true);
  int before = plat::kernel::LiveObjects();
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"closing");
  DWORD r = 0;
  std::thread t([&] { r = WaitForSingleObject(ev, 100); });
  ASSERT_TRUE(WaitersReach(ev, 1));
  ASSERT_TRUE(CloseHandle(ev));
  // Out of the namespace at once, alive until the waiter leaves.
  Owned fresh(CreateEventW(nullptr, TRUE, FALSE, u"closing"));
  EXPECT_EQ(GetLastError(), 0u);
  // The two are the closed event, kept by its waiter, and the new one of the same name.
  EXPECT_EQ(plat::kernel::LiveObjects(), before + 2);
  plat::clock::Advance(100);
  t.join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
  // The time-out takes the waiter off the queue through Region::unlinkWaiter, which then calls
  // maybeDestroy on the object. Only the new event remains.
  EXPECT_EQ(plat::kernel::LiveObjects(), before + 1);
}

TEST(Devices, NeverSeeEachOthersObjects) {
  HANDLE first;
  {
    kvtest::TempDevice a;
    first = CreateEventW(nullptr, TRUE, TRUE, u"per_device");
    ASSERT_NE(first, nullptr);
    // A second device becomes the current one, so the names used from here on are looked up there.
    kvtest::TempDevice b;
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"per_device"), nullptr);
    Owned other(CreateEventW(nullptr, TRUE, FALSE, u"per_device"));
    EXPECT_EQ(GetLastError(), 0u);
    // A handle of the first device still works, and cannot be mixed with this one's.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    HANDLE both[2] = {first, other};
    // The first event is signalled and could satisfy the wait alone, so the failure comes from
    // mixing two devices in one call.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The handle is declared outside the block, so it is closed only after both devices have gone
  // out of scope.
  CloseHandle(first);
}
