// Device requests against the simulated radio card, booted by the card's own host script
// on a bus of the test's, on the device's virtual clock.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "card_fixture.h"
#include "plat/time.h"
#include "talvex/card_request.h"
#include "talvex/device_oids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The outcome of one request, copied by value so a test can look at it after the callback has
// returned. data stays empty when the reply record has no data pointer, while length keeps what
// the record says.
struct Done {
  NDIS_STATUS status;
  Bytes data;
  uint16_t length;
};

class RadioRequest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    boot();
    // Every port callback gets this as its context and casts it back to the fixture, so the
    // entries can be plain static functions.
    MgmtPort port{this, &Allocate, &Release, &HasRoom, &Submit, &QueueForRoom};
    CardRequestConfig config{this, port, &OnTrap, this, &refusal_, 1464, 12};
    ASSERT_EQ(CardRequestInit(&state_, config), NDIS_STATUS_SUCCESS);
  }
  // Release comes first because it fails whatever still waits, and those callbacks write to done_
  // through ids_. Only then can buffers_ show that every buffer was submitted or given back.
  void TearDown() override {
    CardRequestRelease(&state_);
    EXPECT_TRUE(buffers_.empty());
    CardTest::TearDown();
  }

  // Takes what the radio sent and hands every management message to the dispatch.
  void pump() {
    host_.collect();
    // The batch is moved to a local so that the loop stays valid if handling a message leads to
    // new ones in host_.messages. The clear then leaves the member in a known empty state.
    auto messages = std::move(host_.messages);
    host_.messages.clear();
    for (const Bytes& m : messages) CardRequestReply(&state_, m.data(), m.size());
  }
  NDIS_STATUS request(int id, uint8_t op, uint32_t oid, const void* data, uint16_t length) {
    ids_.push_back({this, id});
    return CardRequestOid(&state_, op, oid, data, length, &OnDone, &ids_.back());
  }
  // One second of the device clock and the card tick.
  void second() {
    // The order matters: the card sees the new time first, its due answers are delivered, and only
    // then does the tick count towards the time-outs. An answer due in the same second therefore
    // beats the time-out.
    plat::clock::Advance(kCardTickMs);
    card_.Service();
    pump();
    CardRequestTick(&state_);
  }

  struct Id {
    RadioRequest* self;
    int id;
  };
  // r is null when a request ends without a reply, as on a time-out or a flush; the record then
  // has no data and length 0.
  static void OnDone(void* context, NDIS_STATUS status, const OidReply* r, ULONG) {
    auto* id = static_cast<Id*>(context);
    Done d{status, {}, 0};
    if (r) {
      d.length = r->Length;
      if (r->Data) d.data.assign(r->Data, r->Data + r->Length);
    }
    id->self->done_.emplace(id->id, d);
  }
  static void OnTrap(void* context, const OidReply* r, ULONG kind) {
    static_cast<RadioRequest*>(context)->traps_.push_back({r->Oid, kind});
  }

  static uint8_t* Allocate(void* context, ULONG bytes, void** buffer) {
    auto* self = static_cast<RadioRequest*>(context);
    auto b = std::make_unique<Bytes>(bytes);
    *buffer = b.get();
    // The data pointer is taken before b gives up ownership. The vector itself stays where it is
    // on the heap, so both this pointer and the handle remain valid while the map owns it.
    uint8_t* data = b->data();
    self->buffers_[b.get()] = std::move(b);
    return data;
  }
  static void Release(void* context, void* buffer) { static_cast<RadioRequest*>(context)->buffers_.erase(buffer); }
  // Posted minus done is what the card still holds, and there is room while that is below the ring
  // size. With a ring of 4 and done at 3, posted 6 leaves room (7 > 6) and posted 7 does not.
  static bool HasRoom(void* context) {
    auto* self = static_cast<RadioRequest*>(context);
    return self->host_.done[RING_TX_MGMT] + RING_SIZE[RING_TX_MGMT] > self->host_.posted[RING_TX_MGMT];
  }
  // Submitting ends the buffer's life here, so the request code must not touch it afterwards. The
  // message has to fill its allocation exactly, and at() throws for a handle that Allocate did not
  // give out.
  static void Submit(void* context, void* buffer, ULONG bytes) {
    auto* self = static_cast<RadioRequest*>(context);
    Bytes* m = self->buffers_.at(buffer).get();
    EXPECT_EQ(m->size(), bytes);
    EXPECT_TRUE(self->host_.sendRaw(*m));
    self->buffers_.erase(buffer);
  }
  static void QueueForRoom(void* context, void* buffer, ULONG) {
    ADD_FAILURE() << "the card's ring had no room";
    static_cast<RadioRequest*>(context)->buffers_.erase(buffer);
  }

  // The configuration holds the address of this word, so it must outlive state_'s use of it. It
  // stays 0 here, which means no request is refused before it is sent.
  ULONG refusal_ = 0;
  CardRequestState state_{};
  std::map<void*, std::unique_ptr<Bytes>> buffers_;
  // A deque, because push_back leaves references to its elements valid: the address of each Id is
  // the context of a request that may still be waiting when later ones are added.
  std::deque<Id> ids_;
  std::map<int, Done> done_;
  std::vector<std::pair<uint32_t, ULONG>> traps_;
};

// Every OID the catalogue says the radio answers, with the size it gives.
TEST_F(RadioRequest, EveryGettableOidOfTheCatalogue) {
  ASSERT_NO_FATAL_FAILURE(join());
  int id = 0;
  std::map<int, const DeviceOidInfo*> asked;
  for (size_t i = 0; i < kDeviceOidCount; ++i) {
    const DeviceOidInfo& row = kDeviceOids[i];
    if (!row.Gets()) continue;
    Bytes question;
    uint16_t length = row.Get.Size;
    // The size in such a row is no byte count to ask for (the raw tunnel's is 0), so eight
    // arbitrary bytes set the length instead.
    if (row.Get.Kind == OidData::UpToDescSize) question = {1, 2, 3, 4, 5, 6, 7, 8};
    // The question sets only the length sent, 8 bytes; the answer is still checked against the
    // row's own size.
    if (row.Oid == DOT11_OID_BSS_RECORD) question = {0x02, 0x4B, 0x56, 0, 0, 1, 0, 0};  // the joined BSSID
    if (!question.empty()) length = uint16_t(question.size());
    ASSERT_EQ(request(++id, kCardGet, row.Oid, question.empty() ? nullptr : question.data(), length),
              NDIS_STATUS_PENDING);
    asked[id] = &row;
    // Pumping after each request takes its answer off the card before the next is sent. The clock
    // stands still, so no request can time out.
    pump();
  }
  for (auto [n, row] : asked) {
    SCOPED_TRACE(row->Name);
    // This check must come before done_[n], which would insert a zeroed record for a missing id,
    // and status 0 reads as success.
    ASSERT_EQ(done_.count(n), 1u);
    const Done& d = done_[n];
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    switch (row->Get.Kind) {
      case OidData::Word:
      case OidData::Exact:
        EXPECT_EQ(d.data.size(), row->Get.Size);
        break;
      case OidData::UpTo:
        EXPECT_LE(d.data.size(), row->Get.Size);
        break;
      default:
        break;
    }
  }
  for (auto [n, row] : asked) {
    if (row->Oid == DOT11_OID_BSSID) {
      EXPECT_EQ(done_[n].data, (Bytes{0x02, 0x4B, 0x56, 0, 0, 1}));
    }
  }
}

TEST_F(RadioRequest, TheRadioRefusesAndTheRequestFailsAtOnce) {
  ASSERT_EQ(request(1, kCardGet, DOT11_OID_SSID, nullptr, DOT11_SSID_RECORD_SIZE), NDIS_STATUS_PENDING);  // set-only
  // Ten bytes, the tail filled with zeros, where the catalogue wants exactly 36 for a set of this
  // OID. The radio has to refuse it, since the length is within what the request code itself will
  // send.
  const uint8_t shortSsid[10] = {3, 'a', 'b', 'c'};
  ASSERT_EQ(request(2, kCardSet, DOT11_OID_SSID, shortSsid, sizeof shortSsid), NDIS_STATUS_PENDING);
  card_.FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_LINK_STATE);
  ASSERT_EQ(request(3, kCardGet, DOT11_OID_LINK_STATE, nullptr, 4), NDIS_STATUS_PENDING);
  const uint8_t power[4] = {2, 0, 0, 0};
  ASSERT_EQ(request(4, kCardSet, DOT11_OID_POWER_MODE, power, 4), NDIS_STATUS_PENDING);
  // The clock has not moved and no tick has run, so the failures below come from the replies and
  // not from time-outs.
  pump();
  ASSERT_EQ(done_.size(), 4u);
  EXPECT_EQ(done_[1].status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(done_[2].status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(done_[3].status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(done_[4].status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(done_[4].data, Bytes(power, power + 4));  // a set's reply repeats the data
}

TEST_F(RadioRequest, ALateAnswerOfTheRadioIsDropped) {
  // The first answer comes after 4500 ms, when its request has failed and a second one of
  // the same OID waits; the second answer comes later still.
  card_.FaultNextReply(plat::card::ReplyFault::Delay, DOT11_OID_BSSID, 4500);
  ASSERT_EQ(request(1, kCardGet, DOT11_OID_BSSID, nullptr, 6), NDIS_STATUS_PENDING);
  // Four ticks bring the clock to 4000 ms: the request times out on the fourth, 500 ms before its
  // answer is due.
  for (int i = 0; i < 4; ++i) second();
  ASSERT_EQ(done_.count(1), 1u);
  EXPECT_EQ(done_[1].status, NDIS_STATUS_FAILURE);

  card_.FaultNextReply(plat::card::ReplyFault::Delay, DOT11_OID_BSSID, 2000);
  ASSERT_EQ(request(2, kCardGet, DOT11_OID_BSSID, nullptr, 6), NDIS_STATUS_PENDING);
  second();  // 5000 ms: the first answer arrives
  // Both requests ask for the same OID, so matching by OID alone would complete the second with
  // the first one's answer.
  EXPECT_EQ(done_.count(2), 0u);
  second();
  second();  // 7000 ms: the second
  // Sent at 4000 ms, the second request has seen three ticks by 7000 ms, one short of its
  // time-out, so this completion is a real answer.
  ASSERT_EQ(done_.count(2), 1u);
  EXPECT_EQ(done_[2].status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(done_.size(), 2u);
}

TEST_F(RadioRequest, TrapsOfTheRadio) {
  ASSERT_NO_FATAL_FAILURE(join());
  card_.SetRadioSwitch(true);
  pump();
  bool radioOff = false;
  for (auto [oid, kind] : traps_) radioOff |= oid == DOT11_OID_RADIO_OFF && kind == kCardMessageTrap;
  EXPECT_TRUE(radioOff);
  // Only traps that arrive from here on count, so a statistics report from the join or the switch
  // cannot satisfy the check.
  const size_t before = traps_.size();
  for (int i = 0; i < 5; ++i) second();  // the statistics report every five seconds
  bool statistics = false;
  for (size_t i = before; i < traps_.size(); ++i) statistics |= traps_[i].first == DOT11_OID_STATISTICS_TRAP;
  EXPECT_TRUE(statistics);
  EXPECT_TRUE(done_.empty());
}

}  // namespace
