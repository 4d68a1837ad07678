// Status indications to every binding, resets asked by a protocol, and the hang check on
// the device clock.
#include "fixture.h"
#include "plat/time.h"

using namespace ndistest;
using plat::ndis::testmp::Reply;
using plat::ndis::testmp::TestMiniport;

namespace {

const std::u16string kAdapter = u"PCI\\TALVEX1";

// Two protocols bound to one test miniport, so a test can tell what goes to every binding from
// what goes only to the asker. Tests call Start themselves, which lets the hang check test switch
// to the virtual clock first.
class StatusResetTest : public NdisTest {
 protected:
  // Returns void because the ASSERT_ macros need it. Both WaitBound calls must succeed before a
  // test uses Binding() or counts indications, since a binding made late would miss some.
  void Start() {
    mp_ = std::make_shared<TestMiniport>(kAdapter);
    plat::ndis::AdapterOptions options;
    options.bindTcpip = false;
    ASSERT_EQ(mp_->Add(options), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(a_.Register(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(b_.Register(), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(a_.WaitBound(kAdapter));
    ASSERT_TRUE(b_.WaitBound(kAdapter));
  }
  static std::vector<NDIS_STATUS> codes(TestProtocol& p) {
    std::vector<NDIS_STATUS> v;
    for (auto& s : p.statuses()) v.push_back(s.status);
    return v;
  }

  std::shared_ptr<TestMiniport> mp_;
  TestProtocol a_{u"KVPROTO"};
  TestProtocol b_{u"OTHER", 1};
};

TEST_F(StatusResetTest, EveryIndicationReachesEveryBindingWithItsBuffer) {
  Start();
  Bytes authRequest = {0, 0, 0, 0, 16, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 6, 0, 0, 0};
  struct Case {
    NDIS_STATUS status;
    Bytes buffer;
  } cases[] = {
      {NDIS_STATUS_MEDIA_CONNECT, {}},
      {NDIS_STATUS_MEDIA_DISCONNECT, {}},
      {NDIS_STATUS_RESET_START, {}},
      {NDIS_STATUS_RESET_END, {}},
      {NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, authRequest},
      {NDIS_STATUS_LINK_SPEED_CHANGE, plat::ndis::testmp::Dword(540000)},
  };
  // n counts the indications made so far. Both protocols keep their whole history, so after the
  // third case each must hold 3 statuses and 3 status completes.
  int n = 0;
  for (const auto& c : cases) {
    mp_->IndicateStatus(c.status, c.buffer);
    ++n;
    for (TestProtocol* p : {&a_, &b_}) {
      auto got = p->statuses();
      // Fatal on a mismatch, because back() on an empty vector is undefined.
      ASSERT_EQ(got.size(), static_cast<size_t>(n));
      EXPECT_EQ(got.back().status, c.status);
      EXPECT_EQ(got.back().buffer, c.buffer);
      EXPECT_EQ(p->statusCompletes(), n);
    }
  }
}

TEST_F(StatusResetTest, ResetFinishedAtOnceGivesItsStatusDirectly) {
  Start();
  NDIS_STATUS status;
  NdisReset(&status, a_.Binding(kAdapter));
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(mp_->Resets(), 1u);
  // A reset that does not return NDIS_STATUS_PENDING gives its result in status alone, so the
  // completion handler must not run as well.
  EXPECT_TRUE(a_.resetCompletions().empty());
  for (TestProtocol* p : {&a_, &b_})
    EXPECT_EQ(codes(*p), (std::vector<NDIS_STATUS>{NDIS_STATUS_RESET_START, NDIS_STATUS_RESET_END}));
}

// One request is at the miniport and one queued when the reset pends. New work is refused until
// the reset ends, while the queued request is kept and sent afterwards. The requests and their
// shared buffer are locals, so both accepted requests must complete before the test returns.
TEST_F(StatusResetTest, PendedResetHoldsOffWorkUntilItEnds) {
  Reply pend;
  pend.mode = Reply::Pend;
  Start();
  mp_->SetReply(true, 0xFF000001u, pend);
  mp_->SetReply(true, 0xFF000002u, pend);
  mp_->SetResetPends(true);
  NDIS_HANDLE binding = a_.Binding(kAdapter);
  Bytes data(4);
  NDIS_REQUEST first{}, second{}, third{};
  for (auto [r, oid] :
       {std::pair{&first, 0xFF000001u}, std::pair{&second, 0xFF000002u}, std::pair{&third, 0xFF000003u}}) {
    r->RequestType = NdisRequestSetInformation;
    r->DATA.SET_INFORMATION.Oid = oid;
    r->DATA.SET_INFORMATION.InformationBuffer = data.data();
    r->DATA.SET_INFORMATION.InformationBufferLength = 4;
  }
  NDIS_STATUS status;
  NdisRequest(&status, binding, &first);
  ASSERT_EQ(status, NDIS_STATUS_PENDING);
  NdisRequest(&status, binding, &second);  // waits behind the first
  ASSERT_EQ(status, NDIS_STATUS_PENDING);

  NdisReset(&status, binding);
  ASSERT_EQ(status, NDIS_STATUS_PENDING);
  NdisRequest(&status, binding, &third);
  EXPECT_EQ(status, NDIS_STATUS_RESET_IN_PROGRESS);
  // The reset belongs to the adapter, not to the binding that asked, so the other protocol is
  // refused too.
  NdisReset(&status, b_.Binding(kAdapter));
  EXPECT_EQ(status, NDIS_STATUS_RESET_IN_PROGRESS);
  NDIS_HANDLE pool, buffers;
  NdisAllocatePacketPool(&status, &pool, 1, 0);
  NdisAllocateBufferPool(&status, &buffers, 1);
  PNDIS_PACKET packet = FramePacket(pool, buffers, Frame(0x0800, Bytes(4)));
  NdisSend(&status, binding, packet);
  EXPECT_EQ(status, NDIS_STATUS_RESET_IN_PROGRESS);
  // A send that does not pend leaves the packet with the caller, so it can be freed at once.
  FreeFramePacket(packet);
  NdisFreePacketPool(pool);
  NdisFreeBufferPool(buffers);

  ASSERT_TRUE(mp_->CompletePending(NDIS_STATUS_SUCCESS));  // the first; the second must wait
  // Lets the wrapper settle, so that finding nothing pending shows the second request is held, not
  // just late.
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_FALSE(mp_->Pending().has_value());
  ASSERT_TRUE(mp_->CompleteReset(NDIS_STATUS_SUCCESS));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return mp_->Pending().has_value(); }));
  EXPECT_EQ(mp_->Pending()->oid, 0xFF000002u);
  ASSERT_TRUE(mp_->CompletePending(NDIS_STATUS_SUCCESS));

  EXPECT_EQ(a_.resetCompletions(), std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS});
  EXPECT_TRUE(b_.resetCompletions().empty());
  for (TestProtocol* p : {&a_, &b_})
    EXPECT_EQ(codes(*p), (std::vector<NDIS_STATUS>{NDIS_STATUS_RESET_START, NDIS_STATUS_RESET_END}));
  ASSERT_TRUE(plat::ndis::WaitIdle());
  // These are first and second; third was refused in its return status and gets no completion.
  EXPECT_EQ(a_.requestCompletions().size(), 2u);
  EXPECT_FALSE(mp_->CompleteReset(NDIS_STATUS_SUCCESS));
}

TEST_F(StatusResetTest, HangCheckEveryTwoSecondsResetsAHungMiniport) {
  plat::clock::SetVirtual(true);
  Start();
  plat::ndis::AdvanceClock(1999);
  EXPECT_EQ(mp_->HangChecks(), 0u);
  // 1999 + 1 = 2000 ms, exactly one check period.
  plat::ndis::AdvanceClock(1);
  EXPECT_EQ(mp_->HangChecks(), 1u);
  EXPECT_EQ(mp_->Resets(), 0u);

  mp_->SetHang(true);
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(mp_->HangChecks(), 2u);
  EXPECT_EQ(mp_->Resets(), 1u);
  EXPECT_EQ(codes(a_), (std::vector<NDIS_STATUS>{NDIS_STATUS_RESET_START, NDIS_STATUS_RESET_END}));
  EXPECT_TRUE(a_.resetCompletions().empty());  // no protocol asked for it

  // Checks at 6000 and 8000 ms bring the count from 2 to 4. Resets stays at 1 although the test
  // never calls SetHang(false).
  plat::ndis::AdvanceClock(4000);
  EXPECT_EQ(mp_->HangChecks(), 4u);
  EXPECT_EQ(mp_->Resets(), 1u);
  auto counters = plat::ndis::GetAdapterCounters(kAdapter);
  EXPECT_EQ(counters.hangChecks, 4u);
  EXPECT_EQ(counters.resets, 1u);
}

TEST_F(StatusResetTest, DevicePnPEventsAndShutdownReachTheMiniport) {
  Start();
  ULONG profile = NdisPowerProfileAcOnLine;
  EXPECT_TRUE(
      plat::ndis::NotifyAdapterPnPEvent(kAdapter, NdisDevicePnPEventPowerProfileChanged, &profile, sizeof(profile)));
  EXPECT_EQ(mp_->PnPEvents(), std::vector<NDIS_DEVICE_PNP_EVENT>{NdisDevicePnPEventPowerProfileChanged});
  EXPECT_TRUE(plat::ndis::ShutdownAdapter(kAdapter));
  EXPECT_EQ(mp_->Shutdowns(), 1u);
  EXPECT_FALSE(plat::ndis::NotifyAdapterPnPEvent(u"NOSUCH", NdisDevicePnPEventRemoved, nullptr, 0));
}

}  // namespace
