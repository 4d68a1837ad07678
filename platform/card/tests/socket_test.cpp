// How a device gets its radio, with real processes: the device host puts the card that the
// device's hardware description names into its socket, the NDIS wrapper loads the miniport
// the registry names for it, and the device command takes the card out and puts it back.
#include <gtest/gtest.h>

#include <fstream>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/run.h"
#include "kvtest/registry.h"
#include "plat/errors.h"
#include "plat/hostcontrol.h"
#include "plat/power.h"
#include "plat/radio_hardware.h"
#include "plat/words.h"

namespace {

class RadioSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        kvtest::SetText(std::u16string(u"Drivers\\PCMCIA\\") + plat::card::kRadioSocketKey, u"Dll", u"NDIS.DLL"));
    ASSERT_TRUE(
        kvtest::SetText(std::u16string(u"Drivers\\PCMCIA\\") + plat::card::kRadioSocketKey, u"Miniport", u"KVRADIOMP"));
    ASSERT_TRUE(kvtest::SetText(u"Comm\\KVRADIOMP", u"ImagePath", u"KvRadioTestMp.dll"));
    ASSERT_TRUE(kvtest::SetMultiText(u"Comm\\KVRADIOMP\\Linkage", u"Route", {u"KVRADIO1"}));
  }

  // Runs the device command with the words of args; returns its exit status and output.
  int kvdevice(const std::string& args, std::string* output) {
    std::vector<std::string> words = {"--device", device_.root().string()};
    plat::SplitQuotedWords(args, &words);
    const kvtest::ProgramRun run = kvtest::RunProgram(kvtest::BuiltProgram("kvdevice"), words);
    *output = run.output;
    return run.code;
  }
  std::string description() {
    std::ifstream in(device_.root() / "hardware.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kvtest::TempDevice device_;
};

TEST_F(RadioSocket, DeviceCommandPullsTheCardOutAndPutsItBack) {
  kvtest::Host host;
  std::string error, out;
  ASSERT_TRUE(host.Start({}, &error)) << error;
  EXPECT_NE(host.Log().find("radio card inserted, adapter PCCARD\\KVRADIO1"), std::string::npos) << host.Log();
  ASSERT_EQ(kvdevice("status", &out), 3) << out;  // no services host runs
  EXPECT_NE(out.find("socket 0: radio card (running), adapter PCCARD\\KVRADIO1"), std::string::npos) << out;

  ASSERT_EQ(kvdevice("remove --surprise", &out), 0) << out;
  EXPECT_NE(out.find("pulled out"), std::string::npos) << out;
  kvdevice("status", &out);
  EXPECT_NE(out.find("socket 0: empty"), std::string::npos) << out;
  EXPECT_NE(description().find("socket0=none"), std::string::npos);

  ASSERT_EQ(kvdevice("insert", &out), 0) << out;
  EXPECT_NE(out.find("adapter PCCARD\\KVRADIO1"), std::string::npos) << out;
  EXPECT_NE(description().find("socket0=radio"), std::string::npos);
  ASSERT_EQ(kvdevice("remove", &out), 0) << out;
  EXPECT_NE(out.find("radio card removed"), std::string::npos) << out;
  EXPECT_EQ(kvdevice("remove --now", &out), 2);
  EXPECT_TRUE(host.Stop());
}

TEST_F(RadioSocket, DescriptionDecidesWhatTheHostFindsAtStart) {
  std::string out, error;
  // No host: the command changes the description for the next start.
  ASSERT_EQ(kvdevice("remove", &out), 0) << out;
  EXPECT_NE(out.find("does not run"), std::string::npos) << out;
  {
    kvtest::Host host;
    ASSERT_TRUE(host.Start({}, &error)) << error;
    EXPECT_EQ(host.Log().find("radio card inserted"), std::string::npos) << host.Log();
    kvdevice("status", &out);
    EXPECT_NE(out.find("socket 0: empty"), std::string::npos) << out;
    EXPECT_TRUE(host.Stop());
  }
  {
    std::ofstream(device_.root() / "hardware.ini") << "socket0=modem\n";
    kvtest::Host host;
    ASSERT_TRUE(host.Start({}, &error)) << error;
    EXPECT_NE(host.Log().find("hardware.ini:1: expected socket0=radio or socket0=none"), std::string::npos)
        << host.Log();
    EXPECT_TRUE(host.Stop());
  }
}

// The WLAN power device "WLP1:" powers the card in the socket: off (D3, D4) its adapter is
// halted and removed while the card stays in the socket (the description unchanged); on
// again it boots and the adapter comes back. A card put in while the power is off waits for it.
TEST_F(RadioSocket, TheWlanPowerDevicePowersTheCard) {
  std::vector<std::string> added;
  std::string error, out;
  ASSERT_TRUE(plat::devices::control::WriteDefaults(&added, &error)) << error;
  kvtest::Host host;
  ASSERT_TRUE(host.Start({}, &error)) << error;
  auto power = [](CEDEVICE_POWER_STATE state) {
    return SetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME, state);
  };
  for (CEDEVICE_POWER_STATE off : {D4, D3}) {
    SCOPED_TRACE(off);
    ASSERT_EQ(power(off), DWORD(ERROR_SUCCESS));
    kvdevice("status", &out);
    EXPECT_NE(out.find("socket 0: radio card (without power)"), std::string::npos) << out;
    EXPECT_EQ(description().find("socket0=none"), std::string::npos) << "the card is still in its socket";
    ASSERT_EQ(power(D0), DWORD(ERROR_SUCCESS));
    kvdevice("status", &out);
    EXPECT_NE(out.find("socket 0: radio card (running), adapter PCCARD\\KVRADIO1"), std::string::npos) << out;
  }
  // Taken out and put back while the power is off: it comes up with the power.
  ASSERT_EQ(power(D4), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(kvdevice("remove", &out), 0) << out;
  kvdevice("status", &out);
  EXPECT_NE(out.find("socket 0: empty"), std::string::npos) << out;
  ASSERT_EQ(kvdevice("insert", &out), 0) << out;
  EXPECT_NE(out.find("without power"), std::string::npos) << out;
  ASSERT_EQ(power(D2), DWORD(ERROR_SUCCESS));
  kvdevice("status", &out);
  EXPECT_NE(out.find("adapter PCCARD\\KVRADIO1"), std::string::npos) << out;
  EXPECT_NE(host.Log().find("power off"), std::string::npos) << host.Log();
  EXPECT_TRUE(host.Stop());
}

}  // namespace
