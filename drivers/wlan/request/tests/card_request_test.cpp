// Device requests over a fake port: what goes on the ring, what is refused, how replies,
// errors, traps, time-outs and flushes end a request.
#include <gtest/gtest.h>

#include "request_fixture.h"

namespace reqtest {
namespace {

using CardRequest = RequestTest;

TEST_F(CardRequest, TheMessageOnTheRing) {
  // A get with no data and a length: 18 bytes, six of them zero data, the tag in bytes 6-7.
  ASSERT_EQ(get(1, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  ASSERT_EQ(port_.submitted.size(), 1u);
  const Bytes& m = port_.submitted[0];
  const uint16_t tag = TagOf(m);
  EXPECT_NE(tag, 0);
  EXPECT_EQ(m, (Bytes{1, 0, 0x10, 0, 0, 0x01, uint8_t(tag), uint8_t(tag >> 8), 0, 0, 0, 6, 0, 0, 0, 0, 0, 0}));

  // A set carries its data; every request has a tag of its own.
  const uint8_t power[4] = {2, 0, 0, 0};
  ASSERT_EQ(request(2, kCardSet, DOT11_OID_POWER_MODE, power, 4), NDIS_STATUS_PENDING);
  const Bytes& s = port_.submitted[1];
  EXPECT_EQ(s.size(), 16u);
  EXPECT_EQ(s[1], MGMT_OP_SET);
  EXPECT_EQ(OidOf(s), DOT11_OID_POWER_MODE);
  EXPECT_EQ(Be32(s, 8), 4u);
  EXPECT_EQ(Bytes(s.begin() + 12, s.end()), (Bytes{2, 0, 0, 0}));
  EXPECT_NE(TagOf(s), tag);
  EXPECT_NE(TagOf(s), 0);

  // A get may carry data (the BSS record's question), and a set none at all.
  const uint8_t question[8] = {0x02, 0x4B, 0x56, 0, 0, 1, 1, 0};
  ASSERT_EQ(request(3, kCardGet, DOT11_OID_BSS_RECORD, question, 8), NDIS_STATUS_PENDING);
  EXPECT_EQ(Bytes(port_.submitted[2].begin() + 12, port_.submitted[2].end()), Bytes(question, question + 8));
  ASSERT_EQ(request(4, kCardSet, DOT11_OID_SCAN, nullptr, 0), NDIS_STATUS_PENDING);
  EXPECT_EQ(port_.submitted[3].size(), 12u);
  EXPECT_TRUE(done_.empty());
}

TEST_F(CardRequest, RefusedWithoutSendingAnything) {
  const Bytes big(kDescSize + 1, 0x11);
  const uint8_t word[4] = {1, 0, 0, 0};
  struct Case {
    const char* what;
    ULONG refusal;
    uint8_t op;
    const void* data;
    uint16_t length;
    NDIS_STATUS status;
  } cases[] = {
      {"gets refused", kCardRefuseGets, kCardGet, nullptr, 4, NDIS_STATUS_NOT_ACCEPTED},
      {"sets refused", kCardRefuseSets, kCardSet, word, 4, NDIS_STATUS_NOT_ACCEPTED},
      {"everything refused (get)", kCardRefuseAll, kCardGet, nullptr, 4, NDIS_STATUS_NOT_ACCEPTED},
      {"everything refused (set)", kCardRefuseAll, kCardSet, word, 4, NDIS_STATUS_NOT_ACCEPTED},
      {"an operation that is neither", 0, MGMT_OP_ERROR, word, 4, NDIS_STATUS_NOT_ACCEPTED},
      {"a set of OidDescSize + 1 bytes", 0, kCardSet, big.data(), uint16_t(big.size()), NDIS_STATUS_BUFFER_OVERFLOW},
      {"a get with OidDescSize + 1 bytes of data", 0, kCardGet, big.data(), uint16_t(big.size()),
       NDIS_STATUS_BUFFER_OVERFLOW},
      {"a set with a length and no data", 0, kCardSet, nullptr, 4, NDIS_STATUS_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refusal_ = c.refusal;
    EXPECT_EQ(request(1, c.op, DOT11_OID_RTS_THRESHOLD, c.data, c.length), c.status);
    EXPECT_TRUE(port_.submitted.empty());
    EXPECT_TRUE(port_.queued.empty());
    EXPECT_EQ(port_.buffersOut(), 0u);
    EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagOidTracker), 0u);
  }
  ticks(10);
  EXPECT_TRUE(done_.empty());

  // The other operation passes each refusal bit; the link-down bit refuses neither.
  for (ULONG bits : {kCardRefuseGets, kCardRefuseLinkDown}) {
    refusal_ = bits;
    EXPECT_EQ(request(2, kCardSet, DOT11_OID_RTS_THRESHOLD, word, 4), NDIS_STATUS_PENDING);
  }
  for (ULONG bits : {kCardRefuseSets, kCardRefuseLinkDown}) {
    refusal_ = bits;
    EXPECT_EQ(get(3, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  }
  EXPECT_EQ(port_.submitted.size(), 4u);
}

TEST_F(CardRequest, AGetLongerThanTheRoomAsksForTheRoom) {
  ASSERT_EQ(get(1, DOT11_OID_RAW_TUNNEL, kDescSize + 100), NDIS_STATUS_PENDING);
  ASSERT_EQ(port_.submitted.size(), 1u);
  EXPECT_EQ(port_.submitted[0].size(), 12 + kDescSize);
  EXPECT_EQ(Be32(port_.submitted[0], 8), kDescSize);
}

TEST_F(CardRequest, NoBufferAndNoTracker) {
  port_.refuseBuffers = true;
  EXPECT_EQ(get(1, DOT11_OID_BSSID, 6), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagOidTracker), 0u);
  port_.refuseBuffers = false;

  plat::ndis::SetAllocationFault([](ULONG tag, ULONG) { return tag == kTagOidTracker; });
  EXPECT_EQ(get(2, DOT11_OID_BSSID, 6), NDIS_STATUS_NOT_ACCEPTED);
  plat::ndis::SetAllocationFault({});
  EXPECT_TRUE(port_.submitted.empty());
  EXPECT_EQ(port_.buffersOut(), 0u);

  EXPECT_EQ(get(3, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  reply(Answer(port_.submitted.at(0), {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(doneIds(), (std::vector<int>{3}));
}

TEST_F(CardRequest, AReplyCompletesItsRequest) {
  ASSERT_EQ(get(1, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  reply(Answer(port_.submitted[0], {0x02, 0x4B, 0x56, 0, 0, 1}));
  ASSERT_EQ(done_.size(), 1u);
  const Outcome& o = done_[0];
  EXPECT_EQ(o.status, NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(o.replied);
  EXPECT_EQ(o.size, sizeof(OidReply));
  EXPECT_EQ(o.trap, 0);
  EXPECT_EQ(o.oid, DOT11_OID_BSSID);
  EXPECT_EQ(o.data, (Bytes{0x02, 0x4B, 0x56, 0, 0, 1}));
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagOidTracker), 0u);

  // A second reply with the same tag finds nothing.
  reply(Answer(port_.submitted[0], {0x02, 0x4B, 0x56, 0, 0, 1}));
  EXPECT_EQ(done_.size(), 1u);
  EXPECT_TRUE(traps_.empty());
}

TEST_F(CardRequest, NoRoomQueuesTheMessageAndTheTimeOutRunsMeanwhile) {
  port_.room = false;
  ASSERT_EQ(get(1, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  EXPECT_TRUE(port_.submitted.empty());
  ASSERT_EQ(port_.queued.size(), 1u);
  EXPECT_EQ(port_.queued[0].size(), 16u);
  ticks(4);
  ASSERT_EQ(done_.size(), 1u);
  EXPECT_EQ(done_[0].status, NDIS_STATUS_FAILURE);
  // The queued message goes out when room comes back; its late answer is dropped.
  reply(Answer(port_.queued[0], {0x6C, 0, 0, 0}));
  EXPECT_EQ(done_.size(), 1u);
}

TEST_F(CardRequest, TimeOutOnTheFourthTick) {
  ASSERT_EQ(get(1, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  ticks(3);
  EXPECT_TRUE(done_.empty());
  ASSERT_EQ(get(2, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);  // sent between ticks 3 and 4
  ticks(1);
  ASSERT_EQ(doneIds(), (std::vector<int>{1}));
  EXPECT_EQ(done_[0].status, NDIS_STATUS_FAILURE);
  EXPECT_FALSE(done_[0].replied);
  EXPECT_EQ(done_[0].size, 0u);
  ticks(3);
  ASSERT_EQ(doneIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagOidTracker), 0u);
}

TEST_F(CardRequest, ALateReplyIsNeverHandedToALaterRequest) {
  ASSERT_EQ(get(1, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  ticks(4);
  ASSERT_EQ(get(2, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  const Bytes late = Answer(port_.submitted[0], {1, 1, 1, 1, 1, 1});
  reply(late);
  EXPECT_EQ(doneIds(), (std::vector<int>{1}));  // only the time-out
  EXPECT_TRUE(traps_.empty());
  reply(Answer(port_.submitted[1], {2, 2, 2, 2, 2, 2}));
  ASSERT_EQ(doneIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(done_[1].data, (Bytes{2, 2, 2, 2, 2, 2}));

  // The radio switch's late answer goes to the trap handler as the reply it is.
  ASSERT_EQ(get(3, DOT11_OID_RADIO_SWITCH, 4), NDIS_STATUS_PENDING);
  ticks(4);
  reply(Answer(port_.submitted[2], {1, 0, 0, 0}));
  ASSERT_EQ(traps_.size(), 1u);
  EXPECT_EQ(traps_[0].kind, kCardMessageReply);
  EXPECT_EQ(traps_[0].oid, DOT11_OID_RADIO_SWITCH);
  EXPECT_EQ(traps_[0].data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(done_.size(), 3u);
}

TEST_F(CardRequest, RequestsOfOneOidCompleteInTheirOrder) {
  ASSERT_EQ(get(1, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  ASSERT_EQ(get(2, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  reply(Answer(port_.submitted[0], {0x6C, 0, 0, 0}));
  reply(Answer(port_.submitted[1], {0x16, 0, 0, 0}));
  ASSERT_EQ(doneIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(done_[0].data[0], 0x6C);
  EXPECT_EQ(done_[1].data[0], 0x16);

  // Each answer reaches its own request, in whatever order the answers come.
  ASSERT_EQ(get(3, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  ASSERT_EQ(get(4, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  reply(Answer(port_.submitted[3], {4, 0, 0, 0}));
  reply(Answer(port_.submitted[2], {3, 0, 0, 0}));
  ASSERT_EQ(doneIds(), (std::vector<int>{1, 2, 4, 3}));
  EXPECT_EQ(done_[2].data[0], 4);
  EXPECT_EQ(done_[3].data[0], 3);
}

TEST_F(CardRequest, FailedAndMalformedReplies) {
  struct Case {
    const char* what;
    std::function<Bytes(const Bytes& request)> make;
    NDIS_STATUS status;
    uint16_t length;  // as the reply record says
  } cases[] = {
      {"an error reply", [](const Bytes& q) { return ErrorAnswer(q); }, NDIS_STATUS_FAILURE, 6},
      {"another version",
       [](const Bytes& q) {
         Bytes m = Answer(q, {1, 2, 3, 4, 5, 6});
         m[0] = 2;
         return m;
       },
       NDIS_STATUS_FAILURE, 6},
      {"a length past the bytes received",
       [](const Bytes& q) {
         return Message(q[1], OidOf(q), TagOf(q), {1, 2, 3, 4, 5, 6}, 100);
       },
       NDIS_STATUS_FAILURE, 0},
      {"a length past the capacity", [](const Bytes& q) { return Answer(q, Bytes(kDescSize + 1, 0x42)); },
       NDIS_STATUS_BUFFER_OVERFLOW, uint16_t(kDescSize + 1)},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    done_.clear();
    ASSERT_EQ(get(++id, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
    reply(c.make(port_.submitted.back()));
    ASSERT_EQ(done_.size(), 1u);  // at once, not at the time-out
    EXPECT_EQ(done_[0].status, c.status);
    ASSERT_TRUE(done_[0].replied);
    EXPECT_EQ(done_[0].oid, DOT11_OID_BSSID);
    EXPECT_EQ(done_[0].length, c.length);
    EXPECT_TRUE(done_[0].data.empty());
  }
  EXPECT_TRUE(traps_.empty());

  // A message shorter than its header names no request: the request waits for its time-out.
  done_.clear();
  ASSERT_EQ(get(++id, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  const Bytes cut(port_.submitted.back().begin(), port_.submitted.back().begin() + 8);
  reply(cut);
  reply({});
  EXPECT_TRUE(done_.empty());
  EXPECT_TRUE(traps_.empty());
  ticks(4);
  ASSERT_EQ(done_.size(), 1u);
  EXPECT_EQ(done_[0].status, NDIS_STATUS_FAILURE);
}

TEST_F(CardRequest, TrapsGoToTheTrapHandler) {
  ASSERT_EQ(get(1, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  Bytes link(DOT11_LINK_TRAP_FIXED, 0);
  link[0] = 0x6C;
  reply(Trap(DOT11_OID_LINK_STATE, link));  // not the answer to the waiting get
  EXPECT_TRUE(done_.empty());
  ASSERT_EQ(traps_.size(), 1u);
  EXPECT_EQ(traps_[0].kind, kCardMessageTrap);
  EXPECT_EQ(traps_[0].trap, 1);
  EXPECT_EQ(traps_[0].oid, DOT11_OID_LINK_STATE);
  EXPECT_EQ(traps_[0].data, link);

  // A trap too long for the room arrives without its data, as a failed message.
  reply(Trap(DOT11_OID_STATISTICS_TRAP, Bytes(kDescSize + 1, 7)));
  ASSERT_EQ(traps_.size(), 2u);
  EXPECT_EQ(traps_[1].kind, kCardMessageFailed);
  EXPECT_TRUE(traps_[1].data.empty());

  // An answer nobody asked for (other than the radio switch) is dropped.
  reply(Message(MGMT_OP_GET, DOT11_OID_BSSID, 0x4242, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(traps_.size(), 2u);
  EXPECT_TRUE(done_.empty());
}

TEST_F(CardRequest, FlushFailsEveryWaitingRequestInOrder) {
  for (int id = 1; id <= 3; ++id) ASSERT_EQ(get(id, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  // A completion may send again: the list lock is not held around it.
  onDone = [this](const Outcome& o) {
    if (o.id == 2) {
      EXPECT_EQ(get(4, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
    }
  };
  CardRequestFlush(&state_);
  onDone = nullptr;
  ASSERT_EQ(doneIds(), (std::vector<int>{1, 2, 3}));
  for (const Outcome& o : done_) {
    EXPECT_EQ(o.status, NDIS_STATUS_FAILURE);
    EXPECT_FALSE(o.replied);
  }
  // The request sent from the completion is still waiting; the flushed ones' answers are dropped.
  for (int i = 0; i < 3; ++i) reply(Answer(port_.submitted[i], {1, 0, 0, 0}));
  EXPECT_EQ(done_.size(), 3u);
  reply(Answer(port_.submitted[3], {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(doneIds(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(done_[3].status, NDIS_STATUS_SUCCESS);
  CardRequestFlush(&state_);
  EXPECT_EQ(done_.size(), 4u);
}

TEST_F(CardRequest, ReleaseFailsWhatIsOutstanding) {
  ASSERT_EQ(get(1, DOT11_OID_BSSID, 6), NDIS_STATUS_PENDING);
  ASSERT_EQ(get(2, DOT11_OID_LINK_STATE, 4), NDIS_STATUS_PENDING);
  release();
  ASSERT_EQ(doneIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(done_[0].status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(done_[1].status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagOidTracker), 0u);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagSequence), 0u);
}

TEST_F(CardRequest, InitRefusesAnIncompletePortAndFailsCleanWithoutPool) {
  CardRequestState other{};
  CardRequestConfig config{this, port_.port(), &OnTrap, this, &refusal_, kDescSize, 12};
  config.Port.Submit = nullptr;
  EXPECT_EQ(CardRequestInit(&other, config), NDIS_STATUS_INVALID_DATA);
  config = CardRequestConfig{this, port_.port(), &OnTrap, this, nullptr, kDescSize, 12};
  EXPECT_EQ(CardRequestInit(&other, config), NDIS_STATUS_INVALID_DATA);

  config = CardRequestConfig{this, port_.port(), &OnTrap, this, &refusal_, kDescSize, 12};
  plat::ndis::SetAllocationFault([](ULONG tag, ULONG) { return tag == kTagSequence; });
  EXPECT_EQ(CardRequestInit(&other, config), NDIS_STATUS_RESOURCES);
  plat::ndis::SetAllocationFault({});
  CardRequestRelease(&other);  // never set up: nothing to do
}

}  // namespace
}  // namespace reqtest
