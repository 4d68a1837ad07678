// The fixture of the transport's tests: a temporary device on the virtual clock, the test
// miniport loaded, a simulated card, and the checks that nothing was left behind.
#pragma once

#include <gtest/gtest.h>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "test_miniport.h"

namespace hbtest {

class HostBusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the adapter (and with it the transport).
  NDIS_STATUS addAdapter();
  HostBusTransport* t() { return g_miniport->transport; }
  ScriptedCard& card() { return g_miniport->card; }
  void powerUp();
  NDIS_STATUS download(const std::vector<uint8_t>& image);
  // Power-up, the built-in image and the start: the radio is ready.
  void boot();
  // A device get on ring 5; false when it could not be submitted.
  NDIS_STATUS submitGet(uint32_t oid, uint16_t tag, ULONG dataLength);
  // The wrapper's interrupt and deferred work done.
  void idle() { ASSERT_TRUE(plat::ndis::WaitIdle()); }

  std::unique_ptr<kvtest::TempDevice> device_;
  std::shared_ptr<plat::card::RadioCard> radio_ = std::make_shared<plat::card::RadioCard>();
  bool removed_ = false;
};

std::vector<uint8_t> ReadImageFile(const std::string& name);

}  // namespace hbtest
