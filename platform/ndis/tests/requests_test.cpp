// The request engine: synchronous and asynchronous completion, one request at a time in
// order, late completions, completion on the device clock, the host's own requests.
#include <thread>

#include "fixture.h"
#include "plat/sync.h"
#include "plat/time.h"

using namespace ndistest;
using plat::ndis::testmp::Reply;
using plat::ndis::testmp::TestMiniport;

namespace {

// Sends requests from a bound test protocol, and from the host's own calls, to a scripted miniport
// and checks the status, the data and the number of completions. SetUp creates the miniport, a
// test scripts its replies, and Start adds the adapter and fetches the binding the requests go
// through. A pended request stays at the miniport until CompletePending or the reply's own delay
// answers it, and proto_ records each completion callback. Tests that measure device time switch
// to the virtual clock before the adapter is added.
const std::u16string kAdapter = u"PCI\\TALVEX1";

class RequestTest : public NdisTest {
 protected:
  // Creates the miniport but does not add it, so a test can script replies or change the clock
  // before anything is sent.
  void SetUp() override {
    NdisTest::SetUp();
    mp_ = std::make_shared<TestMiniport>(kAdapter);
  }
  void Start() {
    plat::ndis::AdapterOptions options;
    options.bindTcpip = false;
    ASSERT_EQ(mp_->Add(options), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(proto_.Register(), NDIS_STATUS_SUCCESS);
    // The bind runs on the PnP thread, so Binding is asked only after it is known to be there.
    ASSERT_TRUE(proto_.WaitBound(kAdapter));
    binding_ = proto_.Binding(kAdapter);
  }
  // The record points into the caller's buffer. The buffer must stay alive and keep its size until
  // the request completes, which for a pended one is after NdisRequest has returned.
  static NDIS_REQUEST Query(NDIS_OID oid, Bytes* buffer) {
    NDIS_REQUEST r{};
    r.RequestType = NdisRequestQueryInformation;
    r.DATA.QUERY_INFORMATION.Oid = oid;
    r.DATA.QUERY_INFORMATION.InformationBuffer = buffer->data();
    r.DATA.QUERY_INFORMATION.InformationBufferLength = static_cast<UINT>(buffer->size());
    return r;
  }
  // The same lifetime rule as for Query: the record borrows the storage of data and does not copy
  // it.
  static NDIS_REQUEST Set(NDIS_OID oid, Bytes* data) {
    NDIS_REQUEST r{};
    r.RequestType = NdisRequestSetInformation;
    r.DATA.SET_INFORMATION.Oid = oid;
    r.DATA.SET_INFORMATION.InformationBuffer = data->data();
    r.DATA.SET_INFORMATION.InformationBufferLength = static_cast<UINT>(data->size());
    return r;
  }

  std::shared_ptr<TestMiniport> mp_;
  TestProtocol proto_{u"KVPROTO"};
  NDIS_HANDLE binding_ = nullptr;
};

TEST_F(RequestTest, CompletionModesOfQueriesAndSets) {
  // A reply given inside NdisRequest comes back as its return value, with no callback. A pended
  // one returns PENDING, and its real status, even a failure, arrives through exactly one
  // callback.
  struct Case {
    bool set;
    Reply::Mode mode;
    NDIS_STATUS reply;
    NDIS_STATUS returned;  // what NdisRequest gives
    size_t callbacks;      // request-complete handler runs
  } cases[] = {
      {false, Reply::Now, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, 0},
      {false, Reply::CompleteInside, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, 0},
      {false, Reply::Pend, NDIS_STATUS_SUCCESS, NDIS_STATUS_PENDING, 1},
      {true, Reply::Now, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, 0},
      {true, Reply::CompleteInside, NDIS_STATUS_FAILURE, NDIS_STATUS_FAILURE, 0},
      {true, Reply::Pend, NDIS_STATUS_NOT_SUPPORTED, NDIS_STATUS_PENDING, 1},
  };
  Start();
  const NDIS_OID oid = OID_802_11_RSSI;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.set) + " mode " + std::to_string(c.mode));
    Reply reply;
    reply.mode = c.mode;
    reply.status = c.reply;
    reply.data = {0xC4, 0xFF, 0xFF, 0xFF};
    mp_->SetReply(c.set, oid, reply);
    // Completions add up over the rows, so each row counts from here. The last row starts at 1,
    // left by the pended query, and ends at 2, a difference of 1.
    size_t before = proto_.requestCompletions().size();
    Bytes buffer(4, 0);
    NDIS_REQUEST r = c.set ? Set(oid, &buffer) : Query(oid, &buffer);
    NDIS_STATUS status;
    NdisRequest(&status, binding_, &r);
    EXPECT_EQ(status, c.returned);
    if (status == NDIS_STATUS_PENDING) {
      EXPECT_TRUE(mp_->Pending().has_value());
      // No data is passed, so the pended query gets the data scripted in its reply, which the
      // buffer comparison below relies on.
      ASSERT_TRUE(mp_->CompletePending(c.reply));
    }
    // Lets a callback that should not happen show up before the count is taken, which matters for
    // the rows that expect 0.
    ASSERT_TRUE(plat::ndis::WaitIdle());
    auto completions = proto_.requestCompletions();
    ASSERT_EQ(completions.size() - before, c.callbacks);
    if (c.callbacks) {
      EXPECT_EQ(completions.back().first, &r);
      EXPECT_EQ(completions.back().second, c.reply);
    }
    // The byte counts are checked for successful replies only. The two rows with a failing status
    // say nothing about them.
    if (c.reply == NDIS_STATUS_SUCCESS) {
      if (c.set) {
        EXPECT_EQ(r.DATA.SET_INFORMATION.BytesRead, 4u);
      } else {
        EXPECT_EQ(r.DATA.QUERY_INFORMATION.BytesWritten, 4u);
        EXPECT_EQ(buffer, reply.data);
      }
    }
  }
}

TEST_F(RequestTest, ShortBufferTellsTheBytesNeeded) {
  mp_->SetQueryAnswer(OID_802_11_BSSID_LIST, Bytes(104, 0x5A));
  Start();
  // Room for 10 bytes against an answer of 104. The request must report the full size needed and
  // write nothing, not a cut-off part.
  Bytes small(10);
  NDIS_REQUEST r = Query(OID_802_11_BSSID_LIST, &small);
  NDIS_STATUS status;
  NdisRequest(&status, binding_, &r);
  EXPECT_EQ(status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(r.DATA.QUERY_INFORMATION.BytesNeeded, 104u);
  EXPECT_EQ(r.DATA.QUERY_INFORMATION.BytesWritten, 0u);
}

TEST_F(RequestTest, RequestsReachTheMiniportOneAtATimeInOrder) {
  Reply pend;
  pend.mode = Reply::Pend;
  for (NDIS_OID oid : {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}) mp_->SetReply(true, oid, pend);
  Start();
  Bytes data(4);
  std::vector<NDIS_REQUEST> requests;
  // All records are built before the first is sent. A push_back may move the vector's elements,
  // and pended requests are identified by their addresses.
  for (NDIS_OID oid : {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}) requests.push_back(Set(oid, &data));
  for (auto& r : requests) {
    NDIS_STATUS status;
    NdisRequest(&status, binding_, &r);
    // The first pends because the miniport holds it, the other three because they queue behind it.
    EXPECT_EQ(status, NDIS_STATUS_PENDING);
  }
  for (int i = 0; i < 4; ++i) {
    // The next request may reach the miniport a little after the previous one completes, so the
    // test waits for it instead of expecting it at once.
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return mp_->Pending().has_value(); }));
    // The order sent is the order seen: i = 0 expects 0xFF000001 and i = 3 expects 0xFF000004.
    EXPECT_EQ(mp_->Pending()->oid, 0xFF000001u + i);
    EXPECT_EQ(mp_->Sets().size(), static_cast<size_t>(i + 1));  // the next waits behind it
    ASSERT_TRUE(mp_->CompletePending(NDIS_STATUS_SUCCESS));
  }
  ASSERT_TRUE(plat::ndis::WaitIdle());
  auto completions = proto_.requestCompletions();
  ASSERT_EQ(completions.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(completions[i].first, &requests[i]);
  EXPECT_EQ(plat::ndis::GetAdapterCounters(kAdapter).requests, 4u + 0u);
}

// The caller waits 5000 ms of the device clock for a pended request, gives up, and the
// miniport answers afterwards: the completion reaches the protocol exactly once.
TEST_F(RequestTest, CompletionAfterTheProtocolStoppedWaitingIsDeliveredOnce) {
  plat::clock::SetVirtual(true);
  Reply pend;
  pend.mode = Reply::Pend;
  mp_->SetReply(true, OID_802_11_SSID, pend);
  Start();
  Bytes ssid(36);
  NDIS_REQUEST r = Set(OID_802_11_SSID, &ssid);
  NDIS_STATUS status;
  NdisRequest(&status, binding_, &r);
  ASSERT_EQ(status, NDIS_STATUS_PENDING);

  // Nothing sets this event, so the wait below can end only by running out of time.
  NDIS_EVENT event;
  NdisInitializeEvent(&event);
  // NdisWaitEvent returns TRUE or FALSE, so -1 can only mean that the waiter has not come back
  // yet.
  std::atomic<int> waited{-1};
  std::atomic<ULONGLONG> started{0}, ended{0};
  std::thread waiter([&] {
    started = plat::clock::NowMs();
    waited = NdisWaitEvent(&event, 5000);
    ended = plat::clock::NowMs();
  });
  // Ten steps make 5000 ms, but some may pass before the waiter has begun to wait. The loop
  // therefore runs until the wait returns, and the short real sleep lets the waiter run.
  while (waited.load() == -1) {
    plat::clock::Advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The waiter stores ended after waited, so the loop can stop before ended is written. Only the
  // join makes it fit to read.
  waiter.join();
  EXPECT_EQ(waited.load(), FALSE);
  EXPECT_GE(ended - started, 5000u);  // it gave up on the device clock, not earlier
  NdisFreeEvent(&event);

  EXPECT_TRUE(proto_.requestCompletions().empty());
  ASSERT_TRUE(mp_->CompletePending(NDIS_STATUS_SUCCESS));
  EXPECT_FALSE(mp_->CompletePending(NDIS_STATUS_SUCCESS));                 // nothing more to complete
  // Completes with nothing at the miniport. It must yield a diagnostic and no second callback,
  // which the count of 1 below confirms.
  NdisMSetInformationComplete(mp_->AdapterHandle(), NDIS_STATUS_SUCCESS);  // a stray completion
  ExpectDiagnostic("no request is at the miniport");
  ASSERT_TRUE(plat::ndis::WaitIdle());
  auto completions = proto_.requestCompletions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].first, &r);
}

TEST_F(RequestTest, MiniportCompletesOnTheDeviceClock) {
  plat::clock::SetVirtual(true);
  Reply later;
  later.mode = Reply::Pend;
  later.completeAfterMs = 3000;
  later.data = plat::ndis::testmp::Dword(42);
  mp_->SetReply(false, OID_GEN_LINK_SPEED, later);
  Start();
  Bytes buffer(4);
  NDIS_REQUEST r = Query(OID_GEN_LINK_SPEED, &buffer);
  NDIS_STATUS status;
  NdisRequest(&status, binding_, &r);
  ASSERT_EQ(status, NDIS_STATUS_PENDING);
  // Stops one millisecond short of the 3000 ms delay, so nothing may have completed yet. The next
  // step of 1 reaches it exactly, and the callback is there when AdvanceClock returns.
  plat::ndis::AdvanceClock(2999);
  EXPECT_TRUE(proto_.requestCompletions().empty());
  plat::ndis::AdvanceClock(1);
  ASSERT_EQ(proto_.requestCompletions().size(), 1u);
  EXPECT_EQ(proto_.requestCompletions()[0].second, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(buffer, plat::ndis::testmp::Dword(42));
}

// A protocol that asks the miniport something while it binds, and a miniport that answers
// on its own timer: the device clock moves the answer, the bind finishes.
TEST_F(RequestTest, BindWaitingForAnAnswerOnTheDeviceClock) {
  plat::clock::SetVirtual(true);
  Reply later;
  later.mode = Reply::Pend;
  later.completeAfterMs = 1000;
  later.data = plat::ndis::testmp::Dword(NdisPhysicalMediumWirelessLan);
  mp_->SetReply(false, OID_GEN_PHYSICAL_MEDIUM, later);
  // Start is not used here: it waits for the bind, and this bind cannot finish until the test
  // moves the clock.
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  ASSERT_EQ(mp_->Add(options), NDIS_STATUS_SUCCESS);
  proto_.queryOnBind = OID_GEN_PHYSICAL_MEDIUM;
  ASSERT_EQ(proto_.Register(), NDIS_STATUS_SUCCESS);
  // The clock may move only once the query is at the miniport. Time advanced earlier would not
  // count towards its delay.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return mp_->Pending().has_value(); }));
  EXPECT_FALSE(plat::ndis::WaitIdle(50));  // the bind waits for the clock
  plat::ndis::AdvanceClock(1000);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(proto_.bindQueryStatus(), NDIS_STATUS_SUCCESS);
}

TEST_F(RequestTest, HostRequestsQueueWithTheProtocols) {
  mp_->SetQueryAnswer(OID_GEN_PHYSICAL_MEDIUM, plat::ndis::testmp::Dword(NdisPhysicalMediumWirelessLan));
  Start();
  ULONG medium = 0, done = 0;
  EXPECT_EQ(plat::ndis::QueryAdapter(kAdapter, OID_GEN_PHYSICAL_MEDIUM, &medium, 4, &done), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(medium, static_cast<ULONG>(NdisPhysicalMediumWirelessLan));
  EXPECT_EQ(done, 4u);
  ULONG mode = 1;
  EXPECT_EQ(plat::ndis::SetAdapter(kAdapter, OID_802_11_POWER_MODE, &mode, 4), NDIS_STATUS_SUCCESS);
  // Exactly one set has arrived, so the protocol's bind sent none of its own and entry 0 is the
  // host's.
  ASSERT_EQ(mp_->Sets().size(), 1u);
  EXPECT_EQ(mp_->Sets()[0].data, plat::ndis::testmp::Dword(1));
  EXPECT_EQ(plat::ndis::QueryAdapter(u"NOSUCH", OID_GEN_PHYSICAL_MEDIUM, &medium, 4), NDIS_STATUS_ADAPTER_NOT_FOUND);

  // A host request the miniport never answers in time gives up; its late answer is harmless.
  Reply pend;
  pend.mode = Reply::Pend;
  mp_->SetReply(false, OID_GEN_LINK_SPEED, pend);
  ULONG speed = 0;
  // The reply pends with no delay of its own, so the short limit given as the last argument ends
  // the wait.
  EXPECT_EQ(plat::ndis::QueryAdapter(kAdapter, OID_GEN_LINK_SPEED, &speed, 4, nullptr, nullptr, 20),
            NDIS_STATUS_REQUEST_ABORTED);
  // The request is still held at the miniport after its caller gave up, so it can be completed.
  // The 7 must not be written into speed, which stays 0.
  ASSERT_TRUE(mp_->CompletePending(NDIS_STATUS_SUCCESS, plat::ndis::testmp::Dword(7)));
  EXPECT_EQ(speed, 0u);
}

TEST_F(RequestTest, RequestHandlerScriptsAReaction) {
  // As a radio would: an SSID set is answered and followed by a media-connect indication.
  Start();
  mp_->SetRequestHandler([this](const plat::ndis::testmp::Request& r) -> std::optional<Reply> {
    if (r.set && r.oid == OID_802_11_SSID) {
      // The indication comes from another thread, so the handler need not wait for it before
      // answering. The thread is detached, so it takes its own reference to keep the miniport
      // alive.
      std::thread([mp = mp_] { mp->IndicateStatus(NDIS_STATUS_MEDIA_CONNECT); }).detach();
      return Reply{};
    }
    return std::nullopt;
  });
  Bytes ssid(36);
  NDIS_REQUEST r = Set(OID_802_11_SSID, &ssid);
  NDIS_STATUS status;
  NdisRequest(&status, binding_, &r);
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  // Waits for the status-complete call, not the status itself, so the list read next already holds
  // its entry.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return proto_.statusCompletes() == 1; }));
  ASSERT_EQ(proto_.statuses().size(), 1u);
  EXPECT_EQ(proto_.statuses()[0].status, NDIS_STATUS_MEDIA_CONNECT);
  // The handler holds this fixture's pointer, so it is taken out before the test ends.
  mp_->SetRequestHandler(nullptr);
}

TEST_F(RequestTest, MiniportAsksWhichProtocolMadeTheRequest) {
  Start();
  struct Seen {
    NDIS_STATUS status = 0;
    std::u16string name;
    UINT length = 0;
  };
  std::vector<Seen> seen;
  // Captured by reference, so the test can shrink the room between two requests without installing
  // a new handler.
  UINT room = 64;
  mp_->SetRequestHandler([&](const plat::ndis::testmp::Request&) -> std::optional<Reply> {
    Seen s;
    // Zero-filled, so the name reads as empty when the call fails and writes nothing.
    WCHAR name[64] = {};
    s.status = NdisMQueryRequestProtocol(mp_->AdapterHandle(), name, room, &s.length);
    s.name = name;
    seen.push_back(s);
    return Reply{};
  });
  Bytes buffer(4);
  NDIS_REQUEST r = Query(OID_GEN_LINK_SPEED, &buffer);
  NDIS_STATUS status;
  NdisRequest(&status, binding_, &r);
  room = 7;  // "KVPROTO" needs 8 with its NUL
  NdisRequest(&status, binding_, &r);
  ULONG speed = 0;
  plat::ndis::QueryAdapter(kAdapter, OID_GEN_LINK_SPEED, &speed, 4);  // the host's own request
  // The handler refers to locals of this test and must not outlive them.
  mp_->SetRequestHandler(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(seen[0].name, u"KVPROTO");
  // On success the length leaves out the NUL: 7 for KVPROTO. When the room is too short it is the
  // room needed, NUL included: 8.
  EXPECT_EQ(seen[0].length, 7u);
  EXPECT_EQ(seen[1].status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(seen[1].length, 8u);
  EXPECT_EQ(seen[1].name, u"");
  EXPECT_EQ(seen[2].status, NDIS_STATUS_FAILURE);
  // Outside a request there is no protocol to name.
  WCHAR name[16];
  // Starts at a value other than 0, so the check shows that the failing call really cleared it.
  UINT length = 5;
  EXPECT_EQ(NdisMQueryRequestProtocol(mp_->AdapterHandle(), name, 16, &length), NDIS_STATUS_FAILURE);
  EXPECT_EQ(length, 0u);
}

TEST_F(RequestTest, UnsupportedRequestTypesAreRefused) {
  Start();
  NDIS_REQUEST r{};
  r.RequestType = NdisRequestOpen;
  NDIS_STATUS status;
  NdisRequest(&status, binding_, &r);
  EXPECT_EQ(status, NDIS_STATUS_INVALID_DEVICE_REQUEST);
  NdisRequest(&status, binding_, nullptr);
  EXPECT_EQ(status, NDIS_STATUS_INVALID_DEVICE_REQUEST);
  // The request still has the refused type, yet the status is the one for a bad handle, so the
  // binding is looked up before the type is judged.
  NdisRequest(&status, reinterpret_cast<NDIS_HANDLE>(0x1234), &r);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  ExpectDiagnostic("unknown binding handle");
}

}  // namespace
