// The driver module TALVEX10 ("TALVEXICB.dll") loaded by the NDIS wrapper for the card in the
// PC Card socket, once its installation has written the registry keys: in this process, and
// with real device-host and device-command processes.
#include <gtest/gtest.h>

#include <cstdio>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/ndis_pccard.h"
#include "plat/radio_hardware.h"
#include "plat/radiocard.h"
#include "talvex/install.h"

namespace {

constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

void install() {
  WCHAR path[128];
  ASSERT_NE(Install_Driver(plat::card::kRadioSocketKey, path, 128), nullptr);
}

class DriverModule : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  kvtest::TempDevice device_;
};

TEST_F(DriverModule, WrapperLoadsItForTheCardInTheSocketAndUnloadsItWithTheCard) {
  install();
  auto card = std::make_shared<plat::card::RadioCard>();
  for (int round = 0; round < 2; ++round) {  // a fresh DriverEntry for each arrival
    SCOPED_TRACE(round);
    ASSERT_EQ(plat::ndis::PcCardInserted(0, plat::card::kRadioSocketKey, card), NDIS_STATUS_SUCCESS)
        << card->lastError();
    auto sockets = plat::ndis::PcCardSockets();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].adapter, kAdapter);
    EXPECT_EQ(card->bootState(), plat::card::BootState::Running);
    EXPECT_EQ(card->counters().recordsAccepted, 6u);
    EXPECT_TRUE(plat::ndis::PcCardRemoved(0, round == 0));
    EXPECT_FALSE(plat::ndis::AdapterExists(kAdapter));
  }
  plat::ndis::Shutdown();
  std::string lines;
  for (const auto& d : plat::ndis::Diagnostics()) lines += d + "\n";
  EXPECT_TRUE(lines.empty()) << lines;
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
}

// Runs the device command; its exit status and output.
int kvdevice(const kvtest::TempDevice& device, const std::string& args, std::string* output) {
  std::string command =
      kvtest::BuiltProgram("kvdevice").string() + " --device '" + device.root().string() + "' " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[512];
  output->clear();
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) output->append(buffer, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DriverModule, DeviceHostCreatesTheRadioAdapterWithTheInstalledDriver) {
  install();
  kvtest::Host host;
  std::string error, out;
  ASSERT_TRUE(host.Start({}, &error)) << error;
  EXPECT_NE(host.Log().find("radio card inserted, adapter PCCARD\\TALVEX1"), std::string::npos) << host.Log();
  kvdevice(device_, "status", &out);
  EXPECT_NE(out.find("socket 0: radio card (running), adapter PCCARD\\TALVEX1"), std::string::npos) << out;
  // Pulled out and put back: the adapter goes and comes again with a fresh driver.
  ASSERT_EQ(kvdevice(device_, "remove --surprise", &out), 0) << out;
  kvdevice(device_, "status", &out);
  EXPECT_NE(out.find("socket 0: empty"), std::string::npos) << out;
  ASSERT_EQ(kvdevice(device_, "insert", &out), 0) << out;
  EXPECT_NE(out.find("adapter PCCARD\\TALVEX1"), std::string::npos) << out;
  EXPECT_TRUE(host.Stop());
}

}  // namespace
