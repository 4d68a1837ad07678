// What the configuration tests share: the driver on the simulated card (FrameTest), the
// requests the radio took, and running one of the card's sequences to its completion.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "kvtest/wait.h"
#include "talvex/card_config.h"

namespace configtest {

// A request as the radio took it.
struct Sent {
  uint8_t op;
  uint32_t oid;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Word(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline uint32_t U32(const std::vector<uint8_t>& d, size_t at = 0) {
  if (d.size() < at + 4) return 0xDEADBEEF;
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// A completion that records its status once.
struct Outcome {
  std::atomic<int> calls{0};
  std::atomic<NDIS_STATUS> status{NDIS_STATUS_PENDING};
  static void Record(void* context, NDIS_STATUS s) {
    auto* o = static_cast<Outcome*>(context);
    o->status = s;
    ++o->calls;
  }
};

class ConfigTest : public frametest::FrameTest {
 protected:
  // The adapter up on the card (the same card for every adapter of a test); the requests this
  // boot sent are kept in bootRequests_.
  void boot() {
    const size_t from = card_->receivedRequests().size();
    ASSERT_EQ(add(), NDIS_STATUS_SUCCESS) << card_->lastError();
    bootRequests_ = sentSince(from);
    mark();
  }
  // Requests the radio took since the card was made (from index `from`).
  std::vector<Sent> sentSince(size_t from) {
    std::vector<Sent> out;
    auto all = card_->receivedRequests();
    for (size_t i = from; i < all.size(); ++i) out.push_back({all[i].op, all[i].oid, all[i].data});
    return out;
  }
  // Starts counting requests afresh.
  void mark() { mark_ = card_->receivedRequests().size(); }
  std::vector<Sent> sent() { return sentSince(mark_); }

  // Runs a card operation to its completion (called exactly once) and answers its status.
  template <typename Start>
  NDIS_STATUS run(Start start) {
    Outcome o;
    start(card(), &Outcome::Record, &o);
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return o.calls.load() > 0; }, 20000));
    plat::ndis::WaitIdle();
    EXPECT_EQ(o.calls.load(), 1);
    return o.status;
  }

  // The sequences of the request pool have all ended.
  bool idle() { return CardSequencesRunning(card()) == 0; }

  size_t mark_ = 0;
  std::vector<Sent> bootRequests_;
};

// The value the last set of `oid` in `list` carried (empty when there was none).
inline std::vector<uint8_t> LastSet(const std::vector<Sent>& list, uint32_t oid) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->op == MGMT_OP_SET && it->oid == oid) return it->data;
  return {};
}

inline size_t Count(const std::vector<Sent>& list, uint8_t op, uint32_t oid) {
  size_t n = 0;
  for (const Sent& s : list) n += s.op == op && s.oid == oid;
  return n;
}

}  // namespace configtest
