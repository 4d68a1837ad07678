// The driver module TALVEX10 ("TALVEXICB.dll") loaded by the NDIS wrapper for the card in the
// PC Card socket, once its installation has written the registry keys: in this process, and
// with real device-host and device-command processes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/run.h"
#include "kvtest/wait.h"
#include "plat/hostcontrol.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/ndis_pccard.h"
#include "plat/radio_hardware.h"
#include "plat/radiocard.h"
#include "plat/registry.h"
#include "plat/words.h"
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

// The device's default configuration (TALVEX10.kvdev) writes exactly what the driver's
// installation writes: every value with its type and data, and no other value under its keys.
TEST_F(DriverModule, DefaultConfigurationEqualsTheInstallation) {
  namespace control = plat::devices::control;
  control::Configuration config;
  std::string error;
  ASSERT_TRUE(control::LoadConfiguration(control::ConfigurationDir() / "TALVEX10.kvdev", &config, &error)) << error;
  install();
  std::map<std::u16string, std::set<std::u16string>> named;  // key -> value names of the file
  for (const control::ConfigValue& v : config.values) {
    SCOPED_TRACE(std::string(v.key.begin(), v.key.end()) + "\\" + std::string(v.name.begin(), v.name.end()));
    named[v.key].insert(v.name);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, v.key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    std::vector<BYTE> data(512);
    DWORD type = 0, size = DWORD(data.size());
    EXPECT_EQ(RegQueryValueExW(k, v.name.c_str(), nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    RegCloseKey(k);
    data.resize(size);
    if (v.isText) {
      EXPECT_EQ(type, DWORD(v.isMulti ? REG_MULTI_SZ : REG_SZ));
      std::u16string text(v.text);
      text.push_back(u'\0');
      EXPECT_EQ(data, std::vector<BYTE>(reinterpret_cast<const BYTE*>(text.data()),
                                        reinterpret_cast<const BYTE*>(text.data() + text.size())));
    } else {
      EXPECT_EQ(type, DWORD(REG_DWORD));
      ASSERT_EQ(size, 4u);
      DWORD number = 0;
      std::memcpy(&number, data.data(), 4);
      EXPECT_EQ(number, v.number);
    }
  }
  // Every value the installation wrote (below the keys it writes under) is one of the file's.
  std::vector<std::u16string> keys = {u"Comm", u"Drivers\\PCMCIA"};
  size_t values = 0;
  while (!keys.empty()) {
    const std::u16string key = keys.back();
    keys.pop_back();
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    WCHAR name[256];
    DWORD chars = 256;
    for (DWORD i = 0; chars = 256, RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr) == 0; ++i)
      keys.push_back(key + u"\\" + std::u16string(name, chars));
    for (DWORD i = 0; chars = 256, RegEnumValueW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr) == 0; ++i) {
      ++values;
      EXPECT_TRUE(named[key].count(std::u16string(name, chars)))
          << "the file lacks " << std::string(key.begin(), key.end()) << "\\" << std::string(name, name + chars);
    }
    RegCloseKey(k);
  }
  EXPECT_EQ(values, config.values.size());
}

// Runs the device command with the words of args; its exit status and output.
int kvdevice(const kvtest::TempDevice& device, const std::string& args, std::string* output) {
  std::vector<std::string> words = {"--device", device.root().string()};
  plat::SplitQuotedWords(args, &words);
  const kvtest::ProgramRun run = kvtest::RunProgram(kvtest::BuiltProgram("kvdevice"), words);
  *output = run.output;
  return run.code;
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
