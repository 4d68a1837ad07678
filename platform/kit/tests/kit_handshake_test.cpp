// The station's side of the four-way and group-key handshakes against key messages the test
// writes itself: which key information bits, replay counters and elements the port takes,
// answers and installs keys for, and which it drops or leaves the network over. The access
// point of the air is an 802.1X one that stays silent, so the test is the only authenticator.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kit_bench_fixture.h"
#include "kit_test_fixture.h"
#include "plat/air_crypto.h"

namespace {

using namespace plat::air;
using kittest::KitAir;

constexpr char kPhrase[] = "scripted pass phrase";
constexpr uint16_t kVersion = 2;  // CCMP: HMAC-SHA1 MICs, AES key wrap

class KitHandshake : public KitAir {
 protected:
  void SetUp() override {
    KitAir::SetUp();
    AirState air;
    ap_ = airtest::Ap("02:00:00:00:00:01", "NET", Security::Wpa2);
    ap_.eapSilent = true;
    ap_.dhcp.enabled = false;
    air.accessPoints = {ap_};
    bring(air);
    ASSERT_EQ(service_->startPsk(kPhrase, "NET"), AC_OK);
    join("NET", 8, 3);
    ASSERT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_LINK_UP); }));
    ASSERT_TRUE(PassphraseToPmk(kPhrase, "NET", pmk_));
    gtk_ = RandomBytes(16);
  }

  // A key message to the station (signed with the KCK when asked).
  void send(const EapolKey& k, bool sign = true, const Bytes* kck = nullptr) {
    Bytes eapol = BuildEapolKey(k);
    if (sign) SignEapolKey(kck ? kck->data() : ptk_.kck.data(), &eapol);
    Bytes frame(airtest::Station::kMac, airtest::Station::kMac + 6);
    frame.insert(frame.end(), ap_.bssid.begin(), ap_.bssid.end());
    frame.insert(frame.end(), {0x88, 0x8E});
    frame.insert(frame.end(), eapol.begin(), eapol.end());
    adapter_->miniport()->IndicateReceive(frame);
  }
  // The key messages the station sent, in order.
  std::vector<EapolKey> sent() {
    std::vector<EapolKey> out;
    for (const auto& f : adapter_->miniport()->Sends()) {
      if (f.size() < 18 || f[12] != 0x88 || f[13] != 0x8E || f[15] != kEapolKey) continue;
      EapolKey k;
      if (ParseEapolKey(f.data() + 14, f.size() - 14, &k)) out.push_back(k);
    }
    return out;
  }
  // The station's answer to the message of that replay counter (pairwise or group).
  std::optional<EapolKey> answerTo(uint64_t replay, bool pairwise) {
    for (const EapolKey& k : sent())
      if (k.replay == replay && (k.info & kKeyInfoMic) && ((k.info & kKeyInfoPairwise) != 0) == pairwise) return k;
    return std::nullopt;
  }
  int answersTo(uint64_t replay, bool pairwise) {
    int n = 0;
    for (const EapolKey& k : sent())
      if (k.replay == replay && (k.info & kKeyInfoMic) && ((k.info & kKeyInfoPairwise) != 0) == pairwise) ++n;
    return n;
  }
  // Waits for the answer, then for the port to have done the message (keys, statuses).
  bool answered(uint64_t replay, bool pairwise) {
    return waitFor([&] { return answerTo(replay, pairwise).has_value(); }, 5000) &&
           acPortSettle(service_->port(), 5000) == AC_OK;
  }

  EapolKey message1(uint64_t replay) {
    EapolKey k;
    k.info = kVersion | kKeyInfoPairwise | kKeyInfoAck;
    k.keyLength = 16;
    k.replay = replay;
    Bytes nonce = RandomBytes(32);
    std::copy(nonce.begin(), nonce.end(), k.nonce.begin());
    return k;
  }
  // Message 1, and the PTK from the station's message 2.
  void handshakeTo2(uint64_t replay) {
    const EapolKey m1 = message1(replay);
    anonce_ = m1.nonce;
    send(m1, false);
    ASSERT_TRUE(answered(replay, true)) << "no message 2";
    const EapolKey m2 = *answerTo(replay, true);
    ptk_ = DerivePtk(pmk_, ap_.bssid.data(), airtest::Station::kMac, anonce_.data(), m2.nonce.data(), 16);
    EXPECT_EQ(m2.data, ap_.securityElement()) << "message 2 carries the station's element";
  }
  // Message 3 as an access point sends it: its element and the group key, wrapped.
  EapolKey message3(uint64_t replay, const std::function<void(EapolKey&, Bytes&)>& change = nullptr) {
    EapolKey k;
    k.info = kVersion | kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure |
             kKeyInfoEncryptedData;
    k.keyLength = 16;
    k.replay = replay;
    k.nonce = anonce_;
    Bytes data = ap_.securityElement();
    Bytes kde = {0xDD, uint8_t(6 + gtk_.size()), 0x00, 0x0F, 0xAC, 0x01, 0x01, 0x00};
    kde.insert(kde.end(), gtk_.begin(), gtk_.end());
    data.insert(data.end(), kde.begin(), kde.end());
    if (change) change(k, data);
    k.data = wrap(data);
    return k;
  }
  // Group message 1 (RSN: the group key's encapsulation, wrapped).
  EapolKey group1(uint64_t replay) {
    EapolKey k;
    k.info = kVersion | kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedData;
    k.replay = replay;
    Bytes data = {0xDD, uint8_t(6 + gtk_.size()), 0x00, 0x0F, 0xAC, 0x01, 0x01, 0x00};
    data.insert(data.end(), gtk_.begin(), gtk_.end());
    k.data = wrap(data);
    return k;
  }
  Bytes wrap(Bytes plain) {
    if (plain.size() % 8 || plain.size() < 16) {
      plain.push_back(0xDD);
      while (plain.size() % 8 || plain.size() < 16) plain.push_back(0);
    }
    Bytes wrapped;
    EXPECT_TRUE(AesKeyWrap(ptk_.kek.data(), plain, &wrapped));
    return wrapped;
  }
  // The handshake done with the right message 3 (replay 2): keys installed.
  void complete() {
    handshakeTo2(1);
    send(message3(2));
    ASSERT_TRUE(answered(2, true));
    ASSERT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_AUTHENTICATED; }));
  }
  size_t pairwiseKeys() {
    auto keys = adapter_->keyIndexes();
    return size_t(std::count_if(keys.begin(), keys.end(), [](uint32_t i) { return (i & 0x40000000u) != 0; }));
  }

  AccessPoint ap_;
  uint8_t pmk_[32] = {};
  Bytes gtk_;
  std::array<uint8_t, 32> anonce_{};
  Ptk ptk_;
};

// Message 3 that the port must not take is dropped: no message 4, no key, and the right
// message 3 that follows still completes the handshake.
TEST_F(KitHandshake, AMessage3WithWrongBitsOrCountersIsDropped) {
  struct Case {
    const char* name;
    std::function<void(EapolKey&, Bytes&)> change;
    bool wrongKey = false;
  };
  const Case cases[] = {
      {"Install clear", [](EapolKey& k, Bytes&) { k.info &= ~kKeyInfoInstall; }},
      {"Secure clear", [](EapolKey& k, Bytes&) { k.info &= ~kKeyInfoSecure; }},
      {"Encrypted Key Data clear", [](EapolKey& k, Bytes&) { k.info &= ~kKeyInfoEncryptedData; }},
      {"Ack clear", [](EapolKey& k, Bytes&) { k.info &= ~kKeyInfoAck; }},
      {"Request set", [](EapolKey& k, Bytes&) { k.info |= kKeyInfoRequest; }},
      {"Error set", [](EapolKey& k, Bytes&) { k.info |= kKeyInfoError; }},
      {"another descriptor version", [](EapolKey& k, Bytes&) { k.info = uint16_t((k.info & ~7) | 1); }},
      {"the WPA descriptor", [](EapolKey& k, Bytes&) { k.descriptor = kDescriptorWpa; }},
      {"another ANonce", [](EapolKey& k, Bytes&) { k.nonce[0] ^= 1; }},
      {"a wrong MIC", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    handshakeTo2(1);
    const Bytes wrongKck(16, 0x5A);
    send(message3(2, c.change), true, c.wrongKey ? &wrongKck : nullptr);
    send(message3(3));
    ASSERT_TRUE(answered(3, true)) << "the right message 3 after it";
    EXPECT_EQ(answersTo(2, true), 0) << "answered";
    EXPECT_EQ(pairwiseKeys(), 1u);
    EXPECT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_AUTHENTICATED; }));
  }
}

// Message 3 whose element is not the one the access point announced (a weaker cipher, an
// added capability, none at all): the handshake fails, no key is installed, and the station
// leaves the access point.
TEST_F(KitHandshake, AMessage3WithAnotherElementEndsTheHandshakeAndTheStationLeaves) {
  struct Case {
    const char* name;
    std::function<void(EapolKey&, Bytes&)> change;
  };
  const Case cases[] = {
      {"TKIP for CCMP", [](EapolKey&, Bytes& d) { d[13] = 2; }},
      {"RSN capabilities added",
       [](EapolKey&, Bytes& d) {
         d.insert(d.begin() + 2 + d[1], {0x0C, 0x00});
         d[1] = uint8_t(d[1] + 2);
       }},
      {"no element", [](EapolKey&, Bytes& d) { d.erase(d.begin(), d.begin() + 2 + d[1]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    handshakeTo2(1);
    send(message3(2, c.change));
    ASSERT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_UNAUTHENTICATED; }));
    ASSERT_EQ(acPortSettle(service_->port(), 5000), AC_OK);  // the port has done the message
    EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_RSN_DISCONNECT));
    EXPECT_EQ(adapter_->disassociations(), 1);
    EXPECT_TRUE(adapter_->keyIndexes().empty());
    EXPECT_EQ(answersTo(2, true), 0);
    EXPECT_TRUE(waitFor([&] { return !adapter_->locked([&] { return air_->station().joined; }); }));
    // The handshake is over: a right message 3 now is not taken either.
    send(message3(3));
    ASSERT_EQ(acPortSettle(service_->port(), 5000), AC_OK);
    EXPECT_EQ(answersTo(3, true), 0);
    EXPECT_TRUE(adapter_->keyIndexes().empty());
    auto lines = service_->logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "The access point's security element in the four-way handshake differs from the one it "
                         "announced"),
              1);
  }
}

// Replays: a message 3 or group message whose counter is not above the last one proven is
// dropped, and so is a message 1 after the handshake; a higher counter is taken.
TEST_F(KitHandshake, ReplayedMessagesAreDropped) {
  complete();
  send(message3(2));  // the same message 3 again
  send(group1(2));    // a group message with a used counter
  send(group1(3));
  ASSERT_TRUE(answered(3, false));
  EXPECT_EQ(answersTo(2, true), 1) << "message 3 answered twice";
  EXPECT_EQ(answersTo(2, false), 0) << "the replayed group message answered";
  EXPECT_EQ(pairwiseKeys(), 1u) << "the pairwise key installed again";
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_REKEY));

  // Message 1 with a counter already used; then a new handshake with a higher one.
  send(message1(3), false);
  send(message1(4), false);
  ASSERT_TRUE(answered(4, true));
  EXPECT_EQ(answersTo(3, true), 0);
}

// Message 1 with the Install or Secure bit, or from a station's side (no Ack), is not
// answered.
TEST_F(KitHandshake, AMessage1WithWrongBitsIsNotAnswered) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"Install set", kKeyInfoInstall}, {"Secure set", kKeyInfoSecure}, {"Ack clear", kKeyInfoAck}};
  uint64_t replay = 1;
  for (auto [name, flip] : cases) {
    SCOPED_TRACE(name);
    EapolKey bad = message1(replay++);
    bad.info ^= flip;
    send(bad, false);
    send(message1(replay), false);
    ASSERT_TRUE(answered(replay, true));
    EXPECT_EQ(answersTo(bad.replay, true), 0);
    ++replay;
  }
}

// A group message without the Secure bit, or with Install on an RSN network, is dropped; the
// access point's next group message renews the group key.
TEST_F(KitHandshake, AGroupMessageWithWrongBitsIsDropped) {
  complete();
  const std::pair<const char*, std::function<void(EapolKey&)>> cases[] = {
      {"Secure clear", [](EapolKey& k) { k.info &= ~kKeyInfoSecure; }},
      {"Install set", [](EapolKey& k) { k.info |= kKeyInfoInstall; }},
      {"Encrypted Key Data clear", [](EapolKey& k) { k.info &= ~kKeyInfoEncryptedData; }},
  };
  uint64_t replay = 3;
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    EapolKey bad = group1(replay++);
    change(bad);
    send(bad);
    send(group1(replay));
    ASSERT_TRUE(answered(replay, false));
    EXPECT_EQ(answersTo(bad.replay, false), 0);
    ++replay;
  }
}

}  // namespace
