// Keys installed through the key rows let data pass the air's key gate: the driver joins a
// WPA2-PSK network, the test plays the station's supplicant over the driver's own data path
// (EAPOL frames indicated to a protocol of the test and sent back through NdisSend), and
// hands the pairwise and group keys to OID_802_11_ADD_KEY as a supplicant does.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "association_fixture.h"
#include "kvtest/wait.h"
#include "plat/air_crypto.h"
#include "plat/byteorder.h"
#include "plat/ndis.h"
#include "talvex/key_records.h"
#include "talvex/privacy.h"

namespace {

using assoctest::Bytes;
using namespace plat::air;

constexpr uint8_t kStation[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};  // the simulated card's address
const char kPassphrase[] = "correct horse battery";
const char kSsid[] = "WPA2-NET";

// A protocol bound to the radio's adapter that keeps the EAPOL frames indicated to it and
// sends frames through NdisSend.
class EapolProtocol {
 public:
  EapolProtocol() {
    self_ = this;
    NDIS50_PROTOCOL_CHARACTERISTICS c{};
    c.MajorNdisVersion = 5;
    static char16_t name[] = u"KEYSTEST";
    c.Name.Buffer = name;
    c.Name.Length = sizeof name - 2;
    c.Name.MaximumLength = sizeof name;
    c.OpenAdapterCompleteHandler = [](NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {};
    c.CloseAdapterCompleteHandler = [](NDIS_HANDLE, NDIS_STATUS) {};
    c.SendCompleteHandler = [](NDIS_HANDLE, PNDIS_PACKET packet, NDIS_STATUS) { self_->free(packet); };
    c.TransferDataCompleteHandler = [](NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {};
    c.ResetCompleteHandler = [](NDIS_HANDLE, NDIS_STATUS) {};
    c.RequestCompleteHandler = [](NDIS_HANDLE, PNDIS_REQUEST, NDIS_STATUS) {};
    c.ReceiveHandler = [](NDIS_HANDLE, NDIS_HANDLE, PVOID header, UINT headerSize, PVOID lookahead, UINT size,
                          UINT) -> NDIS_STATUS {
      self_->received(static_cast<const uint8_t*>(header), headerSize, static_cast<const uint8_t*>(lookahead), size);
      return NDIS_STATUS_SUCCESS;
    };
    c.ReceiveCompleteHandler = [](NDIS_HANDLE) {};
    c.StatusHandler = [](NDIS_HANDLE, NDIS_STATUS, PVOID, UINT) {};
    c.StatusCompleteHandler = [](NDIS_HANDLE) {};
    c.BindAdapterHandler = [](PNDIS_STATUS result, NDIS_HANDLE, PNDIS_STRING name, PVOID, PVOID) {
      NDIS_STATUS s, openError;
      UINT medium = 0;
      NDIS_MEDIUM media[] = {NdisMedium802_3};
      NdisOpenAdapter(&s, &openError, &self_->binding_, &medium, media, 1, self_->protocol_, self_, name, 0, nullptr);
      *result = s;
    };
    c.UnbindAdapterHandler = [](PNDIS_STATUS result, NDIS_HANDLE, NDIS_HANDLE) {
      NDIS_HANDLE b = self_->binding_;
      self_->binding_ = nullptr;
      NdisCloseAdapter(result, b);
    };
    NDIS_STATUS s;
    NdisAllocatePacketPool(&s, &packets_, 8, 16);
    NdisAllocateBufferPool(&s, &buffers_, 8);
    NdisRegisterProtocol(&s, &protocol_, &c, sizeof c);
    EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
  }
  ~EapolProtocol() {
    // A send the driver took (pending) is the protocol's until its completion comes back: the
    // binding closes and the pools go only after every one has (the card answers a send
    // after the air has taken the frame, so the last one may still be out here).
    EXPECT_TRUE(kvtest::WaitUntil([&] { return sendsOut() == 0; }, 5000)) << sendsOut() << " sends never completed";
    NDIS_STATUS s;
    if (protocol_) NdisDeregisterProtocol(&s, protocol_);
    NdisFreeBufferPool(buffers_);
    NdisFreePacketPool(packets_);
    self_ = nullptr;
  }

  // EAPOL frames received and not yet taken.
  std::vector<Bytes> take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(frames_, {});
  }
  bool any() {
    std::lock_guard<std::mutex> lock(mu_);
    return !frames_.empty();
  }
  // Sends the driver has not completed yet.
  size_t sendsOut() {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.size();
  }

  void send(const Bytes& frame) {
    NDIS_STATUS s;
    PNDIS_PACKET packet = nullptr;
    PNDIS_BUFFER buffer = nullptr;
    auto* copy = new Bytes(frame);
    NdisAllocatePacket(&s, &packet, packets_);
    ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
    NdisAllocateBuffer(&s, &buffer, buffers_, copy->data(), UINT(copy->size()));
    ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
    NdisChainBufferAtBack(packet, buffer);
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.emplace_back(packet, copy);
    }
    NdisSend(&s, binding_, packet);
    if (s != NDIS_STATUS_PENDING) free(packet);
    EXPECT_NE(s, NDIS_STATUS_FAILURE);
  }

 private:
  void received(const uint8_t* header, UINT headerSize, const uint8_t* data, UINT size) {
    if (headerSize < 14 || header[12] != 0x88 || header[13] != 0x8E) return;
    Bytes f(header, header + headerSize);
    f.insert(f.end(), data, data + size);
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(std::move(f));
  }
  void free(PNDIS_PACKET packet) {
    Bytes* copy = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->first == packet) {
          copy = it->second;
          pending_.erase(it);
          break;
        }
    }
    UINT physical = 0, count = 0, total = 0;
    PNDIS_BUFFER first = nullptr;
    NdisQueryPacket(packet, &physical, &count, &first, &total);
    if (first) NdisFreeBuffer(first);
    NdisFreePacket(packet);
    delete copy;
  }

  static inline EapolProtocol* self_ = nullptr;
  NDIS_HANDLE protocol_ = nullptr;
  NDIS_HANDLE binding_ = nullptr;
  NDIS_HANDLE packets_ = nullptr;
  NDIS_HANDLE buffers_ = nullptr;
  std::mutex mu_;
  std::vector<Bytes> frames_;
  std::vector<std::pair<PNDIS_PACKET, Bytes*>> pending_;
};

// The station's security element as the card puts it into its association request (WPA2-PSK,
// CCMP pairwise and group).
const Bytes kRsnElement = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0};

Bytes keyRequest(uint32_t keyIndex, const uint8_t bssid[6], const Bytes& key) {
  Bytes r(kKeyRequestMaterial + key.size(), 0);
  plat::StoreLe32(r.data(), uint32_t(r.size()));
  plat::StoreLe32(r.data() + kKeyRequestIndex, keyIndex);
  plat::StoreLe32(r.data() + kKeyRequestKeyLength, uint32_t(key.size()));
  std::memcpy(r.data() + kKeyRequestBssid, bssid, 6);
  std::copy(key.begin(), key.end(), r.begin() + kKeyRequestMaterial);
  return r;
}

class KeyGate : public assoctest::AssociationTest {};

TEST_F(KeyGate, Wpa2PskKeysFromAddKeyPassTheAccessPointsGate) {
  AirState air;
  AccessPoint ap = assoctest::Ap("02:00:00:00:01:03", kSsid, Security::Wpa2Psk, -50);
  ap.passphrase = kPassphrase;
  air.accessPoints.push_back(ap);
  start(air);
  EapolProtocol protocol;
  plat::ndis::WaitIdle();
  // What the configuration would have read from the radio and the filter a protocol sets.
  std::memcpy(card()->PermanentMac, kStation, 6);
  std::memcpy(card()->CurrentMac, kStation, 6);
  card()->Data.PacketFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;

  Bytes mode(4, 0), status(4, 0);
  plat::StoreLe32(mode.data(), Ndis802_11AuthModeWPA2PSK);
  plat::StoreLe32(status.data(), Ndis802_11Encryption3Enabled);
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, mode).status, NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(kPrivacyOidTable, OID_802_11_ENCRYPTION_STATUS, status).status, NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_SSID, SsidBuffer(kSsid)).status, NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(air_->station().joined);
  EXPECT_FALSE(air_->station().keysPass);

  uint8_t pmk[32];
  ASSERT_TRUE(PassphraseToPmk(kPassphrase, kSsid, pmk));
  Ptk ptk;
  Bytes gtk;
  uint32_t gtkIndex = 1;
  bool installed = false;
  for (int round = 0; round < 4 && !installed; ++round) {
    ASSERT_TRUE(kvtest::WaitUntil([&] { return protocol.any(); }, 5000))
        << "no EAPOL-Key message from the access point";
    for (const Bytes& f : protocol.take()) {
      EapolKey k;
      if (!ParseEapolKey(f.data() + 14, f.size() - 14, &k)) continue;
      const uint8_t* bssid = f.data() + 6;
      const size_t eapolLength = 4 + size_t(f[16] << 8 | f[17]);
      EapolKey answer;
      answer.eapolVersion = k.eapolVersion;
      answer.descriptor = k.descriptor;
      answer.replay = k.replay;
      const int version = k.info & kKeyInfoVersionMask;
      const bool message1 = !(k.info & kKeyInfoMic);
      if (message1) {
        const Bytes snonce = RandomBytes(32);
        ptk = DerivePtk(pmk, bssid, kStation, k.nonce.data(), snonce.data(), 16);
        answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic);
        std::copy(snonce.begin(), snonce.end(), answer.nonce.begin());
        answer.data = kRsnElement;
      } else {
        ASSERT_TRUE(CheckEapolKeyMic(ptk.kck.data(), f.data() + 14, eapolLength));
        Bytes data;
        ASSERT_TRUE(AesKeyUnwrap(ptk.kek.data(), k.data, &data));
        for (size_t i = 0; i + 2 <= data.size(); i += 2 + data[i + 1])
          if (data[i] == 0xDD && data[i + 1] >= 6 && data[i + 5] == 1) {  // the GTK element: key id, then the key
            gtkIndex = data[i + 6] & 3;
            gtk.assign(data.begin() + long(i + 8), data.begin() + long(i + 2 + data[i + 1]));
          }
        answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic | kKeyInfoSecure);
      }
      Bytes eapol = BuildEapolKey(answer);
      ASSERT_TRUE(SignEapolKey(ptk.kck.data(), &eapol));
      Bytes frame(bssid, bssid + 6);
      frame.insert(frame.end(), kStation, kStation + 6);
      frame.insert(frame.end(), {0x88, 0x8E});
      frame.insert(frame.end(), eapol.begin(), eapol.end());
      frame.resize(std::max<size_t>(frame.size(), 60), 0);  // an Ethernet frame's minimum
      protocol.send(frame);
      if (!message1) {
        // As a supplicant does: the pairwise key (transmit, pairwise), then the group key.
        ASSERT_EQ(set(kPrivacyOidTable, OID_802_11_ADD_KEY, keyRequest(0xC0000000, bssid, ptk.tk)).status,
                  NDIS_STATUS_SUCCESS);
        ASSERT_FALSE(gtk.empty());
        const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        ASSERT_EQ(set(kPrivacyOidTable, OID_802_11_ADD_KEY, keyRequest(gtkIndex, broadcast, gtk)).status,
                  NDIS_STATUS_SUCCESS);
        installed = true;
      }
    }
  }
  ASSERT_TRUE(installed);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return air_->station().authorized; }, 5000));
  const StationView view = air_->station();
  EXPECT_EQ(view.micMismatches, 0u);
  EXPECT_TRUE(view.keysPass);
}

}  // namespace
