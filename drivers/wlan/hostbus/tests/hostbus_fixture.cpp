/*
 * Takes each transport test through its life cycle on a simulated device. SetUp loads the miniport
 * driver but adds no adapter, so a test calls addAdapter, powerUp and download in that order, or
 * boot for the whole way to a running radio. The accessor t() reads g_miniport, which is set only
 * once the adapter has initialized, so addAdapter has to succeed before any other step. TearDown
 * removes the adapter and then checks for leaks.
 */
#include "hostbus_fixture.h"

#include <fstream>
#include <iterator>

namespace hbtest {

void HostBusTest::SetUp() {
  device_ = std::make_unique<kvtest::TempDevice>();
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  g_config = CreateConfig{};
  ASSERT_EQ(plat::ndis::LoadMiniportDriver(kDriver, TestDriverEntry), NDIS_STATUS_SUCCESS);
  plat::ndis::ClearDiagnostics();
  plat::ndis::ClearErrorLog();
}

void HostBusTest::TearDown() {
  // A test that ended early may have left its allocation fault in place.
  plat::ndis::SetAllocationFault({});
  if (plat::ndis::AdapterExists(kAdapter)) {
    EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  }
  // The transport gave back everything it took.
  EXPECT_TRUE(plat::ndis::Diagnostics().empty()) << plat::ndis::Diagnostics().front();
  // Counted after the removal, since a live adapter still holds memory.
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
  plat::ndis::Shutdown();
  g_miniport = nullptr;
}

NDIS_STATUS HostBusTest::addAdapter() { return AddTestAdapter(radio_); }

void HostBusTest::powerUp() {
  // Power-up returns pending although its completion has already run, so the result is read
  // without waiting.
  Completion done;
  EXPECT_EQ(HostBusPowerUp(t(), Completion::Done, &done), NDIS_STATUS_PENDING);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.status, NDIS_STATUS_SUCCESS);
}

NDIS_STATUS HostBusTest::download(const std::vector<uint8_t>& image) {
  return HostBusDownloadFirmware(t(), image.data(), ULONG(image.size()));
}

void HostBusTest::boot() {
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  powerUp();
  ASSERT_EQ(HostBusDownloadFirmware(t(), RadioFirmwareImage(), RadioFirmwareImageLength()), NDIS_STATUS_SUCCESS)
      << radio_->lastError();
  Completion started;
  ASSERT_EQ(HostBusStart(t(), Completion::Done, &started), NDIS_STATUS_PENDING);
  // The start completes through deferred work, so the completion is looked at only after the
  // wrapper has gone idle.
  idle();
  ASSERT_EQ(started.calls, 1);
  ASSERT_EQ(started.status, NDIS_STATUS_SUCCESS) << radio_->lastError();
  ASSERT_EQ(radio_->bootState(), plat::card::BootState::Running);
}

NDIS_STATUS HostBusTest::submitGet(uint32_t oid, uint16_t tag, ULONG dataLength) {
  return SubmitGet(t(), oid, tag, dataLength);
}

std::vector<uint8_t> ReadImageFile(const std::string& name) {
  std::ifstream in(std::string(KV_FIRMWARE_DIR) + "/" + name, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace hbtest
