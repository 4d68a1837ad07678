// Releasing what held a caller's data clears it: the blocks of AllocTracked (a call's
// tracked blocks, its answer buffer) are zero by the time their memory goes back, and a
// service message's buffer is cleared when it goes back to its free list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "plat/sync.h"
#include "wys/credentials.h"
#include "wys/service_codes.h"
#include "wysrv/service_context.h"
#include "wysrv/service_helpers.h"
#include "wysrv/service_queues.h"

namespace {

struct Released {
  size_t size = 0;
  bool zero = false;
};
std::vector<Released> g_released;

void Observe(const void* block, size_t size) {
  const BYTE* b = static_cast<const BYTE*>(block);
  g_released.push_back({size, std::all_of(b, b + size, [](BYTE x) { return x == 0; })});
}

class ReleaseClearsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released.clear();
    previous_ = WysSetReleaseObserver(Observe);
  }
  void TearDown() override { WysSetReleaseObserver(previous_); }
  WysReleaseObserver previous_ = nullptr;
};

void FillSecret(void* block, size_t size) { std::memset(block, 0x5A, size); }

TEST_F(ReleaseClearsTest, TrackedAndUntrackedBlocksAreZeroWhenFreed) {
  const size_t sizes[] = {1, 24, 2264, 40960};
  void* tracking[WYS_MAX_TRACKED] = {};
  DWORD count = 0;
  for (size_t size : sizes) {
    void* block = AllocTracked(size, tracking, &count);
    ASSERT_NE(block, nullptr);
    FillSecret(block, size);
  }
  void* loose = AllocTracked(528);
  ASSERT_NE(loose, nullptr);
  FillSecret(loose, 528);

  FreeTracked(tracking, &count);
  EXPECT_EQ(count, 0u);
  FreeMemory(loose);
  FreeMemory(nullptr);

  ASSERT_EQ(g_released.size(), 5u);
  // The last tracked block first, then the loose one; each cleared whole.
  const size_t order[] = {40960, 2264, 24, 1, 528};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_released[i].size, order[i]);
    EXPECT_TRUE(g_released[i].zero);
  }
}

// A message's data (here credentials for the credential cache) does not stay in its buffer
// once the buffer is free again: taken and given back, flushed, or not posted at all.
TEST_F(ReleaseClearsTest, MessageBuffersAreClearedWhenTheyGoBack) {
  auto ctx = std::make_unique<WYS_ServiceContext>();
  ServiceLockInit(ctx.get());
  ServiceQueuesInit(ctx.get());
  ASSERT_TRUE(ServiceQueuesCreateSemaphores(ctx.get()));
  InterlockedExchange(&g_ServiceEnabled, 1);
  WYS_ServiceQueue* q = ServiceQueueOf(ctx.get(), WYS_QUEUE_CCM);
  BYTE secret[WYS_CREDENTIALS_SIZE];
  std::memset(secret, 0x5A, sizeof secret);
  auto cleared = [&] {
    for (const WYS_ServiceMessage& m : q->Buffers)
      if (std::any_of(m.Data, m.Data + sizeof m.Data, [](BYTE x) { return x == 0x5A; })) return false;
    return true;
  };

  struct Way {
    const char* name;
    void (*release)(WYS_ServiceContext*);
  };
  const Way ways[] = {
      {"taken and returned",
       [](WYS_ServiceContext* c) {
         WYS_ServiceMessage* m = TakeServiceMessage(c, WYS_QUEUE_CCM);
         ASSERT_NE(m, nullptr);
         ReturnServiceMessage(c, WYS_QUEUE_CCM, m);
       }},
      {"flushed", [](WYS_ServiceContext* c) { FlushServiceQueue(c, WYS_QUEUE_CCM); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(PostServiceMessage(ctx.get(), WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS, sizeof secret, secret), 0u);
    ASSERT_FALSE(cleared());
    way.release(ctx.get());
    EXPECT_TRUE(cleared());
  }
  // A reserved buffer given back unposted.
  WYS_ServiceMessage* m = nullptr;
  ASSERT_EQ(ReserveServiceMessage(ctx.get(), WYS_QUEUE_CCM, 0, &m), 0u);
  std::memcpy(m->Data, secret, sizeof secret);
  CancelServiceMessage(ctx.get(), WYS_QUEUE_CCM, m);
  EXPECT_TRUE(cleared());

  ServiceQueuesDelete(ctx.get());
  ServiceLockDelete(ctx.get());
}

}  // namespace
