// The miniport face against a card: resources, registers, ports, PCI space, shared memory
// the card reaches by bus address, a firmware file, interrupts, timers, hang check and
// reset, all on the virtual clock; and what the wrapper releases for a careless driver.
#include "fixture.h"
#include "hwmp.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "testcard.h"

using namespace ndistest;

namespace {

const std::u16string kAdapter = u"PCI\\KVHW1";

class HardwareTest : public NdisTest {
 protected:
  void SetUp() override {
    NdisTest::SetUp();
    plat::clock::SetVirtual(true);
    ASSERT_EQ(LoadHardwareDriver(), NDIS_STATUS_SUCCESS);
    g_hw = &state_;
    card_ = std::make_shared<TestCard>();
    for (size_t i = 0; i < firmware_.size(); ++i) firmware_[i] = BYTE(i * 7);
    WriteFirmware(u"\\Windows\\kvfw.bin", firmware_);
    SetFirmwareName(u"kvfw.bin");
  }
  void TearDown() override {
    plat::ndis::Shutdown();
    g_hw = nullptr;
    NdisTest::TearDown();
  }
  static void WriteFirmware(const std::u16string& path, const Bytes& data) {
    CreateDirectoryW(u"\\Windows", nullptr);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    CloseHandle(h);
  }
  static void SetFirmwareName(const std::u16string& name) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\PCI\\KVHW1\\Parms", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"FirmwareFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * 2));
    RegCloseKey(key);
  }
  NDIS_STATUS Add() {
    plat::ndis::AdapterOptions options;
    options.bindTcpip = false;
    return plat::ndis::AddAdapter(kAdapter, kHwDriver, card_, options);
  }
  bool Saw(bool write, ULONG offset, UINT width, ULONG value) {
    for (const auto& a : card_->accesses())
      if (a.write == write && a.offset == offset && a.width == width && a.value == value) return true;
    return false;
  }

  HwState state_;
  std::shared_ptr<TestCard> card_;
  Bytes firmware_ = Bytes(300);
};

TEST_F(HardwareTest, BringUpUsesTheCardThroughEveryPath) {
  ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());  // the interrupt thread finishes after the ready event
  EXPECT_TRUE(card_->attached());

  // Firmware: read from the device's file system, handed to the card through its window.
  EXPECT_EQ(state_.firmwareLength, 300u);
  EXPECT_EQ(card_->firmware(), firmware_);
  EXPECT_TRUE(Saw(true, kRegWindowBase, 4, 0x80000 + 256));

  // Shared memory: the card turned the 32-bit bus address back into the driver's memory.
  EXPECT_EQ(state_.sharedBus.HighPart, 0);
  EXPECT_EQ(card_->controlBlockBus(), state_.sharedBus.LowPart);
  EXPECT_TRUE(card_->controlBlockReached());
  EXPECT_EQ(state_.magicSeen, kDmaMagic);
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 752u);

  // PCI configuration space, ports, registers of every width.
  EXPECT_EQ(state_.pciCommand & 0x4, 0x4);
  EXPECT_EQ(card_->pci(4) & 0x4, 0x4);
  EXPECT_EQ(card_->pci(0), 0x60);  // identifiers untouched
  EXPECT_EQ(state_.portValue, 0x5A);
  EXPECT_EQ(card_->portWrites(),
            (std::vector<std::pair<ULONG, ULONG>>{{kCardPort + 2, 0xBEEF}, {kCardPort + 4, 0x12345678}}));
  EXPECT_EQ(state_.scratch16, 0xABCD);
  EXPECT_EQ(state_.scratch8, 0x7E);
  EXPECT_TRUE(Saw(true, kRegScratch16, 2, 0xABCD));
  EXPECT_TRUE(Saw(false, kRegScratch8, 1, 0x7E));

  // The ready interrupt: ISR (disables), deferred handler (acknowledges), enable handler.
  EXPECT_GE(state_.isrCalls.load(), 1u);
  EXPECT_EQ(state_.dpcCalls.load(), 1u);
  EXPECT_EQ(state_.enableCalls.load(), 1u);
  auto counters = plat::ndis::GetAdapterCounters(kAdapter);
  EXPECT_GE(counters.interrupts, 1u);
  EXPECT_EQ(counters.deferredCalls, 1u);

  auto log = plat::ndis::ErrorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].adapter, kAdapter);
  EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_RECEIVE_SPACE_SMALL);
  EXPECT_EQ(log[0].values, (std::vector<ULONG>{300, 0x4B56}));

  ASSERT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  EXPECT_TRUE(state_.halted);
  EXPECT_FALSE(card_->attached());
}

TEST_F(HardwareTest, CardInterruptsRunTheIsrThenTheDeferredHandler) {
  ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  for (int i = 1; i <= 3; ++i) {
    card_->Raise(kIdentUpdate);
    ASSERT_TRUE(plat::ndis::WaitIdle());
    EXPECT_EQ(state_.updates.load(), static_cast<ULONG>(i));
    EXPECT_EQ(state_.enableCalls.load(), static_cast<ULONG>(i + 1));
  }
  // A masked card raises nothing the driver sees; unmasking (under the interrupt lock)
  // lets the pending identity through.
  ULONG mask = 0;
  EXPECT_EQ(plat::ndis::SetAdapter(kAdapter, 0xFF000020u, &mask, 4), NDIS_STATUS_SUCCESS);
  card_->Raise(kIdentUpdate);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(state_.updates.load(), 3u);
  mask = 0xFFFF;
  EXPECT_EQ(plat::ndis::SetAdapter(kAdapter, 0xFF000020u, &mask, 4), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(state_.updates.load(), 4u);
}

// A packet the deferred handler indicates and nobody keeps comes back to the miniport on the
// interrupt's own thread once the handler has returned: never while it runs, and without a
// hand-off to another thread.
TEST_F(HardwareTest, PacketsIndicatedByTheDeferredHandlerReturnAfterItOnItsThread) {
  ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  NDIS_STATUS s = NDIS_STATUS_FAILURE;
  NDIS_HANDLE pool = nullptr;
  NdisAllocatePacketPool(&s, &pool, 4, 16);
  ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
  state_.receivePool = pool;
  for (ULONG i = 1; i <= 3; ++i) {
    card_->Raise(kIdentUpdate);
    ASSERT_TRUE(plat::ndis::WaitIdle());
    EXPECT_EQ(state_.returns.load(), i);
  }
  EXPECT_EQ(state_.returnsInDeferred.load(), 0u);
  EXPECT_EQ(state_.returnThread, state_.deferredThread);
  ASSERT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  state_.receivePool = nullptr;
  NdisFreePacketPool(pool);
}

TEST_F(HardwareTest, TimersRunOnTheVirtualClock) {
  ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
  plat::ndis::AdvanceClock(3000);
  EXPECT_EQ(state_.ticks.load(), 3u);

  HwArmOneShot(500);
  EXPECT_TRUE(HwCancelOneShot());
  plat::ndis::AdvanceClock(1000);
  EXPECT_EQ(state_.oneShots.load(), 0u);
  EXPECT_FALSE(HwCancelOneShot());

  HwArmOneShot(500);
  plat::ndis::AdvanceClock(499);
  EXPECT_EQ(state_.oneShots.load(), 0u);
  plat::ndis::AdvanceClock(1);
  EXPECT_EQ(state_.oneShots.load(), 1u);
  EXPECT_FALSE(HwCancelOneShot());     // it has fired
  EXPECT_EQ(state_.ticks.load(), 4u);  // 4500 ms in all
}

TEST_F(HardwareTest, HangReportedByTheIsrIsRepairedByAReset) {
  ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"KVPROTO");
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(proto.WaitBound(kAdapter));

  card_->Raise(kIdentUnexpected);
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_TRUE(state_.hang.load());
  plat::ndis::AdvanceClock(2000);  // hang check: TRUE, reset pends for 100 ms
  EXPECT_EQ(plat::ndis::GetAdapterCounters(kAdapter).resets, 1u);
  ASSERT_EQ(proto.statuses().size(), 1u);
  EXPECT_EQ(proto.statuses()[0].status, NDIS_STATUS_RESET_START);
  plat::ndis::AdvanceClock(100);
  ASSERT_EQ(proto.statuses().size(), 2u);
  EXPECT_EQ(proto.statuses()[1].status, NDIS_STATUS_RESET_END);
  EXPECT_FALSE(state_.hang.load());
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(plat::ndis::GetAdapterCounters(kAdapter).resets, 1u);
}

TEST_F(HardwareTest, MissingFirmwareFailsInitializationAndNothingIsLeft) {
  SetFirmwareName(u"\\Windows\\absent.bin");
  EXPECT_EQ(Add(), NDIS_STATUS_ADAPTER_NOT_FOUND);
  EXPECT_FALSE(plat::ndis::AdapterExists(kAdapter));
  EXPECT_FALSE(card_->attached());
  // The driver gave up without undoing its work: the wrapper released it.
  ExpectDiagnostic("shared memory blocks left allocated");
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
}

TEST_F(HardwareTest, WhatACarelessDriverLeavesIsReleasedAtRemoval) {
  ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
  state_.leakOnHalt = true;
  ASSERT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  auto diagnostics = plat::ndis::Diagnostics();
  std::string all;
  for (auto& d : diagnostics) all += d + "\n";
  EXPECT_NE(all.find("I/O mappings left mapped"), std::string::npos) << all;
  EXPECT_NE(all.find("port ranges left registered"), std::string::npos) << all;
  EXPECT_NE(all.find("shared memory blocks left allocated"), std::string::npos) << all;
  EXPECT_NE(all.find("map registers left allocated"), std::string::npos) << all;
  plat::ndis::ClearDiagnostics();
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
}

TEST_F(HardwareTest, BusAddressesResolveOnlyInsideAnAllocation) {
  ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
  ULONG bus = state_.sharedBus.LowPart;
  auto* shared = static_cast<BYTE*>(state_.shared);
  EXPECT_EQ(bus % 4096, 0u);
  EXPECT_EQ(card_->resolve(bus, 752), shared);
  EXPECT_EQ(card_->resolve(bus + 700, 52), shared + 700);
  EXPECT_EQ(card_->resolve(bus + 700, 53), nullptr);  // runs past the allocation
  EXPECT_EQ(card_->resolve(bus - 4, 4), nullptr);
  EXPECT_EQ(card_->resolve(0, 4), nullptr);
  EXPECT_EQ(card_->view(kCardMemory + kWindowOffset, kWindowSize), state_.registers + kWindowOffset);
  EXPECT_EQ(card_->view(kCardMemory + kWindowOffset, kWindowSize + 1), nullptr);
  // A block the driver freed no longer resolves, even right after it was resolved; one
  // allocated after it resolves to its own memory.
  EXPECT_EQ(card_->resolve(bus, 752), shared);
  NdisMFreeSharedMemory(state_.handle, 752, FALSE, state_.shared, state_.sharedBus);
  EXPECT_EQ(card_->resolve(bus, 752), nullptr);
  EXPECT_EQ(card_->resolve(bus + 700, 52), nullptr);
  NdisMAllocateSharedMemory(state_.handle, 752, FALSE, &state_.shared, &state_.sharedBus);  // freed at the halt
  ASSERT_NE(state_.shared, nullptr);
  EXPECT_EQ(card_->resolve(state_.sharedBus.LowPart, 752), state_.shared);
}

}  // namespace
