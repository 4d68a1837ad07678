// One card's air: scanning, joining, the access points' authenticators (four-way and
// group-key handshakes, the 802.1X relay), the key gate on data frames, DHCP through the IP
// model, and the air's events.
#include "plat/sim_air.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "air_internal.h"
#include "plat/air_cckm.h"
#include "plat/air_crypto.h"
#include "plat/gcc_false_positive.h"
#include "plat/iphlp.h"
#include "plat/iphlp_model.h"
#include "plat/kernel.h"
#include "plat/time.h"

namespace plat::air {

using plat::card::AirBss;
using plat::card::InstalledKey;
using plat::card::JoinRequest;
using plat::card::StationKeys;

namespace {

// 802.11 status and reason codes the access points answer with.
constexpr uint16_t kStatusFailure = 1;
constexpr uint16_t kStatusAlgorithm = 13;
constexpr uint16_t kStatusChallenge = 15;
constexpr uint16_t kStatusInvalidElement = 40;
constexpr uint16_t kStatusGroupCipher = 41;
constexpr uint16_t kStatusPairwiseCipher = 42;
constexpr uint16_t kStatusAkmp = 43;
constexpr uint16_t kReasonMichaelFailure = 14;
constexpr uint16_t kReasonFourWayTimeout = 15;
constexpr uint16_t kReasonGroupKeyTimeout = 16;
constexpr uint16_t kReasonElementDiffers = 17;
constexpr uint16_t kReason8021xFailed = 23;

// How long an access point waits for the answer to a key message, and how often it sends it.
constexpr ULONGLONG kKeyTimeoutMs = 1000;
constexpr int kKeyAttempts = 4;
constexpr ULONGLONG kNever = ~0ull;
// TKIP countermeasures: a second Michael MIC failure report within this time sends the TKIP
// stations away and keeps TKIP associations out for as long.
constexpr ULONGLONG kMichaelWindowMs = 60000;

const uint8_t kPaeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};

bool same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
Mac mac(const uint8_t* p) {
  Mac m;
  std::memcpy(m.data(), p, 6);
  return m;
}

// The element with identifier `id` (for 221: the WPA element) in a list of elements.
std::vector<uint8_t> findElement(const std::vector<uint8_t>& ies, uint8_t id) {
  for (size_t i = 0; i + 2 <= ies.size() && i + 2 + ies[i + 1] <= ies.size(); i += 2 + ies[i + 1]) {
    if (ies[i] != id) continue;
    if (id == 221 &&
        !(ies[i + 1] >= 4 && ies[i + 2] == 0x00 && ies[i + 3] == 0x50 && ies[i + 4] == 0xF2 && ies[i + 5] == 0x01))
      continue;
    return std::vector<uint8_t>(ies.begin() + long(i), ies.begin() + long(i + 2 + ies[i + 1]));
  }
  return {};
}

// The station's security element against the access point's: 0 when it fits, else the status.
uint16_t judgeElement(const AccessPoint& ap, const std::vector<uint8_t>& ie) {
  auto own = ap.securityElement();
  if (ie.empty() || ie[0] != own[0]) return kStatusInvalidElement;
  size_t base = ap.rsn() ? 2 : 6;  // past id, length (and the WPA OUI and type)
  // version(2) group(4) count(2) pairwise(4) count(2) akm(4)
  if (ie.size() < base + 18) return kStatusInvalidElement;
  if (std::memcmp(ie.data() + base, own.data() + base, 2) != 0) return kStatusInvalidElement;
  if (std::memcmp(ie.data() + base + 2, own.data() + base + 2, 4) != 0) return kStatusGroupCipher;
  if (ie[base + 6] != 1 || ie[base + 7] != 0 || std::memcmp(ie.data() + base + 8, own.data() + base + 8, 4) != 0)
    return kStatusPairwiseCipher;
  // One key management suite, one of those the access point offers.
  if (ie[base + 12] != 1 || ie[base + 13] != 0) return kStatusAkmp;
  const size_t offered = own[base + 12];
  for (size_t i = 0; i < offered && base + 18 + 4 * i <= own.size(); ++i)
    if (std::memcmp(ie.data() + base + 14, own.data() + base + 14 + 4 * i, 4) == 0) return 0;
  return kStatusAkmp;
}

// The element with its (first) pairwise cipher exchanged: CCMP for TKIP, TKIP for anything
// else.
std::vector<uint8_t> otherCipher(std::vector<uint8_t> element) {
  // id, length, (WPA: OUI and type,) version, group suite, count, then the pairwise suite.
  const size_t at = (element.size() && element[0] == 48 ? 2 : 6) + 2 + 4 + 2 + 3;
  if (at < element.size()) element[at] = element[at] == 2 ? 4 : 2;
  return element;
}

Bytes ethernet(const uint8_t* dst, const uint8_t* src, const Bytes& payload) {
  Bytes f(dst, dst + 6);
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  f.insert(f.end(), src, src + 6);
  KV_GCC_FALSE_POSITIVE_END
  f.push_back(uint8_t(kEtherTypeEapol >> 8));
  f.push_back(uint8_t(kEtherTypeEapol & 0xFF));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A key as the card holds it after the driver installed it (the MIC keys of TKIP from the
// station's side: its transmit key first).
Bytes asInstalled(const Bytes& key) {
  if (key.size() != 32) return key;
  Bytes out(key.begin(), key.begin() + 16);
  out.insert(out.end(), key.begin() + 24, key.begin() + 32);
  out.insert(out.end(), key.begin() + 16, key.begin() + 24);
  return out;
}

bool keyIs(const std::optional<InstalledKey>& k, uint8_t type, const Bytes& material) {
  return k && k->type == type && k->material.size() == material.size() &&
         CRYPTO_memcmp(k->material.data(), material.data(), material.size()) == 0;
}

// A PTK's bytes as its keys: KCK, KEK, the temporal key.
Ptk splitPtk(const Bytes& bytes) {
  Ptk p;
  p.kck.assign(bytes.begin(), bytes.begin() + 16);
  p.kek.assign(bytes.begin() + 16, bytes.begin() + 32);
  p.tk.assign(bytes.begin() + 32, bytes.end());
  return p;
}

plat::airauth::MacAddress macAddress(const Mac& m) {
  plat::airauth::MacAddress a;
  std::copy(m.begin(), m.end(), a.begin());
  return a;
}

}  // namespace

// ---- State ----

struct SimAir::Impl {
  std::mutex mu;
  bool follows = false;  // follows the device's description
  AirState state;
  std::function<void(std::vector<uint8_t>)> receiver;
  plat::card::AirListener* listener = nullptr;
  int listenerCalls = 0;  // calls of the listener in flight
  std::condition_variable listenerIdle;
  std::shared_ptr<AuthServer> server;
  // The description's servers (none once a test gave its own server).
  std::shared_ptr<detail::DescribedServers> described;
  std::map<Mac, Bytes> gtks;         // each access point's group key (index 1)
  std::map<Mac, Bytes> pendingGtks;  // a new group key while its handshake runs
  // The CCKM networks (by SSID): the base keys of their stations, shared by their access points.
  std::map<std::string, plat::airauth::CckmNetwork> cckmNetworks;
  // The pass-phrase networks' PMKs, derived once per SSID and pass phrase as an access point
  // derives its PSK when it is configured, not at each association.
  struct DerivedPmk {
    std::string ssid, passphrase;
    uint8_t pmk[32] = {};
    ~DerivedPmk() {
      OPENSSL_cleanse(pmk, sizeof pmk);
      OPENSSL_cleanse(passphrase.data(), passphrase.size());
    }
  };
  std::vector<std::unique_ptr<DerivedPmk>> derivedPmks;
  // The PMK of a pass phrase on an SSID; false when the pass phrase is unusable.
  bool pmkFor(const AccessPoint& ap, uint8_t out[32]) {
    for (const auto& d : derivedPmks)
      if (d->ssid == ap.ssid && d->passphrase == ap.passphrase) {
        std::memcpy(out, d->pmk, 32);
        return true;
      }
    auto d = std::make_unique<DerivedPmk>();
    if (!PassphraseToPmk(ap.passphrase, ap.ssid, d->pmk)) return false;
    d->ssid = ap.ssid;
    d->passphrase = ap.passphrase;
    std::memcpy(out, d->pmk, 32);
    constexpr size_t kKept = 16;  // a description's networks; the oldest goes first
    if (derivedPmks.size() >= kKept) derivedPmks.erase(derivedPmks.begin());
    derivedPmks.push_back(std::move(d));
    return true;
  }

  enum class Phase { Associated, Eap, Msg1, Msg3, Group, Done, Stalled };
  struct Link {
    AccessPoint ap;
    Mac station{};
    std::vector<uint8_t> stationElement;
    Phase phase = Phase::Associated;
    bool authorized = false;
    uint8_t pmk[32] = {};
    bool havePmk = false;
    std::array<uint8_t, 32> anonce{};
    uint64_t replay = 0;
    uint64_t requestReplay = 0;  // of the station's last key request taken
    bool requestSeen = false;
    Ptk ptk;
    int attempts = 0;
    ULONGLONG due = kNever;
    uint32_t conversation = 0;
    bool eapStalled = false;  // the stall fault took the identity: nothing more is answered
    // CCKM: the base key of the first handshake, stored for the network once it is done;
    // a fast roam that needs no 802.1X exchange.
    std::optional<plat::airauth::CckmBaseKey> cckmBase;
    bool cckmRoamed = false;
    // Written out: clang 14 does not see the implicit one of a nested class with member
    // initialisers in std::optional::emplace.
    Link() {}
    ~Link() {
      OPENSSL_cleanse(pmk, sizeof pmk);
      if (cckmBase) OPENSSL_cleanse(&*cckmBase, sizeof *cckmBase);
      for (Bytes* b : {&ptk.kck, &ptk.kek, &ptk.tk}) OPENSSL_cleanse(b->data(), b->size());
    }
  };
  std::optional<Link> link;
  // Fault: message 3 carries another security element than the access point announces (the
  // pairwise cipher exchanged), as someone between them would make it.
  bool elementDiffers = false;
  StationKeys keys;
  Mac stationMac{};
  // TKIP countermeasures of each access point: the last Michael MIC failure report taken, and
  // the end of the period that keeps TKIP stations out.
  std::map<Mac, ULONGLONG> lastMichaelReport, countermeasuresUntil;

  // The lease the station holds (by the IP model's interface of its address).
  bool leased = false;
  ULONGLONG renewDue = kNever, expireDue = kNever;

  StationView counters;

  // Timer, and the device time it sleeps until while it sleeps (or is about to).
  std::thread timer;
  bool timerStop = false;
  HANDLE timerWake = nullptr;
  plat::clock::TimerSleep timerSleep;
  // What a server answering later (RADIUS) signals from its own thread: the timer's event
  // while the timer runs. Shared with the server's wake function, which may outlive the lock.
  struct WakeBox {
    std::mutex mu;
    HANDLE event = nullptr;
    std::function<void()> caller;  // SetServerWake's
  };
  std::shared_ptr<WakeBox> wakeBox = std::make_shared<WakeBox>();

  void connectServer() {
    if (!server) return;
    server->SetWake([box = wakeBox] {
      std::lock_guard<std::mutex> lock(box->mu);
      if (box->event) SetEvent(box->event);
      if (box->caller) box->caller();
    });
  }

  // What to do once the lock is released: frames to the card, the listener, the IP model.
  std::vector<std::function<void()>> post;

  // The next due time may have moved: the timer is woken when it sleeps until later.
  void poke() {
    if (timerWake && timerSleep.wakeFor(nextDue())) SetEvent(timerWake);
  }

  // Runs what was collected under the lock; the caller has released it.
  void flush(std::vector<std::function<void()>> actions) {
    for (auto& a : actions) a();
  }

  void toStation(Bytes frame) {
    auto r = receiver;
    if (r) post.push_back([r, f = std::move(frame)]() mutable { r(std::move(f)); });
  }
  // Calls the listener after the lock is released (and lets SetListener(nullptr) wait for it).
  void tell(std::function<void(plat::card::AirListener&)> call) {
    post.push_back([this, call = std::move(call)] {
      plat::card::AirListener* l;
      {
        std::lock_guard<std::mutex> lock(mu);
        l = listener;
        if (!l) return;
        ++listenerCalls;
      }
      call(*l);
      std::lock_guard<std::mutex> lock(mu);
      if (--listenerCalls == 0) listenerIdle.notify_all();
    });
  }

  const AccessPoint* findAp(const uint8_t* bssid) const {
    for (auto& ap : state.accessPoints)
      if (same(ap.bssid.data(), bssid)) return &ap;
    return nullptr;
  }

  const Bytes& gtkOf(const AccessPoint& ap) {
    auto it = gtks.find(ap.bssid);
    size_t length = ap.cipher == Cipher::Tkip ? 32 : 16;
    if (it == gtks.end() || it->second.size() != length)
      it = gtks.insert_or_assign(ap.bssid, RandomBytes(length)).first;
    return it->second;
  }

  // ---- The key gate ----

  bool wepPasses(const AccessPoint& ap) const {
    uint32_t tx = keys.wepIndex & 3;
    const Bytes& own = ap.wepKeys[tx];
    if (keys.wep[tx].empty() || keys.wep[tx] != own) return false;  // the station's frames
    const Bytes& apTx = ap.wepKeys[size_t(ap.wepIndex)];
    return keys.wep[size_t(ap.wepIndex)] == apTx;  // the access point's frames
  }
  bool pairwisePasses() const {
    if (!link->authorized || link->ptk.tk.empty()) return false;
    uint8_t type = link->ap.cipher == Cipher::Tkip ? 1 : 5;
    return keyIs(keys.pairwise, type, asInstalled(link->ptk.tk));
  }
  bool groupPasses() {
    uint8_t type = link->ap.cipher == Cipher::Tkip ? 1 : 5;
    return keyIs(keys.group[1], type, asInstalled(gtkOf(link->ap)));
  }
  bool keysPass() {
    if (!link) return false;
    switch (link->ap.security) {
      case Security::Open:
        return true;
      case Security::Wep:
        return wepPasses(link->ap);
      default:
        return pairwisePasses() && groupPasses();
    }
  }

  // ---- Key messages ----

  int keyVersion() const { return link->ap.cipher == Cipher::Ccmp ? 2 : 1; }
  size_t tkLength() const { return link->ap.cipher == Cipher::Ccmp ? 16 : 32; }

  EapolKey keyMessage(uint16_t info) {
    EapolKey k;
    k.eapolVersion = link->ap.rsn() ? 2 : 1;
    k.descriptor = link->ap.rsn() ? kDescriptorRsn : kDescriptorWpa;
    k.info = uint16_t(keyVersion() | info);
    k.keyLength = uint16_t(tkLength());
    k.replay = ++link->replay;
    return k;
  }
  void sendKey(const EapolKey& k, bool sign) {
    Bytes eapol = BuildEapolKey(k);
    if (sign) SignEapolKey(link->ptk.kck.data(), &eapol);
    toStation(ethernet(link->station.data(), link->ap.bssid.data(), eapol));
    link->due = plat::clock::NowMs() + kKeyTimeoutMs;
    poke();
  }
  // Key data encrypted under the KEK: AES key wrap (version 2) or RC4 with the message's IV.
  Bytes encryptKeyData(Bytes plain, EapolKey* k) {
    if (keyVersion() == 2) {
      if (plain.size() % 8 || plain.size() < 16) {
        plain.push_back(0xDD);
        while (plain.size() % 8 || plain.size() < 16) plain.push_back(0);
      }
      Bytes wrapped;
      AesKeyWrap(link->ptk.kek.data(), plain, &wrapped);
      OPENSSL_cleanse(plain.data(), plain.size());
      return wrapped;
    }
    Bytes iv = RandomBytes(16);
    std::copy(iv.begin(), iv.end(), k->iv.begin());
    Bytes rc4Key = iv;
    rc4Key.insert(rc4Key.end(), link->ptk.kek.begin(), link->ptk.kek.end());
    Rc4(rc4Key.data(), rc4Key.size(), 256, plain.data(), plain.size());
    OPENSSL_cleanse(rc4Key.data(), rc4Key.size());
    return plain;
  }

  void sendMsg1() {
    link->phase = Phase::Msg1;
    EapolKey k = keyMessage(kKeyInfoPairwise | kKeyInfoAck);
    k.nonce = link->anonce;
    sendKey(k, false);
  }
  void sendMsg3() {
    link->phase = Phase::Msg3;
    uint16_t info = kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic;
    if (link->ap.rsn()) info |= kKeyInfoSecure | kKeyInfoEncryptedData;
    EapolKey k = keyMessage(info);
    k.nonce = link->anonce;
    Bytes data = link->ap.securityElement();
    if (elementDiffers) data = otherCipher(std::move(data));
    if (link->ap.rsn()) {
      const Bytes& gtk = gtkOf(link->ap);
      Bytes kde = {0xDD, uint8_t(6 + gtk.size()), 0x00, 0x0F, 0xAC, 0x01, 0x01, 0x00};
      kde.insert(kde.end(), gtk.begin(), gtk.end());
      data.insert(data.end(), kde.begin(), kde.end());
      OPENSSL_cleanse(kde.data(), kde.size());
      k.data = encryptKeyData(std::move(data), &k);
    } else {
      k.data = std::move(data);
    }
    sendKey(k, true);
  }
  // Group message 1: WPA carries the GTK itself (key index in the key information), WPA2 its
  // key data encapsulation; either encrypted under the KEK.
  void sendGroup() {
    link->phase = Phase::Group;
    bool rsn = link->ap.rsn();
    uint16_t info = kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure;
    info |= rsn ? kKeyInfoEncryptedData : uint16_t(1 << kKeyInfoIndexShift);
    EapolKey k = keyMessage(info);
    auto pending = pendingGtks.find(link->ap.bssid);
    const Bytes& gtk = pending != pendingGtks.end() ? pending->second : gtkOf(link->ap);
    k.keyLength = rsn ? 0 : uint16_t(gtk.size());
    Bytes nonce = RandomBytes(32);
    std::copy(nonce.begin(), nonce.end(), k.nonce.begin());
    Bytes data = gtk;
    if (rsn) {
      data = {0xDD, uint8_t(6 + gtk.size()), 0x00, 0x0F, 0xAC, 0x01, 0x01, 0x00};
      data.insert(data.end(), gtk.begin(), gtk.end());
    }
    k.data = encryptKeyData(std::move(data), &k);
    sendKey(k, true);
  }
  // A new group key for the access point's network: the station gets it by the group-key
  // handshake, and the access point uses it once the station has answered (the old key until
  // then).
  void rekey() {
    if (!link || link->phase != Phase::Done || !link->ap.wpaFamily()) return;
    pendingGtks[link->ap.bssid] = RandomBytes(link->ap.cipher == Cipher::Tkip ? 32 : 16);
    link->attempts = 0;
    sendGroup();
  }
  void startFourWay() {
    Bytes nonce = RandomBytes(32);
    std::copy(nonce.begin(), nonce.end(), link->anonce.begin());
    link->attempts = 0;
    sendMsg1();
    if (link->ap.handshakeStall) {
      // Fault: the authenticator stalls after message 1 (no retries, no deauthentication).
      link->phase = Phase::Stalled;
      link->due = kNever;
    }
  }
  void authorize() {
    bool wasAuthorized = link->authorized;
    if (link->cckmBase) {
      cckmNetworks[link->ap.ssid].Store(macAddress(link->station), *link->cckmBase);
      OPENSSL_cleanse(&*link->cckmBase, sizeof *link->cckmBase);
      link->cckmBase.reset();
    }
    link->phase = Phase::Done;
    link->authorized = true;
    link->due = kNever;
    if (!wasAuthorized) checkLease();
  }
  void deauthenticate(uint16_t reason) {
    counters.lastDeauthMs = plat::clock::NowMs();
    counters.lastDeauthReason = reason;
    ++counters.deauths;
    Mac bssid = link->ap.bssid;
    link->due = kNever;
    tell([bssid, reason](plat::card::AirListener& l) { l.AirDeauthenticate(bssid.data(), reason); });
  }

  void keyFrame(const uint8_t* eapol, size_t length) {
    EapolKey k;
    if (!ParseEapolKey(eapol, length, &k)) return;
    uint8_t descriptor = link->ap.rsn() ? kDescriptorRsn : kDescriptorWpa;
    if (k.descriptor != descriptor || (k.info & kKeyInfoVersionMask) != keyVersion()) return;
    if ((k.info & kKeyInfoRequest) && !(k.info & kKeyInfoAck)) {
      keyRequest(k, eapol, length);
      return;
    }
    if (!(k.info & kKeyInfoMic) || (k.info & (kKeyInfoAck | kKeyInfoRequest))) return;
    if (k.replay != link->replay) return;  // not the answer to the last message
    bool pairwise = (k.info & kKeyInfoPairwise) != 0;
    switch (link->phase) {
      case Phase::Msg1: {
        if (!pairwise) return;
        Ptk ptk;
        std::optional<plat::airauth::CckmBaseKey> base;
        if (link->ap.cckm) {
          // CCKM: the base key from the PMK and both nonces, the first PTK from it with RN 1.
          base =
              plat::airauth::CckmDeriveBaseKey({link->pmk, 32}, macAddress(link->ap.bssid), macAddress(link->station),
                                               {k.nonce.data(), 32}, {link->anonce.data(), 32});
          Bytes bytes = plat::airauth::CckmPtk(base->btk, 1, macAddress(link->ap.bssid), 32 + tkLength());
          ptk = splitPtk(bytes);
          OPENSSL_cleanse(bytes.data(), bytes.size());
        } else {
          ptk = DerivePtk(link->pmk, link->ap.bssid.data(), link->station.data(), link->anonce.data(), k.nonce.data(),
                          tkLength());
        }
        if (!CheckEapolKeyMic(ptk.kck.data(), eapol, length)) {
          ++counters.micMismatches;  // silently dropped, as an access point does
          return;
        }
        if (k.data != link->stationElement) {
          deauthenticate(kReasonElementDiffers);
          return;
        }
        link->ptk = std::move(ptk);
        if (base) link->cckmBase = *base;
        link->attempts = 0;
        sendMsg3();
        return;
      }
      case Phase::Msg3:
        if (!pairwise) return;
        if (!CheckEapolKeyMic(link->ptk.kck.data(), eapol, length)) {
          ++counters.micMismatches;
          return;
        }
        link->attempts = 0;
        if (link->ap.rsn())
          authorize();
        else
          sendGroup();
        return;
      case Phase::Group: {
        if (pairwise) return;
        if (!CheckEapolKeyMic(link->ptk.kck.data(), eapol, length)) {
          ++counters.micMismatches;
          return;
        }
        auto pending = pendingGtks.find(link->ap.bssid);
        if (pending != pendingGtks.end()) {
          gtks[link->ap.bssid] = std::move(pending->second);
          pendingGtks.erase(pending);
        }
        authorize();
        return;
      }
      default:
        return;
    }
  }

  // A key request of the station. Only the Michael MIC failure report (the error bit) is
  // taken: signed with the KCK of the keys in place, its replay counter above the last
  // request's. The access point counts it.
  void keyRequest(const EapolKey& k, const uint8_t* eapol, size_t length) {
    if (!(k.info & kKeyInfoError) || !(k.info & kKeyInfoMic) || link->ptk.kck.size() != 16) return;
    if (!CheckEapolKeyMic(link->ptk.kck.data(), eapol, length)) {
      ++counters.micMismatches;
      return;
    }
    if (link->requestSeen && k.replay <= link->requestReplay) return;
    link->requestSeen = true;
    link->requestReplay = k.replay;
    ++counters.micFailureReports;
    if (!(k.info & kKeyInfoPairwise)) ++counters.groupMicFailureReports;
    if (link->ap.cipher != Cipher::Tkip) return;  // Michael protects TKIP only
    const ULONGLONG now = plat::clock::NowMs();
    const Mac bssid = link->ap.bssid;
    auto last = lastMichaelReport.find(bssid);
    if (last != lastMichaelReport.end() && now - last->second < kMichaelWindowMs) {
      // The second failure within the window: TKIP countermeasures.
      lastMichaelReport.erase(last);
      countermeasuresUntil[bssid] = now + kMichaelWindowMs;
      ++counters.countermeasures;
      deauthenticate(kReasonMichaelFailure);
    } else {
      lastMichaelReport[bssid] = now;
    }
  }
  bool inCountermeasures(const AccessPoint& ap) const {
    auto it = countermeasuresUntil.find(ap.bssid);
    return ap.cipher == Cipher::Tkip && it != countermeasuresUntil.end() && plat::clock::NowMs() < it->second;
  }

  // ---- CCKM ----

  // A reassociation with the CCKM element: when the network knows the station and the
  // element proves its KRK, the keys come from its base key and the response carries the
  // group key; the station needs no 802.1X exchange. Otherwise nothing happens here and the
  // station authenticates in full at link up.
  void fastRoam(const JoinRequest& r) {
    auto network = cckmNetworks.find(link->ap.ssid);
    if (network == cckmNetworks.end()) return;
    plat::airauth::CckmAccessPoint cap;
    cap.aa = macAddress(link->ap.bssid);
    cap.keyManagement = link->ap.rsn() ? plat::airauth::CCKM_KM_RSN : plat::airauth::CCKM_KM_WPA;
    cap.pairwiseCipher = link->ap.cipher == Cipher::Ccmp ? 2 : 1;
    cap.securityElement = link->ap.securityElement();
    cap.groupKey = gtkOf(link->ap);
    cap.groupKeyId = 1;
    auto roam = network->second.Reassociate(cap, macAddress(link->station), r.elements);
    OPENSSL_cleanse(cap.groupKey.data(), cap.groupKey.size());
    if (!roam) return;
    link->ptk = splitPtk(roam->ptk);
    OPENSSL_cleanse(roam->ptk.data(), roam->ptk.size());
    link->cckmRoamed = true;
    if (r.responseElements)
      r.responseElements->insert(r.responseElements->end(), roam->responseElement.begin(), roam->responseElement.end());
  }

  // ---- 802.1X ----

  // Counts a TLS-based method's fragment or acknowledgement (type, then the flags byte).
  void countEap(const uint8_t* eap, size_t length, bool toStation) {
    if (length < 4) return;
    uint32_t& longest = toStation ? counters.eapLongestToStation : counters.eapLongestFromStation;
    longest = std::max<uint32_t>(longest, uint32_t(length));
    if (length < 6 || (eap[0] != 1 && eap[0] != 2)) return;
    const uint8_t type = eap[4];
    if (type != 13 && type != 21 && type != 25 && type != 43) return;  // TLS, TTLS, PEAP, FAST
    const uint8_t flags = eap[5];
    if (flags & 0x40)
      ++(toStation ? counters.eapFragmentsToStation : counters.eapFragmentsFromStation);
    else if (length == 6 && !(flags & 0xE0))
      ++(toStation ? counters.eapAcksToStation : counters.eapAcksFromStation);
  }
  void sendEap(const std::vector<std::vector<uint8_t>>& packets) {
    for (auto& p : packets) {
      countEap(p.data(), p.size(), true);
      Bytes eapol = {uint8_t(link->ap.rsn() ? 2 : 1), kEapolEap, uint8_t(p.size() >> 8), uint8_t(p.size())};
      eapol.insert(eapol.end(), p.begin(), p.end());
      toStation(ethernet(link->station.data(), link->ap.bssid.data(), eapol));
    }
  }
  void eapOutcome(AuthServer::Answer& a) {
    sendEap(a.packets);
    if (a.outcome == AuthServer::Outcome::Success && a.key.size() >= 32) {
      endConversation();
      std::memcpy(link->pmk, a.key.data(), 32);
      link->havePmk = true;
      OPENSSL_cleanse(a.key.data(), a.key.size());
      startFourWay();
    } else if (a.outcome != AuthServer::Outcome::Continue) {
      endConversation();
      deauthenticate(kReason8021xFailed);
    }
  }
  void beginEap() {
    endConversation();
    link->phase = Phase::Eap;
    if (!server || link->ap.eapSilent) return;
    AuthServer::Answer first;
    link->conversation = server->Begin(link->station.data(), link->ap.bssid.data(), link->ap.ssid, &first);
    if (link->conversation) eapOutcome(first);
  }
  void endConversation() {
    if (link && link->conversation && server) server->End(link->conversation);
    if (link) link->conversation = 0;
  }
  void eapolFrame(const uint8_t* eapol, size_t length) {
    if (length < 4) return;
    size_t body = size_t(eapol[2] << 8 | eapol[3]);
    if (body > length - 4) return;
    length = 4 + body;
    switch (eapol[1]) {
      case kEapolKey:
        if (link->ap.wpaFamily()) keyFrame(eapol, length);
        return;
      case kEapolStart:
        if (link->eapStalled) return;
        if (link->ap.psk8021x() && (link->phase == Phase::Eap || link->phase == Phase::Associated)) beginEap();
        return;
      case kEapolEap:
        if (!link->ap.psk8021x() || link->phase != Phase::Eap || link->ap.eapSilent || !link->conversation) return;
        if (link->eapStalled) return;
        if (link->ap.eapStall) {
          // Fault: the identity is taken, and then nothing is answered any more.
          link->eapStalled = true;
          return;
        }
        ++counters.eapRelayed;
        countEap(eapol + 4, body, false);
        {
          AuthServer::Answer a = server->Receive(link->conversation, eapol + 4, body);
          eapOutcome(a);
          poke();  // a server answering later has a retransmission due
        }
        return;
      default:
        return;
    }
  }

  // ---- DHCP ----

  // After a change that may let the station have a lease: ask the IP model to renew the
  // interface of the station's address (it then asks the lease source, below).
  void checkLease() {
    if (!link || leased || !link->ap.dhcp.enabled || !keysPass()) return;
    Mac station = link->station;
    post.push_back([station] { renewInterface(station); });
  }
  static std::optional<DWORD> interfaceOf(const Mac& station) {
    for (auto& i : plat::iphlp::GetInterfaces())
      if (i.mac.size() >= 6 && std::equal(station.begin(), station.end(), i.mac.begin())) return i.index;
    return std::nullopt;
  }
  static void renewInterface(const Mac& station) {
    if (auto index = interfaceOf(station)) {
      IP_ADAPTER_INDEX_MAP map{};
      map.Index = *index;
      IpRenewAddress(&map);
    }
  }
  static void releaseInterface(const Mac& station) {
    if (auto index = interfaceOf(station)) {
      IP_ADAPTER_INDEX_MAP map{};
      map.Index = *index;
      IpReleaseAddress(&map);
    }
  }
  // The DHCP server of the station's network (under the lock).
  std::optional<plat::iphlp::Lease> offer(const BYTE* address) {
    if (!link || !same(link->station.data(), address) || !link->ap.dhcp.enabled || !keysPass()) return std::nullopt;
    const DhcpConfig& d = link->ap.dhcp;
    plat::iphlp::Lease lease;
    lease.ip = d.address;
    lease.mask = d.mask;
    lease.gateway = d.gateway;
    lease.dns = d.dns;
    lease.wins = d.wins;
    lease.seconds = d.leaseSeconds;
    ULONGLONG now = plat::clock::NowMs();
    leased = true;
    renewDue = now + ULONGLONG(d.leaseSeconds) * 500;  // renewal at half the lease
    expireDue = now + ULONGLONG(d.leaseSeconds) * 1000;
    poke();
    return lease;
  }
  void expire() {
    leased = false;
    renewDue = expireDue = kNever;
    Mac station = stationMac;
    post.push_back([station] { releaseInterface(station); });
  }

  ULONGLONG nextDue() const {
    ULONGLONG due = std::min(renewDue, expireDue);
    if (link) due = std::min(due, link->due);
    if (link && link->conversation && server) due = std::min<ULONGLONG>(due, server->NextDueMs());
    return due;
  }
};

// ---- SimAir ----

SimAir::SimAir() : p_(std::make_unique<Impl>()) {
  p_->follows = true;
  std::string error;
  if (!LoadDescription(&p_->state, &error)) {
    // A description that cannot be read leaves the air empty until it is mended.
    p_->state = AirState{};
  }
  p_->described = detail::DescribedServers::Make(p_->state);
  p_->server = p_->described;
  p_->connectServer();
  detail::InstallLeaseSource();
  detail::RegisterAir(this);
}

SimAir::SimAir(AirState state) : p_(std::make_unique<Impl>()) {
  p_->state = std::move(state);
  p_->described = detail::DescribedServers::Make(p_->state);
  p_->server = p_->described;
  p_->connectServer();
  detail::InstallLeaseSource();
  detail::RegisterAir(this);
}

SimAir::~SimAir() {
  detail::UnregisterAir(this);
  StopTimer();
  std::lock_guard<std::mutex> lock(p_->mu);
  p_->endConversation();
}

std::vector<AirBss> SimAir::Scan(const std::vector<uint16_t>& mhz) {
  std::lock_guard<std::mutex> lock(p_->mu);
  std::vector<AirBss> out;
  if (p_->state.radioOff || p_->state.outOfRange) return out;
  for (const AccessPoint& ap : p_->state.accessPoints) {
    if (!ap.inRange) continue;
    if (!mhz.empty() && std::find(mhz.begin(), mhz.end(), ap.mhz()) == mhz.end()) continue;
    AirBss b;
    std::memcpy(b.bssid, ap.bssid.data(), 6);
    b.ssid = ap.ssid;
    b.mhz = ap.mhz();
    b.rssi = int8_t(ap.rssi);
    b.noise = int8_t(ap.noise);
    b.beaconPeriod = ap.beaconPeriod;
    b.capability = ap.capability();
    b.ies = ap.informationElements();
    if (!ap.country.empty()) {
      b.country[0] = ap.country[0];
      b.country[1] = ap.country[1];
      b.country[2] = ' ';
    }
    out.push_back(std::move(b));
  }
  return out;
}

uint16_t SimAir::Join(const JoinRequest& r) {
  const ULONGLONG now = plat::clock::NowMs();
  const uint16_t status = judgeJoin(p_.get(), r);
  std::lock_guard<std::mutex> lock(p_->mu);
  if (status) {
    ++p_->counters.joinsRefused;
    p_->counters.lastRefusedMs = now;
  } else {
    p_->counters.lastJoinMs = now;
    ++p_->counters.joins;
  }
  return status;
}

// The access point's answer to an association request; a taken one becomes the link.
uint16_t SimAir::judgeJoin(Impl* p_, const JoinRequest& r) {
  std::vector<std::function<void()>> post;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    Impl& s = *p_;
    s.stationMac = mac(r.station);
    const AccessPoint* ap = s.findAp(r.bssid);
    if (!ap || !ap->inRange || s.state.radioOff || s.state.outOfRange) return kStatusFailure;
    if (ap->refuseStatus) return ap->refuseStatus;
    if (ap->wpaFamily() && s.inCountermeasures(*ap)) return kStatusFailure;
    auto ssid = findElement(r.elements, 0);
    if (ssid.size() < 2 || std::string(ssid.begin() + 2, ssid.end()) != ap->ssid) return kStatusFailure;
    switch (ap->security) {
      case Security::Open:
        if (r.algorithm != 1) return kStatusAlgorithm;
        break;
      case Security::Wep:
        if (r.algorithm == 2) {
          // Shared key: the challenge comes back under the station's default key.
          uint32_t tx = s.keys.wepIndex & 3;
          if (s.keys.wep[tx].empty() || s.keys.wep[tx] != ap->wepKeys[tx]) return kStatusChallenge;
        } else if (r.algorithm != 1) {
          return kStatusAlgorithm;
        }
        break;
      default: {
        auto ie = findElement(r.elements, ap->rsn() ? 48 : 221);
        if (uint16_t judged = judgeElement(*ap, ie)) return judged;
        if (s.link) s.endConversation();
        s.link.emplace();
        s.link->stationElement = ie;
        break;
      }
    }
    if (!ap->wpaFamily()) {
      if (s.link) s.endConversation();
      s.link.emplace();
    }
    s.link->ap = *ap;
    s.link->station = mac(r.station);
    if (ap->cckm && r.reassociation) s.fastRoam(r);
    post = std::move(s.post);
  }
  p_->flush(std::move(post));
  return 0;
}

void SimAir::LinkUp(const uint8_t station[6]) {
  std::vector<std::function<void()>> post;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    Impl& s = *p_;
    if (!s.link || !same(s.link->station.data(), station)) return;
    const AccessPoint& ap = s.link->ap;
    if (ap.security == Security::WpaPsk || ap.security == Security::Wpa2Psk) {
      if (!ap.psk.empty())
        std::memcpy(s.link->pmk, ap.psk.data(), 32);
      else
        s.pmkFor(ap, s.link->pmk);
      s.link->havePmk = true;
      s.startFourWay();
    } else if (ap.psk8021x() && s.link->cckmRoamed) {
      s.authorize();  // fast roam: the keys came with the reassociation
    } else if (ap.psk8021x()) {
      s.beginEap();
    } else {
      s.link->phase = Impl::Phase::Done;
      s.link->authorized = true;
      s.checkLease();
    }
    post = std::move(s.post);
  }
  p_->flush(std::move(post));
}

void SimAir::Leave(const uint8_t bssid[6], const uint8_t station[6]) {
  std::lock_guard<std::mutex> lock(p_->mu);
  Impl& s = *p_;
  if (!s.link || !same(s.link->ap.bssid.data(), bssid) || !same(s.link->station.data(), station)) return;
  s.endConversation();
  s.link.reset();
  // A lease outlives the association; it is not renewed without one and expires.
}

void SimAir::Transmit(const uint8_t* frame, size_t length) {
  std::vector<std::function<void()>> post;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    Impl& s = *p_;
    if (!s.link || length < 14) return;
    uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    if (type == kEtherTypeEapol) {
      // EAPOL always passes the gate, to the access point or the PAE group address.
      if (same(frame, s.link->ap.bssid.data()) || same(frame, kPaeGroup)) s.eapolFrame(frame + 14, length - 14);
    } else if (s.keysPass()) {
      ++s.counters.framesPassed;
      // The network behind the access point answers every frame: it comes back with its
      // addresses exchanged, under the same keys.
      Bytes back(frame, frame + length);
      std::swap_ranges(back.begin(), back.begin() + 6, back.begin() + 6);
      s.toStation(std::move(back));
    } else {
      ++s.counters.framesBlocked;
    }
    post = std::move(s.post);
  }
  p_->flush(std::move(post));
}

void SimAir::SetKeys(const uint8_t station[6], const StationKeys& keys) {
  std::vector<std::function<void()>> post;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    p_->stationMac = mac(station);
    p_->keys = keys;
    p_->checkLease();
    post = std::move(p_->post);
  }
  p_->flush(std::move(post));
}

void SimAir::SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) {
  std::lock_guard<std::mutex> lock(p_->mu);
  p_->receiver = std::move(receiver);
}

void SimAir::SetListener(plat::card::AirListener* listener) {
  std::unique_lock<std::mutex> lock(p_->mu);
  p_->listener = listener;
  if (!listener) p_->listenerIdle.wait(lock, [&] { return p_->listenerCalls == 0; });
}

void SimAir::SetServerWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> box(p_->wakeBox->mu);
  p_->wakeBox->caller = std::move(wake);
}

void SimAir::SetAuthServer(std::shared_ptr<AuthServer> server) {
  std::lock_guard<std::mutex> lock(p_->mu);
  p_->endConversation();
  p_->described.reset();
  p_->server = std::move(server);
  p_->connectServer();
}

void SimAir::Apply(AirState state) {
  std::vector<std::function<void()>> post;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    Impl& s = *p_;
    bool switched = state.radioOff != s.state.radioOff;
    s.state = std::move(state);
    if (s.described) s.described->Update(s.state);
    if (s.link)
      if (const AccessPoint* ap = s.findAp(s.link->ap.bssid.data())) {
        // Faults and the signal follow at once; the security of a running link stays.
        s.link->ap.rssi = ap->rssi;
        s.link->ap.eapSilent = ap->eapSilent;
        s.link->ap.eapStall = ap->eapStall;
        s.link->ap.handshakeStall = ap->handshakeStall;
        s.link->ap.dhcp = ap->dhcp;
      }
    if (switched) {
      bool off = s.state.radioOff;
      s.tell([off](plat::card::AirListener& l) { l.AirRadioSwitch(off); });
    }
    s.tell([](plat::card::AirListener& l) { l.AirNetworksChanged(); });
    post = std::move(s.post);
  }
  p_->flush(std::move(post));
}

void SimAir::Reload() {
  if (!p_->follows) return;
  AirState state;
  std::string error;
  if (LoadDescription(&state, &error)) Apply(std::move(state));
}

bool SimAir::Event(const std::string& command, std::string* answer) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  std::vector<std::function<void()>> post;
  bool ok = true;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    Impl& s = *p_;
    std::optional<Mac> bssid;
    if (s.link) bssid = s.link->ap.bssid;
    if (verb == "deauthenticate") {
      long reason = 0;
      if (!(in >> reason) || reason < 0 || reason > 65535) {
        *answer = "deauthenticate needs a reason code";
        return false;
      }
      if (s.link) s.deauthenticate(uint16_t(reason));
    } else if (verb == "drop-link") {
      if (bssid) s.tell([b = *bssid](plat::card::AirListener& l) { l.AirLinkLost(b.data()); });
    } else if (verb == "mic-failure") {
      std::string kind;
      in >> kind;
      if (!kind.empty() && kind != "pairwise" && kind != "group") {
        *answer = "mic-failure takes pairwise or group";
        return false;
      }
      const bool group = kind == "group";
      if (bssid) s.tell([group](plat::card::AirListener& l) { l.AirMicFailure(group); });
    } else if (verb == "pmkid") {
      std::vector<std::pair<std::array<uint8_t, 6>, bool>> candidates;
      std::string item;
      while (in >> item) {
        Mac m;
        bool preauth = item.size() == 19 && item.compare(17, 2, ":1") == 0;
        if ((item.size() != 17 && !(item.size() == 19 && (preauth || item.compare(17, 2, ":0") == 0))) ||
            !ParseMac(item.substr(0, 17), &m)) {
          *answer = "pmkid takes BSSID[:1] ...";
          return false;
        }
        candidates.push_back({m, preauth});
      }
      s.tell([candidates](plat::card::AirListener& l) { l.AirPmkidCandidates(candidates); });
    } else if (verb == "country") {
      std::string code;
      in >> code;
      if (code.size() != 2 || !std::isupper(uint8_t(code[0])) || !std::isupper(uint8_t(code[1]))) {
        *answer = "country takes two capital letters";
        return false;
      }
      uint8_t c[4] = {uint8_t(code[0]), uint8_t(code[1]), ' ', 0};
      s.tell([c](plat::card::AirListener& l) { l.AirCountry(c); });
    } else if (verb == "rekey") {
      s.rekey();
    } else if (verb == "handshake-element") {
      std::string how;
      in >> how;
      if (how != "differs" && how != "same") {
        *answer = "handshake-element takes differs or same";
        return false;
      }
      s.elementDiffers = how == "differs";
    } else if (verb == "expire-lease") {
      if (s.leased) s.expire();
    } else {
      *answer = "unknown event '" + verb + "'";
      return false;
    }
    post = std::move(s.post);
  }
  p_->flush(std::move(post));
  return ok;
}

void SimAir::Service() {
  std::vector<std::function<void()>> post;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    Impl& s = *p_;
    ULONGLONG now = plat::clock::NowMs();
    // What a server answering later has for the conversation (an answer, or its time-out).
    if (s.link && s.link->phase == Impl::Phase::Eap && s.link->conversation && s.server) {
      AuthServer::Answer a;
      if (s.server->Poll(s.link->conversation, &a)) s.eapOutcome(a);
    }
    if (s.link && s.link->due <= now) {
      // No answer to the last key message: send it again, or give up.
      if (++s.link->attempts >= kKeyAttempts) {
        s.deauthenticate(s.link->phase == Impl::Phase::Group ? kReasonGroupKeyTimeout : kReasonFourWayTimeout);
      } else {
        ++s.counters.handshakeRetries;
        switch (s.link->phase) {
          case Impl::Phase::Msg1:
            s.sendMsg1();
            break;
          case Impl::Phase::Msg3:
            s.sendMsg3();
            break;
          case Impl::Phase::Group:
            s.sendGroup();
            break;
          default:
            s.link->due = kNever;
        }
      }
    }
    if (s.leased && now >= s.expireDue) {
      s.expire();
    } else if (s.leased && now >= s.renewDue) {
      // Renewal: the server answers while the station is still with the network and its keys
      // pass (the answer moves both times on); otherwise the lease runs out.
      s.renewDue = s.expireDue;
      Mac station = s.stationMac;
      s.post.push_back([station] { Impl::renewInterface(station); });
    }
    post = std::move(s.post);
  }
  p_->flush(std::move(post));
}

void SimAir::StartTimer() {
  std::lock_guard<std::mutex> lock(p_->mu);
  if (p_->timer.joinable()) return;
  p_->timerStop = false;
  p_->timerWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    std::lock_guard<std::mutex> box(p_->wakeBox->mu);
    p_->wakeBox->event = p_->timerWake;
  }
  Impl* s = p_.get();
  p_->timer = std::thread([s, this] {
    for (;;) {
      ULONGLONG due;
      HANDLE wake;
      {
        std::lock_guard<std::mutex> lock(s->mu);
        if (s->timerStop) return;
        due = s->nextDue();
        wake = s->timerWake;
        s->timerSleep.begin(due);
      }
      auto deadline = due == kNever ? plat::clock::Deadline::Never() : plat::clock::Deadline::At(due);
      plat::clock::WaitUntil(1, &wake, deadline);
      {
        std::lock_guard<std::mutex> lock(s->mu);
        s->timerSleep.end();
      }
      Service();
    }
  });
}

void SimAir::StopTimer() {
  std::thread t;
  HANDLE wake;
  {
    std::lock_guard<std::mutex> lock(p_->mu);
    if (!p_->timer.joinable()) return;
    p_->timerStop = true;
    SetEvent(p_->timerWake);
    t = std::move(p_->timer);
    wake = p_->timerWake;
  }
  t.join();
  {
    std::lock_guard<std::mutex> box(p_->wakeBox->mu);
    p_->wakeBox->event = nullptr;
  }
  CloseHandle(wake);
  std::lock_guard<std::mutex> lock(p_->mu);
  p_->timerWake = nullptr;
}

StationView SimAir::station() {
  std::lock_guard<std::mutex> lock(p_->mu);
  Impl& s = *p_;
  StationView v = s.counters;
  v.joined = s.link.has_value();
  if (s.link) {
    v.bssid = s.link->ap.bssid;
    v.ssid = s.link->ap.ssid;
    v.authorized = s.link->authorized;
  }
  v.keysPass = s.keysPass();
  v.leased = s.leased;
  return v;
}

AirState SimAir::state() {
  std::lock_guard<std::mutex> lock(p_->mu);
  return p_->state;
}

namespace detail {

// The lease source of the IP model: the air whose station has that address answers.
void InstallLeaseSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::iphlp::SetLeaseSource([](const std::u16string&, const BYTE* address) {
      std::optional<plat::iphlp::Lease> lease;
      ForEachAir([&](SimAir& air) {
        if (lease) return;
        std::lock_guard<std::mutex> lock(air.impl().mu);
        lease = air.impl().offer(address);
      });
      return lease;
    });
  });
}

}  // namespace detail

}  // namespace plat::air
