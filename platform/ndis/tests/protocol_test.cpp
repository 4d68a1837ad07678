// The protocol face: registration, binding on registration and on arrival, opening with
// medium selection, closing, unbinding on removal and deregistration, PnP events.
#include <thread>

#include "fixture.h"

using namespace ndistest;
using plat::ndis::testmp::TestMiniport;

namespace {

// Checks how protocols are bound to adapters and released again, using scripted miniports and a
// protocol that records the calls it gets. A typical test adds an adapter, registers a
// TestProtocol, waits for the bind, acts, and reads back the recorded calls and statuses.
// Registering after Add binds on the PnP thread, so those tests call WaitIdle or WaitBound before
// they look. Add binds the protocols already registered before it returns. A close or removal
// behind a pended request moves on only when CompletePending releases that request.
const std::u16string kAdapter = u"PCI\\TALVEX1";

// Only the two tests that call CloseBehindAHeldRequest use these members. The other tests that
// need an adapter declare a local mp, which hides the member.
class ProtocolTest : public NdisTest {
 protected:
  // A bound protocol whose disassociate request the miniport holds, and the binding's
  // close begun behind it (pending until the request completes).
  void CloseBehindAHeldRequest() {
    mp = std::make_shared<TestMiniport>(kAdapter);
    plat::ndis::testmp::Reply pend;
    pend.mode = plat::ndis::testmp::Reply::Pend;
    // The reply is scripted before the request is sent, so the request pends at the miniport
    // instead of completing inside NdisRequest.
    mp->SetReply(true, OID_802_11_DISASSOCIATE, pend);
    ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
    held = std::make_unique<TestProtocol>(u"KVPROTO");
    ASSERT_EQ(held->Register(), NDIS_STATUS_SUCCESS);
    // Registration binds on another thread. Without this wait the binding read next could still be
    // null.
    ASSERT_TRUE(held->WaitBound(kAdapter));
    binding = held->Binding(kAdapter);
    request.RequestType = NdisRequestSetInformation;
    request.DATA.SET_INFORMATION.Oid = OID_802_11_DISASSOCIATE;
    NDIS_STATUS status;
    NdisRequest(&status, binding, &request);
    ASSERT_EQ(status, NDIS_STATUS_PENDING);
    NdisCloseAdapter(&status, binding);
    ASSERT_EQ(status, NDIS_STATUS_PENDING);
  }

  std::shared_ptr<TestMiniport> mp;
  // Declared after mp, so it is destroyed first, while the fixture still holds its reference to
  // the miniport.
  std::unique_ptr<TestProtocol> held;
  NDIS_HANDLE binding = nullptr;
  // A member, not a local of the helper: the request is still at the miniport when the helper
  // returns and is completed later through its address.
  NDIS_REQUEST request{};
};

TEST_F(ProtocolTest, ProtocolRegisteredAfterTheAdapterIsBoundOnThePnpThread) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(proto.bindCalls(), std::vector<std::u16string>{kAdapter});
  EXPECT_EQ(proto.lastOpenStatus(), NDIS_STATUS_SUCCESS);
  EXPECT_NE(proto.Binding(kAdapter), nullptr);
  // Asked in lower case although the protocol registered as KVPROTO, so the lookup must ignore
  // case.
  EXPECT_TRUE(plat::ndis::IsProtocolBound(kAdapter, u"kvproto"));
}

TEST_F(ProtocolTest, AdapterArrivingAfterRegistrationIsBoundBeforeAddReturns) {
  TestProtocol proto(u"KVPROTO");
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  // With no adapter present, registration has nothing to offer, so the single bind seen below can
  // come only from Add.
  EXPECT_TRUE(proto.bindCalls().empty());
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  // No WaitIdle follows on purpose: the next lines hold only if the bind has finished inside Add.
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(proto.bindCalls(), std::vector<std::u16string>{kAdapter});
  EXPECT_NE(proto.Binding(kAdapter), nullptr);
}

// A protocol that registers while an adapter initialises (a device host's drivers load while
// its card boots) is offered the adapter once: by the adapter's addition, which finds it
// registered, and not again by the registration's binds on the PnP thread.
TEST_F(ProtocolTest, ProtocolRegisteredWhileTheAdapterInitialisesIsBoundOnce) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  TestProtocol proto(u"KVPROTO");
  // The hook runs inside Add, so the protocol registers while the adapter is half made. An
  // assertion that fails here leaves only the lambda, not the test.
  mp->SetInitializeHook([&] { ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS); });
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  // Gives the binds queued by the registration time to run. Without it a second, unwanted offer
  // could arrive after the check and go unseen.
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(proto.bindCalls(), std::vector<std::u16string>{kAdapter});
  EXPECT_NE(proto.Binding(kAdapter), nullptr);
  // An explicit bind after an unbind still binds again.
  EXPECT_EQ(plat::ndis::UnbindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(plat::ndis::BindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(proto.bindCalls(), (std::vector<std::u16string>{kAdapter, kAdapter}));
}

TEST_F(ProtocolTest, RegistrationRefusesBadCharacteristics) {
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  std::u16string name = u"BAD";
  c.MajorNdisVersion = 5;
  c.Name.Buffer = name.data();
  // Lengths count bytes: three UTF-16 units make 6, and the NUL brings the maximum to 8.
  c.Name.Length = 6;
  c.Name.MaximumLength = 8;
  NDIS_HANDLE h = nullptr;
  NDIS_STATUS status;
  NdisRegisterProtocol(&status, &h, &c, sizeof(c));  // no bind or unbind handler
  EXPECT_EQ(status, NDIS_STATUS_BAD_CHARACTERISTICS);
  // The handlers are still missing here, yet the status names the version, so the version is
  // judged before the handlers.
  c.MajorNdisVersion = 6;
  NdisRegisterProtocol(&status, &h, &c, sizeof(c));
  EXPECT_EQ(status, NDIS_STATUS_BAD_VERSION);

  TestProtocol proto(u"KVPROTO");
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  TestProtocol same(u"kvproto", 1);
  EXPECT_EQ(same.Register(), NDIS_STATUS_BAD_CHARACTERISTICS);  // the name is taken
}

TEST_F(ProtocolTest, AnOpenBindsWhateverTheBindHandlerReports) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  // The bind handler reports a failure after its open has succeeded. The open alone decides: the
  // protocol counts as bound, and the explicit BindProtocol below returns success too.
  proto.reportBindStatus = NDIS_STATUS_RESOURCES;
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_TRUE(plat::ndis::IsProtocolBound(kAdapter, u"KVPROTO"));
  EXPECT_EQ(plat::ndis::UnbindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(plat::ndis::BindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);
}

TEST_F(ProtocolTest, OpenSelectsTheAdaptersMediumOrFails) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  // Keeps the bind handler from opening, so the only bindings are the ones this test opens and
  // closes itself.
  proto.openOnBind = false;
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());

  // The index is the position in the caller's own list, not a medium number: in the second row
  // 802.3 stands third, which gives 2. It is compared only after a successful open, so the 0 in
  // the failing rows is never checked.
  struct Case {
    std::vector<NDIS_MEDIUM> media;
    std::u16string adapter;
    NDIS_STATUS status;
    UINT index;
  } cases[] = {
      {{NdisMedium802_3}, kAdapter, NDIS_STATUS_SUCCESS, 0},
      {{NdisMediumWan, NdisMedium802_5, NdisMedium802_3}, kAdapter, NDIS_STATUS_SUCCESS, 2},
      {{NdisMediumWan, NdisMedium802_5}, kAdapter, NDIS_STATUS_UNSUPPORTED_MEDIA, 0},
      {{}, kAdapter, NDIS_STATUS_UNSUPPORTED_MEDIA, 0},
      {{NdisMedium802_3}, u"PCI\\NOSUCH1", NDIS_STATUS_ADAPTER_NOT_FOUND, 0},
      {{NdisMedium802_3}, u"pci\\talvex1", NDIS_STATUS_SUCCESS, 0},  // names compare without case
  };
  for (const auto& c : cases) {
    // NDIS_STRING needs a writable buffer, so the name is copied. Its lengths are in bytes: the 11
    // characters of kAdapter give 22, with no NUL counted.
    std::u16string name = c.adapter;
    NDIS_STRING s{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    NDIS_STATUS status, openError;
    NDIS_HANDLE binding = nullptr;
    // No list has this many entries, so an open that succeeds without writing the index fails the
    // comparison.
    UINT index = 99;
    std::vector<NDIS_MEDIUM> media = c.media;
    NdisOpenAdapter(&status, &openError, &binding, &index, media.data(), static_cast<UINT>(media.size()),
                    proto.protocolHandle(), nullptr, &s, 0, nullptr);
    EXPECT_EQ(status, c.status);
    if (status == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(index, c.index);
      EXPECT_NE(binding, nullptr);
      NdisCloseAdapter(&status, binding);
      EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
      // Reuses the handle just closed. It must be refused by lookup, with a failure status and a
      // diagnostic.
      NdisCloseAdapter(&status, binding);  // a closed binding is gone
      EXPECT_EQ(status, NDIS_STATUS_FAILURE);
      ExpectDiagnostic("unknown binding handle");
    } else {
      EXPECT_EQ(binding, nullptr);
    }
  }
}

TEST_F(ProtocolTest, ProtocolOpeningWithoutEthernetIsNotBound) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  // Offers no medium the adapter has, so the bind handler runs but its open fails. This is the
  // counterpart of the test where a failing report follows a good open.
  proto.media = {NdisMediumWan};
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(proto.lastOpenStatus(), NDIS_STATUS_UNSUPPORTED_MEDIA);
  EXPECT_FALSE(plat::ndis::IsProtocolBound(kAdapter, u"KVPROTO"));
}

TEST_F(ProtocolTest, RemovalUnbindsEveryProtocolBeforeTheHalt) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol a(u"KVPROTO");
  TestProtocol b(u"OTHER", 1);
  b.pendUnbind = true;  // completes its unbind later, from another thread
  ASSERT_EQ(a.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(b.Register(), NDIS_STATUS_SUCCESS);
  // Both binds must be complete before the removal. A protocol not yet bound would have nothing to
  // unbind, and its count of 1 would not be reached.
  ASSERT_TRUE(a.WaitBound(kAdapter));
  ASSERT_TRUE(b.WaitBound(kAdapter));

  // Remove has to wait for the unbind that b finishes on another thread, because the handles and
  // the halt are checked straight afterwards with no further wait.
  EXPECT_TRUE(mp->Remove());
  EXPECT_EQ(a.unbinds(), 1);
  EXPECT_EQ(b.unbinds(), 1);
  EXPECT_EQ(a.Binding(kAdapter), nullptr);
  EXPECT_EQ(b.Binding(kAdapter), nullptr);
  EXPECT_TRUE(mp->Halted());
  EXPECT_FALSE(plat::ndis::AdapterExists(kAdapter));
  EXPECT_FALSE(mp->Remove());  // gone already
}

TEST_F(ProtocolTest, SurpriseRemovalTellsTheMiniportFirst) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(mp->Remove(true));
  EXPECT_EQ(mp->PnPEvents(), std::vector<NDIS_DEVICE_PNP_EVENT>{NdisDevicePnPEventSurpriseRemoved});
}

TEST_F(ProtocolTest, CloseWaitsForTheBindingsRequestAtTheMiniport) {
  // An ASSERT inside the helper returns only from the helper. This wrapper stops the test as well,
  // so it never goes on with a null binding.
  ASSERT_NO_FATAL_FAILURE(CloseBehindAHeldRequest());
  EXPECT_EQ(held->closeCompletes(), 0);
  // A closing binding takes no new request.
  NDIS_REQUEST second = request;
  NDIS_STATUS status;
  // Sends a copy, because the first record is still in use at the miniport. The refusal comes at
  // once, not as a pended request that fails later.
  NdisRequest(&status, binding, &second);
  EXPECT_EQ(status, NDIS_STATUS_CLOSING);

  // Completing the request also finishes the close, before this call returns: the count is read
  // next without waiting.
  ASSERT_TRUE(mp->CompletePending(NDIS_STATUS_SUCCESS));
  EXPECT_EQ(held->closeCompletes(), 1);
  auto trace = held->trace();
  // Guards the index below, since size() - 2 would wrap round on a shorter trace. The last two
  // entries prove the order: the protocol hears about its request before it hears that the binding
  // is closed.
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "requestComplete");
  EXPECT_EQ(trace.back(), "closeComplete");
}

TEST_F(ProtocolTest, RemovalWaitsForACloseTheProtocolBegan) {
  ASSERT_NO_FATAL_FAILURE(CloseBehindAHeldRequest());

  std::atomic<bool> removed{false};
  // Remove blocks until the close completes, so it needs a thread of its own. The test thread
  // stays free to complete the request that everything waits for.
  std::thread remover([&] { removed = mp->Remove(); });
  // A false result is the wanted one here: the removal must still be blocked when the wait runs
  // out.
  EXPECT_FALSE(kvtest::WaitUntil([&] { return removed.load(); }, 50));
  EXPECT_FALSE(mp->Halted());
  EXPECT_EQ(held->unbinds(), 0);  // it is closing already
  ASSERT_TRUE(mp->CompletePending(NDIS_STATUS_SUCCESS));
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_TRUE(mp->Halted());
  EXPECT_EQ(held->closeCompletes(), 1);
}

TEST_F(ProtocolTest, DeregistrationUnbindsAndLeavesTheAdapter) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(proto.WaitBound(kAdapter));
  // Returns only after the unbind is done, as the checks below read the results without waiting.
  // The adapter itself must stay and not be halted.
  proto.Deregister();
  EXPECT_EQ(proto.unbinds(), 1);
  EXPECT_FALSE(plat::ndis::IsProtocolBound(kAdapter, u"KVPROTO"));
  EXPECT_TRUE(plat::ndis::AdapterExists(kAdapter));
  EXPECT_FALSE(mp->Halted());
}

TEST_F(ProtocolTest, BindAndUnbindByName) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(proto.WaitBound(kAdapter));

  EXPECT_EQ(plat::ndis::BindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);  // bound already
  // Binding a bound protocol succeeds without calling its handler again, so the count stays at 1.
  // It reaches 2 only after the unbind and the new bind below.
  EXPECT_EQ(proto.bindCalls().size(), 1u);
  EXPECT_EQ(plat::ndis::UnbindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(proto.unbinds(), 1);
  EXPECT_EQ(plat::ndis::UnbindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(plat::ndis::BindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(proto.bindCalls().size(), 2u);
  EXPECT_NE(proto.Binding(kAdapter), nullptr);

  // An unknown adapter and an unknown protocol give different statuses, so a caller can tell which
  // name was wrong.
  EXPECT_EQ(plat::ndis::BindProtocol(u"NOSUCH", u"KVPROTO"), NDIS_STATUS_ADAPTER_NOT_FOUND);
  EXPECT_EQ(plat::ndis::BindProtocol(kAdapter, u"NOSUCH"), NDIS_STATUS_NOT_RECOGNIZED);
  // Changed while the protocol is bound, so it affects only the next bind. The handler then runs
  // without opening, and BindProtocol reports that as a failed open.
  proto.openOnBind = false;
  EXPECT_EQ(plat::ndis::UnbindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(plat::ndis::BindProtocol(kAdapter, u"KVPROTO"), NDIS_STATUS_OPEN_FAILED);  // it did not open
}

TEST_F(ProtocolTest, PnPEventsReachTheBoundProtocol) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(proto.WaitBound(kAdapter));
  ULONG power = NdisDeviceStateD3;
  EXPECT_EQ(plat::ndis::SignalProtocolPnPEvent(kAdapter, u"", NetEventSetPower, &power, sizeof(power)),
            NDIS_STATUS_SUCCESS);
  // Naming a protocol that is not bound still returns success, but the event must not reach
  // KVPROTO. That is why the list below holds one event and not two.
  EXPECT_EQ(plat::ndis::SignalProtocolPnPEvent(kAdapter, u"OTHER", NetEventQueryPower, nullptr, 0),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(proto.pnpEvents(), std::vector<NET_PNP_EVENT_CODE>{NetEventSetPower});
}

TEST_F(ProtocolTest, FailedInitializationLeavesNoAdapter) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  mp->SetInitializeStatus(NDIS_STATUS_ADAPTER_NOT_FOUND);
  EXPECT_EQ(mp->Add(), NDIS_STATUS_ADAPTER_NOT_FOUND);
  EXPECT_FALSE(plat::ndis::AdapterExists(kAdapter));
  // Reuses the same adapter name after each failed Add. This works only if a failure, from the
  // initialise status or from the medium, leaves nothing registered under the name.
  auto other = std::make_shared<TestMiniport>(kAdapter);
  other->SetMedium(NdisMediumWan);
  plat::ndis::AdapterOptions options;
  // The adapter is offered 802.3 only while the miniport wants WAN, so no medium fits.
  options.media = {NdisMedium802_3};
  EXPECT_EQ(other->Add(options), NDIS_STATUS_UNSUPPORTED_MEDIA);
  auto good = std::make_shared<TestMiniport>(kAdapter);
  EXPECT_EQ(good->Add(), NDIS_STATUS_SUCCESS);
  // The name now belongs to good, which is still present, so a second adapter under it is refused.
  auto twin = std::make_shared<TestMiniport>(kAdapter);
  EXPECT_EQ(twin->Add(), NDIS_STATUS_OPEN_LIST_FULL);
  EXPECT_EQ(plat::ndis::AddAdapter(u"X1", u"NODRIVER", nullptr), NDIS_STATUS_ADAPTER_NOT_FOUND);
}

TEST_F(ProtocolTest, MiniportDriverFromAModule) {
  EXPECT_EQ(plat::ndis::LoadMiniportModule(u"KVMOD", u"NoSuchModule.dll"), NDIS_STATUS_FILE_NOT_FOUND);
  // Loading under the same driver name succeeds after the missing file, so a failed load does not
  // occupy the name. The repeat below fails because the name is then taken.
  ASSERT_EQ(plat::ndis::LoadMiniportModule(u"KVMOD", u"KvNdisTestMp.dll"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(plat::ndis::LoadMiniportModule(u"KVMOD", u"KvNdisTestMp.dll"), NDIS_STATUS_BAD_CHARACTERISTICS);
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  ASSERT_EQ(plat::ndis::AddAdapter(u"MOD1", u"KVMOD", nullptr, options), NDIS_STATUS_SUCCESS);
  ULONG version = 0;
  EXPECT_EQ(plat::ndis::QueryAdapter(u"MOD1", OID_GEN_VENDOR_DRIVER_VERSION, &version, 4), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(version, 0x00050007u);
  // Unloading the driver takes its adapter with it: MOD1 is gone without being removed separately.
  // The second unload finds no driver and returns false.
  EXPECT_TRUE(plat::ndis::UnloadMiniportDriver(u"KVMOD"));
  EXPECT_FALSE(plat::ndis::AdapterExists(u"MOD1"));
  EXPECT_FALSE(plat::ndis::UnloadMiniportDriver(u"KVMOD"));
}

}  // namespace
