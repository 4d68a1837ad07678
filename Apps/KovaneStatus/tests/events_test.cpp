// The three threshold events over a running device: each fires once per crossing below its
// threshold and re-arms above its margin; the wait, its buffer, a configuration changed while
// it waits, and Terminate ending it.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent_fixture.h"

namespace agenttest {
namespace {

// The agent's waiting thread: waits for events until a wait fails, keeping each document.
class Waiter {
 public:
  Waiter(agent::Agent& agent, DWORD bufferSize = 512) {
    thread_ = std::thread([this, &agent, bufferSize] {
      for (;;) {
        std::string doc;
        const LONG r = agent.WaitForSingleEvent(&doc, bufferSize);
        std::lock_guard<std::mutex> guard(lock_);
        if (r != PLUGIN_S_OK) {
          end_ = r;
          return;
        }
        docs_.push_back(doc);
      }
    });
  }
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits (in real time, the clock held) until n documents have come.
  bool WaitFor(size_t n) {
    return kvtest::WaitUntilHoldingClock([&] {
      std::lock_guard<std::mutex> guard(lock_);
      return docs_.size() >= n;
    });
  }
  std::vector<std::string> Docs() {
    std::lock_guard<std::mutex> guard(lock_);
    return docs_;
  }
  // Joins the thread (after Terminate) and answers how its last wait ended.
  LONG End() {
    thread_.join();
    return end_;
  }

 private:
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> docs_;
  LONG end_ = 0;
};

// The document of an event; the time stamp is the agent time now unless given.
std::string eventDoc(const std::string& instance, const std::string& event, const std::string& values,
                     const std::string& stamp = AgentStamp(0)) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<eventDoc xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"C:\\qda\\qda1.xsd\" i=\"" +
         instance + "\" guid=\"Ord-kovane.event.1.1\" utc=\"" + stamp + "\">\r\n<e n=\"" + event + "\">\r\n" + values +
         "</e>\r\n</eventDoc>\r\n";
}
std::string v(const std::string& name, const std::string& value) {
  return "<v n=\"" + name + "\">" + value + "</v>\r\n";
}

struct Step {
  int rssi;    // dBm the access point sends with
  bool fires;  // the event fires at this sample
};

class Events : public AgentOnDevice {
 protected:
  // Samples the enabled events at each signal level; a step that fires is waited for, so a
  // step that should not fire and does shows as a document too many. stamps_ receives the
  // agent time of each firing.
  void RunSteps(Waiter& waiter, const std::vector<Step>& steps) {
    size_t expected = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.rssi);
      Signal(s.rssi);
      ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
      if (s.fires) {
        ASSERT_TRUE(waiter.WaitFor(++expected));
        stamps_.push_back(AgentStamp(0));
      }
    }
  }
  std::vector<std::string> stamps_;
};

TEST_F(Events, HealthFiresOncePerCrossingAndReArmsAboveItsMargin) {
  Join();
  Start(u"Unit 1", {{u"HealthTH", DWORD(30)}});
  ASSERT_EQ(agent_.SetEventConfig("HealthEvt", true), PLUGIN_S_OK);
  Waiter waiter(agent_);
  // Percentages 50, 28, 30, 34, 36, 26: fires at 28, re-armed only by 36 (above 30 + 5).
  const std::vector<Step> steps = {{-75, false}, {-86, true}, {-85, false}, {-83, false}, {-82, false}, {-87, true}};
  RunSteps(waiter, steps);
  const auto docs = waiter.Docs();
  ASSERT_EQ(docs.size(), 2u);
  ASSERT_EQ(stamps_.size(), 2u);
  EXPECT_EQ(docs[0], eventDoc("Unit 1", "HealthEvt", v("Health", "28") + v("HThreshold", "30"), stamps_[0]));
  EXPECT_EQ(docs[1], eventDoc("Unit 1", "HealthEvt", v("Health", "26") + v("HThreshold", "30"), stamps_[1]));
  Stop();
  EXPECT_EQ(waiter.End(), PLUGIN_E_TERMINATED);
}

TEST_F(Events, StrengthComparesSignalLevelsInDbm) {
  Join();
  Start(u"Unit 1", {{u"StrenthTH", DWORD(-80)}});
  ASSERT_EQ(agent_.SetEventConfig("SigStrengthEvt", true), PLUGIN_S_OK);
  Waiter waiter(agent_);
  // Below -80 fires; above -75 re-arms.
  const std::vector<Step> steps = {{-70, false}, {-81, true}, {-78, false}, {-75, false}, {-74, false}, {-85, true}};
  RunSteps(waiter, steps);
  const auto docs = waiter.Docs();
  ASSERT_EQ(docs.size(), 2u);
  ASSERT_EQ(stamps_.size(), 2u);
  EXPECT_EQ(docs[0],
            eventDoc("Unit 1", "SigStrengthEvt", v("SignalStrength", "-81") + v("SSThreshold", "-80"), stamps_[0]));
  EXPECT_EQ(docs[1],
            eventDoc("Unit 1", "SigStrengthEvt", v("SignalStrength", "-85") + v("SSThreshold", "-80"), stamps_[1]));
  Stop();
  EXPECT_EQ(waiter.End(), PLUGIN_E_TERMINATED);
}

TEST_F(Events, QualityFiresAtPoorOrOutOfRangeAndReArmsAtGood) {
  Join();
  Start();
  ASSERT_EQ(agent_.SetEventConfig("SigQualityEvt", true), PLUGIN_S_OK);
  Waiter waiter(agent_);
  // Levels 5, 1 (fires), 2 (neither), 3 (re-arms), 1 (fires), 4 (re-arms).
  const std::vector<Step> steps = {{-45, false}, {-85, true}, {-75, false}, {-65, false}, {-90, true}, {-55, false}};
  RunSteps(waiter, steps);
  // Out of range is level 0.
  Leave();
  ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
  ASSERT_TRUE(waiter.WaitFor(3));
  stamps_.push_back(AgentStamp(0));
  const auto docs = waiter.Docs();
  ASSERT_EQ(docs.size(), 3u);
  ASSERT_EQ(stamps_.size(), 3u);
  EXPECT_EQ(docs[0], eventDoc("Unit 1", "SigQualityEvt", v("SignalQuality", "1") + v("SQThreshold", "2"), stamps_[0]));
  EXPECT_EQ(docs[1], eventDoc("Unit 1", "SigQualityEvt", v("SignalQuality", "1") + v("SQThreshold", "2"), stamps_[1]));
  EXPECT_EQ(docs[2], eventDoc("Unit 1", "SigQualityEvt", v("SignalQuality", "0") + v("SQThreshold", "2"), stamps_[2]));
  Stop();
  EXPECT_EQ(waiter.End(), PLUGIN_E_TERMINATED);
}

TEST_F(Events, AWaitTakesTheConfigurationChangedMeanwhile) {
  Leave();
  Start();
  EXPECT_EQ(agent_.SetEventConfig("RoamEvt", true), PLUGIN_E_UNKNOWN_EVENT);
  // A fired event whose handle is kept when it is enabled again.
  ASSERT_EQ(agent_.SetEventConfig("SigStrengthEvt", true), PLUGIN_S_OK);
  ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
  ASSERT_EQ(agent_.SetEventConfig("SigStrengthEvt", true), PLUGIN_S_OK);
  std::string doc;
  ASSERT_EQ(agent_.WaitForSingleEvent(&doc), PLUGIN_S_OK);
  EXPECT_NE(doc.find("<e n=\"SigStrengthEvt\">"), std::string::npos) << doc;

  // A waiter on the strength event alone; the event is disabled (its handle closed once the
  // wait has let go of it) and the health event enabled while it waits.
  Waiter waiter(agent_);
  ASSERT_EQ(agent_.SetEventConfig("SigStrengthEvt", false), PLUGIN_S_OK);
  ASSERT_EQ(agent_.SetEventConfig("HealthEvt", true), PLUGIN_S_OK);
  ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
  ASSERT_TRUE(waiter.WaitFor(1));
  EXPECT_EQ(waiter.Docs()[0], eventDoc("Unit 1", "HealthEvt", v("Health", "0") + v("HThreshold", "10")));
  // Enabled again: a fresh, armed-state-kept event; the strength state stayed fired, so
  // nothing fires until it re-arms.
  ASSERT_EQ(agent_.SetEventConfig("SigStrengthEvt", true), PLUGIN_S_OK);
  ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
  Stop();
  EXPECT_EQ(waiter.End(), PLUGIN_E_TERMINATED);
  EXPECT_EQ(waiter.Docs().size(), 1u);
}

TEST_F(Events, TheWaitIsBoundedByTheAgentsBuffer) {
  Leave();
  Start();
  ASSERT_EQ(agent_.SetEventConfig("HealthEvt", true), PLUGIN_S_OK);
  ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
  char* none = nullptr;
  EXPECT_EQ(agent_.WaitForSingleEventRaw(nullptr, 512), PLUGIN_E_BAD_ARGUMENT);
  EXPECT_EQ(agent_.WaitForSingleEventRaw(&none, 512), PLUGIN_E_BAD_ARGUMENT);
  std::string doc;
  EXPECT_EQ(agent_.WaitForSingleEvent(&doc, KOVANESTATUS_EVENT_BUFFER_MIN - 1), PLUGIN_E_BAD_ARGUMENT);
  // The refused wait left the fired event for the next one; the document and its NUL fit, the
  // byte after them is untouched.
  std::string buffer(KOVANESTATUS_EVENT_BUFFER_MIN, '\xAA');
  char* p = buffer.data();
  ASSERT_EQ(agent_.WaitForSingleEventRaw(&p, KOVANESTATUS_EVENT_BUFFER_MIN), PLUGIN_S_OK);
  const size_t n = buffer.find('\0');
  ASSERT_NE(n, std::string::npos);
  EXPECT_EQ(buffer.substr(0, n), eventDoc("Unit 1", "HealthEvt", v("Health", "0") + v("HThreshold", "10")));
  EXPECT_EQ(buffer.substr(n + 1), std::string(buffer.size() - n - 1, '\xAA'));
  Stop();

  // An instance name that XML escapes needs a larger buffer: the wait says so before waiting.
  Start(u"&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&");
  ASSERT_EQ(agent_.SetEventConfig("HealthEvt", true), PLUGIN_S_OK);
  ASSERT_EQ(agent_.SampleEvents(), PLUGIN_S_OK);
  EXPECT_EQ(agent_.WaitForSingleEvent(&doc, KOVANESTATUS_EVENT_BUFFER_MIN), PLUGIN_E_BAD_ARGUMENT);
  ASSERT_EQ(agent_.WaitForSingleEvent(&doc, 512), PLUGIN_S_OK);
  std::string escaped;
  for (int k = 0; k < 31; ++k) escaped += "&amp;";
  EXPECT_EQ(doc, eventDoc(escaped, "HealthEvt", v("Health", "0") + v("HThreshold", "10")));
}

TEST_F(Events, ASecondWaiterFailsAfterFiveSecondsAndTerminateEndsTheFirst) {
  Leave();
  Start();
  Waiter first(agent_);
  // A configuration call wakes the wait, which then goes round its loop once: from that line
  // on the first waiter certainly holds the instance mutex.
  ASSERT_EQ(agent_.SetEventConfig("HealthEvt", false), PLUGIN_S_OK);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    for (const std::string& line : agent_.TraceLines())
      if (line == "CKovaneStatus::WFSE WaitForMultipleObjects\r\n") return true;
    return false;
  }));
  // The first holds the instance mutex for its whole wait.
  std::string doc;
  const LONG second = LONG(kvtest::RunAdvancing([&] { return DWORD(agent_.WaitForSingleEvent(&doc)); }, 500));
  EXPECT_EQ(second, PLUGIN_E_FAILURE);
  Stop();
  EXPECT_EQ(first.End(), PLUGIN_E_TERMINATED);
}

}  // namespace
}  // namespace agenttest
