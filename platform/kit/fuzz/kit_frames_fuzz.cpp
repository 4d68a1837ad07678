// Fuzzes the supplicant kit's readers of what an access point and the adapter hand a port:
// EAPOL-Key frames (messages 1 and 3 of the four-way handshake, group-key messages, their key
// data and its key data encapsulations), other frames, the adapter's association information
// (the request's and the response's information elements, the station's RSN or WPA element),
// its list of networks (the access point's element) and its media-specific indications (MIC
// failures, PMKID candidate lists). The port runs with a pre-shared key on an adapter of a
// network layer of the harness's own, as a port of the device runs on "AEG0:".
//
// Input: records of one byte operation, a big-endian u16 length and that many bytes:
//   0  the link up (the port reads the association then)   1  the link down
//   2  a media-specific indication with the data            3  a frame as it is
//   4  an EAPOL-Key frame from the access point: data[0] bit 0 signs it with the KCK of the
//      port's handshake, as the harness derives it like an access point from the PMK, the
//      ANonce of its last message 1 and the SNonce of the port's last message 2; bit 1 first
//      encrypts its key data under the KEK (AES key wrap or RC4, as its version says); the
//      rest is the EAPOL frame
//   5  what the adapter answers for OID_802_11_ASSOCIATION_INFORMATION from now on
//   6  what it answers for OID_802_11_BSSID_LIST
//   7  the device clock moves data[0] * 100 ms (the port's ticks and timers)
// After each record the harness waits until the port has handled it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvtest/fuzz_device.h"
#include "plat/ackit.h"
#include "plat/ackit_net.h"
#include "plat/ackit_system.h"
#include "plat/air_crypto.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "plat/time.h"

namespace {

using plat::kit::Bytes;

constexpr uint8_t kAp[6] = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
constexpr uint8_t kStation[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr char kAdapter[] = "FUZZ1";
constexpr char kPassphrase[] = "correct horse battery";
constexpr char kSsid[] = "KV-FUZZ";

void require(bool condition) {
  if (!condition) std::abort();
}

// The adapter: answers the port's queries from what the input set, keeps what it sends.
struct Adapter : plat::kit::Binding {
  std::mutex mu;
  Bytes associationInfo, bssidList;
  std::vector<Bytes> sent;

  uint32_t send(const Bytes& frame) override {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back(frame);
    return NDIS_STATUS_SUCCESS;
  }
  uint32_t query(uint32_t oid, Bytes* answer, uint32_t capacity) override {
    std::lock_guard<std::mutex> lock(mu);
    switch (oid) {
      case OID_802_3_CURRENT_ADDRESS:
        answer->assign(kStation, kStation + 6);
        break;
      case OID_802_11_BSSID:
        answer->assign(kAp, kAp + 6);
        break;
      case OID_802_11_ASSOCIATION_INFORMATION:
        *answer = associationInfo;
        break;
      case OID_802_11_BSSID_LIST:
        *answer = bssidList;
        break;
      default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (answer->size() > capacity) answer->resize(capacity);
    return NDIS_STATUS_SUCCESS;
  }
  uint32_t set(uint32_t, const Bytes&) override { return NDIS_STATUS_SUCCESS; }
};

struct Layer : plat::kit::NetworkLayer {
  std::mutex mu;
  std::shared_ptr<Adapter> adapter;
  plat::kit::BindingSink* sink = nullptr;

  std::vector<std::string> adapters() override { return {kAdapter}; }
  void setAdapterListener(std::function<void()>) override {}
  std::shared_ptr<plat::kit::Binding> attach(const std::string& name, plat::kit::BindingSink* s) override {
    std::lock_guard<std::mutex> lock(mu);
    if (name != kAdapter || sink) return nullptr;
    sink = s;
    adapter = std::make_shared<Adapter>();
    return adapter;
  }
  void detach(const std::shared_ptr<plat::kit::Binding>&) override {
    std::lock_guard<std::mutex> lock(mu);
    sink = nullptr;
  }
};

Layer g_layer;
AC_NETWORK_LAYER g_network{&g_layer};
uint8_t g_pmk[32];

// The RSN element of a WPA2-PSK network with CCMP, and the association information of a
// station that joined it with that element (the adapter's answer until the input sets one).
Bytes RsnElement() {
  return {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
}
Bytes DefaultAssociationInfo() {
  const Bytes ies = RsnElement();
  Bytes info(sizeof(NDIS_802_11_ASSOCIATION_INFORMATION) + ies.size(), 0);
  NDIS_802_11_ASSOCIATION_INFORMATION a{};
  a.Length = sizeof a;
  a.RequestIELength = ULONG(ies.size());
  a.OffsetRequestIEs = sizeof a;
  a.OffsetResponseIEs = ULONG(info.size());
  std::memcpy(info.data(), &a, sizeof a);
  std::memcpy(info.data() + sizeof a, ies.data(), ies.size());
  return info;
}

// The nonce of the port's last message 2 (a pairwise key message with a MIC and no Ack).
std::optional<std::array<uint8_t, 32>> LastSnonce(Adapter& adapter) {
  std::lock_guard<std::mutex> lock(adapter.mu);
  for (auto it = adapter.sent.rbegin(); it != adapter.sent.rend(); ++it) {
    plat::air::EapolKey k;
    if (it->size() < 18 || !plat::air::ParseEapolKey(it->data() + 14, it->size() - 14, &k)) continue;
    if ((k.info & plat::air::kKeyInfoPairwise) && (k.info & plat::air::kKeyInfoMic) &&
        !(k.info & plat::air::kKeyInfoSecure) && !(k.info & plat::air::kKeyInfoRequest))
      return k.nonce;
  }
  return std::nullopt;
}

// The EAPOL-Key frame as the access point of the PMK would send it: key data encrypted,
// MIC set. Unchanged when the harness lacks a nonce for it.
Bytes AsAccessPoint(const Bytes& eapol, bool sign, bool encrypt, const std::optional<std::array<uint8_t, 32>>& anonce,
                    Adapter& adapter) {
  plat::air::EapolKey k;
  if (!plat::air::ParseEapolKey(eapol.data(), eapol.size(), &k)) return eapol;
  const auto snonce = LastSnonce(adapter);
  if (!anonce || !snonce) return eapol;
  const plat::air::Ptk ptk = plat::air::DerivePtk(g_pmk, kAp, kStation, anonce->data(), snonce->data(), 16);
  if (encrypt && !k.data.empty()) {
    if ((k.info & plat::air::kKeyInfoVersionMask) == 2) {
      Bytes plain = k.data;
      if (plain.size() % 8 || plain.size() < 16) {
        plain.push_back(0xDD);
        while (plain.size() % 8 || plain.size() < 16) plain.push_back(0);
      }
      Bytes wrapped;
      if (plat::air::AesKeyWrap(ptk.kek.data(), plain, &wrapped)) k.data = wrapped;
    } else {
      Bytes key(k.iv.begin(), k.iv.end());
      key.insert(key.end(), ptk.kek.begin(), ptk.kek.end());
      plat::air::Rc4(key.data(), key.size(), 256, k.data.data(), k.data.size());
    }
    k.info |= plat::air::kKeyInfoEncryptedData;
  }
  Bytes frame = plat::air::BuildEapolKey(k);
  if (sign) plat::air::SignEapolKey(ptk.kck.data(), &frame);
  return frame;
}

Bytes FromAccessPoint(const Bytes& eapol) {
  Bytes f(kStation, kStation + 6);
  f.insert(f.end(), kAp, kAp + 6);
  f.push_back(0x88);
  f.push_back(0x8E);
  f.insert(f.end(), eapol.begin(), eapol.end());
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("kit");
  plat::clock::SetVirtual(true);
  AC_INIT_BLOCK init{};
  init.network = &g_network;
  require(acInitialize(&init) == AC_OK);
  // The kit's thread ends before the process's static objects go.
  std::atexit([] { acShutdown(); });
  acEnable8021x();
  acEnableRsn();
  require(plat::air::PassphraseToPmk(kPassphrase, kSsid, g_pmk));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return -1;
  AC_PORT_PARAMS params{};
  params.portCallback = [](void*, uint32_t) {};
  params.tokenCallback = [](void*, const AC_TOKEN_REQUEST*) {};
  AC_PORT port = 0;
  require(acOpenPort(&port, kAdapter, &params) == AC_OK);
  std::shared_ptr<Adapter> adapter;
  plat::kit::BindingSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_layer.mu);
    adapter = g_layer.adapter;
    sink = g_layer.sink;
  }
  require(adapter && sink);
  adapter->associationInfo = DefaultAssociationInfo();
  AC_CREDENTIAL psk{};
  require(acCredCreatePsk(g_pmk, sizeof g_pmk, &psk) == AC_OK);
  require(acPortSetCredential(port, psk) == AC_OK);
  acCredFreePsk(&psk);
  require(acPortStartAuth(port) == AC_OK);

  std::optional<std::array<uint8_t, 32>> anonce;
  std::vector<plat::kit::PmkidCandidate> candidates;
  for (size_t at = 0; at + 3 <= size;) {
    const uint8_t op = data[at] % 8;
    const size_t n = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
    const Bytes arg(data + at + 3, data + at + 3 + n);
    at += 3 + n;
    switch (op) {
      case 0:
        sink->onStatus(NDIS_STATUS_MEDIA_CONNECT, {});
        break;
      case 1:
        sink->onStatus(NDIS_STATUS_MEDIA_DISCONNECT, {});
        break;
      case 2:
        sink->onStatus(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, arg);
        break;
      case 3:
        sink->onFrame(arg);
        break;
      case 4: {
        if (arg.empty()) break;
        const Bytes eapol(arg.begin() + 1, arg.end());
        plat::air::EapolKey k;
        if (plat::air::ParseEapolKey(eapol.data(), eapol.size(), &k) && (k.info & plat::air::kKeyInfoPairwise) &&
            !(k.info & plat::air::kKeyInfoMic))
          anonce = k.nonce;
        sink->onFrame(FromAccessPoint(AsAccessPoint(eapol, arg[0] & 1, arg[0] & 2, anonce, *adapter)));
        break;
      }
      case 5: {
        std::lock_guard<std::mutex> lock(adapter->mu);
        adapter->associationInfo = arg;
        break;
      }
      case 6: {
        std::lock_guard<std::mutex> lock(adapter->mu);
        adapter->bssidList = arg;
        break;
      }
      case 7:
        plat::clock::Advance(ULONGLONG(arg.empty() ? 1 : arg[0]) * 100);
        break;
    }
    // Everything posted to the port before this call has run when it returns.
    require(plat::kit::PortPmkidCandidates(port, &candidates) == AC_OK);
  }
  require(acClosePort(&port) == AC_OK);
  return 0;
}
