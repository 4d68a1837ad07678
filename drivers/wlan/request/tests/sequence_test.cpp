// CardSequence step machines over a fake port: a three-step sequence written with the
// helpers, its failures, synchronous completion, children, single requests and the pool.
#include <gtest/gtest.h>

#include "request_fixture.h"

namespace reqtest {
namespace {

// The sample: set the BSS type, read the current BSSID (its first byte kept in Result), set
// the SSID, then a step with nothing to send.
constexpr ULONG kJoinSteps = 4;
const uint8_t kInfrastructure[4] = {1, 0, 0, 0};
const uint8_t kSsid[DOT11_SSID_RECORD_SIZE] = {4, 'T', 'E', 'S', 'T'};

void JoinSequence(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, JoinSequence);
  if (status == NDIS_STATUS_SUCCESS && reply && seq->Step == 1) {
    if (reply->Length == 6)
      seq->Result = reply->Data[0];
    else
      status = NDIS_STATUS_INVALID_DATA;
  }
  while (CardSequenceNext(seq, &status, kJoinSteps)) {
    switch (seq->Step) {
      case 0:
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_BSS_TYPE, kInfrastructure, 4);
        break;
      case 1:
        status = CardSequenceRequest(seq, kCardGet, DOT11_OID_BSSID, nullptr, 6);
        break;
      case 2:
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_SSID, kSsid, sizeof kSsid);
        break;
      case 3:
        seq->Spare[0] = 1;
        status = NDIS_STATUS_SUCCESS;
        break;
    }
  }
  CardSequenceLeave(seq);
}

// A parent: the join as a child, then a set of the power mode.
void ParentSequence(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  static const uint8_t kPower[4] = {2, 0, 0, 0};
  CardSequenceEnter(seq, ParentSequence);
  while (CardSequenceNext(seq, &status, 2)) {
    switch (seq->Step) {
      case 0:
        status = CardSequenceStartChild(seq, JoinSequence);
        break;
      case 1:
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_POWER_MODE, kPower, 4);
        break;
    }
  }
  CardSequenceLeave(seq);
}

class Sequence : public RequestTest {
 protected:
  // Starts a sequence whose completions are recorded.
  void start(CardSequenceStep step) { ASSERT_EQ(CardSequenceStart(&state_, step, &OnEnd, this), NDIS_STATUS_PENDING); }
  static void OnEnd(void* context, NDIS_STATUS status) { static_cast<Sequence*>(context)->ended_.push_back(status); }
  // The radio answers the newest message as asked (a set repeats its data).
  void answerLast(const Bytes& data) { reply(Answer(port_.submitted.back(), data)); }
  void answerLastEcho() {
    const Bytes& q = port_.submitted.back();
    reply(Answer(q, Bytes(q.begin() + 12, q.end())));
  }
  std::vector<uint32_t> sentOids() const {
    std::vector<uint32_t> oids;
    for (auto& m : port_.submitted) oids.push_back(OidOf(m));
    return oids;
  }
  // The radio of the sample: echoes sets and answers the BSSID get.
  void radioAnswersAtOnce() {
    port_.onSubmit = [this](const Bytes& q) {
      if (OidOf(q) == DOT11_OID_BSSID)
        reply(Answer(q, {0x02, 0x4B, 0x56, 0, 0, 1}));
      else
        reply(Answer(q, Bytes(q.begin() + 12, q.end())));
    };
  }

  std::vector<NDIS_STATUS> ended_;
};

TEST_F(Sequence, StepsRunInOrderAndCompleteOnce) {
  start(JoinSequence);
  ASSERT_EQ(sentOids(), (std::vector<uint32_t>{DOT11_OID_BSS_TYPE}));
  answerLastEcho();
  ASSERT_EQ(sentOids(), (std::vector<uint32_t>{DOT11_OID_BSS_TYPE, DOT11_OID_BSSID}));
  answerLast({0x02, 0x4B, 0x56, 0, 0, 1});
  ASSERT_EQ(sentOids().size(), 3u);
  EXPECT_EQ(port_.submitted[2].size(), 12 + sizeof kSsid);
  EXPECT_TRUE(ended_.empty());
  answerLastEcho();
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));
  ticks(10);
  EXPECT_EQ(ended_.size(), 1u);
}

TEST_F(Sequence, AFailedStepJumpsToTheEnd) {
  struct Case {
    const char* what;
    std::function<void()> fail;  // what happens to step 1 (the BSSID get)
    NDIS_STATUS status;
  } cases[] = {
      {"an error reply", [this] { reply(ErrorAnswer(port_.submitted.back())); }, NDIS_STATUS_FAILURE},
      {"a reply too short for the step",
       [this] {
         answerLast({1, 2});
       },
       NDIS_STATUS_INVALID_DATA},
      {"no answer", [this] { ticks(4); }, NDIS_STATUS_FAILURE},
      {"a flush", [this] { CardRequestFlush(&state_); }, NDIS_STATUS_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port_.submitted.clear();
    ended_.clear();
    start(JoinSequence);
    answerLastEcho();
    ASSERT_EQ(sentOids().size(), 2u);
    c.fail();
    EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{c.status}));
    EXPECT_EQ(sentOids().size(), 2u);  // the SSID was never set
    ticks(10);
    EXPECT_EQ(ended_.size(), 1u);
  }

  // A step refused at once ends the sequence inside the completion of the step before.
  port_.submitted.clear();
  ended_.clear();
  start(JoinSequence);
  refusal_ = kCardRefuseGets;
  answerLastEcho();
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_NOT_ACCEPTED}));
  EXPECT_EQ(sentOids().size(), 1u);
}

TEST_F(Sequence, CompletesInsideItsOwnCall) {
  radioAnswersAtOnce();
  start(JoinSequence);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));
  EXPECT_EQ(sentOids(), (std::vector<uint32_t>{DOT11_OID_BSS_TYPE, DOT11_OID_BSSID, DOT11_OID_SSID}));

  // Its record went back: the whole pool can be had again.
  std::vector<CardSequence*> all;
  for (ULONG i = 0; i < state_.NumAsyncDesc; ++i) all.push_back(CardSequenceAllocate(&state_, nullptr, nullptr));
  for (CardSequence* s : all) ASSERT_NE(s, nullptr);
  for (CardSequence* s : all) CardSequenceFree(s);

  // A failure answered at once ends it the same way, once.
  ended_.clear();
  port_.onSubmit = [this](const Bytes& q) {
    reply(OidOf(q) == DOT11_OID_BSSID ? ErrorAnswer(q) : Answer(q, Bytes(q.begin() + 12, q.end())));
  };
  start(JoinSequence);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}));
}

TEST_F(Sequence, AChildReEntersItsParent) {
  start(ParentSequence);
  answerLastEcho();
  answerLast({0x02, 0x4B, 0x56, 0, 0, 1});
  answerLastEcho();  // the child ends: the parent sends its own step
  ASSERT_EQ(sentOids().back(), DOT11_OID_POWER_MODE);
  EXPECT_TRUE(ended_.empty());
  answerLastEcho();
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));

  // The child's failure is the parent's.
  ended_.clear();
  port_.submitted.clear();
  start(ParentSequence);
  reply(ErrorAnswer(port_.submitted.back()));
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}));
  EXPECT_EQ(sentOids(), (std::vector<uint32_t>{DOT11_OID_BSS_TYPE}));

  // And so is a child that cannot be had.
  ended_.clear();
  std::vector<CardSequence*> held;
  for (ULONG i = 1; i < state_.NumAsyncDesc; ++i) held.push_back(CardSequenceAllocate(&state_, nullptr, nullptr));
  start(ParentSequence);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_RESOURCES}));
  for (CardSequence* s : held) CardSequenceFree(s);
}

TEST_F(Sequence, AnExhaustedPoolFailsNewOperationsAtOnce) {
  for (ULONG i = 0; i < state_.NumAsyncDesc; ++i) start(JoinSequence);
  EXPECT_TRUE(ended_.empty());
  EXPECT_EQ(CardSequenceAllocate(&state_, nullptr, nullptr), nullptr);
  start(JoinSequence);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_RESOURCES}));
  EXPECT_EQ(CardSingleRequest(&state_, kCardGet, DOT11_OID_BSSID, nullptr, 6, &OnEnd, this), NDIS_STATUS_PENDING);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_RESOURCES, NDIS_STATUS_RESOURCES}));
  EXPECT_EQ(port_.submitted.size(), state_.NumAsyncDesc);

  // Once one ends, its record serves the next.
  CardRequestFlush(&state_);
  EXPECT_EQ(ended_.size(), 2 + state_.NumAsyncDesc);
  ended_.clear();
  radioAnswersAtOnce();
  start(JoinSequence);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));
}

TEST_F(Sequence, SingleRequests) {
  EXPECT_EQ(CardSingleRequest(&state_, kCardGet, DOT11_OID_BSSID, nullptr, 6, &OnEnd, this), NDIS_STATUS_PENDING);
  ASSERT_EQ(port_.submitted.size(), 1u);
  EXPECT_EQ(port_.submitted[0].size(), 18u);
  answerLast({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));

  const uint8_t word[4] = {7, 0, 0, 0};
  EXPECT_EQ(CardSingleRequest(&state_, kCardSet, DOT11_OID_RTS_THRESHOLD, word, 4, &OnEnd, this), NDIS_STATUS_PENDING);
  EXPECT_EQ(Bytes(port_.submitted[1].begin() + 12, port_.submitted[1].end()), Bytes(word, word + 4));
  ticks(4);
  refusal_ = kCardRefuseSets;
  EXPECT_EQ(CardSingleRequest(&state_, kCardSet, DOT11_OID_RTS_THRESHOLD, word, 4, &OnEnd, this), NDIS_STATUS_PENDING);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_FAILURE, NDIS_STATUS_NOT_ACCEPTED}));
}

// Ends itself from inside its first frame, as an entry with nothing to do would.
void EndsAtOnce(CardSequence* seq, NDIS_STATUS, const OidReply*) {
  CardSequenceEnter(seq, EndsAtOnce);
  CardSequenceComplete(seq, NDIS_STATUS_SUCCESS);
  CardSequenceLeave(seq);
}

TEST_F(Sequence, ARecordFreedInsideAFrameIsTakenBackOnceTheFrameLeaves) {
  release();
  init(1);
  start(EndsAtOnce);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));  // once, not again on leaving
  CardSequence* seq = CardSequenceAllocate(&state_, nullptr, nullptr);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(CardSequenceAllocate(&state_, nullptr, nullptr), nullptr);
  CardSequenceFree(seq);
  radioAnswersAtOnce();
  start(JoinSequence);
  EXPECT_EQ(ended_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS}));
}

}  // namespace
}  // namespace reqtest
