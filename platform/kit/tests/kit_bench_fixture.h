// What the kit's tests and benchmark share: the radio stand-in that puts the air's test
// station behind an NDIS adapter (the scriptable test miniport answering the OIDs a radio
// driver answers, carrying frames both ways), and a test protocol in the role of the core
// service that drives the kit and answers its token requests from a profile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/ackit.h"
#include "plat/ackit_net.h"
#include "plat/testmp.h"
#include "station.h"

namespace kittest {

using Bytes = std::vector<uint8_t>;

inline constexpr const char16_t* kAdapter = u"PCCARD\\TALVEX1";
inline constexpr const char* kAdapterUtf8 = "PCCARD\\TALVEX1";

// The radio's adapter: a test miniport whose OIDs and frames reach the station's card.
class AirAdapter {
 public:
  AirAdapter(airtest::Station& station, plat::card::RadioCard& card, plat::air::SimAir& air)
      : station_(station), card_(card), air_(air) {}
  ~AirAdapter();
  // Adds the adapter (the kit's protocol binds to it).
  bool add(const std::u16string& name = kAdapter);
  void remove();
  // Moves frames and link changes between the card and the adapter; the air and the card
  // do what is due on the device clock. True when anything moved or changed.
  bool pump();
  // What happened since the adapter was added that a pump may have to act on (a frame the
  // kit sent, a change of the port), counted; poke() counts one more. wait() returns once the
  // count differs from `seen`, or after `timeout`. On one processor it first looks at the
  // count, yielding to the kit's threads, for a few tens of microseconds (the kit usually
  // answers that fast); with more processors it sleeps at once, as a look there would only
  // spend a processor while the kit works on another.
  uint64_t events();
  void poke();
  void wait(uint64_t seen, std::chrono::microseconds timeout);
  // Forgets what the station received and what the adapter sent (between rounds, while the
  // kit is quiet).
  void forget();
  // Runs station work under the bridge's lock.
  template <class F>
  auto locked(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f();
  }
  // Keys the adapter was given, in order (OID_802_11_ADD_KEY key indexes).
  std::vector<uint32_t> keyIndexes();
  // How many times the adapter was told to disassociate (OID_802_11_DISASSOCIATE: the radio
  // goes off and the station leaves).
  int disassociations();
  // Refuse OID_802_11_ADD_KEY.
  std::atomic<bool> refuseKeys{false};
  std::shared_ptr<plat::ndis::testmp::TestMiniport> miniport() { return mp_; }
  // The radio's private CCX OIDs set so far (OID, data), in order.
  std::vector<std::pair<uint32_t, Bytes>> radioOids();
  // The radio's CCX: 0 none (the CCX OIDs refused and not listed), 1 without fast roaming
  // (the CCX vendor identifier answered; fast roaming, roam mode and the KRK neither listed
  // nor taken), 2 all of it (the default).
  std::atomic<uint32_t> ccxLevel{2};

  // The radio's private CCX OIDs the adapter takes: rogue status, mixed cell, network EAP,
  // fast roaming, roam mode, and the fast-roaming key request key (KRK) handed to the card.
  static constexpr uint32_t kRadioCcxRogueStatus = 0xFFEDC101;
  static constexpr uint32_t kRadioCcxMixedCell = 0xFFEDC102;
  static constexpr uint32_t kRadioCcxNetworkEap = 0xFFEDC103;
  static constexpr uint32_t kRadioCcxFastRoam = 0xFFEDC105;
  static constexpr uint32_t kRadioCcxRoamMode = 0xFFEDC106;
  static constexpr uint32_t kRadioCcxAddKrk = 0xFFEDC107;
  static constexpr uint32_t kRadioCcxRemoveKrk = 0xFFEDC108;
  static constexpr uint32_t kRadioCcxVendorId = 0xFFEDC100;

 private:
  std::optional<plat::ndis::testmp::Reply> answer(const plat::ndis::testmp::Request& r);
  // The elements of the last association request (kind 3) or response (kind 5) trap.
  Bytes associationElements(uint16_t kind);
  Bytes bssidList();
  // OID_GEN_SUPPORTED_LIST: the OIDs this adapter answers at its CCX level.
  Bytes supportedList() const;

  airtest::Station& station_;
  plat::card::RadioCard& card_;
  plat::air::SimAir& air_;
  std::shared_ptr<plat::ndis::testmp::TestMiniport> mp_;
  std::mutex mu_;
  std::mutex eventMu_;
  std::condition_variable eventCv_;
  std::atomic<uint64_t> events_{0};  // changed under eventMu_
  size_t sent_ = 0, framesSeen_ = 0, messagesSeen_ = 0;
  bool linked_ = false;
  plat::air::Mac bssid_{};
  std::vector<uint32_t> keys_;
  int disassociations_ = 0;
  std::vector<std::pair<uint32_t, Bytes>> radioOids_;
};

// The profile the test protocol answers from.
struct Profile {
  std::string outerIdentity = "alice";
  std::string innerIdentity;
  std::string password;
  std::string retryPassword, newPassword;
  uint32_t method = 0;       // EAP type of the outer method (0: none)
  uint32_t innerMethod = 0;  // PEAP and FAST
  uint32_t ttlsMethod = 0;
  bool validateServer = false;
  std::string serverName;     // with validateServer: the name the certificate must carry
  std::string serverCertRef;  // with validateServer: the certificate the chain must match
  std::string userCertRef;    // user certificate reference
  bool autoProvision = true;  // EAP-FAST
  uint32_t provisionMode = 2;
};

// One callback as the service saw it.
struct Note {
  uint32_t kind = 0;  // AC_PORT_CHANGE_*
  uint32_t state = 0, status = 0, link = 0;
};

// The test protocol in the role of the core service: starts the kit with its callbacks,
// opens the port, and answers token requests on a worker thread of its own after deferring
// them, as the service does.
class Service {
 public:
  Service();
  ~Service();
  int start();  // acInitialize and the module enables
  int open(const char* adapter = kAdapterUtf8);
  int startPsk(const std::string& passphrase, const std::string& ssid);
  // With the pre-shared key already derived (the key a service keeps for the network).
  int startPskKey(const uint8_t psk[32]);
  int start8021x();
  void shutdown();

  AC_PORT port() const { return port_; }
  uint32_t state();
  uint32_t status();
  std::vector<Note> notes();
  std::vector<uint32_t> statuses();
  bool sawStatus(uint32_t status);
  std::vector<AC_TOKEN_REQUEST> requests();
  bool sawRequest(uint32_t type);
  int events() const { return events_; }
  std::vector<std::string> logLines();
  // The threads the port and token callbacks ran on.
  std::vector<std::thread::id> callbackThreads();

  Profile profile;
  // Byte strings in order, compared byte by byte: GCC 12 reports the memcmp that the vector's
  // own ordering inlines as reading past any object (a false report of the compiler).
  struct ByteOrder {
    bool operator()(const Bytes& a, const Bytes& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](uint8_t x, uint8_t y) { return x < y; });
    }
  };
  std::map<Bytes, std::pair<Bytes, Bytes>, ByteOrder> pacs;  // A-ID -> (PAC-Key, PAC-Opaque)
  std::set<uint32_t> neverAnswer;                 // deferred and left so
  std::set<uint32_t> leaveOpen;                   // neither deferred nor completed
  std::atomic<int> pacSaves{0};
  // Called after each port callback was recorded (on the port's thread), with its kind.
  std::function<void(uint32_t kind)> onChange;
  // The worker's thread switches and processor time (ns) so far, as of its last answer, for
  // the benchmarks' account of who switches and works.
  uint64_t workerSwitches() const { return workerSwitches_.load(std::memory_order_relaxed); }
  uint64_t workerCpuNs() const { return workerCpuNs_.load(std::memory_order_relaxed); }

  static Service* current;

 private:
  static int eventCallback(void* context, uint32_t event);
  static void portCallback(void* context, uint32_t kind);
  static void tokenCallback(void* context, const AC_TOKEN_REQUEST* request);
  static void logSink(const char* line);
  void worker();
  void answer(const AC_TOKEN_REQUEST& r);

  AC_PORT port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<AC_TOKEN_REQUEST> work_;
  bool stop_ = false;
  std::thread thread_;
  std::vector<Note> notes_;
  std::vector<AC_TOKEN_REQUEST> requests_;
  std::vector<std::string> log_;
  std::vector<std::thread::id> threads_;
  std::atomic<int> events_{0};
  std::atomic<uint64_t> workerSwitches_{0}, workerCpuNs_{0};
};

// The benchmarks' round of connects through the kit: the test miniport's driver and the kit's
// protocol loaded, the air with the station's card behind the adapter, the service started
// with the profile and its port open; all of it taken down again at the end.
class BenchRig {
 public:
  BenchRig(const plat::air::AirState& air, const Profile& profile);
  ~BenchRig();
  BenchRig(const BenchRig&) = delete;
  BenchRig& operator=(const BenchRig&) = delete;

  // The kit started and the port open.
  bool ready() const { return ready_; }
  Service& service() { return *service_; }
  AirAdapter& adapter() { return *adapter_; }
  airtest::Station& station() { return station_; }
  plat::air::SimAir& air() { return *air_; }

  // Pumps the adapter until cond holds; false after 20 s of real time (FreeRADIUS answers in
  // real time, and the device clock stands still meanwhile). A pump that moved nothing is
  // followed by a wait for the kit's next frame, a change of the port's state or link, or a
  // RADIUS server's answer (at most 1 ms), as a radio driver waits for its interrupt, rather
  // than by a poll that would take the processor from the kit's threads.
  bool Until(const std::function<bool()>& cond);
  // The station joins `ssid` with the station-side settings `join` makes (under the
  // adapter's lock); true once the port is authenticated and `passes` holds on the air.
  bool Connect(const std::string& ssid, const std::function<void()>& join, const std::function<bool()>& passes);
  // The station leaves; waits for the port's link to go down and forgets the round.
  void Leave();
  // A benchmark's round: the station joins `ssid` with the authentication algorithm `auth`
  // and the privacy `privacy` (airtest::Station::setAuth, setPrivacy), connects as Connect
  // does and leaves again; false, without the leave, when the port did not authenticate.
  bool ConnectAndLeave(const std::string& ssid, uint8_t auth, uint32_t privacy, const std::function<bool()>& passes);
  // The station joins the open network `ssid`, waits for the port's link to come up and
  // leaves again; false, without the leave, when the link did not come up.
  bool JoinOpenAndLeave(const std::string& ssid);

 private:
  std::shared_ptr<plat::air::SimAir> air_;
  cardtest::FakeBus bus_;
  plat::card::RadioCard card_;
  airtest::Station station_;
  std::unique_ptr<AirAdapter> adapter_;
  std::unique_ptr<Service> service_;
  bool ready_ = false;
};

// The air as the card hears it, with a tap between them: every call goes on to the simulated
// air, except the EAPOL frames the station sends while a catcher is set, which the catcher
// takes instead; and frames can be sent to the station as the air's access point sends them.
class AirTap : public plat::card::Air {
 public:
  explicit AirTap(std::shared_ptr<plat::air::SimAir> air) : air_(std::move(air)) {}
  std::vector<plat::card::AirBss> Scan(const std::vector<uint16_t>& mhz) override { return air_->Scan(mhz); }
  uint16_t Join(const plat::card::JoinRequest& request) override { return air_->Join(request); }
  void LinkUp(const uint8_t station[6]) override { air_->LinkUp(station); }
  void Leave(const uint8_t bssid[6], const uint8_t station[6]) override { air_->Leave(bssid, station); }
  void SetKeys(const uint8_t station[6], const plat::card::StationKeys& keys) override { air_->SetKeys(station, keys); }
  void SetListener(plat::card::AirListener* listener) override { air_->SetListener(listener); }
  void Transmit(const uint8_t* frame, size_t length) override;
  void SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) override;
  // Sends a frame to the station (false when the card has not set its receiver).
  bool ToStation(Bytes frame);
  // Takes the station's EAPOL frames (null: they go on to the air).
  void SetCatcher(std::function<void(const uint8_t*, size_t)> catcher);

 private:
  std::shared_ptr<plat::air::SimAir> air_;
  std::mutex mu_;
  std::function<void(std::vector<uint8_t>)> receiver_;
  std::function<void(const uint8_t*, size_t)> catcher_;
};

// The path a handshake's EAPOL frames take through the kit's rig, without the handshakes:
// the station's card on an open network of the air, the adapter, NDIS and the kit's protocol
// driver ("AEGISP"), and at the protocol's end a port's stand-in that takes each frame on a
// thread of its own (queued and woken through a kernel event, as a port takes its work) and
// answers it through the same binding, as a port answers a key message. No port is opened:
// the stand-in holds the adapter's binding.
class FrameRig {
 public:
  FrameRig(const plat::air::AirState& air, const std::string& openSsid);
  ~FrameRig();
  FrameRig(const FrameRig&) = delete;
  FrameRig& operator=(const FrameRig&) = delete;

  // The station is on the open network and the stand-in holds the binding.
  bool ready() const { return ready_; }
  // One exchange: each frame of `down` (sizes of Ethernet frames) goes from the access point
  // to the stand-in's thread, which answers it with the frame of `up` at the same place; the
  // next goes once the air has taken the answer. False when an answer did not come within
  // 20 s of real time.
  bool Exchange(const std::vector<size_t>& down, const std::vector<size_t>& up);

 private:
  class Probe;
  // Pumps the adapter until cond holds, waiting for the stand-in's sends between pumps that
  // moved nothing (as BenchRig::Until).
  bool Until(const std::function<bool()>& cond);

  std::shared_ptr<plat::air::SimAir> sim_;
  std::shared_ptr<AirTap> tap_;
  cardtest::FakeBus bus_;
  plat::card::RadioCard card_;
  airtest::Station station_;
  std::unique_ptr<AirAdapter> adapter_;
  std::unique_ptr<Probe> probe_;
  plat::air::Mac bssid_{};
  std::atomic<size_t> caught_{0};
  bool ready_ = false;
};

// The sizes of the EAPOL frames of one WPA2-PSK connect through the kit's rig (Ethernet
// frames as they crossed the adapter): the access point's and the station's answers, in
// order (messages 1 and 3, and 2 and 4: a WPA2 access point hands the group key over in
// message 3, so a connect has no group-key handshake). Empty when the connect failed or the
// two sides sent different numbers of frames.
struct HandshakeFrameSizes {
  std::vector<size_t> down, up;
};
HandshakeFrameSizes MeasureHandshakeFrames(const plat::air::AirState& air, const std::string& ssid,
                                           const std::string& passphrase);

}  // namespace kittest
