// The agent's log objects: formatting, the recorded entries, the debug output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kvtest/kvtest.h"
#include "plat/agentlog.h"
#include "plat/device.h"

namespace {

TEST(AgentLog, FormatsRecordsAndWritesEachMessage) {
  kvtest::TempDevice device;
  // The entry list is shared by the whole process, so messages left by an earlier test would upset
  // the count below.
  plat::agentlog::Clear();
  {
    CApAgentLog log(u"Agent");
    log.LogMessage(4, u"%s = %d", u"value", -3);
    // The percent sign arrives as an argument, so neither the message's formatting nor the debug
    // line's reads it as a conversion.
    log.LogMessage(1, u"%s", u"100% & <done>");
    log.LogMessage(2, nullptr);
  }
  // Entries are copies that carry the name themselves, so they outlast the log object.
  const auto entries = plat::agentlog::Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].log, u"Agent");
  EXPECT_EQ(entries[0].level, 4u);
  EXPECT_EQ(entries[0].text, u"value = -3");
  EXPECT_EQ(entries[1].level, 1u);
  EXPECT_EQ(entries[1].text, u"100% & <done>");

  std::ifstream debug(plat::DebugLogPath());
  std::stringstream all;
  all << debug.rdbuf();
  EXPECT_NE(all.str().find("AgentLog Agent [1] 100% & <done>"), std::string::npos) << all.str();
  plat::agentlog::Clear();
  EXPECT_TRUE(plat::agentlog::Entries().empty());
}

TEST(AgentLog, CutsAMessageAt1023Units) {
  plat::agentlog::Clear();
  CApAgentLog log(u"Agent");
  const std::u16string longText(2000, u'x');
  // Of the 2000 units, 1023 fit the 1024-unit buffer, whose last unit is kept for the NUL.
  log.LogMessage(4, u"%s", longText.c_str());
  const auto entries = plat::agentlog::Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text.size(), 1023u);
}

}  // namespace
