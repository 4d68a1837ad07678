// What the radio counts for its statistics reports: the rate it sends at (the access point's
// rates and the signal), frames sent at once, retried and failed, beacons missed as the
// signal and the range make them, associations and reassociations; on an air whose access
// points the test moves.
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "card_fixture.h"
#include "plat/byteorder.h"

using cardtest::Parse;
using cardtest::Word;

namespace {

using plat::card::AirBss;

constexpr uint8_t kNear[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
constexpr uint8_t kFar[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x02};

// Rate elements: supported rates (id 1) and extended rates (id 50), 500 kbit/s units.
const std::vector<uint8_t> kRates80211g = {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24,
                                          50, 4, 0x30, 0x48, 0x60, 0x6C};
const std::vector<uint8_t> kRates80211b = {1, 4, 0x82, 0x84, 0x8B, 0x96};
const std::vector<uint8_t> kRates80211a = {1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

AirBss AccessPoint(const uint8_t bssid[6], uint16_t mhz, int rssi, const std::vector<uint8_t>& rates) {
  AirBss b;
  std::memcpy(b.bssid, bssid, 6);
  b.ssid = "KOVANE-TEST";
  b.mhz = mhz;
  b.rssi = int8_t(rssi);
  b.ies = {0, uint8_t(b.ssid.size())};
  b.ies.insert(b.ies.end(), b.ssid.begin(), b.ssid.end());
  b.ies.insert(b.ies.end(), rates.begin(), rates.end());
  return b;
}

// Open access points of "KOVANE-TEST" that the test adds, moves and takes away; frames sent
// to them go nowhere.
class TunableAir : public plat::card::Air {
 public:
  std::vector<AirBss> Scan(const std::vector<uint16_t>& mhz) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<AirBss> out;
    for (const AirBss& b : aps_)
      if (mhz.empty() || std::find(mhz.begin(), mhz.end(), b.mhz) != mhz.end()) out.push_back(b);
    return out;
  }
  uint16_t Join(const plat::card::JoinRequest& request) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (const AirBss& b : aps_)
      if (std::memcmp(b.bssid, request.bssid, 6) == 0) return request.algorithm == 1 ? 0 : 13;
    return 1;
  }
  void Leave(const uint8_t*, const uint8_t*) override {}
  void Transmit(const uint8_t*, size_t) override {}
  void SetReceiver(std::function<void(std::vector<uint8_t>)>) override {}
  void SetListener(plat::card::AirListener* listener) override { listener_ = listener; }

  // Each change is told to the card, which looks again.
  void Set(std::vector<AirBss> aps) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      aps_ = std::move(aps);
    }
    if (listener_) listener_->AirNetworksChanged();
  }
  void SetSignal(const uint8_t bssid[6], int rssi) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (AirBss& b : aps_)
        if (std::memcmp(b.bssid, bssid, 6) == 0) b.rssi = int8_t(rssi);
    }
    if (listener_) listener_->AirNetworksChanged();
  }

 private:
  std::mutex mu_;
  std::vector<AirBss> aps_;
  plat::card::AirListener* listener_ = nullptr;
};

// The counters of one statistics report.
struct Report {
  uint32_t rate = 0, missedBeacons = 0, single = 0, retried = 0, retry = 0, multipleRetry = 0, ackFailures = 0,
           failed = 0, associations = 0, reassociations = 0;
};

class RadioCounts : public CardTest {
 protected:
  RadioCounts() : CardTest(std::make_shared<TunableAir>()) {}
  TunableAir& air() { return static_cast<TunableAir&>(card_.air()); }

  // The next statistics report (5 s of the device clock on).
  Report NextReport() {
    host_.messages.clear();
    plat::clock::Advance(STATS_REPORT_INTERVAL_MS);
    card_.Service();
    host_.collect();
    auto stats = traps(DOT11_OID_STATISTICS_TRAP);
    EXPECT_EQ(stats.size(), 1u);
    Report r;
    if (stats.empty()) return r;
    const uint8_t* d = stats.back().data.data();
    r.rate = plat::LoadLe32(d + STATS_RATE);
    r.missedBeacons = plat::LoadLe32(d + STATS_MISSED_BEACONS);
    r.single = plat::LoadLe32(d + STATS_TX_SINGLE);
    r.retried = plat::LoadLe32(d + STATS_TX_RETRIED);
    r.retry = plat::LoadLe32(d + STATS_RETRY);
    r.multipleRetry = plat::LoadLe32(d + STATS_MULTIPLE_RETRY);
    r.ackFailures = plat::LoadLe32(d + STATS_ACK_FAILURE);
    r.failed = plat::LoadLe32(d + STATS_FAILED);
    r.associations = plat::LoadLe32(d + STATS_ASSOCIATIONS);
    r.reassociations = plat::LoadLe32(d + STATS_REASSOCIATIONS);
    return r;
  }
  // What the link-state get answers: the rate, 0 without a link.
  uint32_t LinkRate() {
    auto reply = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_LINK_STATE, std::vector<uint8_t>(4)));
    return reply.data.size() == 4 ? plat::LoadLe32(reply.data.data()) : ~0u;
  }
  // Sends n frames of 60 bytes, to one station or to a group.
  void Send(int n, bool group = false) {
    const uint8_t station[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};
    std::vector<uint8_t> frame(60, 0x42);
    std::memcpy(frame.data(), kNear, 6);
    if (group) std::memset(frame.data(), 0xFF, 6);
    std::memcpy(frame.data() + 6, station, 6);
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(host_.sendFrame(frame));
      host_.collect();
    }
  }
};

// The rate is the fastest of the access point's rates that the signal carries (its slowest
// when the signal carries none); the link report, the link-state get and the statistics
// report give the same one.
TEST_F(RadioCounts, TheRateFollowsTheAccessPointsRatesAndTheSignal) {
  struct Case {
    const char* what;
    uint16_t mhz;
    int rssi;
    const std::vector<uint8_t>* rates;
    uint32_t rate;  // 500 kbit/s units
  };
  const Case cases[] = {
      {"802.11g, strong", 2437, -48, &kRates80211g, 108},
      {"802.11g, at 54 Mbit/s' edge", 2437, -65, &kRates80211g, 108},
      {"802.11g, 1 dB below it", 2437, -66, &kRates80211g, 96},
      {"802.11g, middling", 2437, -70, &kRates80211g, 72},
      {"802.11g, 2 dB below that", 2437, -72, &kRates80211g, 48},
      {"802.11g, weak", 2437, -80, &kRates80211g, 22},
      {"802.11g, weaker", 2437, -86, &kRates80211g, 4},
      {"802.11g, below every rate", 2437, -95, &kRates80211g, 2},
      {"802.11b only, strong", 2437, -48, &kRates80211b, 22},
      {"802.11a, strong", 5180, -48, &kRates80211a, 108},
      {"802.11a, below every rate", 5180, -85, &kRates80211a, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boot();
    air().Set({AccessPoint(kNear, c.mhz, c.rssi, *c.rates)});
    join();
    EXPECT_EQ(LinkRate(), c.rate);
    EXPECT_EQ(NextReport().rate, c.rate);
  }
  // The join's own link report carries it too.
  boot();
  air().Set({AccessPoint(kNear, 2437, -70, kRates80211g)});
  host_.messages.clear();
  std::vector<uint8_t> ssid(DOT11_SSID_RECORD_SIZE, 0);
  ssid[0] = 11;
  std::memcpy(ssid.data() + 1, "KOVANE-TEST", 11);
  ASSERT_EQ(Parse(host_.setSsid(ssid)).op, MGMT_OP_SET);
  auto link = traps(DOT11_OID_LINK_STATE);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(plat::LoadLe32(link[0].data.data() + LINK_TRAP_RATE), 72u);
  // A rate the host fixed, when the access point has it: 12 Mbit/s (the seventh rate).
  ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_DATA_RATE_INDEX, Word(6))).op, MGMT_OP_SET);
  EXPECT_EQ(LinkRate(), 24u);
  ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_DATA_RATE_INDEX, Word(0xFFFFFFFF))).op, MGMT_OP_SET);
  EXPECT_EQ(LinkRate(), 72u);
  // The rate follows the signal of the network joined, down and up again.
  air().SetSignal(kNear, -85);
  EXPECT_EQ(LinkRate(), 11u);
  air().SetSignal(kNear, -70);
  EXPECT_EQ(LinkRate(), 72u);
  // Without a link: 0.
  ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_RADIO_DISABLE, Word(1))).op, MGMT_OP_SET);
  EXPECT_EQ(LinkRate(), 0u);
  EXPECT_EQ(NextReport().rate, 0u);
}

// Frames to one station are retried more the closer the signal is to what the rate needs;
// group frames go once; frames without a link fail. Beacons are missed as the signal weakens,
// and an access point no longer heard costs the beacons missed before it was given up.
// Associations and reassociations are counted; a reset of the radio starts every count again.
TEST_F(RadioCounts, TheRadioCountsWhatItDid) {
  boot();
  air().Set({AccessPoint(kNear, 2437, -48, kRates80211g)});
  join();
  Report r = NextReport();
  EXPECT_EQ(r.rate, 108u);
  EXPECT_EQ(r.associations, 1u);
  EXPECT_EQ(r.reassociations, 0u);
  EXPECT_EQ(r.missedBeacons, 0u);
  EXPECT_EQ(r.single + r.retried + r.failed, 0u);

  // A strong signal: every frame at the first attempt, no beacon missed.
  Send(100);
  r = NextReport();
  EXPECT_EQ(r.single, 100u);
  EXPECT_EQ(r.retried, 0u);
  EXPECT_EQ(r.ackFailures, 0u);
  EXPECT_EQ(r.missedBeacons, 0u);

  // 2 dB above what 11 Mbit/s needs: one frame in ten is retried, and one of those again.
  air().SetSignal(kNear, -80);
  Send(100);
  Send(10, /*group=*/true);
  r = NextReport();
  EXPECT_EQ(r.rate, 22u);
  EXPECT_EQ(r.single, 100u + 90u + 10u);
  EXPECT_EQ(r.retried, 10u);
  EXPECT_EQ(r.retry, 10u);
  EXPECT_EQ(r.multipleRetry, 1u);
  EXPECT_EQ(r.ackFailures, 11u);
  EXPECT_EQ(r.missedBeacons, 0u) << "11 dB above the beacons' rate";

  // 5 dB above what the beacons' rate (1 Mbit/s) needs: half of them go unheard, about 49
  // beacons of 102.4 ms in a report's 5 s.
  air().SetSignal(kNear, -86);
  r = NextReport();
  EXPECT_GE(r.missedBeacons, 24u);
  EXPECT_LE(r.missedBeacons, 25u);
  const uint32_t weak = r.missedBeacons;
  r = NextReport();
  EXPECT_GE(r.missedBeacons, weak + 24u);
  EXPECT_LE(r.missedBeacons, weak + 25u);
  air().SetSignal(kNear, -48);
  const uint32_t missed = NextReport().missedBeacons;
  EXPECT_EQ(NextReport().missedBeacons, missed) << "a strong signal again";

  // Out of range: the access point is no longer heard and the link goes.
  air().Set({});
  EXPECT_FALSE(card_.associated());
  r = NextReport();
  EXPECT_EQ(r.missedBeacons, missed + 8u);
  EXPECT_EQ(r.rate, 0u);
  Send(3);
  EXPECT_EQ(NextReport().failed, 3u);

  // Back in range: a new association. Then a second access point of the network: the first
  // grows weak, the radio roams (a reassociation), and the air has it reassociate once more.
  air().Set({AccessPoint(kNear, 2437, -48, kRates80211g)});
  EXPECT_TRUE(card_.associated());
  EXPECT_EQ(NextReport().associations, 2u);
  air().Set({AccessPoint(kNear, 2437, -48, kRates80211g), AccessPoint(kFar, 2462, -55, kRates80211g)});
  air().SetSignal(kNear, -80);
  card_.Reassociate();
  r = NextReport();
  EXPECT_EQ(r.associations, 4u);
  EXPECT_EQ(r.reassociations, 2u);

  // A reset of the radio.
  boot();
  r = NextReport();
  EXPECT_EQ(r.associations + r.reassociations + r.missedBeacons + r.single + r.retried + r.failed, 0u);
}

}  // namespace
