// Service queues and the worker threads that read them, in one process without an adapter.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/errors.h"
#include "plat/sync.h"
#include "service_fixture.h"
#include "wysrv/service_context.h"
#include "wysrv/service_helpers.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"
#include "wysrv/stream_entries.h"
#include "wysrv/worker_threads.h"

namespace {

// A context with only its queues, semaphores and stop event: what the queue code and the
// worker threads use.
class QueuesTest : public ::testing::Test {
 protected:
  // The lock and the queues are set up before the semaphores are created. The enabled flag is
  // process-wide, not part of the context, so it is set here as well.
  void SetUp() override {
    ctx_.reset(new WYS_ServiceContext{});
    ServiceLockInit(ctx_.get());
    ServiceQueuesInit(ctx_.get());
    ASSERT_TRUE(ServiceQueuesCreateSemaphores(ctx_.get()));
    InterlockedExchange(&g_ServiceEnabled, 1);
  }
  // Threads are stopped first because they use the queues and the lock deleted below. The stop
  // also runs for tests that created no threads or already stopped them, so it has to accept both.
  // Setting the flag back to 1 keeps a test that disabled the service from affecting later ones.
  void TearDown() override {
    StopWorkerThreads(ctx_.get());
    ReleaseServiceStore();
    ServiceQueuesDelete(ctx_.get());
    ServiceLockDelete(ctx_.get());
    InterlockedExchange(&g_ServiceEnabled, 1);
  }
  // Counts the list itself, not the semaphore; after a flush the two differ.
  DWORD Pending(DWORD kind) { return QueueCount(&ServiceQueueOf(ctx_.get(), kind)->Pending); }
  DWORD Free(DWORD kind) { return QueueCount(&ServiceQueueOf(ctx_.get(), kind)->Free); }

  // Declared before ctx_, so it is destroyed after the context.
  kvtest::TempDevice device_;
  std::unique_ptr<WYS_ServiceContext> ctx_;
};

// c is never initialised or linked, so the queue code may compare its address but must not follow
// its links. QueueContains takes the list head, while the other calls take the queue.
TEST(LockedQueue, KeepsOrderAndMembership) {
  WYS_Queue q;
  QueueInit(&q, WYS_QUEUE_TAG_LIST);
  LIST_ENTRY a, b, c;
  QueuePutTail(&q, &a);
  QueuePutTail(&q, &b);
  EXPECT_TRUE(QueueContains(&q.Head, &a));
  EXPECT_FALSE(QueueContains(&q.Head, &c));
  EXPECT_FALSE(QueueContains(&q.Head, nullptr));
  EXPECT_EQ(QueueRemove(&q, &c), nullptr);  // not a member: nothing changes
  EXPECT_EQ(QueueCount(&q), 2u);
  EXPECT_EQ(QueueGetHead(&q), &a);
  EXPECT_EQ(QueueRemove(&q, &b), &b);
  // Both members are gone, one taken from the head and one removed by address, so an empty queue
  // gives null.
  EXPECT_EQ(QueueGetHead(&q), nullptr);
  EXPECT_EQ(q.Count, 0u);
  QueueDelete(&q);
}

TEST(ListToolkit, InsertsAndRemovesUnderTheLock) {
  CRITICAL_SECTION lock;
  AllocateSpinLock(&lock);
  LIST_ENTRY head, a, b, c;
  InitializeListHead(&head);
  InterlockedInsertTailList(&head, &b, &lock);
  InterlockedInsertHeadList(&head, &a, &lock);
  InterlockedInsertAfterEntry(&a, &c, &lock);  // a, c, b
  EXPECT_EQ(head.Flink, &a);
  EXPECT_EQ(a.Flink, &c);
  EXPECT_EQ(c.Flink, &b);
  EXPECT_EQ(b.Flink, &head);
  // Following Flink all the way round and then checking the head's Blink shows that the insertions
  // kept the list circular.
  EXPECT_EQ(head.Blink, &b);
  InterlockedRemoveEntry(&c, &lock);
  EXPECT_EQ(a.Flink, &b);
  EXPECT_EQ(b.Blink, &a);
  InterlockedRemoveEntry(&a, &lock);
  InterlockedRemoveEntry(&b, &lock);
  EXPECT_TRUE(IsListEmpty(&head));
  DeleteCriticalSection(&lock);
}

TEST(TrackedBlocks, AtMostFiveAreTrackedAndAllAreFreedLastFirst) {
  void* tracking[WYS_MAX_TRACKED] = {};
  DWORD count = 0;
  for (DWORD i = 0; i < WYS_MAX_TRACKED; ++i) {
    auto* block = static_cast<BYTE*>(AllocTracked(16, tracking, &count));
    ASSERT_TRUE(block);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(block[b], 0);  // zero-filled
  }
  EXPECT_EQ(count, WYS_MAX_TRACKED);
  // A refused allocation must leave the count alone, since FreeTracked relies on it to know how
  // many entries to release.
  EXPECT_EQ(AllocTracked(16, tracking, &count), nullptr);  // the array is full
  EXPECT_EQ(count, WYS_MAX_TRACKED);
  FreeTracked(tracking, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tracking[0], nullptr);
  // Without a tracking array nothing records the block, so the caller frees it with FreeMemory.
  void* plain = AllocTracked(8);
  ASSERT_TRUE(plain);
  FreeMemory(plain);
  FreeMemory(nullptr);
}

// Codes 100 to 119 take all 20 buffers of one kind, so the post with code 999 finds none free.
// Nothing reads the queue meanwhile, as this test starts no worker threads.
TEST_F(QueuesTest, TwentyPostsFitTheTwentyFirstIsRefused) {
  for (DWORD i = 0; i < WYS_QUEUE_BUFFERS; ++i)
    ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, 100 + i, 0, nullptr), 0u) << i;
  EXPECT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, 999, 0, nullptr), WYS_STATUS_NO_RESOURCES);
  EXPECT_EQ(Pending(WYS_QUEUE_CM), 20u);
  // Other kinds have their own buffers.
  EXPECT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CCM, 1, 0, nullptr), 0u);
  for (DWORD i = 0; i < WYS_QUEUE_BUFFERS; ++i) {
    WYS_ServiceMessage* m = TakeServiceMessage(ctx_.get(), WYS_QUEUE_CM);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Code, 100 + i);  // oldest first
    // Taking a message only removes it from the pending list; its buffer can be used again once it
    // is returned, which is why Free reaches 20 below.
    ReturnServiceMessage(ctx_.get(), WYS_QUEUE_CM, m);
  }
  EXPECT_EQ(Free(WYS_QUEUE_CM), 20u);
}

// Kinds 0 and 4 lie just outside the valid range. The two log rows test the length limit from both
// sides: one byte over is refused, exactly the limit is accepted.
TEST_F(QueuesTest, RefusedPostsLeaveNothingBehind) {
  BYTE big[WYS_MESSAGE_DATA_SIZE + 1] = {};
  struct Case {
    DWORD kind, length;
    DWORD expected;
  } cases[] = {
      {0, 0, WYS_STATUS_INVALID_INPUT},
      {4, 0, WYS_STATUS_INVALID_INPUT},
      {WYS_QUEUE_LOG, WYS_MESSAGE_DATA_SIZE + 1, WYS_STATUS_INVALID_INPUT},
      {WYS_QUEUE_LOG, WYS_MESSAGE_DATA_SIZE, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PostServiceMessage(ctx_.get(), c.kind, 1, c.length, big), c.expected) << c.kind << "/" << c.length;
  // Only the last row was accepted, so one message is pending; a refused post that still queued
  // its buffer would make it more.
  EXPECT_EQ(Pending(WYS_QUEUE_LOG), 1u);

  // A disabled service takes no work and says so.
  InterlockedExchange(&g_ServiceEnabled, 0);
  EXPECT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, 1, 0, nullptr), WYS_ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Pending(WYS_QUEUE_CM), 0u);
  // A zero time-out polls without blocking. WAIT_TIMEOUT shows that the refused post did not raise
  // the semaphore either, so no thread would wake for it.
  EXPECT_EQ(WaitForSingleObject(ServiceQueueOf(ctx_.get(), WYS_QUEUE_CM)->Semaphore, 0), WAIT_TIMEOUT);
}

TEST_F(QueuesTest, DataTravelsWithTheMessage) {
  const char16_t guid[] = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
  // sizeof counts bytes and includes the terminator: 38 characters plus one, at two bytes each,
  // make 78.
  ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, sizeof(guid), guid), 0u);
  WYS_ServiceMessage* m = TakeServiceMessage(ctx_.get(), WYS_QUEUE_CM);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Code, WYS_EVENT_CM_CONNECT);
  EXPECT_EQ(m->Length, sizeof(guid));
  EXPECT_EQ(std::memcmp(m->Data, guid, sizeof(guid)), 0);
  ReturnServiceMessage(ctx_.get(), WYS_QUEUE_CM, m);
}

// A flush returns the buffers but leaves the semaphore count as it was, so wake-ups can outnumber
// messages. Whoever waits on the semaphore must therefore accept a null from TakeServiceMessage.
TEST_F(QueuesTest, FlushKeepsTheWakeUpsAndLosesNoLaterPost) {
  HANDLE sem = ServiceQueueOf(ctx_.get(), WYS_QUEUE_CM)->Semaphore;
  for (DWORD i = 0; i < WYS_QUEUE_BUFFERS; ++i)
    ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, i, 0, nullptr), 0u);
  FlushServiceQueue(ctx_.get(), WYS_QUEUE_CM);
  EXPECT_EQ(Pending(WYS_QUEUE_CM), 0u);
  EXPECT_EQ(Free(WYS_QUEUE_CM), 20u);

  // The semaphore is at its maximum: a new post cannot raise it, yet the thread will wake for
  // it on one of the 20 wake-ups it still has.
  ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, 77, 0, nullptr), 0u);
  DWORD found = 0, wakeUps = 0;
  // Drains the semaphore as a worker would, but without blocking. Of the 20 wake-ups, the first
  // finds code 77 and the other 19 find an empty queue.
  while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) {
    ++wakeUps;
    if (WYS_ServiceMessage* m = TakeServiceMessage(ctx_.get(), WYS_QUEUE_CM)) {
      EXPECT_EQ(m->Code, 77u);
      ++found;
      ReturnServiceMessage(ctx_.get(), WYS_QUEUE_CM, m);
    }
  }
  EXPECT_EQ(wakeUps, 20u);
  EXPECT_EQ(found, 1u);
}

// Posting before the resume makes the order predictable: everything is already queued when the
// threads first run, so the manager's codes must reach the sink exactly as posted.
TEST_F(QueuesTest, ThreadsStartSuspendedAndResumeOnce) {
  wystest::RecordingSink sink;
  WysSetMessageSink(&sink);
  ASSERT_TRUE(CreateWorkerThreads(ctx_.get()));
  // Codes the connection manager takes without acting on them (never posted, or no effect).
  const DWORD codes[] = {WYS_EVENT_RESET_START, WYS_EVENT_RESET_END, WYS_EVENT_DISCONNECT, WYS_EVENT_LOGON,
                         WYS_EVENT_LOGOFF};
  for (DWORD code : codes) ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, code, 0, nullptr), 0u);
  ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CCM, 9, 4, "abcd"), 0u);
  ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_LOG, 1, 0, nullptr), 0u);
  // Suspended threads take nothing.
  EXPECT_EQ(Pending(WYS_QUEUE_CM), 5u);

  EXPECT_TRUE(ResumeWorkerThreads(ctx_.get()));
  // The second call reports false because the threads are already running.
  EXPECT_FALSE(ResumeWorkerThreads(ctx_.get()));
  // Seven is the five manager messages plus one each for the CCM and log queues. Three threads
  // deliver them, so order is checked only within the manager's queue.
  ASSERT_TRUE(sink.WaitFor(7));
  std::vector<wystest::SinkEntry> cm = sink.OfKind(WYS_QUEUE_CM);
  ASSERT_EQ(cm.size(), 5u);
  for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(cm[i].code, codes[i]);
  ASSERT_EQ(sink.OfKind(WYS_QUEUE_CCM).size(), 1u);
  EXPECT_EQ(sink.OfKind(WYS_QUEUE_CCM)[0].length, 4u);
  EXPECT_EQ(Free(WYS_QUEUE_CM), 20u);
  // The sink is a local object, so the threads must end before it is unregistered and goes out of
  // scope; a running worker could otherwise call a destroyed sink.
  StopWorkerThreads(ctx_.get());
  EXPECT_EQ(ctx_->CmThread, nullptr);
  WysSetMessageSink(nullptr);
}

// The threads are still suspended when the stop is requested and a message is still queued. The
// stop must end them anyway and clear their handles, without relying on an earlier resume or an
// empty queue.
TEST_F(QueuesTest, StopEndsThreadsThatNeverRan) {
  ASSERT_TRUE(CreateWorkerThreads(ctx_.get()));
  ASSERT_EQ(PostServiceMessage(ctx_.get(), WYS_QUEUE_CM, 1, 0, nullptr), 0u);
  StopWorkerThreads(ctx_.get());
  EXPECT_EQ(ctx_->CmThread, nullptr);
  EXPECT_EQ(ctx_->CradleThread, nullptr);
}

}  // namespace
