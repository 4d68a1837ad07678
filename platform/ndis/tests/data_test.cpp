// The data path: sends with their completions, look-ahead receives with data transfer,
// packet receives with their return to the miniport.
#include <thread>

#include "fixture.h"

using namespace ndistest;
using plat::ndis::testmp::DriverOptions;
using plat::ndis::testmp::TestMiniport;

namespace {

const std::u16string kAdapter = u"PCI\\TALVEX1";

class DataTest : public NdisTest {
 protected:
  void Start(bool receivePacketHandler = false) {
    mp_ = std::make_shared<TestMiniport>(kAdapter, driver_);
    plat::ndis::AdapterOptions options;
    options.bindTcpip = false;
    ASSERT_EQ(mp_->Add(options), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(proto_.Register(receivePacketHandler), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(proto_.WaitBound(kAdapter));
    binding_ = proto_.Binding(kAdapter);
    NDIS_STATUS s;
    NdisAllocatePacketPool(&s, &packets_, 8, 16);
    NdisAllocateBufferPool(&s, &buffers_, 32);
  }
  void TearDown() override {
    if (packets_) NdisFreePacketPool(packets_);
    if (buffers_) NdisFreeBufferPool(buffers_);
    NdisTest::TearDown();
  }

  std::u16string driver_ = plat::ndis::testmp::kDefaultDriverName;
  std::shared_ptr<TestMiniport> mp_;
  TestProtocol proto_{u"KVPROTO"};
  NDIS_HANDLE binding_ = nullptr, packets_ = nullptr, buffers_ = nullptr;
};

TEST_F(DataTest, SendCompletesAtOnceOrLater) {
  Start();
  Bytes frame = Frame(0x8780, Bytes(100, 0xAB));
  // Finished inside the handler: NdisSend gives the status, no completion handler runs.
  PNDIS_PACKET p1 = FramePacket(packets_, buffers_, frame, 40);  // three buffers
  NDIS_STATUS status;
  NdisSend(&status, binding_, p1);
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(proto_.sendCompletions().empty());
  ASSERT_EQ(mp_->Sends().size(), 1u);
  EXPECT_EQ(mp_->Sends()[0], frame);
  FreeFramePacket(p1);

  // Pended: completion later, once, with the miniport's status.
  mp_->SetSendMode(TestMiniport::SendMode::Pend);
  PNDIS_PACKET p2 = FramePacket(packets_, buffers_, frame);
  NdisSend(&status, binding_, p2);
  EXPECT_EQ(status, NDIS_STATUS_PENDING);
  EXPECT_EQ(mp_->CompletePendingSends(NDIS_STATUS_FAILURE), 1u);
  auto done = proto_.sendCompletions();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].first, p2);
  EXPECT_EQ(done[0].second, NDIS_STATUS_FAILURE);
  NdisMSendComplete(mp_->AdapterHandle(), p2, NDIS_STATUS_SUCCESS);  // completed twice
  ExpectDiagnostic("not at the miniport");
  EXPECT_EQ(proto_.sendCompletions().size(), 1u);
  FreeFramePacket(p2);
}

TEST_F(DataTest, SendPacketsCompleteEachThroughTheHandler) {
  Start();
  std::vector<PNDIS_PACKET> batch;
  for (int i = 0; i < 3; ++i) batch.push_back(FramePacket(packets_, buffers_, Frame(0x0800, Bytes(20, BYTE(i)))));
  NdisSendPackets(binding_, batch.data(), static_cast<UINT>(batch.size()));
  auto done = proto_.sendCompletions();
  ASSERT_EQ(done.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(done[i].first, batch[i]);
    EXPECT_EQ(done[i].second, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(mp_->Sends()[i].back(), BYTE(i));
  }
  for (auto p : batch) FreeFramePacket(p);
}

// The test miniport tells a waiting driver of each frame sent, once it is logged (the hook
// sees it in the log); SendsFrom copies only the newer frames.
TEST_F(DataTest, TheSendHookSeesEachFrameLoggedAndSendsFromTheNewerOnes) {
  Start();
  std::vector<size_t> seen;
  mp_->SetSendHook([&] { seen.push_back(mp_->Sends().size()); });
  std::vector<PNDIS_PACKET> batch;
  for (int i = 0; i < 3; ++i) batch.push_back(FramePacket(packets_, buffers_, Frame(0x0800, Bytes(20, BYTE(i)))));
  NdisSendPackets(binding_, batch.data(), static_cast<UINT>(batch.size()));
  EXPECT_EQ(seen, (std::vector<size_t>{1, 2, 3}));
  const auto newer = mp_->SendsFrom(1);
  ASSERT_EQ(newer.size(), 2u);
  EXPECT_EQ(newer[0], mp_->Sends()[1]);
  EXPECT_EQ(newer[1], mp_->Sends()[2]);
  EXPECT_TRUE(mp_->SendsFrom(3).empty());
  EXPECT_TRUE(mp_->SendsFrom(7).empty());
  mp_->SetSendHook(nullptr);
  NdisSendPackets(binding_, batch.data(), 1);
  EXPECT_EQ(seen.size(), 3u);
  for (auto p : batch) FreeFramePacket(p);
}

TEST_F(DataTest, SingleSendHandlerOfAnOlderMiniport) {
  driver_ = u"KVTESTMP50";
  DriverOptions options;
  options.minorVersion = 0;
  options.sendPacketsHandler = false;
  ASSERT_EQ(plat::ndis::testmp::LoadDriver(driver_, options), NDIS_STATUS_SUCCESS);
  Start();
  PNDIS_PACKET p = FramePacket(packets_, buffers_, Frame(0x0800, Bytes(10, 1)));
  NDIS_STATUS status;
  mp_->SetSendMode(TestMiniport::SendMode::CompleteNow, NDIS_STATUS_RESOURCES);
  NdisSend(&status, binding_, p);
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
  mp_->SetSendMode(TestMiniport::SendMode::CompleteInside);
  NdisSend(&status, binding_, p);
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(proto_.sendCompletions().empty());
  EXPECT_TRUE(plat::ndis::ShutdownAdapter(kAdapter));  // 5.0: the handler it registered
  EXPECT_EQ(mp_->Shutdowns(), 1u);
  EXPECT_FALSE(plat::ndis::NotifyAdapterPnPEvent(kAdapter, NdisDevicePnPEventRemoved, nullptr, 0));  // no PnP handler
  FreeFramePacket(p);
}

TEST_F(DataTest, LookaheadReceiveWithTransferOfTheRest) {
  Start();
  proto_.transferRest = true;
  Bytes payload(300);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = BYTE(i);
  Bytes frame = Frame(0x8781, payload);
  mp_->IndicateReceive(frame, 64);
  auto got = proto_.receives();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header, Bytes(frame.begin(), frame.begin() + 14));
  EXPECT_EQ(got[0].lookahead, Bytes(payload.begin(), payload.begin() + 64));
  EXPECT_EQ(got[0].packetSize, 300u);
  EXPECT_EQ(got[0].transferred, Bytes(payload.begin() + 64, payload.end()));
  EXPECT_EQ(proto_.receiveCompletes(), 1);
}

TEST_F(DataTest, PacketReceiveReachesALookaheadProtocolAndReturnsToTheMiniport) {
  Start();
  proto_.transferRest = true;
  Bytes frame = Frame(0x8780, Bytes(50, 0x11));
  mp_->IndicateReceivePacket(frame);
  auto got = proto_.receives();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header, Bytes(frame.begin(), frame.begin() + 14));
  EXPECT_EQ(got[0].lookahead, Bytes(frame.begin() + 14, frame.end()));
  EXPECT_EQ(proto_.receiveCompletes(), 1);
  // The packet goes back through the return-packet handler, after the indication.
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(mp_->ReturnedPackets(), 1u);

  // A packet indicated with NDIS_STATUS_RESOURCES stays the miniport's.
  mp_->IndicateReceivePacket(frame, NDIS_STATUS_RESOURCES);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(proto_.receives().size(), 2u);
  EXPECT_EQ(mp_->ReturnedPackets(), 1u);
}

// A return already in the miniport's handler when the adapter is removed: the halt, which
// frees what a return touches, waits until the handler has ended.
TEST_F(DataTest, RemovalHaltsOnlyAfterAReturnInTheMiniportEnded) {
  proto_.holdPackets = 1;
  Start(true);
  mp_->IndicateReceivePacket(Frame(0x8780, Bytes(20, 2)));
  ASSERT_TRUE(plat::ndis::WaitIdle());
  ASSERT_EQ(proto_.heldPackets().size(), 1u);
  std::atomic<bool> inReturn{false}, release{false}, haltedMeanwhile{false};
  mp_->SetReturnHook([&] {
    inReturn = true;
    kvtest::WaitUntilHoldingClock([&] { return release.load(); }, 20000);
    haltedMeanwhile = mp_->Halted();
  });
  proto_.ReturnHeldPackets();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return inReturn.load(); }));
  std::thread remover([&] { mp_->Remove(); });
  // Long enough for a halt that does not wait to happen (real time: nothing here waits on the
  // device clock).
  kvtest::WaitUntilHoldingClock([&] { return mp_->Halted(); }, 1000);
  release = true;
  remover.join();
  EXPECT_FALSE(haltedMeanwhile) << "the miniport was halted while a return ran in it";
  EXPECT_TRUE(mp_->Halted());
  EXPECT_EQ(mp_->ReturnedPackets(), 1u);
  mp_->SetReturnHook(nullptr);
}

TEST_F(DataTest, PacketKeptByAProtocolReturnsWhenItGivesItBack) {
  proto_.holdPackets = 1;
  Start(true);
  mp_->IndicateReceivePacket(Frame(0x8780, Bytes(20, 2)));
  ASSERT_TRUE(plat::ndis::WaitIdle());
  ASSERT_EQ(proto_.heldPackets().size(), 1u);
  EXPECT_EQ(mp_->ReturnedPackets(), 0u);
  proto_.ReturnHeldPackets();
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(mp_->ReturnedPackets(), 1u);

  // With NDIS_STATUS_RESOURCES the packet-receive handler is not offered the packet.
  mp_->IndicateReceivePacket(Frame(0x8780, Bytes(20, 3)), NDIS_STATUS_RESOURCES);
  EXPECT_TRUE(proto_.heldPackets().empty());
  EXPECT_EQ(proto_.receives().size(), 1u);
  PNDIS_PACKET stray = reinterpret_cast<PNDIS_PACKET>(&proto_);
  NdisReturnPackets(&stray, 1);
  ExpectDiagnostic("not out on indication");
}

TEST_F(DataTest, SendsFailOnAClosingBinding) {
  Start();
  mp_->SetSendMode(TestMiniport::SendMode::Pend);
  PNDIS_PACKET p = FramePacket(packets_, buffers_, Frame(0x0800, Bytes(10, 1)));
  PNDIS_PACKET q = FramePacket(packets_, buffers_, Frame(0x0800, Bytes(10, 2)));
  NDIS_STATUS status;
  NdisSend(&status, binding_, p);
  ASSERT_EQ(status, NDIS_STATUS_PENDING);
  NdisCloseAdapter(&status, binding_);
  EXPECT_EQ(status, NDIS_STATUS_PENDING);  // waits for the send
  NdisSend(&status, binding_, q);
  EXPECT_EQ(status, NDIS_STATUS_CLOSING);
  mp_->CompletePendingSends(NDIS_STATUS_SUCCESS);
  EXPECT_EQ(proto_.closeCompletes(), 1);
  FreeFramePacket(p);
  FreeFramePacket(q);
}

// Where a packet is at a miniport: the same packet again is refused while it is there, and
// sent again once it completed.
TEST_F(DataTest, APacketIsAtTheMiniportOnceUntilItCompletes) {
  Start();
  mp_->SetSendMode(TestMiniport::SendMode::Pend);
  PNDIS_PACKET p = FramePacket(packets_, buffers_, Frame(0x0800, Bytes(10, 1)));
  NDIS_STATUS status;
  NdisSend(&status, binding_, p);
  ASSERT_EQ(status, NDIS_STATUS_PENDING);
  NdisSend(&status, binding_, p);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  ExpectDiagnostic("already at the miniport");
  PNDIS_PACKET twice[2] = {p, p};
  NdisSendPackets(binding_, twice, 2);  // both refused through the handler
  ExpectDiagnostic("already at the miniport");
  ASSERT_EQ(proto_.sendCompletions().size(), 2u);
  EXPECT_EQ(proto_.sendCompletions()[1].second, NDIS_STATUS_FAILURE);
  EXPECT_EQ(mp_->CompletePendingSends(NDIS_STATUS_SUCCESS), 1u);
  ASSERT_EQ(proto_.sendCompletions().size(), 3u);

  for (int round = 0; round < 2; ++round) {  // at the miniport again, then completed inside
    NdisSend(&status, binding_, p);
    EXPECT_EQ(status, NDIS_STATUS_PENDING) << round;
    EXPECT_EQ(mp_->CompletePendingSends(NDIS_STATUS_SUCCESS), 1u) << round;
  }
  mp_->SetSendMode(TestMiniport::SendMode::CompleteInside);
  NdisSend(&status, binding_, p);
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisSend(&status, binding_, p);
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(mp_->Sends().size(), 5u);
  FreeFramePacket(p);
}

}  // namespace
