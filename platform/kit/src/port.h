// A kit port: one adapter's authentication, run on the port's own thread.
#pragma once

#include <optional>
#include <cstring>
#include <thread>

#include "kit_internal.h"
#include "plat/ackit_test.h"
#include "plat/air_crypto.h"
#include "plat/time.h"

namespace plat::kit {

class Port : public BindingSink, public std::enable_shared_from_this<Port> {
 public:
  Port(AC_PORT handle, const AC_PORT_PARAMS& params, NetworkLayer* network)
      : handle_(handle), params_(params), network_(network) {}
  ~Port() override;

  // Attaches to the adapter and starts the thread; false when the adapter is not there.
  bool open(const std::string& adapter);
  // Ends the thread after releasing the port's requests; no callback runs after this.
  void close();

  // ---- From the caller's threads ----
  void start();
  void stop();
  void setPsk(const Bytes& psk);
  void set8021x(const AC_8021X_PARAMS& params);
  void inject(test::Fault fault);
  void wake();
  uint32_t state() const { return state_; }
  uint32_t status() const { return status_; }
  uint32_t link() const { return link_; }
  uint32_t authMode() const { return authMode_; }
  AC_PORT handle() const { return handle_; }
  std::shared_ptr<Binding> binding() const { return binding_; }
  std::atomic<uint32_t> ccxVersion{0};
  // Set (under the kit's lock) by the acClosePort that closes the port: one close at a time.
  bool closeClaimed = false;
  // The access point of the association as the port's thread last read it.
  void bssid(uint8_t out[6]) {
    std::lock_guard<std::mutex> lock(mu_);
    std::memcpy(out, bssid_, 6);
  }
  // Runs f on the port's thread and waits for it (a call from the port's own thread runs
  // it at once).
  int runOnPort(const std::function<int()>& f);
  // Waits until the port's thread has done the work queued before the call, at most
  // timeoutMs of the device clock: AC_OK, or AC_ERR_BUSY.
  int settle(uint32_t timeoutMs);

  // ---- BindingSink (NDIS threads) ----
  void onFrame(const Bytes& frame) override;
  void onStatus(uint32_t ndisStatus, const Bytes& data) override;
  void onUnbind() override;

  // ---- On the port's thread ----
  void reportStatus(uint32_t status);
  int request(uint32_t type, uint32_t word2, uint32_t word4, uint32_t word5);
  const std::vector<PmkidCandidate>& pmkidCandidates() const { return pmkidCandidates_; }

 private:
  enum class Cmd { Frame, Status, Unbind, Start, Stop, Close, Fault, Call };
  struct Command {
    Cmd kind;
    Bytes data;
    uint32_t value = 0;
    std::function<int()> call;
    std::shared_ptr<std::pair<HANDLE, int>> done;
  };
  void post(Command c);
  void threadMain();
  void handle(Command& c);
  void tick();
  // The countermeasures' disassociation, when its time has come.
  void leaveIfDue();

  void setState(uint32_t s);
  void setLink(uint32_t l);
  void notify(uint32_t kind);
  void portEvent(uint32_t e);

  // Link and association.
  // The adapter's media-specific indications: MIC failures and PMKID candidates.
  void onMediaIndication(const Bytes& record);
  void linkUp();
  void linkDown();
  void readAssociation();
  // The access point's WPA or RSN element from the adapter's list of networks.
  void readApElement();
  void beginAuthentication();
  void sendEapol(uint8_t type, const Bytes& body);

  // 802.1X.
  void onEap(const Bytes& body);
  bool buildPeer(const plat::airauth::EapPacket& first);
  void checkPeer();
  void failAuthentication(uint32_t status);

  // Four-way and group-key handshakes.
  void onKey(const Bytes& eapol);
  bool installKey(bool pairwise, uint32_t index, const Bytes& key, const uint8_t* rsc);
  void keysDone();
  // Message 3 carried another element than the access point announced: the handshake
  // fails and the station leaves.
  void elementDiffers();
  // A Michael MIC failure on the link (under the pairwise or the group key): the failure
  // report to the access point while the handshake's keys are in place, then the statuses
  // (a second within 60 s starts the countermeasures, and the station leaves the network
  // once the report has had time to go out).
  void micFailure(bool groupKey);
  // Forgets the keys and passwords the port holds (wiped).
  void wipeKeys();

  // A token request: calls the token callback and waits for its completion (a deferred
  // request at most AC_TOKEN_DEFER_TIMEOUT_MS). Returns the record with its answers, or
  // null when the port stopped, the request was canceled or never answered.
  std::shared_ptr<TokenRecord> ask(uint32_t type, const std::function<void(TokenRecord&)>& fill);

  const AC_PORT handle_;
  const AC_PORT_PARAMS params_;
  NetworkLayer* const network_;
  std::shared_ptr<Binding> binding_;
  std::thread thread_;
  std::thread::id threadId_;
  HANDLE wake_ = nullptr;

  std::mutex mu_;
  std::deque<Command> queue_;
  std::atomic<bool> abort_{false};  // stop or close asked: token waits end
  std::atomic<bool> closing_{false};
  bool ended_ = false;       // under mu_: the thread has ended, nothing posted runs any more
  HANDLE opened_ = nullptr;  // set once the port's first work (the opened event) is done
  Bytes pskConfig_;
  AC_8021X_PARAMS params8021x_{30, 60, 3, 0};

  std::atomic<uint32_t> state_{AC_PORT_STATE_STOPPED};
  std::atomic<uint32_t> status_{AC_PORT_STATUS_STOPPED};
  std::atomic<uint32_t> link_{AC_PORT_LINK_DOWN};
  std::atomic<uint32_t> authMode_{AC_PORT_AUTH_MODE_UNKNOWN};

  // Port thread only.
  bool authStarted_ = false;
  bool linkUp_ = false;
  Bytes psk_;
  Bytes pmk_;
  KeyAssociation assoc_;
  uint8_t bssid_[6] = {};  // a copy of assoc_.aa under mu_ for other threads
  std::unique_ptr<plat::airauth::EapPeer> peer_;
  std::string outerIdentity_;
  uint8_t desired_ = 0;  // the outer method of this conversation
  std::string retryPassword_, newPassword_;
  bool haveRetry_ = false;
  // Handshake.
  bool handshakeRunning_ = false, pairwiseDone_ = false, groupDone_ = false, authenticated_ = false;
  int firstMessages_ = 0;
  uint64_t replay_ = 0;
  bool replaySeen_ = false;
  plat::air::Ptk ptk_;
  Bytes snonce_, anonce_;
  uint16_t keyVersion_ = 0;     // the key descriptor version of the handshake
  uint64_t requestReplay_ = 0;  // the replay counter of the port's own key requests
  std::vector<PmkidCandidate> pmkidCandidates_;
  // Faults.
  bool missingPmkOnce_ = false, invalidKeyOnce_ = false;
  // When the last lone MIC failure came, if one did (the device clock may read 0).
  std::optional<ULONGLONG> firstMicAt_;
  ULONGLONG countermeasuresUntil_ = 0;
  ULONGLONG leaveAt_ = 0;  // countermeasures: the adapter is disassociated then
  uint32_t ticks_ = 0;
  uint32_t startsLeft_ = 0;  // EAPOL-Starts still to send while the authenticator is silent
  bool eapSeen_ = false;
  ULONGLONG reauthUntil_ = 0;  // a re-authentication waits for the authenticator until then
};

}  // namespace plat::kit
