// Requests sent, answered, timed out and flushed from several threads at once: every
// request and every sequence completes exactly once, and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/ndis_host.h"
#include "talvex/card_request.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A port whose radio is another thread: submitted messages wait in a queue for it.
struct ThreadedRadio {
  // Guards inbox, which the sending side fills and the answering thread empties. buffersOut is
  // changed without this lock and is atomic for that reason.
  std::mutex mu;
  std::deque<Bytes> inbox;
  std::atomic<int> buffersOut{0};

  static uint8_t* Allocate(void* context, ULONG bytes, void** buffer) {
    auto* b = new Bytes(bytes);
    ++static_cast<ThreadedRadio*>(context)->buffersOut;
    *buffer = b;
    return b->data();
  }
  static void Release(void* context, void* buffer) {
    delete static_cast<Bytes*>(buffer);
    --static_cast<ThreadedRadio*>(context)->buffersOut;
  }
  static bool HasRoom(void*) { return true; }
  // The message is copied into the inbox and the port's buffer freed at once, so the answering
  // thread never shares memory with the request code. The lock covers only the push.
  static void Submit(void* context, void* buffer, ULONG) {
    auto* self = static_cast<ThreadedRadio*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mu);
      self->inbox.push_back(*static_cast<Bytes*>(buffer));
    }
    Release(context, buffer);
  }
  static void Queue(void* context, void* buffer, ULONG bytes) { Submit(context, buffer, bytes); }
  // Returns false at once when the inbox is empty and leaves the caller's message as it was; it
  // never waits.
  bool take(Bytes* m) {
    std::lock_guard<std::mutex> lock(mu);
    if (inbox.empty()) return false;
    *m = std::move(inbox.front());
    inbox.pop_front();
    return true;
  }
};

// The parameter picks the entry point: false sends plain requests, true sends each get as a
// sequence of its own.
class Concurrency : public ::testing::TestWithParam<bool> {};

TEST_P(Concurrency, EveryRequestCompletesOnce) {
  const bool sequences = GetParam();
  constexpr int kRequests = 3000;
  ThreadedRadio radio;
  ULONG refusal = 0;
  CardRequestState state{};
  MgmtPort port{&radio,
                &ThreadedRadio::Allocate,
                &ThreadedRadio::Release,
                &ThreadedRadio::HasRoom,
                &ThreadedRadio::Submit,
                &ThreadedRadio::Queue};
  ASSERT_EQ(CardRequestInit(&state, CardRequestConfig{nullptr, port, nullptr, nullptr, &refusal, 1464, 32}),
            NDIS_STATUS_SUCCESS);

  struct Slot {
    std::atomic<int> completions{0};
    std::atomic<NDIS_STATUS> status{0};
  };
  // Built at full size because atomics cannot be moved; the slots' addresses serve as callback
  // contexts and must not change.
  std::vector<Slot> slots(kRequests);
  auto onRequest = [](void* context, NDIS_STATUS status, const OidReply*, ULONG) {
    auto* slot = static_cast<Slot*>(context);
    slot->status = status;
    ++slot->completions;
  };
  auto onSequence = [](void* context, NDIS_STATUS status) {
    auto* slot = static_cast<Slot*>(context);
    slot->status = status;
    ++slot->completions;
  };

  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (int i = 0; i < kRequests; ++i) {
      NDIS_STATUS s = sequences
                          ? CardSingleRequest(&state, kCardGet, DOT11_OID_LINK_STATE, nullptr, 4, onSequence, &slots[i])
                          : CardRequestOid(&state, kCardGet, DOT11_OID_LINK_STATE, nullptr, 4, onRequest, &slots[i]);
      // The pool may run out in the sequence run, yet the call still has to return pending; the
      // refusal then arrives through the callback's status.
      EXPECT_EQ(s, NDIS_STATUS_PENDING);
    }
    sent = true;
  });
  std::thread answerer([&] {
    Bytes m;
    int n = 0;
    while (!sent || radio.take(&m)) {
      if (!radio.take(&m)) {
        std::this_thread::yield();
        continue;
      }
      // Bytes 8 to 11 hold the length with the high byte first, so 4 goes in the last one: 12
      // header bytes and 4 of data. The tag is untouched, which is what ties the answer to its
      // request.
      m[11] = 4;  // the get's own four zero bytes are the answer
      // Byte 1 is the operation. Messages 7, 14, 21 and so on come back as errors, so failures by
      // reply mix with successes and time-outs.
      if (++n % 7 == 0) m[1] = MGMT_OP_ERROR;
      CardRequestReply(&state, m.data(), m.size());
    }
  });
  // The ticks follow each other without any real delay, so four of them can overtake an answer and
  // time-outs race with replies.
  std::thread ticker([&] {
    while (!sent) {
      CardRequestTick(&state);
      std::this_thread::yield();
    }
  });
  // All three threads must be finished before the flush, so that the slots are final when they are
  // read below.
  sender.join();
  answerer.join();
  ticker.join();
  CardRequestFlush(&state);  // what neither an answer nor the time-out ended

  int ok = 0;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(slots[i].completions.load(), 1) << "request " << i;
    const NDIS_STATUS s = slots[i].status;
    // A pool exhausted by sequences still waiting is a clean refusal.
    EXPECT_TRUE(s == NDIS_STATUS_SUCCESS || s == NDIS_STATUS_FAILURE || (sequences && s == NDIS_STATUS_RESOURCES))
        << std::hex << s;
    ok += s == NDIS_STATUS_SUCCESS;
  }
  // Without this, a run in which every request failed or timed out would still pass.
  EXPECT_GT(ok, 0);
  CardRequestRelease(&state);
  EXPECT_EQ(radio.buffersOut.load(), 0);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagOidTracker), 0u);
}

INSTANTIATE_TEST_SUITE_P(RequestsAndSequences, Concurrency, ::testing::Bool());

}  // namespace
