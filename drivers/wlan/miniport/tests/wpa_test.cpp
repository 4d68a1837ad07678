// WPA-PSK and WPA2-PSK through the driver: the authentication mode and encryption status set
// through the OID rows, the SSID joining the access point, the four-way (and WPA's group-key)
// handshake answered by a supplicant of the test's own, and the keys given to the radio through
// OID_802_11_ADD_KEY, after which the air's key gate passes data.
//
// The supplicant's EAPOL frames travel beside the driver (the test listens on the card's air)
// rather than through the driver's data path.
#include <deque>
#include <mutex>

#include "association_fixture.h"
#include "kvtest/wait.h"
#include "plat/air_crypto.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "talvex/association.h"

namespace assoctest {
namespace {

using namespace plat::air;

// The card's air with the frames for the station that carry EAPOL taken aside for the test.
class TapAir : public plat::card::Air {
 public:
  explicit TapAir(std::shared_ptr<SimAir> inner) : inner_(std::move(inner)) {}
  std::vector<plat::card::AirBss> Scan(const std::vector<uint16_t>& mhz) override { return inner_->Scan(mhz); }
  uint16_t Join(const plat::card::JoinRequest& request) override {
    {
      // The elements are kept before the join goes on, because the answer to message 1 has to
      // repeat them. The lock ends before the inner call, since the receive path takes the same
      // mutex.
      std::lock_guard<std::mutex> lock(mu_);
      elements_ = request.elements;
    }
    return inner_->Join(request);
  }
  void LinkUp(const uint8_t station[6]) override { inner_->LinkUp(station); }
  void Leave(const uint8_t bssid[6], const uint8_t station[6]) override { inner_->Leave(bssid, station); }
  void SetKeys(const uint8_t station[6], const plat::card::StationKeys& keys) override {
    inner_->SetKeys(station, keys);
  }
  void SetListener(plat::card::AirListener* listener) override { inner_->SetListener(listener); }
  void Transmit(const uint8_t* frame, size_t length) override { inner_->Transmit(frame, length); }
  void SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) override {
    // Null is passed on as null; wrapped in the lambda, it would become an empty function that is
    // called with the next ordinary frame.
    if (!receiver) {
      inner_->SetReceiver(nullptr);
      return;
    }
    // The lambda holds a bare `this`, so the tap must live as long as the receiver is installed.
    // Frames other than EAPOL go on to the driver's receiver without the lock held.
    inner_->SetReceiver([this, receiver](std::vector<uint8_t> frame) {
      // Bytes 12 and 13 are the EtherType, 0x888E for EAPOL; the size test makes sure that the
      // 14-byte Ethernet header is there.
      if (frame.size() >= 14 && frame[12] == 0x88 && frame[13] == 0x8E) {
        std::lock_guard<std::mutex> lock(mu_);
        eapol_.push_back(std::move(frame));
        return;
      }
      receiver(std::move(frame));
    });
  }

  // The next EAPOL frame for the station (false when none came).
  bool takeEapol(Bytes* frame) {
    std::lock_guard<std::mutex> lock(mu_);
    if (eapol_.empty()) return false;
    *frame = std::move(eapol_.front());
    eapol_.pop_front();
    return true;
  }
  // The security element of the station's last association request.
  Bytes stationElement() {
    std::lock_guard<std::mutex> lock(mu_);
    // Elements are an id byte, a length byte and the body. An SSID element for "SECURE" takes 2 +
    // 6 = 8 bytes, so the next one starts 8 further on. An element that would run past the end
    // stops the walk.
    for (size_t at = 0; at + 2 <= elements_.size() && at + 2 + elements_[at + 1] <= elements_.size();
         at += 2 + elements_[at + 1]) {
      const uint8_t id = elements_[at], n = elements_[at + 1];
      // Id 48 is the RSN element of WPA2. WPA uses the vendor id 221, with a three-byte OUI and
      // then type 1 at offset 5; n >= 4 ensures that the type byte exists.
      if (id == 48 || (id == 221 && n >= 4 && elements_[at + 5] == 1))
        return Bytes(elements_.begin() + long(at), elements_.begin() + long(at + 2 + n));
    }
    return {};
  }
  SimAir& inner() { return *inner_; }

 private:
  std::shared_ptr<SimAir> inner_;
  std::mutex mu_;
  std::deque<Bytes> eapol_;
  Bytes elements_;
};

constexpr char kPassphrase[] = "correct horse battery";

class Wpa : public AssociationTest {
 protected:
  void startWith(Security security, Cipher cipher) {
    AirState air;
    AccessPoint ap = Ap("02:00:00:00:06:01", "SECURE", security);
    ap.cipher = cipher;
    ap.passphrase = kPassphrase;
    air.accessPoints.push_back(ap);
    // The tap is put between the driver and the simulated air, and a reference is kept for
    // answerKeys(), so startWith() has to run first.
    start(air, [this](std::shared_ptr<SimAir> inner) {
      tap_ = std::make_shared<TapAir>(std::move(inner));
      return tap_;
    });
  }

  // One key through OID_802_11_ADD_KEY.
  NDIS_STATUS addKey(ULONG keyIndex, const uint8_t* bssid, const Bytes& material) {
    // The fixed part is 32 bytes: total length, key index and key length as little-endian words,
    // the BSSID at 12, and a receive counter at 24 that stays zero. The key follows, so a 16-byte
    // key gives a total length of 48.
    Bytes b(32, 0);
    plat::StoreLe32(b.data(), uint32_t(32 + material.size()));
    plat::StoreLe32(b.data() + 4, keyIndex);
    plat::StoreLe32(b.data() + 8, uint32_t(material.size()));
    std::copy(bssid, bssid + 6, b.begin() + 12);
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
    b.insert(b.end(), material.begin(), material.end());
    KV_GCC_FALSE_POSITIVE_END
    return set(kPrivacyOidTable, OID_802_11_ADD_KEY, b).status;
  }

  // Answers the access point's key messages as a supplicant does and gives the keys to the
  // radio; returns once `messages` key messages have been answered (false when they did not
  // come).
  bool answerKeys(int messages) {
    // The PMK depends on both passphrase and SSID, so these must match the access point that
    // startWith() sets up, or no MIC will agree.
    uint8_t pmk[32];
    if (!PassphraseToPmk(kPassphrase, "SECURE", pmk)) return false;
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Ptk ptk;
    Bytes gtk;
    // Only an answered message counts: a frame that does not parse, fails its MIC or does not
    // unwrap is passed over by `continue`. The PTK and group key live outside the loop because
    // later messages need what earlier ones gave.
    for (int answered = 0; answered < messages;) {
      Bytes f;
      if (!kvtest::WaitUntilHoldingClock([&] { return tap_->takeEapol(&f); }, 5000)) return false;
      EapolKey k;
      if (!ParseEapolKey(f.data() + 14, f.size() - 14, &k)) continue;
      const uint8_t* station = f.data();
      const uint8_t* ap = f.data() + 6;
      const int version = k.info & kKeyInfoVersionMask;
      const bool rsn = k.descriptor == kDescriptorRsn;
      // The EAPOL length field counts the body without its 4-byte header: a body of 95 gives 99
      // bytes. The MIC is checked over just these, leaving out any Ethernet padding.
      const size_t eapolLength = 4 + size_t(f[16] << 8 | f[17]);
      EapolKey answer;
      answer.eapolVersion = k.eapolVersion;
      answer.descriptor = k.descriptor;
      // The access point matches an answer to its message by the replay counter, so it is echoed
      // unchanged.
      answer.replay = k.replay;
      bool pairwiseDone = false, groupDone = false;
      // Message 1 is the pairwise message without a MIC, as no key is shared yet. Both nonces are
      // known from here on, so the PTK is derived now and already signs the answer.
      if ((k.info & kKeyInfoPairwise) && !(k.info & kKeyInfoMic)) {  // message 1
        const Bytes snonce = RandomBytes(32);
        // TKIP announces a 32-byte temporal key, which includes its Michael keys; any other length
        // is taken as the 16 bytes of CCMP.
        ptk = DerivePtk(pmk, ap, station, k.nonce.data(), snonce.data(), k.keyLength == 32 ? 32 : 16);
        answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic);
        std::copy(snonce.begin(), snonce.end(), answer.nonce.begin());
        // Message 2 must carry the same security element as the association request, because the
        // access point compares the two.
        answer.data = tap_->stationElement();
      } else {
        if (!CheckEapolKeyMic(ptk.kck.data(), f.data() + 14, eapolLength)) continue;
        Bytes data;
        // Descriptor version 2 wraps the key data with AES under the KEK. Otherwise it is RC4
        // under the IV followed by the KEK, with the first 256 bytes of key stream dropped.
        if (version == 2) {
          if (!AesKeyUnwrap(ptk.kek.data(), k.data, &data)) continue;
        } else {
          Bytes key(k.iv.begin(), k.iv.end());
          key.insert(key.end(), ptk.kek.begin(), ptk.kek.end());
          data = k.data;
          Rc4(key.data(), key.size(), 256, data.data(), data.size());
        }
        if (rsn) {
          // The group key is in an element 0xDD with type 1 after the OUI. The key begins at
          // offset 8: 2 bytes of header, 4 of OUI and type, 2 of key id and reserved. A length of
          // 22 therefore yields 24 - 8 = 16 key bytes.
          for (size_t i = 0; i + 2 <= data.size(); i += 2 + data[i + 1])
            if (data[i] == 0xDD && data[i + 1] >= 6 && data[i + 5] == 1)
              gtk.assign(data.begin() + long(i + 8), data.begin() + long(i + 2 + data[i + 1]));
        } else if (!(k.info & kKeyInfoPairwise)) {
          // In WPA's group message the decrypted data is the bare key, with no elements around it.
          gtk = data;
        }
        if (k.info & kKeyInfoPairwise) {  // message 3
          answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic | (rsn ? kKeyInfoSecure : 0));
          pairwiseDone = true;
          // With RSN, message 3 has brought the group key too; WPA sends it in a handshake of its
          // own afterwards.
          groupDone = rsn;
        } else {  // group message 1
          answer.info = uint16_t(version | kKeyInfoMic | kKeyInfoSecure | (k.info & 0x30));
          groupDone = true;
        }
      }
      Bytes eapol = BuildEapolKey(answer);
      // The MIC covers the EAPOL frame alone, so it is computed before the Ethernet header and the
      // padding to 60 bytes are added.
      if (!SignEapolKey(ptk.kck.data(), &eapol)) return false;
      Bytes out(ap, ap + 6);
      out.insert(out.end(), station, station + 6);
      out.push_back(0x88);
      out.push_back(0x8E);
      out.insert(out.end(), eapol.begin(), eapol.end());
      while (out.size() < 60) out.push_back(0);
      tap_->inner().Transmit(out.data(), out.size());
      ++answered;
      // The answer has gone out before the keys are set. Bits 31 and 30 of the index mark a
      // transmit key and a pairwise key, at index 0.
      if (pairwiseDone && addKey(0xC0000000, ap, ptk.tk) != NDIS_STATUS_SUCCESS) return false;
      // WPA carries the group key's index in the key information, while for RSN slot 1 is used.
      // Without bit 31 the key serves reception only.
      const ULONG groupSlot = rsn ? 1 : (k.info >> kKeyInfoIndexShift) & 3;
      if (groupDone && !gtk.empty() && addKey(groupSlot, broadcast, gtk) != NDIS_STATUS_SUCCESS) return false;
    }
    return true;
  }

  std::shared_ptr<TapAir> tap_;
};

// The algorithm is the value expected in DOT11_OID_AUTH_MODE once the mode is set. Two key
// messages are messages 1 and 3 of the four-way handshake; a third is the group message.
struct PskCase {
  const char* name;
  Security security;
  Cipher cipher;
  ULONG authMode, encryption;
  uint8_t algorithm;
  int keyMessages;  // WPA adds the group-key handshake
};

class WpaPsk : public Wpa, public testing::WithParamInterface<PskCase> {};

TEST_P(WpaPsk, DataPassesUnderTheKeysGivenThroughTheDriver) {
  const PskCase& c = GetParam();
  startWith(c.security, c.cipher);
  // Mode and encryption come before the SSID, because setting the SSID starts the join and its
  // association request must already carry the security element.
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, {uint8_t(c.authMode), 0, 0, 0}).status,
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_AUTH_MODE), (Bytes{c.algorithm, 0, 0, 0}));
  ASSERT_EQ(set(kPrivacyOidTable, OID_802_11_ENCRYPTION_STATUS, {uint8_t(c.encryption), 0, 0, 0}).status,
            NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_SSID, SsidBuffer("SECURE")).status, NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(air_->station().joined);
  // Joined but not yet keyed: the gate must still be shut here, or its opening below would prove
  // nothing.
  EXPECT_FALSE(air_->station().keysPass);

  ASSERT_TRUE(answerKeys(c.keyMessages));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return air_->station().keysPass; }, 5000));
  const auto station = air_->station();
  EXPECT_TRUE(station.authorized);
  EXPECT_EQ(station.micMismatches, 0u);
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Networks, WpaPsk,
    testing::Values(PskCase{"Wpa2PskCcmp", Security::Wpa2Psk, Cipher::Ccmp, Ndis802_11AuthModeWPA2PSK, 6, 9, 2},
                    PskCase{"WpaPskTkip", Security::WpaPsk, Cipher::Tkip, Ndis802_11AuthModeWPAPSK, 4, 5, 3}),
    [](const testing::TestParamInfo<PskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace assoctest
