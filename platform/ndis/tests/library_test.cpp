// The library functions: tagged memory, lookaside lists, spin locks, events, timers and
// sleeps on the device clock, packets and buffers, and the registry-backed configuration.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "fixture.h"
#include "plat/device.h"
#include "plat/kernel_diag.h"
#include "plat/registry.h"
#include "plat/time.h"

using namespace ndistest;

namespace {

constexpr ULONG kTag = 0x74736554;  // "Test"

class LibraryTest : public NdisTest {};

// ---- Memory ------------------------------------------------------------------------------

TEST_F(LibraryTest, TaggedMemoryIsAccountedAndForeignFreesAreCaught) {
  // Two tags keep the accounts apart: 100 bytes under kTag and 28 under the other make a total of
  // 128. A request for zero bytes is refused and leaves the pointer null.
  PVOID a = nullptr, b = nullptr, none = nullptr;
  ASSERT_EQ(NdisAllocateMemoryWithTag(&a, 100, kTag), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(NdisAllocateMemoryWithTag(&b, 28, 0x41414141), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 100u);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 128u);
  EXPECT_EQ(NdisAllocateMemoryWithTag(&none, 0, kTag), NDIS_STATUS_FAILURE);
  EXPECT_EQ(none, nullptr);
  NdisFreeMemory(a, 100, 0);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 0u);
  // The second free of a is recognised by its address and changes nothing. A wrong length, by
  // contrast, is only noted: the block of 28 is released all the same, which is why the total
  // comes to 0 afterwards.
  NdisFreeMemory(a, 100, 0);
  ExpectDiagnostic("did not allocate");
  NdisFreeMemory(b, 27, 0);
  ExpectDiagnostic("length 27 for a block of 28 bytes tagged AAAA");
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
  // The predicate answers true for allocations that shall fail, so only kTag is refused. The empty
  // function afterwards removes the fault, which would otherwise hit later allocations too.
  plat::ndis::SetAllocationFault([](ULONG tag, ULONG) { return tag == kTag; });
  EXPECT_EQ(NdisAllocateMemoryWithTag(&a, 8, kTag), NDIS_STATUS_FAILURE);
  EXPECT_EQ(NdisAllocateMemoryWithTag(&b, 8, 0x41414141), NDIS_STATUS_SUCCESS);
  plat::ndis::SetAllocationFault({});
  NdisFreeMemory(b, 8, 0);
}

TEST_F(LibraryTest, LookasideListCountsItsBlocks) {
  NPAGED_LOOKASIDE_LIST list;
  NdisInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 578, kTag, 0);
  PVOID x = NdisAllocateFromNPagedLookasideList(&list);
  PVOID y = NdisAllocateFromNPagedLookasideList(&list);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 2u * 578u);
  plat::ndis::SetAllocationFault([](ULONG tag, ULONG) { return tag == kTag; });
  // Nothing is kept yet, so this call has to ask for memory and meets the fault. AllocateMisses is
  // 1, not 3: the two earlier calls also took new memory but succeeded.
  EXPECT_EQ(NdisAllocateFromNPagedLookasideList(&list), nullptr);
  EXPECT_EQ(list.AllocateMisses, 1u);
  plat::ndis::SetAllocationFault({});
  NdisFreeToNPagedLookasideList(&list, x);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 578u);  // a block the list keeps is not in use
  EXPECT_EQ(NdisAllocateFromNPagedLookasideList(&list), x);  // and goes out again
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 2u * 578u);
  NdisFreeToNPagedLookasideList(&list, x);
  // x is back and y is still out, so deletion notes one block. The free of y after that is still
  // accepted and brings the account to 0.
  NdisDeleteNPagedLookasideList(&list);
  ExpectDiagnostic("1 blocks");
  NdisFreeToNPagedLookasideList(&list, y);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 0u);
}

// Many blocks out at once, more given back than the list keeps (those go back to memory), in
// an order unlike the one they came in: the list still tells its blocks from others, a block
// freed twice is refused whether it was kept or went back to memory, and what is kept goes
// out again.
TEST_F(LibraryTest, LookasideListKnowsManyBlocksThroughFreesPastItsDepth) {
  NPAGED_LOOKASIDE_LIST list;
  NdisInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 40, kTag, 4);
  std::vector<PVOID> out;
  for (int i = 0; i < 300; ++i) {
    out.push_back(NdisAllocateFromNPagedLookasideList(&list));
    ASSERT_NE(out.back(), nullptr);
  }
  // Every third block first, then the rest from the back.
  std::vector<PVOID> order;
  for (size_t i = 0; i < out.size(); i += 3) order.push_back(out[i]);
  // The decrement sits in the condition, so the body sees 299 down to 0 and the unsigned index
  // stops without wrapping.
  for (size_t i = out.size(); i-- > 0;)
    if (i % 3 != 0) order.push_back(out[i]);
  for (size_t i = 0; i < order.size(); ++i) {
    NdisFreeToNPagedLookasideList(&list, order[i]);
    // Hits i = 0, 50 and so on up to 250. The first is one of the four blocks kept, the other five
    // went back to memory, so both kinds of double free are tried; TotalFrees stays at 300
    // although 306 frees were made.
    if (i % 50 == 0) {  // freed twice: refused, nothing else changes
      NdisFreeToNPagedLookasideList(&list, order[i]);
      ExpectDiagnostic("did not hand out");
    }
  }
  EXPECT_EQ(list.TotalFrees, 300u);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 0u);
  int foreign = 0;
  NdisFreeToNPagedLookasideList(&list, &foreign);
  ExpectDiagnostic("did not hand out");
  // The four it kept (the first given back) go out again; a fifth is new memory.
  std::vector<PVOID> again;
  for (int i = 0; i < 5; ++i) again.push_back(NdisAllocateFromNPagedLookasideList(&list));
  // The kept blocks are out[0], out[3], out[6] and out[9], the first four in order. find returning
  // its end iterator means the block is not among them; the sequence in which they come out is
  // left open.
  for (int i = 0; i < 4; ++i) EXPECT_NE(std::find(order.begin(), order.begin() + 4, again[i]), order.begin() + 4);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 5u * 40u);
  for (PVOID p : again) NdisFreeToNPagedLookasideList(&list, p);
  NdisDeleteNPagedLookasideList(&list);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTag), 0u);
}

TEST_F(LibraryTest, SpinLockExcludesOtherThreads) {
  NDIS_SPIN_LOCK lock;
  NdisAllocateSpinLock(&lock);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Read and write are separate steps, so without mutual exclusion two threads could load the
      // same value and lose a count; 4 threads of 20000 rounds must give exactly 80000.
      for (int i = 0; i < 20000; ++i) {
        NdisAcquireSpinLock(&lock);
        long v = counter;
        counter = v + 1;
        NdisReleaseSpinLock(&lock);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  NdisAcquireSpinLock(&lock);
  NdisFreeSpinLock(&lock);
  ExpectDiagnostic("still held");
  NdisReleaseSpinLock(&lock);
  NdisFreeSpinLock(&lock);
}

// Entries pushed from several threads while another flushes the list again and again: each
// comes out exactly once, and a flush returns what it took newest first.
TEST_F(LibraryTest, InterlockedListHandsOutEveryPushedEntryOnce) {
  SLIST_HEADER list;
  NdisInitializeSListHead(&list);
  EXPECT_EQ(NdisInterlockedFlushSList(&list), nullptr);
  SINGLE_LIST_ENTRY a{}, b{};
  // A push returns the entry that was first before it: null on the empty list, then a. The flush
  // takes the whole chain at once, here b, a, null, and leaves the list empty.
  EXPECT_EQ(NdisInterlockedPushEntrySList(&list, &a, nullptr), nullptr);
  EXPECT_EQ(NdisInterlockedPushEntrySList(&list, &b, nullptr), &a);
  PSINGLE_LIST_ENTRY taken = NdisInterlockedFlushSList(&list);
  ASSERT_EQ(taken, &b);
  EXPECT_EQ(taken->Next, &a);
  EXPECT_EQ(a.Next, nullptr);
  EXPECT_EQ(NdisInterlockedFlushSList(&list), nullptr);

  constexpr int kThreads = 4, kEach = 20000;
  std::vector<SINGLE_LIST_ENTRY> entries(kThreads * kEach);
  std::vector<int> seen(entries.size(), 0);
  std::atomic<int> pushersLeft{kThreads};
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t)
    pushers.emplace_back([&, t] {
      // Every thread pushes its own slice of entries, thread 2 for instance 40000 to 59999, so no
      // entry is pushed twice and its address alone tells its index.
      for (int i = 0; i < kEach; ++i) NdisInterlockedPushEntrySList(&list, &entries[size_t(t * kEach + i)], nullptr);
      --pushersLeft;
    });
  auto drain = [&] {
    // Once flushed, a chain belongs to the draining thread, and no entry is pushed again, so the
    // links can be followed without a lock. Pointer subtraction turns the entry back into its
    // index in seen.
    for (PSINGLE_LIST_ENTRY e = NdisInterlockedFlushSList(&list); e; e = e->Next) ++seen[size_t(e - entries.data())];
  };
  while (pushersLeft.load() > 0) drain();
  for (auto& t : pushers) t.join();
  // Entries pushed after the last flush in the loop are still in the list; this final drain runs
  // after the joins, when no push can follow. A lost entry would show 0 in seen, a doubled one 2.
  drain();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(entries.size()));
}

// ---- Events, sleeps and timers on the device clock -----------------------------------------

TEST_F(LibraryTest, EventsWaitOnTheDeviceClock) {
  plat::clock::SetVirtual(true);
  NDIS_EVENT e;
  NdisInitializeEvent(&e);
  std::atomic<int> timedOut{-1};
  std::thread first([&] { timedOut = NdisWaitEvent(&e, 1000); });
  // Advancing once by 1000 would not do, since the thread may enter its wait late; the clock moves
  // in steps until the answer is there.
  while (timedOut.load() == -1) {
    plat::clock::Advance(100);  // virtual time passes only when a test moves it
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  first.join();
  EXPECT_EQ(timedOut.load(), FALSE);
  NdisSetEvent(&e);
  EXPECT_TRUE(NdisWaitEvent(&e, 1000));
  EXPECT_TRUE(NdisWaitEvent(&e, 0));  // manual reset: still set
  NdisResetEvent(&e);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = NdisWaitEvent(&e, 0); });  // no limit
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(result.load(), -1);
  NdisSetEvent(&e);
  waiter.join();
  EXPECT_EQ(result.load(), TRUE);
  NdisFreeEvent(&e);
  EXPECT_EQ(e.Event, nullptr);
}

// The sleep argument counts microseconds while the clock counts milliseconds: 10000 becomes 10.
// The sleeper itself reads the clock on both sides, so time moved before it starts is not counted.
TEST_F(LibraryTest, SleepWaitsForTheDeviceClockAndStallDoesNot) {
  plat::clock::SetVirtual(true);
  std::atomic<bool> done{false};
  std::atomic<ULONGLONG> started{0}, ended{0};
  std::thread sleeper([&] {
    started = plat::clock::NowMs();
    NdisMSleep(10000);  // 10 ms
    ended = plat::clock::NowMs();
    done = true;
  });
  while (!done) {
    plat::clock::Advance(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sleeper.join();
  EXPECT_GE(ended - started, 10u);
  ULONGLONG before = plat::clock::NowMs();
  // Neither call may move the virtual clock, though the stall is for 50 ms. With the clock
  // standing still, the two readings of the up time below can be compared for equality.
  NdisStallExecution(50000);
  NdisMSleep(10);  // below a millisecond: only yields in virtual mode
  EXPECT_EQ(plat::clock::NowMs(), before);
  ULONG up = 0;
  NdisGetSystemUpTime(&up);
  EXPECT_EQ(up, GetTickCount());
}

// On the real clock a stall lasts at least as long as asked, short or long; a long one sleeps
// (a driver's boot stalls for about 190 ms), so its thread takes next to no processor time.
TEST_F(LibraryTest, StallOnTheRealClockLastsItsTimeAndSleepsThroughLongOnes) {
  plat::clock::SetVirtual(false);
  const auto threadCpuUs = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
  };
  for (UINT us : {1u, 4u, 5u, 10u, 50u, 30000u}) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuUs();
    NdisStallExecution(us);
    const double cpuUs = threadCpuUs() - cpuStart;
    // Only a lower bound on elapsed time, as the scheduler may add to a stall. The processor limit
    // applies to the 30 ms case alone, at a tenth of its length, so shorter stalls are free to
    // spin.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(us)) << us;
    if (us >= 30000) {
      EXPECT_LT(cpuUs, 3000.0) << "a stall of " << us << " us spun";
    }
  }
}

// Records which timer fired and when. The mutex guards fired because timer functions may run on
// the wrapper's timer thread while the test reads.
struct TimerLog {
  std::mutex mu;
  std::vector<std::pair<int, ULONGLONG>> fired;  // (id, device time)
  std::function<void(int)> onFire;
  void add(int id) {
    {
      std::lock_guard<std::mutex> lock(mu);
      fired.emplace_back(id, plat::clock::NowMs());
    }
    // Called with the lock released: onFire may call ids(), which takes the same non-recursive
    // mutex and would otherwise deadlock.
    if (onFire) onFire(id);
  }
  std::vector<int> ids() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<int> v;
    for (auto& f : fired) v.push_back(f.first);
    return v;
  }
};
// timerFired finds its log here. Tests point it at a local, so no logged timer may still fire once
// that test has returned.
TimerLog* g_log = nullptr;
VOID timerFired(PVOID, PVOID context, PVOID, PVOID) {
  // The context is no address but the id itself, cast to a pointer when the timer was initialised.
  g_log->add(static_cast<int>(reinterpret_cast<intptr_t>(context)));
}
// Timers that add their ids to g_log when they fire.
void initLoggedTimers(std::initializer_list<std::pair<NDIS_TIMER*, int>> timers) {
  for (auto [timer, id] : timers) NdisInitializeTimer(timer, timerFired, reinterpret_cast<PVOID>(intptr_t(id)));
}

TEST_F(LibraryTest, TimersFireInDueOrderOnTheDeviceClock) {
  plat::clock::SetVirtual(true);
  TimerLog log;
  g_log = &log;
  NDIS_TIMER t[4];
  for (int i = 0; i < 4; ++i) NdisInitializeTimer(&t[i], timerFired, reinterpret_cast<PVOID>(intptr_t(i)));
  ULONGLONG start = plat::clock::NowMs();
  NdisSetTimer(&t[0], 300);
  NdisSetTimer(&t[1], 100);
  NdisSetTimer(&t[2], 200);
  NdisSetTimer(&t[3], 200);  // due with 2: runs after it, in arming order
  // One millisecond short of the earliest timer, so nothing may run yet. The next step jumps past
  // all four, yet the entries must carry their own due times, start + 100 for the first and start
  // + 300 for the last, not the time at which the jump ends.
  plat::ndis::AdvanceClock(99);
  EXPECT_TRUE(log.ids().empty());
  plat::ndis::AdvanceClock(1000);
  EXPECT_EQ(log.ids(), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(log.fired[0].second, start + 100);
  EXPECT_EQ(log.fired[3].second, start + 300);
  g_log = nullptr;
}

// The timer thread sleeps until the earliest timer; one armed meanwhile to be due sooner
// wakes it, one due later does not need to.
TEST_F(LibraryTest, ATimerArmedWhileTheThreadSleepsRunsWhenDue) {
  plat::clock::SetVirtual(true);
  TimerLog log;
  g_log = &log;
  NDIS_TIMER late, later, soon;
  initLoggedTimers({{&late, 1}, {&later, 2}, {&soon, 3}});
  const ULONGLONG start = plat::clock::NowMs();
  NdisSetTimer(&late, 1000);
  plat::ndis::AdvanceClock(10);
  // Room for the thread to go to sleep until the first timer (it passes without, the thread
  // then sees the new timers before it sleeps).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The clock is at start + 10 here, so these are due at start + 1510 and start + 50. Both are
  // armed while the earliest timer is due at start + 1000; only the second has to shorten the
  // thread's wait.
  NdisSetTimer(&later, 1500);
  NdisSetTimer(&soon, 40);
  plat::ndis::AdvanceClock(39);
  EXPECT_TRUE(log.ids().empty());
  plat::ndis::AdvanceClock(1);
  EXPECT_EQ(log.ids(), std::vector<int>{3});
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(log.ids(), (std::vector<int>{3, 1, 2}));
  ASSERT_EQ(log.fired.size(), 3u);
  EXPECT_EQ(log.fired[0].second, start + 50);
  EXPECT_EQ(log.fired[1].second, start + 1000);
  EXPECT_EQ(log.fired[2].second, start + 1510);
  g_log = nullptr;
}

// A process that runs one device after another without shutting the wrapper down (as tests
// do): the timer thread whose event went with the first device neither spins nor waits on
// whatever took that event's number, and the next device's timers fire on its clock.
TEST_F(LibraryTest, TheTimerThreadOutlivesItsDeviceWithoutWorking) {
  plat::clock::SetVirtual(true);
  TimerLog log;
  g_log = &log;
  NDIS_TIMER first, second;
  initLoggedTimers({{&first, 1}, {&second, 2}});
  NdisSetTimer(&first, 10);
  plat::ndis::AdvanceClock(10);
  ASSERT_EQ(log.ids(), std::vector<int>{1});
  // The thread sleeps (nothing armed) when its device goes.
  device_ = std::make_unique<kvtest::TempDevice>();
  // The switch to virtual time is made again for the new device, whose start-up work must settle
  // before processor use is sampled.
  plat::clock::SetVirtual(true);
  ASSERT_TRUE(plat::kernel::WaitForDeviceRest(5000));
  // Two looks a second apart: no thread of this process but the test's is at work for long.
  int atWork = 0;
  // Twenty looks 50 ms apart cover a second. Fewer than ten hits are allowed for passing work; a
  // thread that spins would be seen at nearly each look.
  for (int i = 0; i < 20; ++i) {
    atWork += plat::kernel::ProcessAtWork(static_cast<int>(::getpid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(atWork, 10) << "a thread of the wrapper spins once its device has gone";
  const ULONGLONG start = plat::clock::NowMs();
  NdisSetTimer(&second, 100);
  plat::ndis::AdvanceClock(100);
  ASSERT_EQ(log.ids(), (std::vector<int>{1, 2}));
  EXPECT_EQ(log.fired[1].second, start + 100);
  g_log = nullptr;
}

TEST_F(LibraryTest, CancelAnswersWhetherAnArmingWasPending) {
  plat::clock::SetVirtual(true);
  TimerLog log;
  g_log = &log;
  NDIS_TIMER once, never, periodic;
  initLoggedTimers({{&once, 1}, {&never, 2}, {&periodic, 3}});
  BOOLEAN cancelled = TRUE;
  NdisCancelTimer(&never, &cancelled);
  EXPECT_FALSE(cancelled);  // never set

  NdisSetTimer(&once, 1000);
  NdisCancelTimer(&once, &cancelled);
  EXPECT_TRUE(cancelled);
  NdisCancelTimer(&once, &cancelled);
  EXPECT_FALSE(cancelled);  // cancelled already
  NdisSetTimer(&once, 1000);
  // Re-arming replaces the due time of 1000 by 1500 rather than adding a second firing: nothing at
  // 1200, one entry at 1500.
  NdisSetTimer(&once, 1500);  // re-arming moves it
  plat::ndis::AdvanceClock(1200);
  EXPECT_TRUE(log.ids().empty());
  plat::ndis::AdvanceClock(300);
  EXPECT_EQ(log.ids(), std::vector<int>{1});
  NdisCancelTimer(&once, &cancelled);
  EXPECT_FALSE(cancelled);  // fired

  // Due at 500, 1000, 1500 and 2000 after arming, so a single advance over 2000 ms runs it four
  // times.
  NdisSetPeriodicTimer(&periodic, 500);
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(log.ids().size(), 5u);  // 1 + four periods
  NdisCancelTimer(&periodic, &cancelled);
  EXPECT_TRUE(cancelled);  // a periodic timer stays armed between periods
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(log.ids().size(), 5u);
  g_log = nullptr;
}

NDIS_TIMER* g_selfCancel = nullptr;
TEST_F(LibraryTest, PeriodicTimerCancelledFromItsOwnFunctionStops) {
  plat::clock::SetVirtual(true);
  TimerLog log;
  g_log = &log;
  NDIS_TIMER t;
  g_selfCancel = &t;
  log.onFire = [](int) {
    // add stores the id before it calls onFire, so the size is already 3 during the third run. The
    // cancel answers TRUE because a periodic timer counts as armed even while its function runs.
    // Without the stop, 1000 ms would give ten firings.
    if (g_log->ids().size() == 3) {
      BOOLEAN cancelled;
      NdisCancelTimer(g_selfCancel, &cancelled);
      EXPECT_TRUE(cancelled);
    }
  };
  NdisInitializeTimer(&t, timerFired, nullptr);
  NdisSetPeriodicTimer(&t, 100);
  plat::ndis::AdvanceClock(1000);
  EXPECT_EQ(log.ids().size(), 3u);
  g_log = nullptr;
}

// ---- Packets and buffers ------------------------------------------------------------------

TEST_F(LibraryTest, PacketPoolsLimitAndPlaceTheirDescriptors) {
  // Room for two packets with 13 protocol bytes each; the odd size gives the alignment check below
  // something to prove. A third request answers NDIS_STATUS_RESOURCES and sets the pointer to
  // null.
  NDIS_HANDLE pool = nullptr;
  NDIS_STATUS status;
  NdisAllocatePacketPool(&status, &pool, 2, 13);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  PNDIS_PACKET a, b, c;
  NdisAllocatePacket(&status, &a, pool);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisAllocatePacket(&status, &b, pool);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisAllocatePacket(&status, &c, pool);
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(NdisPacketPoolUsage(pool), 2u);
  // The out-of-band block follows 13 bytes of protocol area, aligned; it starts with success.
  EXPECT_GE(a->Private.NdisPacketOobOffset, offsetof(NDIS_PACKET, ProtocolReserved) + 13);
  EXPECT_EQ(a->Private.NdisPacketOobOffset % 8, 0);
  EXPECT_EQ(NDIS_GET_PACKET_STATUS(a), NDIS_STATUS_SUCCESS);
  std::memset(a->ProtocolReserved, 0xEE, 13);
  NDIS_SET_PACKET_STATUS(a, NDIS_STATUS_PENDING);
  EXPECT_EQ(NDIS_GET_PACKET_STATUS(a), NDIS_STATUS_PENDING);
  NdisFreePacket(b);
  // Freeing the pool with a packet out is noted, but the packet stays valid: it can still be freed
  // once, and the second time is caught.
  NdisFreePacketPool(pool);  // a is still out
  ExpectDiagnostic("still allocated");
  NdisFreePacket(a);
  NdisFreePacket(a);
  ExpectDiagnostic("freed twice");
}

TEST_F(LibraryTest, BufferChainsAndPacketQueries) {
  NDIS_HANDLE packets, buffers;
  NDIS_STATUS status;
  NdisAllocatePacketPool(&status, &packets, 2, 0);
  NdisAllocateBufferPool(&status, &buffers, 3);
  BYTE one[10], two[20], three[4096];
  // Counting on from one buffer into the next makes each byte equal to its offset in the chain, so
  // a copied range can be checked by value.
  for (int i = 0; i < 10; ++i) one[i] = BYTE(i);
  for (int i = 0; i < 20; ++i) two[i] = BYTE(10 + i);
  PNDIS_BUFFER b1, b2, b3, b4;
  NdisAllocateBuffer(&status, &b1, buffers, one, 10);
  NdisAllocateBuffer(&status, &b2, buffers, two, 20);
  NdisAllocateBuffer(&status, &b3, buffers, three + 4000, 96);  // within one page... or across
  NdisAllocateBuffer(&status, &b4, buffers, one, 1);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);  // the pool holds three
  PNDIS_PACKET p;
  NdisAllocatePacket(&status, &p, packets);
  NdisChainBufferAtBack(p, b2);
  NdisChainBufferAtFront(p, b1);
  NdisChainBufferAtBack(p, b3);
  UINT phys, count, total;
  PNDIS_BUFFER first;
  NdisQueryPacket(p, &phys, &count, &first, &total);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(total, 126u);
  EXPECT_EQ(first, b1);
  // At least one page for each buffer; one that crosses a page boundary, depending on where the
  // stack put it, adds more.
  EXPECT_GE(phys, 3u);
  PVOID va;
  UINT firstLength, totalLength;
  NdisGetFirstBufferFromPacketSafe(p, &first, &va, &firstLength, &totalLength, NormalPagePriority);
  EXPECT_EQ(va, one);
  EXPECT_EQ(firstLength, 10u);
  EXPECT_EQ(totalLength, 126u);

  // Copy bytes 5..24 of p (across the first two buffers) into a one-buffer packet at 2.
  PNDIS_PACKET q;
  NdisAllocatePacket(&status, &q, packets);
  BYTE target[32] = {};
  PNDIS_BUFFER t;
  NdisUnchainBufferAtBack(p, &t);
  EXPECT_EQ(t, b3);
  // Length and address are changed on the existing descriptor, as the pool of three has none left.
  // From here on it describes the 32 bytes of target.
  NdisAdjustBufferLength(t, 32);
  NdisQueryBuffer(t, &va, &firstLength);
  EXPECT_EQ(firstLength, 32u);
  t->MappedSystemVa = target;  // reuse the descriptor over our target
  NdisChainBufferAtFront(q, t);
  UINT copied = 0;
  // The destination comes first. Bytes 5 to 9 are taken from the first buffer and 10 to 24 from
  // the second, landing at target[2] to target[21]; target[2] therefore holds 5.
  NdisCopyFromPacketToPacket(q, 2, 20, p, 5, &copied);
  EXPECT_EQ(copied, 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(target[2 + i], BYTE(5 + i));

  NdisUnchainBufferAtFront(p, &t);
  EXPECT_EQ(t, b1);
  NdisQueryPacket(p, nullptr, &count, nullptr, &total);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(total, 20u);
  NdisFreeBuffer(b1);
  NdisUnchainBufferAtFront(p, &t);
  NdisFreeBuffer(t);
  NdisUnchainBufferAtFront(q, &t);
  NdisFreeBuffer(t);
  NdisFreeBuffer(t);
  ExpectDiagnostic("freed twice");  // caught without touching the freed descriptor
  NdisFreePacket(p);
  NdisFreePacket(q);
  NdisFreePacketPool(packets);
  NdisFreeBufferPool(buffers);
}

// Descriptors come back to their pool and go out again: a handle that is not out (freed
// twice, from a freed pool, or never the wrapper's) is refused with a diagnostic, never freed
// into a pool where it would be handed out twice.
TEST_F(LibraryTest, HandlesNotOutAreRefusedAndNeverHandedOutTwice) {
  NDIS_STATUS status;
  NDIS_HANDLE packets = nullptr, buffers = nullptr;
  NdisAllocatePacketPool(&status, &packets, 4, 16);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisAllocateBufferPool(&status, &buffers, 4);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NPAGED_LOOKASIDE_LIST list;
  NdisInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 40, kTag, 0);

  // A descriptor that comes back is handed out again zeroed, as a new one.
  PNDIS_PACKET p = nullptr;
  NdisAllocatePacket(&status, &p, packets);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  // Both reserved areas are filled with non-zero bytes, so leftovers would show in the descriptor
  // handed out next.
  std::memset(p->ProtocolReserved, 0xAB, 16);
  std::memset(p->MiniportReserved, 0xCD, sizeof p->MiniportReserved);
  NdisFreePacket(p);
  PNDIS_PACKET again = nullptr;
  NdisAllocatePacket(&status, &again, packets);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(again->ProtocolReserved[i], 0) << i;
  for (size_t i = 0; i < sizeof again->MiniportReserved; ++i) EXPECT_EQ(again->MiniportReserved[i], 0) << i;
  EXPECT_EQ(NDIS_GET_PACKET_STATUS(again), NDIS_STATUS_SUCCESS);
  NdisFreePacket(again);

  // Memory the wrapper never allocated. The offsets used in it are multiples of 16, so alignment
  // alone does not give the handles away.
  alignas(16) static BYTE foreign[512] = {};
  // One row for each kind of handle, so that packets, buffers and lookaside blocks go through the
  // same sequence: free twice, free a foreign address, take two, give them back at the end.
  struct Case {
    const char* name;
    std::function<void()> freeTwice;  // frees a handle that is already back
    std::function<void()> freeForeign;
    std::function<std::pair<void*, void*>()> takeTwo;  // two handed out after the bad frees
    std::function<void(void*)> giveBack;
    const char* diagnostic;
  };
  PNDIS_PACKET onePacket = nullptr;
  PNDIS_BUFFER oneBuffer = nullptr;
  PVOID oneBlock = nullptr;
  const Case cases[] = {
      {"packet",
       [&] {
         NdisAllocatePacket(&status, &onePacket, packets);
         NdisFreePacket(onePacket);
         NdisFreePacket(onePacket);
       },
       [&] { NdisFreePacket(reinterpret_cast<PNDIS_PACKET>(foreign + 64)); },
       [&] {
         PNDIS_PACKET a = nullptr, b = nullptr;
         NdisAllocatePacket(&status, &a, packets);
         NdisAllocatePacket(&status, &b, packets);
         return std::pair<void*, void*>(a, b);
       },
       [&](void* x) { NdisFreePacket(static_cast<PNDIS_PACKET>(x)); }, "NdisFreePacket: not a packet of the wrapper"},
      {"buffer",
       [&] {
         NdisAllocateBuffer(&status, &oneBuffer, buffers, foreign, 10);
         NdisFreeBuffer(oneBuffer);
         NdisFreeBuffer(oneBuffer);
       },
       [&] { NdisFreeBuffer(reinterpret_cast<PNDIS_BUFFER>(foreign + 128)); },
       [&] {
         PNDIS_BUFFER a = nullptr, b = nullptr;
         NdisAllocateBuffer(&status, &a, buffers, foreign, 1);
         NdisAllocateBuffer(&status, &b, buffers, foreign, 1);
         return std::pair<void*, void*>(a, b);
       },
       [&](void* x) { NdisFreeBuffer(static_cast<PNDIS_BUFFER>(x)); }, "NdisFreeBuffer: not a buffer of the wrapper"},
      {"lookaside block",
       [&] {
         oneBlock = NdisAllocateFromNPagedLookasideList(&list);
         NdisFreeToNPagedLookasideList(&list, oneBlock);
         NdisFreeToNPagedLookasideList(&list, oneBlock);
       },
       [&] { NdisFreeToNPagedLookasideList(&list, foreign + 256); },
       [&] {
         return std::pair<void*, void*>(NdisAllocateFromNPagedLookasideList(&list),
                                        NdisAllocateFromNPagedLookasideList(&list));
       },
       [&](void* x) { NdisFreeToNPagedLookasideList(&list, x); }, "a block the list did not hand out"},
  };
  std::vector<std::function<void()>> giveBack;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.freeTwice();
    ExpectDiagnostic(c.diagnostic);
    c.freeForeign();
    ExpectDiagnostic(c.diagnostic);
    // If a bad free had put a descriptor back a second time, these two requests could return the
    // same one; the foreign addresses must not turn up either.
    auto [a, b] = c.takeTwo();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, static_cast<void*>(foreign + 64));
    EXPECT_NE(b, static_cast<void*>(foreign + 256));
    // Giving back waits until all kinds are done, so two packets are still out for the usage
    // check. The reference to c stays good because the table outlives the loop.
    giveBack.push_back([&c, a, b] {
      c.giveBack(a);
      c.giveBack(b);
    });
  }
  EXPECT_EQ(NdisPacketPoolUsage(packets), 2u);
  for (auto& g : giveBack) g();
  EXPECT_EQ(NdisPacketPoolUsage(packets), 0u);

  // A packet of a pool that is gone is refused as well.
  NDIS_HANDLE gone = nullptr;
  NdisAllocatePacketPool(&status, &gone, 1, 0);
  PNDIS_PACKET orphan = nullptr;
  NdisAllocatePacket(&status, &orphan, gone);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisFreePacketPool(gone);
  ExpectDiagnostic("still allocated");
  NdisFreePacket(orphan);  // the last one: the pool goes with it
  NdisFreePacket(orphan);
  ExpectDiagnostic("NdisFreePacket: not a packet of the wrapper");
  // Pool handles are checked as well: once the pool has gone with its last packet, a request
  // through its handle fails with a diagnostic.
  NdisAllocatePacket(&status, &orphan, gone);
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
  ExpectDiagnostic("unknown pool");

  NdisFreePacketPool(packets);
  NdisFreeBufferPool(buffers);
  NdisDeleteNPagedLookasideList(&list);
}

// ---- Configuration ------------------------------------------------------------------------

std::function<void(NDIS_HANDLE adapter, NDIS_HANDLE config)> g_initHook;
// The smallest start that counts as success: it takes medium 0 without looking at the list and
// uses the adapter handle as its own context. The hook runs in here because the configuration
// context it gets is meant for use during initialisation.
NDIS_STATUS cfgInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM, UINT, NDIS_HANDLE adapter, NDIS_HANDLE config) {
  NdisMSetAttributesEx(adapter, adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfaceInternal);
  if (g_initHook) g_initHook(adapter, config);
  *selected = 0;
  return NDIS_STATUS_SUCCESS;
}
VOID cfgHalt(NDIS_HANDLE) {}
NDIS_STATUS cfgRequest(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_NOT_SUPPORTED; }
NDIS_STATUS cfgReset(PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
VOID cfgSend(NDIS_HANDLE, PPNDIS_PACKET, UINT) {}
// MinorNdisVersion stays 0 from the zeroed table, so this driver registers as 5.0, the version
// RegistrationSwitchRefusesOneVersionUntilCleared refuses first. One handler serves queries and
// sets, as both answer not supported.
NDIS_STATUS cfgEntry(PDRIVER_OBJECT object, PUNICODE_STRING path) {
  NDIS_HANDLE wrapper;
  NdisMInitializeWrapper(&wrapper, object, path, nullptr);
  NDIS50_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.InitializeHandler = cfgInitialize;
  c.HaltHandler = cfgHalt;
  c.QueryInformationHandler = cfgRequest;
  c.SetInformationHandler = cfgRequest;
  c.ResetHandler = cfgReset;
  c.SendPacketsHandler = cfgSend;
  return NdisMRegisterMiniport(wrapper, reinterpret_cast<PNDIS_MINIPORT_CHARACTERISTICS>(&c), sizeof(c));
}

TEST_F(LibraryTest, RegistrationSwitchRefusesOneVersionUntilCleared) {
  plat::ndis::RefuseMiniportVersion(5, 0);
  EXPECT_EQ(plat::ndis::LoadMiniportDriver(u"KVCFGMP", cfgEntry), NDIS_STATUS_BAD_VERSION);
  // The switch holds one version at a time, so naming 5.1 lets 5.0 through again; (0, 0) at the
  // end clears it for the tests that follow.
  plat::ndis::RefuseMiniportVersion(5, 1);  // another version: 5.0 registers
  EXPECT_EQ(plat::ndis::LoadMiniportDriver(u"KVCFGMP", cfgEntry), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(plat::ndis::UnloadMiniportDriver(u"KVCFGMP"));
  plat::ndis::RefuseMiniportVersion(0, 0);
}

// Writes to the key of adapter CFG1 and creates it if needed, which lets values be in place before
// the adapter is added. size is in bytes. A failed ASSERT leaves only this helper, not the calling
// test.
void setValue(const std::u16string& name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\CFG1\\Parms", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(LibraryTest, ConfigurationReadsAndWritesTheAdaptersRegistryKey) {
  ASSERT_EQ(plat::ndis::LoadMiniportDriver(u"KVCFGMP", cfgEntry), NDIS_STATUS_SUCCESS);
  DWORD dword = 2462000;
  setValue(u"DSFreq", REG_DWORD, &dword, 4);
  std::u16string dec = u"1234", hex = u"0x1F", bad = u"12ab", text = u"TALVEX-STATION";
  setValue(u"Dec", REG_SZ, dec.c_str(), DWORD(dec.size() * 2 + 2));
  setValue(u"Hex", REG_SZ, hex.c_str(), DWORD(hex.size() * 2 + 2));
  setValue(u"Bad", REG_SZ, bad.c_str(), DWORD(bad.size() * 2 + 2));
  setValue(u"StationName", REG_SZ, text.c_str(), DWORD(text.size() * 2 + 2));
  // The length 6 is given because the text holds zeros: a, 0, b, c, 0, 0. A plain literal would
  // end at the first one.
  std::u16string multi(u"a\0bc\0\0", 6);
  setValue(u"List", REG_MULTI_SZ, multi.data(), 12);
  BYTE blob[3] = {1, 2, 3};
  setValue(u"Blob", REG_BINARY, blob, 3);
  std::u16string mac = u"00-4B-56-00-00-09", badMac = u"00-4B-56";
  setValue(u"NetworkAddress", REG_SZ, mac.c_str(), DWORD(mac.size() * 2 + 2));

  // Runs inside AddAdapter further down, when the values are in the registry. It captures locals
  // by reference, so it has to be replaced or cleared before they go out of scope.
  g_initHook = [&](NDIS_HANDLE, NDIS_HANDLE context) {
    NDIS_STATUS status;
    NDIS_HANDLE config;
    NdisOpenConfiguration(&status, &config, context);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    // asked is the type requested, type the one that must come back. The stored type wins, so
    // dsfreq asked as a string still yields the integer, and its lower case shows that names
    // ignore case. Text is converted for integers: 0x1F gives 31, while 12ab fails as a whole
    // instead of giving 12.
    struct Case {
      NDIS_STRING name;
      NDIS_PARAMETER_TYPE asked;
      NDIS_STATUS status;
      NDIS_PARAMETER_TYPE type;
      ULONG integer;
    } cases[] = {
        {NDIS_STRING_CONST("DSFreq"), NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 2462000},
        {NDIS_STRING_CONST("dsfreq"), NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterInteger, 2462000},
        {NDIS_STRING_CONST("Dec"), NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 1234},
        {NDIS_STRING_CONST("Hex"), NdisParameterHexInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 31},
        {NDIS_STRING_CONST("Bad"), NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0},
        {NDIS_STRING_CONST("Missing"), NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0},
        {NDIS_STRING_CONST("NdisVersion"), NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 0x00050001},
        {NDIS_STRING_CONST("StationName"), NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterString, 0},
        {NDIS_STRING_CONST("List"), NdisParameterMultiString, NDIS_STATUS_SUCCESS, NdisParameterMultiString, 0},
        {NDIS_STRING_CONST("Blob"), NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterBinary, 0},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(plat::ToUtf8(std::u16string(c.name.Buffer, c.name.Length / 2)));
      PNDIS_CONFIGURATION_PARAMETER p = nullptr;
      NdisReadConfiguration(&status, &p, config, &c.name, c.asked);
      EXPECT_EQ(status, c.status);
      if (status != NDIS_STATUS_SUCCESS) {
        EXPECT_EQ(p, nullptr);
        continue;
      }
      EXPECT_EQ(p->ParameterType, c.type);
      if (c.type == NdisParameterInteger) {
        EXPECT_EQ(p->ParameterData.IntegerData, c.integer);
      }
      if (c.type == NdisParameterString) {
        EXPECT_EQ(std::u16string(p->ParameterData.StringData.Buffer, p->ParameterData.StringData.Length / 2), text);
      }
      if (c.type == NdisParameterMultiString) {
        // A multi-string keeps its inner and closing terminators in Length, 6 units or 12 bytes,
        // whereas the plain string above comes without its terminator.
        EXPECT_EQ(p->ParameterData.StringData.Length, 12u);
        EXPECT_EQ(std::u16string(p->ParameterData.StringData.Buffer, 6), multi);
      }
      if (c.type == NdisParameterBinary) {
        ASSERT_EQ(p->ParameterData.BinaryData.Length, 3u);
        EXPECT_EQ(std::memcmp(p->ParameterData.BinaryData.Buffer, blob, 3), 0);
      }
    }
    // Writes: an integer, a string, a multi-string and binary data.
    NDIS_STRING version = NDIS_STRING_CONST("DriverVersion");
    NDIS_CONFIGURATION_PARAMETER value{};
    value.ParameterType = NdisParameterInteger;
    value.ParameterData.IntegerData = 0x0300390C;
    NdisWriteConfiguration(&status, config, &version, &value);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    NDIS_STRING vendor = NDIS_STRING_CONST("VendorDesc");
    value.ParameterType = NdisParameterString;
    // The string only points at the literal, which lives for the whole program. value is reused,
    // so ParameterType has to change along with the data.
    NdisInitUnicodeString(&value.ParameterData.StringData, u"Veltrano, Inc.");
    NdisWriteConfiguration(&status, config, &vendor, &value);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);

    PVOID address = nullptr;
    UINT length = 0;
    NdisReadNetworkAddress(&status, &address, &length, config);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(length, 6u);
    // Compared as six raw bytes with an explicit length, since the address contains zeros, and
    // before the close, because the configuration handle owns the memory.
    EXPECT_EQ(std::memcmp(address, "\x00\x4B\x56\x00\x00\x09", 6), 0);
    NdisCloseConfiguration(config);
  };
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  ASSERT_EQ(plat::ndis::AddAdapter(u"CFG1", u"KVCFGMP", nullptr, options), NDIS_STATUS_SUCCESS);

  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\CFG1\\Parms", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"DriverVersion", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(v, 0x0300390Cu);
  WCHAR vendor[32] = {};
  // The query above used size for input and output, so it has to be set to the full array again,
  // in bytes.
  size = sizeof(vendor);
  EXPECT_EQ(RegQueryValueExW(key, u"VendorDesc", nullptr, &type, reinterpret_cast<BYTE*>(vendor), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(vendor), u"Veltrano, Inc.");
  RegCloseKey(key);

  // A configuration the driver leaves open is closed with the adapter and noted.
  setValue(u"NetworkAddress", REG_SZ, badMac.c_str(), DWORD(badMac.size() * 2 + 2));
  g_initHook = [&](NDIS_HANDLE, NDIS_HANDLE context) {
    NDIS_STATUS status;
    NDIS_HANDLE config;
    // Not closed, unlike in the first hook, so removing CFG2 has a handle to report.
    NdisOpenConfiguration(&status, &config, context);
    PVOID address = nullptr;
    UINT length = 9;
    NdisReadNetworkAddress(&status, &address, &length, config);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(length, 0u);
  };
  ASSERT_EQ(plat::ndis::AddAdapter(u"CFG2", u"KVCFGMP", nullptr, options), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::RemoveAdapter(u"CFG2"));
  ExpectDiagnostic("configuration handles left open");
  g_initHook = nullptr;
}

TEST_F(LibraryTest, MiniportTimerLeftArmedIsDisarmedWithItsAdapter) {
  plat::clock::SetVirtual(true);
  ASSERT_EQ(plat::ndis::LoadMiniportDriver(u"KVCFGMP", cfgEntry), NDIS_STATUS_SUCCESS);
  static NDIS_MINIPORT_TIMER timer;
  TimerLog log;
  g_log = &log;
  g_initHook = [&](NDIS_HANDLE adapter, NDIS_HANDLE) {
    NdisMInitializeTimer(&timer, adapter, timerFired, nullptr);
    NdisMSetPeriodicTimer(&timer, 1000);
  };
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  ASSERT_EQ(plat::ndis::AddAdapter(u"CFG1", u"KVCFGMP", nullptr, options), NDIS_STATUS_SUCCESS);
  // Periods end at 1000 and 2000, hence two firings. cfgHalt cancels nothing, so the removal
  // itself disarms the timer and notes it; the 5000 ms after that would otherwise bring five more.
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(log.ids().size(), 2u);
  ASSERT_TRUE(plat::ndis::RemoveAdapter(u"CFG1"));
  ExpectDiagnostic("timers still armed after halt");
  plat::ndis::AdvanceClock(5000);
  EXPECT_EQ(log.ids().size(), 2u);
  g_initHook = nullptr;
  g_log = nullptr;
}

}  // namespace
