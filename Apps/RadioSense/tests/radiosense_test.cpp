// RadioSense against the radio TALVEX10 on the card, through the core service: each command,
// its short buffers and missing arguments, the not-associated answers, SSID bounds, the
// radio's registry values, and a failed K57DriverInit followed by a successful one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/ndis_oids.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "radio_client.h"
#include "radio_device.h"
#include "radiosense.h"
#include "talvex/oids.h"
#include "wys/radio_records.h"

namespace {

using radioclient::Answer;
using radioclient::Bytes;
using radioclient::kUnwritten;
using radioclient::kUnwrittenByte;
using radioclient::RadioClient;

// Reads a fixed-width text field: copying stops at a NUL, after max bytes or at the buffer's end,
// whichever comes first. A field filled to its last byte, such as 32 characters in 32 bytes,
// therefore needs no NUL.
std::string text(const Bytes& b, size_t at, size_t max) {
  std::string s;
  for (size_t i = at; i < at + max && i < b.size() && b[i]; ++i) s += char(b[i]);
  return s;
}

DWORD word(const Bytes& b, size_t at) {
  DWORD v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One device with the radio for the whole suite; the client is initialised once.
class RadioSenseOnCard : public ::testing::Test {
 protected:
  // gtest runs this once before the suite's first test. The radio starts before the services API
  // and the client load, since K57DriverInit fails without the service. A failure is only noted in
  // error_, for SetUp to report; the four objects exist either way, so the teardown can delete
  // them.
  static void SetUpTestSuite() {
    device_ = new kvtest::TempDevice;
    radio_ = new radiodevice::RadioDevice;
    api_ = new radiodevice::ServicesApi;
    client_ = new RadioClient;
    error_.clear();
    if (!radio_->Start(&error_)) return;
    if (!api_->Load())
      error_ = "the services API did not load";
    else if (!client_->Load())
      error_ = "RadioSense did not load";
    else if (!client_->Init())
      error_ = "K57DriverInit failed";
  }
  static void TearDownTestSuite() {
    // Taken down in reverse: deleting the client frees the extension before the radio it talks to
    // is stopped, and the device goes last.
    delete client_;
    delete api_;
    EXPECT_TRUE(radio_->Stop()) << radio_->host().Log();
    delete radio_;
    delete device_;
  }
  void SetUp() override { ASSERT_TRUE(error_.empty()) << error_; }

  static void join() {
    std::string error;
    ASSERT_TRUE(radiodevice::Join(*api_, &error)) << error;
  }

  // Static, because the suite's set-up and teardown are static and the tests share one radio.
  // Association, signal and registry values therefore carry over from one test to the next, which
  // is why a test joins the network first.
  static inline kvtest::TempDevice* device_ = nullptr;
  static inline radiodevice::RadioDevice* radio_ = nullptr;
  static inline radiodevice::ServicesApi* api_ = nullptr;
  static inline RadioClient* client_ = nullptr;
  static inline std::string error_;
};

struct CommandCase {
  const char* what;
  DWORD command;
  DWORD outputLength;
  Bytes input;
  BOOL ok;
  DWORD status;
  DWORD returned;
  std::function<void(const Bytes&)> check;
};

// Puts the radio into a known state, reads the reference values through the services API, then
// runs each row and compares. The state must not change between the two steps, or the extension's
// answers and the references would differ.
TEST_F(RadioSenseOnCard, AnswersEachCommandFromTheRadio) {
  join();
  std::string error;
  ASSERT_TRUE(radiodevice::SetSignal(*api_, -61, &error)) << error;
  WYS_Statistics stats;
  ASSERT_EQ(api_->Export<PFN_WYS_GetStatistics>("WYS_GetStatistics")(0, &stats), 0u);

  // What the radio itself reports, through the services API.
  WYS_RadioCaps caps;
  auto getCaps = api_->Export<PFN_WYS_GetRadioCaps>("WYS_GetRadioCaps");
  ASSERT_EQ(getCaps(0, &caps), 0u);
  DWORD linkSpeed = 0, filter = 0, firmware = 0;
  // NDIS counts link speed in units of 100 bit/s, so the division by 10000 in the table gives
  // Mbit/s: 110000 becomes 11.
  ASSERT_EQ(api_->Oid(OID_GEN_LINK_SPEED, false, &linkSpeed, 4), 0u);
  ASSERT_EQ(api_->Oid(OID_GEN_CURRENT_PACKET_FILTER, false, &filter, 4), 0u);
  ASSERT_EQ(api_->Oid(OID_TALVEX_FIRMWARE_VERSION, false, &firmware, 4), 0u);
  char16_t apiVersion[WYSAPI_VERSION_TEXT_UNITS] = {};
  ASSERT_EQ(api_->Export<PFN_WYS_GetAPIVersion>("WYS_GetAPIVersion")(apiVersion), 0u);
  const std::string version = plat::ToUtf8(apiVersion);
  std::string radioName = plat::ToUtf8(std::u16string(caps.szRadioName).substr(0, 15));
  char firmwareText[16];
  std::snprintf(firmwareText, sizeof firmwareText, "%x", unsigned(firmware));

  const Bytes card = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};
  const Bytes ap(radiodevice::kTestAp.begin(), radiodevice::kTestAp.end());
  const CommandCase cases[] = {
      {"K57_GET_ESSID",
       K57_GET_ESSID,
       32,
       {},
       TRUE,
       0,
       11,
       [](const Bytes& o) { EXPECT_EQ(std::string(o.begin(), o.begin() + 11), "KOVANE-TEST"); }},
      {"K57_GET_MAC_ADDRESS", K57_GET_MAC_ADDRESS, 6, {}, TRUE, 0, 6, [&](const Bytes& o) { EXPECT_EQ(o, card); }},
      {"K57_GET_ASSOCIATED_AP_BSS_ID",
       K57_GET_ASSOCIATED_AP_BSS_ID,
       6,
       {},
       TRUE,
       0,
       6,
       [&](const Bytes& o) { EXPECT_EQ(o, ap); }},
      {"K57_GET_AP_BSS_ID", K57_GET_AP_BSS_ID, 6, {}, TRUE, 0, 6, [&](const Bytes& o) { EXPECT_EQ(o, ap); }},
      {"K57_GET_ASSOCIATION_STATUS",
       K57_GET_ASSOCIATION_STATUS,
       2,
       {},
       TRUE,
       0,
       2,
       [](const Bytes& o) {
         EXPECT_EQ(o, (Bytes{0x80, 0x00}));
       }},
      {"K57_GET_DEVICE_MANUFACTURING_INFO",
       K57_GET_DEVICE_MANUFACTURING_INFO,
       104,
       {},
       TRUE,
       0,
       104,
       [&](const Bytes& o) {
         EXPECT_EQ(text(o, 0, 32), "Veltrano, Inc.");
         EXPECT_EQ(text(o, 32, 32), "KOVANE2.0");
         EXPECT_EQ(text(o, 64, 32), firmwareText);
         // Decimal, unlike the hexadecimal firmware text above: 0x0B7A is 11 * 256 + 122 = 2938.
         EXPECT_EQ(text(o, 96, 8), "2938");  // the block's last word, 0x0B7A
       }},
      {"K57_GET_MEDIA_CONFIGURATION",
       K57_GET_MEDIA_CONFIGURATION,
       60,
       {},
       TRUE,
       0,
       60,
       [&](const Bytes& o) {
         K57_MediaConfig m;
         std::memcpy(&m, o.data(), sizeof m);
         // The registry value's lowest byte, 0x0C, comes out as the high word and its top byte,
         // 0x03, as the low word; the 0x39 between them does not appear.
         EXPECT_EQ(m.dwDriverVersion, 0x000C0003u);  // "DriverVersion" 0x0300390C
         EXPECT_EQ(m.dwIrq, 3u);
         EXPECT_EQ(m.dwMemBase, 0u);
         EXPECT_EQ(m.dwMemLen, 0u);
         EXPECT_EQ(m.dwSysIntr, 0u);
         EXPECT_EQ(m.dwPacketFilter, filter);
         EXPECT_EQ(m.wOne, 1u);
       }},
      {"K57_GET_CHANNEL_QUALITY",
       K57_GET_CHANNEL_QUALITY,
       8,
       {},
       TRUE,
       0,
       8,
       [&](const Bytes& o) {
         K57_ChannelQuality q;
         std::memcpy(&q, o.data(), sizeof q);
         // The core service's statistics, converted.
         EXPECT_EQ(q.wMissedBeacons, WORD(stats.dwMissedBeacons));
         EXPECT_EQ(q.wRetryPercent, WORD(stats.dwRetryPercent));
         // The record's fields hold 16 bits, so the expected values are cut the same way; a level
         // below zero would keep its low 16 bits, as -1 becomes 0xFFFF.
         EXPECT_EQ(q.wSignalLevel, WORD(radiosense::SignalLevel(stats.lSignalLevel)));
         EXPECT_EQ(q.wReserved, 0u);
       }},
      {"K57_GET_ADAPTER_INFO",
       K57_GET_ADAPTER_INFO,
       138,
       {},
       TRUE,
       0,
       138,
       [&](const Bytes& o) {
         K57_AdapterRecord r;
         std::memcpy(&r, o.data(), sizeof r);
         EXPECT_EQ(Bytes(r.MacAddress, r.MacAddress + 6), card);
         EXPECT_EQ(std::string(r.szAdapterName), radioName);
         EXPECT_EQ(std::string(r.szVendor), "Ordane Kovane");
         EXPECT_EQ(r.wOne, 1u);
         EXPECT_EQ(r.wZero, 0u);
       }},
      {"K57_GET_LINK_SPEED",
       K57_GET_LINK_SPEED,
       4,
       {},
       TRUE,
       0,
       4,
       [&](const Bytes& o) { EXPECT_EQ(word(o, 0), linkSpeed / 10000); }},
      {"K57_GET_VERSION_INFO",
       K57_GET_VERSION_INFO,
       256,
       {},
       TRUE,
       0,
       256,
       [&](const Bytes& o) {
         EXPECT_EQ(text(o, 128, 32), version);
         // The core service's file version: the project's, as the services API's.
         EXPECT_EQ(text(o, 0, 128), version);
         EXPECT_EQ(Bytes(o.begin() + 160, o.end()), Bytes(96, 0));
       }},
      {"K57_QUERY_CONSTANT", K57_QUERY_CONSTANT, 4, {}, TRUE, 0, 4, [](const Bytes& o) { EXPECT_EQ(word(o, 0), 1u); }},
      {"K57_GET_HARDWARE_TYPE",
       K57_GET_HARDWARE_TYPE,
       4,
       {},
       TRUE,
       0,
       4,
       [](const Bytes& o) { EXPECT_EQ(word(o, 0), WYS_RADIO_HW_TALVEX); }},
      // The suite's radio has no voice modes: the service refuses, which maps to 5014.
      {"K57_SET_VOICE_PORT", K57_SET_VOICE_PORT, 0, Bytes{1, 0, 0, 0}, FALSE, K57_STATUS_BAD_BUFFER, 0, nullptr},
      {"unknown code",
       7,
       16,
       {},
       FALSE,
       K57_STATUS_NOT_SUPPORTED,
       0,
       [](const Bytes& o) { EXPECT_EQ(o, Bytes(16, kUnwrittenByte)); }},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = client_->Call(c.command, c.outputLength, c.input, c.outputLength == 0);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.status, c.status);
    // The failing rows expect a written 0 here, not the marker; the refusals in the next test
    // leave the word untouched.
    EXPECT_EQ(a.returned, c.returned);
    if (c.check) c.check(a.output);
  }
  // Media configuration answered from the radio's own key.
  EXPECT_EQ(kvtest::SetDword(radiodevice::kRadioParms, u"Irq", 11), true);
  const Answer media = client_->Call(K57_GET_MEDIA_CONFIGURATION, 60);
  // Byte 4 is dwIrq, after the driver version's four bytes. It was 3 in the table, so 11 shows
  // that the value is read anew for the call rather than kept from before.
  EXPECT_EQ(word(media.output, 4), 11u);
  EXPECT_TRUE(kvtest::DeleteValue(radiodevice::kRadioParms, u"Irq"));
}

TEST_F(RadioSenseOnCard, RefusesShortBuffersAndMissingArgumentsWithoutWriting) {
  join();
  // Each command's minimum is what its answer writes.
  const std::pair<DWORD, DWORD> minimums[] = {{K57_GET_ESSID, 32},
                                              {K57_GET_MAC_ADDRESS, 6},
                                              {K57_GET_ASSOCIATED_AP_BSS_ID, 6},
                                              {K57_GET_AP_BSS_ID, 6},
                                              {K57_GET_ASSOCIATION_STATUS, 2},
                                              {K57_GET_DEVICE_MANUFACTURING_INFO, 104},
                                              {K57_GET_MEDIA_CONFIGURATION, 60},
                                              {K57_GET_CHANNEL_QUALITY, 8},
                                              {K57_GET_ADAPTER_INFO, 138},
                                              {K57_GET_LINK_SPEED, 4},
                                              {K57_GET_VERSION_INFO, 256},
                                              {K57_QUERY_CONSTANT, 4},
                                              {K57_GET_HARDWARE_TYPE, 4}};
  for (const auto& [command, minimum] : minimums) {
    SCOPED_TRACE(command);
    // One byte below the minimum, for instance 137 for the 138-byte adapter record, must be
    // refused before anything is written: the returned length and each output byte keep their
    // markers.
    Answer a = client_->Call(command, minimum - 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.status, K57_STATUS_BAD_BUFFER);
    EXPECT_EQ(a.returned, kUnwritten);
    EXPECT_EQ(a.output, Bytes(minimum - 1, kUnwrittenByte));
    // The length is sufficient and only the pointer is missing, so the refusal gets its own
    // status, NO_OUTPUT instead of BAD_BUFFER.
    a = client_->Call(command, minimum, {}, true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.status, K57_STATUS_NO_OUTPUT);
    EXPECT_EQ(a.returned, kUnwritten);
  }
  // Inputs: missing, a voice port shorter than its word, an SSID longer than 32 bytes.
  const std::pair<DWORD, Bytes> inputs[] = {{K57_SET_ESSID, {}},
                                            {K57_SET_VOICE_PORT, {}},
                                            {K57_SET_VOICE_PORT, {1, 0}},
                                            {K57_SET_ESSID, textBytes(std::string(33, 'S'))}};
  // An empty input reaches the extension as a null pointer with length 0. Two bytes are half of
  // the voice port's word, and 33 characters are one above the SSID limit.
  for (const auto& [command, input] : inputs) {
    SCOPED_TRACE(command);
    const Answer a = client_->Call(command, 0, input, true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.status, K57_STATUS_BAD_BUFFER);
  }
  // The status word must be writable, then the returned length.
  DWORD returned = kUnwritten, status = kUnwritten;
  BYTE out[4];
  // Called directly, because RadioClient::Call passes both words itself. Without a status word
  // there is nowhere to put a reason, so FALSE is the whole answer and the returned length stays
  // untouched.
  EXPECT_FALSE(client_->extension()(0, K57_QUERY_CONSTANT, 0, 0, 0, nullptr, 0, out, 4, &returned, nullptr));
  EXPECT_EQ(returned, kUnwritten);
  EXPECT_FALSE(client_->extension()(0, K57_QUERY_CONSTANT, 0, 0, 0, nullptr, 0, out, 4, nullptr, &status));
  EXPECT_EQ(status, K57_STATUS_BAD_RETURNED);
  EXPECT_TRUE(api_->Associated());  // the refused SSID reached nothing
}

TEST_F(RadioSenseOnCard, SetsTheSsidUpToItsNulAndAnswersWhileNotAssociated) {
  join();
  // An SSID of another network: the radio leaves its access point.
  Answer a = client_->Call(K57_SET_ESSID, 0, textBytes("NOWHERE"), true);
  ASSERT_TRUE(a.ok);
  // Success of the command does not mean that the radio has already left its network, so the test
  // polls for it.
  ASSERT_TRUE(kvtest::WaitUntil([] { return !api_->Associated(); }));

  a = client_->Call(K57_GET_ASSOCIATION_STATUS, 2);
  // FALSE here means not associated, not failure: the status is success and the two bytes are
  // valid. A caller has to read the status before treating FALSE as an error.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, K57_STATUS_SUCCESS);
  EXPECT_EQ(a.returned, 2u);
  EXPECT_EQ(a.output, (Bytes{0x40, 0x00}));
  for (DWORD command : {K57_GET_ASSOCIATED_AP_BSS_ID, K57_GET_AP_BSS_ID}) {
    SCOPED_TRACE(command);
    a = client_->Call(command, 6);
    EXPECT_FALSE(a.ok);
    // Six bytes are enough, so this status stands for the missing access point. The returned
    // length of 0 sets it apart from a short buffer, which leaves that word unwritten.
    EXPECT_EQ(a.status, K57_STATUS_BAD_BUFFER);
    EXPECT_EQ(a.returned, 0u);
    EXPECT_EQ(a.output, Bytes(6, kUnwrittenByte));
  }
  // A buffer whose text ends before its length: the SSID stops at the NUL, so the radio
  // finds its network again.
  Bytes ssid = textBytes("KOVANE-TEST");
  ssid.push_back(0);
  for (char c : std::string("junk")) ssid.push_back(BYTE(c));
  // Sixteen bytes go in: 11 of text, the NUL and 4 of junk. If the junk were taken into the SSID,
  // the radio would not find its network and the wait below would fail.
  a = client_->Call(K57_SET_ESSID, 0, ssid, true);
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(kvtest::WaitUntil([] { return api_->Associated(); }));
  a = client_->Call(K57_GET_ESSID, 32);
  EXPECT_EQ(a.returned, 11u);
}

TEST(RadioSenseInit, FailsWithoutTheServiceAndSucceedsOnceItRuns) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  RadioClient client;
  ASSERT_TRUE(client.Load());
  // Not initialised yet.
  Answer a = client.Call(K57_QUERY_CONSTANT, 4);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, K57_STATUS_NOT_INITIALIZED);
  // No service: the services API does not load.
  EXPECT_FALSE(client.Init());

  radiodevice::RadioDevice radio;
  std::string error;
  ASSERT_TRUE(radio.Start(&error)) << error;
  // The window manager not ready yet: last error 5.
  ASSERT_TRUE(plat::SetDeviceSetting("ApiReadyDelayMs.17", std::to_string(plat::clock::NowMs() + 3600000)));
  // Cleared first, so that the 5 read below comes from this call to Init and not from an earlier
  // failure.
  SetLastError(0);
  EXPECT_FALSE(client.Init());
  EXPECT_EQ(GetLastError(), 5u);
  ASSERT_TRUE(plat::SetDeviceSetting("ApiReadyDelayMs.17", "0"));

  // Each failed call freed what it loaded: this one binds.
  EXPECT_TRUE(client.Init());
  a = client.Call(K57_QUERY_CONSTANT, 4);
  EXPECT_TRUE(a.ok);
  // A second call answers FALSE and keeps the first binding.
  EXPECT_FALSE(client.Init());
  // The hardware type is asked of the radio, so it needs a working binding; the refused second
  // call must not have replaced or released it.
  a = client.Call(K57_GET_HARDWARE_TYPE, 4);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(word(a.output, 0), WYS_RADIO_HW_TALVEX);

  // Without the radio's key the media configuration fails, writing nothing.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, radiodevice::kRadioParms), ERROR_SUCCESS);
  a = client.Call(K57_GET_MEDIA_CONFIGURATION, 60);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, K57_STATUS_NO_REGISTRY);
  EXPECT_EQ(a.returned, 0u);
  EXPECT_EQ(a.output, Bytes(60, kUnwrittenByte));
  // Unloads the extension while the service still runs. Left to the destructors, radio would be
  // destroyed before client, which was declared earlier. The client's own destructor then finds no
  // module and does nothing.
  client.Unload();
  EXPECT_TRUE(radio.Stop()) << radio.host().Log();
}

// The Moravel radio, through a services API of its own (build/lib-moravel): the answers of
// the second radio type, with the driver's string lengths cut to their fields.
TEST(RadioSenseMoravel, AnswersTheSecondRadioFromItsRequests) {
  kvtest::TempDevice device;
  RadioClient client;
  ASSERT_TRUE(client.Load());
  const std::string moravel = (plat::ModuleDir().parent_path() / "lib-moravel").string();
  const char* before = std::getenv("KOVANE_LIB_DIR");
  // Copied before setenv, which may invalidate the pointer getenv returned; after that, before
  // only tells whether the variable was set.
  const std::string saved = before ? before : "";
  setenv("KOVANE_LIB_DIR", moravel.c_str(), 1);
  // The directory matters while Init loads the services API. The variable is put back before init
  // is asserted, so a failure here cannot leave the other tests with the Moravel library.
  const BOOL init = client.Init();
  if (before)
    setenv("KOVANE_LIB_DIR", saved.c_str(), 1);
  else
    unsetenv("KOVANE_LIB_DIR");
  ASSERT_TRUE(init);

  Answer a = client.Call(K57_GET_DEVICE_MANUFACTURING_INFO, 104);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, K57_STATUS_SUCCESS);
  EXPECT_EQ(a.returned, 104u);
  EXPECT_EQ(text(a.output, 0, 32), "Moravel 11b");
  EXPECT_EQ(text(a.output, 32, 32), "K57-2");
  // The driver claims 200 bytes for a field of 32: the field takes 32.
  EXPECT_EQ(text(a.output, 64, 32), "FW 4.1.7 build 2231 of the radio");
  EXPECT_EQ(text(a.output, 96, 8), "SN-00042");

  a = client.Call(K57_GET_MEDIA_CONFIGURATION, 60);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.returned, 60u);
  // The driver writes the offset of each byte from 12 to 71, so the answer is its buffer without
  // the first 12 bytes: output 0 holds 12 and output 59 holds 71.
  for (size_t i = 0; i < 60; ++i) EXPECT_EQ(a.output[i], BYTE(i + 12)) << i;

  a = client.Call(K57_GET_ADAPTER_INFO, 138);
  EXPECT_TRUE(a.ok);
  K57_AdapterRecord r;
  std::memcpy(&r, a.output.data(), sizeof r);
  EXPECT_EQ(std::string(r.szAdapterName), "ZEPHRAD1-LONG-R");  // 15 characters of the name
  EXPECT_EQ(std::string(r.szVendor), "Ordane Kovane");

  a = client.Call(K57_GET_HARDWARE_TYPE, 4);
  EXPECT_EQ(word(a.output, 0), WYS_RADIO_HW_MORAVEL);
  a = client.Call(K57_SET_VOICE_PORT, 0, Bytes{2, 0, 0, 0}, true);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.status, K57_STATUS_SUCCESS);

  // Failures of the services API: no version (the status mapped, nothing written), no
  // statistics (the record all zero, FALSE).
  a = client.Call(K57_GET_VERSION_INFO, 256);
  EXPECT_FALSE(a.ok);
  // WYS_GetAPIVersion answers 0xC0010015, which is neither 5206 nor 5207, so it maps to the
  // general 5014.
  EXPECT_EQ(a.status, K57_STATUS_BAD_BUFFER);
  EXPECT_EQ(a.returned, 0u);
  EXPECT_EQ(a.output, Bytes(256, kUnwrittenByte));
  a = client.Call(K57_GET_CHANNEL_QUALITY, 8);
  EXPECT_FALSE(a.ok);
  // Unlike the version, a record is written despite the failure: all eight bytes are zeros,
  // although this API reports an RSSI of -60. The FALSE is what tells a caller that the figures
  // are missing.
  EXPECT_EQ(a.returned, 8u);
  EXPECT_EQ(a.output, Bytes(8, 0));
  a = client.Call(K57_GET_ASSOCIATION_STATUS, 2);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.output, (Bytes{0x40, 0x00}));
}

}  // namespace
