// The agent's calls of the plug-in over a running device: validation with a binding of its
// own, the settings and their bounds, the time counters on the device clock, the commands,
// and each performance group's document exactly as written.
#include <algorithm>
#include <cstring>

#include "agent_fixture.h"
#include "plat/files.h"
#include "plat/ndis_oids.h"

namespace agenttest {
namespace {

using Validation = AgentOnDevice;
using Settings = AgentOnDevice;
using Counters = AgentOnDevice;
using Groups = AgentOnDevice;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The opening line of a group.
std::string groupLine(const std::string& name, const std::string& instance, long duration) {
  return "<g n=\"" + name + "\" i=\"" + instance + "\" guid=\"Ord-kovane.perf.1.1\" d=\"" + std::to_string(duration) +
         "\">\r\n";
}
std::string v(const std::string& name, const std::string& value) {
  return value.empty() ? "<v n=\"" + name + "\"/>\r\n" : "<v n=\"" + name + "\">" + value + "</v>\r\n";
}

TEST_F(Validation, ChecksTheKeyAndKeepsARunningBinding) {
  Join();
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, kvtest::RegValue>> values;  // written to a fresh key
    const char16_t* path;
    LONG result;
    const char* line;  // the last line of the check
  };
  const Case cases[] = {
      {"no key",
       {},
       u"Software\\Ordane\\QDA\\Plugins\\Nowhere",
       PLUGIN_E_CONFIGURATION,
       "-CKovaneStatus::doValidate, Failed Openning Registry\r\n"},
      {"another perf definition",
       {{u"PerfDef", std::u16string(u"Ord-kovane.perf.1.2")}, {u"EventDef", std::u16string(u"Ord-kovane.event.1.1")}},
       agent::kPluginKey,
       PLUGIN_E_CONFIGURATION,
       "-CKovaneStatus::doValidate, Failed Matching Perf Guid\r\n"},
      {"no event definition",
       {{u"PerfDef", std::u16string(u"Ord-kovane.perf.1.1")}},
       agent::kPluginKey,
       PLUGIN_E_CONFIGURATION,
       "-CKovaneStatus::doValidate, Failed Matching Event Guid\r\n"},
      {"definitions in other cases, the radio's adapter",
       {{u"PerfDef", std::u16string(u"ORD-KOVANE.PERF.1.1")},
        {u"EventDef", std::u16string(u"ord-kovane.EVENT.1.1")},
        {u"Adapter", std::u16string(u"pccard\\talvex1")}},
       agent::kPluginKey,
       PLUGIN_S_OK,
       "-CKovaneStatus::doValidate\r\n"},
      // Without "Adapter" the plug-in looks for "PCI\TALVEX1", which this device does not have.
      {"no such adapter",
       {{u"PerfDef", std::u16string(u"Ord-kovane.perf.1.1")}, {u"EventDef", std::u16string(u"Ord-kovane.event.1.1")}},
       agent::kPluginKey,
       PLUGIN_E_FAILURE,
       "-CKovaneStatus::doValidate, Failed InitializeWireless\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, agent::kPluginKey);
    for (const auto& [name, value] : c.values) ASSERT_TRUE(kvtest::SetValue(agent::kPluginKey, name, value));
    agent_.ClearTrace();
    // A failed binding pauses on the device clock.
    const LONG r = LONG(kvtest::RunAdvancing([&] { return DWORD(agent_.Validate(c.path)); }, 100));
    EXPECT_EQ(r, c.result);
    const auto lines = agent_.TraceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(hasLine(lines, "CKovaneStatus::GetStaticWLANInfo failed\r\n"), c.result == PLUGIN_E_FAILURE);
  }
  // The failed binding's line is of level 1, the others of level 4.
  for (const auto& e : plat::agentlog::Entries())
    EXPECT_EQ(e.level, e.text == u"CKovaneStatus::GetStaticWLANInfo failed\r\n" ? 1u : 4u);

  // Validating a running plug-in leaves its binding alone.
  Start();
  ASSERT_EQ(agent_.Validate(), PLUGIN_S_OK);
  std::string doc;
  ASSERT_EQ(agent_.SamplePerfGroup("WirelessVersion", 0, &doc), PLUGIN_S_OK);
  EXPECT_NE(doc.find(v("DriverVer", "3.57")), std::string::npos) << doc;
  ASSERT_EQ(agent_.SamplePerfGroup("WirelessAssoc", 0, &doc), PLUGIN_S_OK);
  EXPECT_NE(doc.find(v("Status", "Associated")), std::string::npos) << doc;
}

TEST_F(Settings, GateTheExportsAndHoldTheirBounds) {
  Leave();
  // Before Initialize.
  char buffer[512];
  char* p = buffer;
  EXPECT_EQ(agent_.Terminate(), PLUGIN_E_NOT_INITIALIZED);
  EXPECT_EQ(agent_.WaitForSingleEventRaw(&p, sizeof buffer), PLUGIN_E_NOT_INITIALIZED);
  EXPECT_EQ(agent_.SetEventConfig("HealthEvt", true), PLUGIN_E_NOT_INITIALIZED);
  EXPECT_EQ(agent_.SampleEvents(), PLUGIN_E_NOT_INITIALIZED);
  EXPECT_EQ(agent_.SamplePerfGroupRaw(HANDLE(1), "WirelessHealth", 0), PLUGIN_E_NOT_INITIALIZED);
  EXPECT_EQ(agent_.ReleaseBuffer(), PLUGIN_E_NOT_INITIALIZED);
  EXPECT_EQ(agent_.DoCommand("RESETCOUNTERS", ""), PLUGIN_E_NOT_INITIALIZED);

  // "InstanceName" is required; a failed Initialize leaves the plug-in uninitialised.
  ASSERT_TRUE(agent::WritePluginKey(u"x", kRadio));
  ASSERT_TRUE(kvtest::DeleteValue(agent::kPluginKey, u"InstanceName"));
  EXPECT_EQ(agent_.Initialize(), PLUGIN_E_FAILURE);
  EXPECT_EQ(agent_.SampleEvents(), PLUGIN_E_NOT_INITIALIZED);

  struct Case {
    LONG strength, health;                 // written to the key
    const char *ssThreshold, *hThreshold;  // as the documents report them
  };
  const Case cases[] = {{25, 0, "-90", "10"},
                        {-250, 101, "-90", "10"},
                        {-60, 55, "-60", "55"},
                        {19, 1, "19", "1"},
                        {-99, 100, "-99", "100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssThreshold);
    // An instance name of 40 characters keeps its first 31.
    Start(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn",
          {{u"StrenthTH", DWORD(c.strength)}, {u"HealthTH", DWORD(c.health)}});
    EXPECT_EQ(agent_.Initialize(), PLUGIN_E_ALREADY_INITIALIZED);
    ASSERT_EQ(agent_.SetEventConfig("sigstrengthevt", true), PLUGIN_S_OK);
    ASSERT_EQ(agent_.SetEventConfig("HEALTHEVT", true), PLUGIN_S_OK);
    // Not associated: no signal (-100 dBm, 0 %) is below both thresholds.
    ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
    std::string strength, health;
    ASSERT_EQ(agent_.WaitForSingleEvent(&strength), PLUGIN_S_OK);
    ASSERT_EQ(agent_.WaitForSingleEvent(&health), PLUGIN_S_OK);
    EXPECT_NE(strength.find("i=\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde\" "), std::string::npos) << strength;
    EXPECT_NE(strength.find(v("SignalStrength", "-100") + v("SSThreshold", c.ssThreshold)), std::string::npos)
        << strength;
    EXPECT_NE(health.find(v("Health", "0") + v("HThreshold", c.hThreshold)), std::string::npos) << health;
    Stop();
  }
}

TEST_F(Counters, AdvanceOnTheDeviceClockKeepingWhatIsLeftOfASecond) {
  // Minutes of device time pass: a radio joined behind the connection manager's back would be
  // taken off the network (and into power-save) once the manager has finished its bind.
  Connect();
  DWORD mode = 9;
  ASSERT_EQ(api_->Oid(OID_802_11_POWER_MODE, false, &mode, 4), 0u);
  ASSERT_EQ(mode, 0u) << "the radio's power mode";
  // "PowerPollInt" 0: every 60 seconds. OnTm and OffTm are loaded and never change.
  const ULONGLONG t0 = plat::clock::NowMs();
  Start(u"Unit 1", {{u"PowerPollInt", DWORD(0)}, {u"OnTm", DWORD(7)}, {u"OffTm", DWORD(3)}});

  auto total = [] { return agent::KeyDword(u"TotalTm"); };
  // A tick writes the seven values under the counter lock, which the power group takes too:
  // once it has answered, the tick has written all of them.
  auto syncWithTick = [this] {
    std::string doc;
    ASSERT_EQ(agent_.SamplePerfGroup("WirelessPower", 0, &doc), PLUGIN_S_OK);
  };
  // The first tick comes 1 ms after the thread began to wait and adds nothing (the clock
  // moves on a millisecond at a time until the thread has begun).
  bool first = false;
  for (int i = 0; i < 100 && !first; ++i) {
    plat::clock::Advance(1);
    first = kvtest::WaitUntilHoldingClock([&] { return total().has_value(); }, 100);
  }
  ASSERT_TRUE(first);
  syncWithTick();
  EXPECT_EQ(*total(), 0u);
  // Each later tick adds the whole seconds since the last one; what is left of a second
  // counts at the next one, so the total always equals the seconds since Initialize.
  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE(tick);
    const auto before = total();
    plat::clock::Advance(60700);
    // A tick asks the radio through the service, which takes real time; the clock stays
    // where it is meanwhile, so that no request of the tick times out.
    if (!kvtest::WaitUntilHoldingClock([&] { return total() != before; }, 2000)) {
      // The thread had not begun its wait when the clock moved: its wait ends one interval on.
      plat::clock::Advance(60700);
      ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return total() != before; }));
    }
    syncWithTick();
    EXPECT_EQ(*total(), DWORD((plat::clock::NowMs() - t0) / 1000));
  }
  const DWORD seconds = *total();
  EXPECT_GE(seconds, 182u);
  EXPECT_EQ(agent::KeyDword(u"AssocTm"), seconds);
  EXPECT_EQ(agent::KeyDword(u"CAMTm"), seconds);
  EXPECT_EQ(agent::KeyDword(u"FPSTm"), 0u);
  EXPECT_EQ(agent::KeyDword(u"MPSTm"), 0u);
  EXPECT_EQ(agent::KeyDword(u"OnTm"), 7u);
  EXPECT_EQ(agent::KeyDword(u"OffTm"), 3u);

  std::string doc;
  ASSERT_EQ(agent_.SamplePerfGroup("WirelessPower", 60, &doc), PLUGIN_S_OK);
  const std::string s = std::to_string(seconds);
  EXPECT_EQ(doc, groupLine("WirelessPower", "Unit 1", 60) + v("CurPowerMode", "CAMMode") + v("TimeOn", "7") +
                     v("TimeOff", "3") + v("TimeAssoc", s) + v("TimeNotAssoc", "0") + v("TxTime", "0") +
                     v("RxTime", "0") + "<s n=\"PowerMode\">\r\n" + v("Mode", "CAMMode") + v("Time", s) +
                     "</s>\r\n<s n=\"PowerMode\">\r\n" + v("Mode", "FastPowerSaveMode") + v("Time", "0") +
                     "</s>\r\n<s n=\"PowerMode\">\r\n" + v("Mode", "MaximumPowerSaveMode") + v("Time", "0") +
                     "</s>\r\n</g>\r\n");

  // Commands: any other name changes nothing; "RESETCOUNTERS" in any case zeroes all seven.
  EXPECT_EQ(agent_.DoCommand("RESET", "-all counters"), PLUGIN_S_OK);
  EXPECT_EQ(agent::KeyDword(u"TotalTm"), seconds);
  EXPECT_EQ(agent_.DoCommand("resetCounters", ""), PLUGIN_S_OK);
  for (const char16_t* name : {u"TotalTm", u"AssocTm", u"OnTm", u"OffTm", u"CAMTm", u"FPSTm", u"MPSTm"})
    EXPECT_EQ(agent::KeyDword(name), 0u) << plat::ToUtf8(name);
}

TEST_F(Groups, WritesEachGroupAsTheAgentReadsIt) {
  Join();
  Signal(-65);
  DWORD rate = 0;
  ASSERT_EQ(api_->Export<PFN_WYS_GetCurrentDataRate>("WYS_GetCurrentDataRate")(0, &rate), 0u);
  Start(u"R&D <7>", {{u"TotalTm", DWORD(100)},
                     {u"AssocTm", DWORD(40)},
                     {u"OnTm", DWORD(1)},
                     {u"OffTm", DWORD(2)},
                     {u"CAMTm", DWORD(30)},
                     {u"FPSTm", DWORD(20)},
                     {u"MPSTm", DWORD(10)}});
  const std::string i = "R&amp;D &lt;7&gt;";
  struct Case {
    const char* group;
    LONG duration;
    std::string body;
  };
  const Case cases[] = {
      {"WirelessVersion", 15, v("DriverVer", "3.57") + v("HWVer", "1.0")},
      {"WirelessSummary", 0, v("MACAddress", kCardMac) + v("CurPowerMode", "CAMMode")},
      {"WirelessThruPut", -1,
       v("BytesSent", "0") + v("BytesReceived", "0") + v("CurLinkSpeed", std::to_string(rate)) +
           v("AvgLinkSpeed", "0")},
      {"WirelessSignal", 30, v("SignalQuality", "70") + v("SignalStrength", "GOOD")},
      {"WirelessHealth", 30, v("Health", "70")},
      {"WirelessAssoc", 30, v("Status", "Associated") + v("BSSID", kApMac) + v("ESSID", kSsidXml) + v("Channel", "6")},
      {"wirelesspower", 300,
       v("CurPowerMode", "CAMMode") + v("TimeOn", "1") + v("TimeOff", "2") + v("TimeAssoc", "40") +
           v("TimeNotAssoc", "60") + v("TxTime", "0") + v("RxTime", "0") + "<s n=\"PowerMode\">\r\n" +
           v("Mode", "CAMMode") + v("Time", "30") + "</s>\r\n<s n=\"PowerMode\">\r\n" + v("Mode", "FastPowerSaveMode") +
           v("Time", "20") + "</s>\r\n<s n=\"PowerMode\">\r\n" + v("Mode", "MaximumPowerSaveMode") + v("Time", "10") +
           "</s>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    std::string doc;
    ASSERT_EQ(agent_.SamplePerfGroup(c.group, c.duration, &doc), PLUGIN_S_OK);
    EXPECT_EQ(doc, groupLine(c.group, i, c.duration) + c.body + "</g>\r\n");
  }

  // Unknown and missing group names write nothing.
  std::string doc = "x";
  EXPECT_EQ(agent_.SamplePerfGroup("WirelessRoaming", 0, &doc), PLUGIN_E_UNKNOWN_GROUP);
  EXPECT_EQ(doc, "");
  EXPECT_EQ(agent_.SamplePerfGroup(nullptr, 0, &doc), PLUGIN_E_UNKNOWN_GROUP);
  EXPECT_EQ(doc, "");
  EXPECT_EQ(agent_.SamplePerfGroupRaw(nullptr, "WirelessHealth", 0), PLUGIN_E_BAD_ARGUMENT);

  // Out of the network: no signal, no address, no name, no channel.
  Leave();
  const Case away[] = {
      {"WirelessSignal", 30, v("SignalQuality", "0") + v("SignalStrength", "OUTOFRANGE")},
      {"WirelessHealth", 30, v("Health", "0")},
      {"WirelessAssoc", 30, v("Status", "Unassociated") + v("BSSID", "") + v("ESSID", "") + v("Channel", "")},
  };
  for (const Case& c : away) {
    SCOPED_TRACE(c.group);
    ASSERT_EQ(agent_.SamplePerfGroup(c.group, c.duration, &doc), PLUGIN_S_OK);
    EXPECT_EQ(doc, groupLine(c.group, i, c.duration) + c.body + "</g>\r\n");
  }
}

TEST_F(Groups, TraceLinesCarryTheAgentTimeWhileATimeBaseIsSet) {
  Start();
  std::string doc;
  agent_.ClearTrace();
  ASSERT_EQ(agent_.SamplePerfGroup("WirelessVersion", 0, &doc), PLUGIN_S_OK);
  auto lines = agent_.TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "+CKovaneStatus::doSamplePerfGroup\r\n");
  EXPECT_EQ(lines.back(), "-CKovaneStatus::doSamplePerfGroup\r\n");

  // A time base of an hour, read again once 5 seconds have passed.
  ASSERT_TRUE(kvtest::SetText(u"Software\\Ordane\\QDA", u"timebase", u"3600"));
  plat::clock::Advance(5000);
  agent_.ClearTrace();
  ASSERT_EQ(agent_.SamplePerfGroup("WirelessRoaming", 0, &doc), PLUGIN_E_UNKNOWN_GROUP);
  lines = agent_.TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], AgentStamp(3600, true) + " +CKovaneStatus::doSamplePerfGroup\r\n");
  EXPECT_EQ(lines[1], AgentStamp(3600, true) + " -CKovaneStatus::doSamplePerfGroup\r\n");
  EXPECT_EQ(agent_.ReleaseBuffer(), PLUGIN_E_FAILURE);
}

}  // namespace
}  // namespace agenttest
