// A port's thread: link events, the 802.1X exchange with the station's side of every
// method, the four-way and group-key handshakes, token requests and the callbacks.
#include "port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/air_eap_fast.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "plat/sync.h"

namespace plat::kit {
namespace {

using plat::airauth::EapCode;
using plat::airauth::EapPacket;
using plat::airauth::PeerFailure;
using plat::airauth::PeerState;

constexpr DWORD kTickMs = 1000 / kPortTicksPerSecond;
constexpr ULONGLONG kMicWindowMs = 60000;
// The countermeasures' disassociation waits this long after the failure report was handed to
// the adapter, so that the report is on the air before the link goes; and no longer than the
// radio's own new try at the access point 100 ms after it sent the station away, so that the
// station never knocks at an access point in its countermeasures.
constexpr ULONGLONG kReportGraceMs = 50;

const char* tokenName(uint32_t type) {
  static const char* names[] = {"?",
                                "CANCELED",
                                "SESSION_START",
                                "IDENTITY",
                                "EAP_METHODS",
                                "PASSWORD",
                                "PASSWORD_CHANGE",
                                "PASSWORD_RETRY",
                                "SERVER_VERIFY",
                                "USER_CERT",
                                "EAP_NOTIFICATION",
                                "EAP_FAST_PAC",
                                "EAP_FAST_PAC_TYPES",
                                "EAP_FAST_PAC_SAVE",
                                "EAP_SIM_ALT_IDENTITY_SAVE",
                                "EAP_TTLS_TUNNEL_METHOD",
                                "CCX_ROGUE_AP",
                                "MACHINE_IDENTITY",
                                "EAP_FAST_PROVISION_MODES"};
  return type < sizeof names / sizeof *names ? names[type] : "?";
}

// The suites of a WPA or RSN element: key management and ciphers.
void readElement(const Bytes& e, KeyAssociation* a) {
  a->rsn = !e.empty() && e[0] == 48;
  size_t at = a->rsn ? 4 : 8;  // after version (RSN) or OUI, type and version (WPA)
  auto suite = [&](size_t pos) -> uint32_t { return pos + 4 <= e.size() ? e[pos + 3] : 0; };
  auto isCckm = [&](size_t pos) {
    return pos + 4 <= e.size() && e[pos] == 0x00 && e[pos + 1] == 0x40 && e[pos + 2] == 0x96;
  };
  if (at + 4 > e.size()) return;
  a->groupCipher = suite(at);
  at += 4;
  if (at + 2 > e.size()) return;
  size_t n = e[at] | e[at + 1] << 8;
  at += 2;
  if (n) a->pairwiseCipher = suite(at);
  at += 4 * n;
  if (at + 2 > e.size()) return;
  n = e[at] | e[at + 1] << 8;
  at += 2;
  if (n && at + 4 <= e.size()) a->keyManagement = isCckm(at) ? (a->rsn ? 6 : 3) : suite(at);
}

// The station's WPA or RSN element in the association request's elements.
Bytes findStationElement(const Bytes& ies) {
  for (size_t i = 0; i + 2 <= ies.size(); i += 2 + ies[i + 1]) {
    uint8_t id = ies[i], n = ies[i + 1];
    if (i + 2 + n > ies.size()) break;
    if (id == 48 ||
        (id == 221 && n >= 4 && ies[i + 2] == 0x00 && ies[i + 3] == 0x50 && ies[i + 4] == 0xF2 && ies[i + 5] == 1))
      return Bytes(ies.begin() + long(i), ies.begin() + long(i + 2 + n));
  }
  return {};
}

// The access point's WPA or RSN element (the kind the station uses) from the adapter's list
// of networks (NDIS_802_11_BSSID_LIST_EX); empty when the list does not hold it.
Bytes findApElement(const Bytes& list, const uint8_t aa[6], bool rsn) {
  if (list.size() < 4) return {};
  uint32_t items;
  std::memcpy(&items, list.data(), 4);
  size_t at = 4;
  for (uint32_t n = 0; n < items && at + offsetof(NDIS_WLAN_BSSID_EX, IEs) <= list.size(); ++n) {
    NDIS_WLAN_BSSID_EX entry;
    std::memcpy(&entry, list.data() + at, offsetof(NDIS_WLAN_BSSID_EX, IEs));
    if (entry.Length < offsetof(NDIS_WLAN_BSSID_EX, IEs) || entry.Length > list.size() - at) return {};
    const size_t ieLength = std::min<size_t>(entry.IELength, entry.Length - offsetof(NDIS_WLAN_BSSID_EX, IEs));
    if (std::memcmp(entry.MacAddress, aa, 6) == 0) {
      const auto first = list.begin() + long(at + offsetof(NDIS_WLAN_BSSID_EX, IEs));
      // The elements follow the fixed fields (timestamp, beacon interval, capabilities) as
      // NDIS lays them out; a radio that gives the beacon's elements alone starts with them.
      // The layout whose elements fill the field exactly is the one in use.
      for (size_t skip : {size_t(12), size_t(0)}) {
        if (skip >= ieLength) continue;
        const Bytes ies(first + long(skip), first + long(ieLength));
        size_t i = 0;
        Bytes found;
        for (; i + 2 <= ies.size() && i + 2 + ies[i + 1] <= ies.size(); i += 2 + ies[i + 1]) {
          const uint8_t id = ies[i], len = ies[i + 1];
          const bool wpa = id == 221 && len >= 4 && ies[i + 2] == 0x00 && ies[i + 3] == 0x50 && ies[i + 4] == 0xF2 &&
                           ies[i + 5] == 1;
          if (found.empty() && ((rsn && id == 48) || (!rsn && wpa)))
            found.assign(ies.begin() + long(i), ies.begin() + long(i + 2 + len));
        }
        if (i == ies.size()) return found;
      }
      return {};
    }
    at += entry.Length;
  }
  return {};
}

// The GTK key data encapsulation (00-0F-AC type 1): key id and the key.
bool findGtk(const Bytes& data, Bytes* gtk, uint32_t* keyId) {
  for (size_t i = 0; i + 2 <= data.size(); i += 2 + data[i + 1]) {
    if (i + 2 + data[i + 1] > data.size()) break;
    if (data[i] == 0xDD && data[i + 1] >= 6 && data[i + 2] == 0x00 && data[i + 3] == 0x0F && data[i + 4] == 0xAC &&
        data[i + 5] == 1) {
      *keyId = data[i + 6] & 3;
      gtk->assign(data.begin() + long(i + 8), data.begin() + long(i + 2 + data[i + 1]));
      return true;
    }
  }
  return false;
}

// The first RSN or WPA element in a message's key data (empty when there is none); the
// key data encapsulations (00-0F-AC) are not elements.
Bytes findKeyDataElement(const Bytes& data) {
  for (size_t i = 0; i + 2 <= data.size(); i += 2 + data[i + 1]) {
    const uint8_t id = data[i], n = data[i + 1];
    if (i + 2 + n > data.size()) break;
    if (id == 48 ||
        (id == 221 && n >= 4 && data[i + 2] == 0x00 && data[i + 3] == 0x50 && data[i + 4] == 0xF2 && data[i + 5] == 1))
      return Bytes(data.begin() + long(i), data.begin() + long(i + 2 + n));
  }
  return {};
}

Bytes decryptKeyData(int version, const plat::air::Ptk& ptk, const plat::air::EapolKey& k) {
  if (version == 2) {
    Bytes plain;
    if (!plat::air::AesKeyUnwrap(ptk.kek.data(), k.data, &plain)) return {};
    return plain;
  }
  Bytes key(k.iv.begin(), k.iv.end());
  key.insert(key.end(), ptk.kek.begin(), ptk.kek.end());
  Bytes data = k.data;
  plat::air::Rc4(key.data(), key.size(), 256, data.data(), data.size());
  Wipe(key);
  return data;
}

uint32_t failureStatus(PeerFailure f) {
  switch (f) {
    case PeerFailure::IdentityRejected:
      return AC_PORT_STATUS_ERR_CLIENT_IDENTITY_REJECTED;
    case PeerFailure::MethodRejected:
      return AC_PORT_STATUS_ERR_CLIENT_EAP_METHOD_REJECTED;
    case PeerFailure::Credentials:
      return AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED;
    case PeerFailure::PasswordExpired:
      return AC_PORT_STATUS_ERR_CHANGING_PASSWORD;
    case PeerFailure::ServerCertRejected:
      return AC_PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED;
    case PeerFailure::ClientCertRejected:
      return AC_PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED;
    case PeerFailure::InvalidPac:
      return AC_PORT_STATUS_ERR_EAP_FAST_INVALID_PAC_OPAQUE;
    case PeerFailure::Provisioned:
      return AC_PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS;
    case PeerFailure::ServerNotProven:
      return AC_PORT_STATUS_ERR_CHALLENGE_TO_AP_FAILED;
    default:
      return AC_PORT_STATUS_ERR_UNKNOWN;
  }
}

bool needsPassword(uint8_t method, uint8_t inner) {
  if (method == plat::airauth::EAP_TYPE_TLS) return false;
  if ((method == plat::airauth::EAP_TYPE_PEAP || method == plat::airauth::EAP_TYPE_FAST) &&
      inner == plat::airauth::EAP_TYPE_TLS)
    return false;
  return true;
}

}  // namespace

Port::~Port() {
  wipeKeys();
  Wipe(psk_);
  Wipe(pskConfig_);
  Wipe(retryPassword_);  // kept across a stop: the next exchange after a retry uses it
  Wipe(newPassword_);
  if (wake_) CloseHandle(wake_);
  if (opened_) CloseHandle(opened_);
}

void Port::wipeKeys() {
  Wipe(pmk_);
  Wipe(ptk_.kck);
  Wipe(ptk_.kek);
  Wipe(ptk_.tk);
  Wipe(assoc_.kck);
  Wipe(assoc_.kek);
}

bool Port::open(const std::string& adapter) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  opened_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake_ || !opened_) return false;
  binding_ = network_->attach(adapter, this);
  if (!binding_) return false;
  // The thread keeps its port alive: a port closed from its own callback ends after it.
  thread_ = std::thread([self = shared_from_this()] { self->threadMain(); });
  // The system code has read what it needs of the radio before the opener goes on.
  WaitForSingleObject(opened_, INFINITE);
  return true;
}

void Port::close() {
  abort_ = true;
  post(Command{Cmd::Close, {}, 0, {}, {}});
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == threadId_)
      thread_.detach();  // closed from its own callback: the thread ends after it
    else
      thread_.join();
  }
  if (binding_) network_->detach(binding_);
}

void Port::post(Command c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) {  // nothing runs any more: a call is answered at once
      if (c.done) {
        c.done->second = AC_ERR_NO_ITEM;
        SetEvent(c.done->first);
      }
      return;
    }
    // What the adapter indicates behind work the thread has not taken yet is taken with it
    // (the thread empties the queue before it waits again), so only the first of a burst
    // wakes it. The caller's commands always wake it: a stop or close ends a token wait.
    const bool behind = !queue_.empty() && (c.kind == Cmd::Frame || c.kind == Cmd::Status);
    queue_.push_back(std::move(c));
    if (behind) return;
  }
  SetEvent(wake_);
}

void Port::wake() { SetEvent(wake_); }

void Port::start() { post(Command{Cmd::Start, {}, 0, {}, {}}); }
void Port::stop() {
  abort_ = true;
  post(Command{Cmd::Stop, {}, 0, {}, {}});
}
void Port::setPsk(const Bytes& psk) {
  std::lock_guard<std::mutex> lock(mu_);
  Wipe(pskConfig_);
  pskConfig_ = psk;
}
void Port::set8021x(const AC_8021X_PARAMS& params) {
  std::lock_guard<std::mutex> lock(mu_);
  params8021x_ = params;
  // The port authenticates by 802.1X from the next start: a pre-shared key attached for an
  // earlier network would otherwise keep it waiting for a four-way handshake that no
  // 802.1X access point begins.
  Wipe(pskConfig_);
}
void Port::inject(test::Fault fault) { post(Command{Cmd::Fault, {}, uint32_t(fault), {}, {}}); }

int Port::runOnPort(const std::function<int()>& f) {
  if (std::this_thread::get_id() == threadId_) return f();
  auto done = std::make_shared<std::pair<HANDLE, int>>(CreateEventW(nullptr, TRUE, FALSE, nullptr), AC_ERR_FAILURE);
  post(Command{Cmd::Call, {}, 0, f, done});
  // The port answers every call before it ends (a closing port answers AC_ERR_NO_ITEM).
  WaitForSingleObject(done->first, INFINITE);
  CloseHandle(done->first);
  return done->second;
}

int Port::settle(uint32_t timeoutMs) {
  if (std::this_thread::get_id() == threadId_) return AC_OK;
  // The record outlives a waiter that gave up: the port's thread still sets its event.
  std::shared_ptr<std::pair<HANDLE, int>> done(
      new std::pair<HANDLE, int>(CreateEventW(nullptr, TRUE, FALSE, nullptr), AC_ERR_FAILURE),
      [](std::pair<HANDLE, int>* d) {
        CloseHandle(d->first);
        delete d;
      });
  if (!done->first) return AC_ERR_NO_MEMORY;
  post(Command{Cmd::Call, {}, 0, [] { return AC_OK; }, done});
  if (plat::clock::WaitUntil(1, &done->first, plat::clock::Deadline::In(timeoutMs)) != WAIT_OBJECT_0)
    return AC_ERR_BUSY;
  return done->second == AC_OK ? AC_OK : AC_ERR_NO_ITEM;  // a closing port answers at once
}

void Port::onFrame(const Bytes& frame) { post(Command{Cmd::Frame, frame, 0, {}, {}}); }
void Port::onStatus(uint32_t ndisStatus, const Bytes& data) {
  // Only media-specific indications carry a record the port reads.
  post(Command{Cmd::Status, ndisStatus == NDIS_STATUS_MEDIA_SPECIFIC_INDICATION ? data : Bytes{}, ndisStatus, {}, {}});
}
void Port::onUnbind() { post(Command{Cmd::Unbind, {}, 0, {}, {}}); }

void Port::threadMain() {
  threadId_ = std::this_thread::get_id();
  // The adapter passes the port's EAPOL frames: directed and broadcast frames are added to
  // whatever filter it has (an adapter without the OID keeps its own).
  Bytes filter;
  uint32_t kinds = 0;
  if (binding_->query(OID_GEN_CURRENT_PACKET_FILTER, &filter, 4) == NDIS_STATUS_SUCCESS && filter.size() >= 4)
    std::memcpy(&kinds, filter.data(), 4);
  const uint32_t wanted = kinds | NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
  if (wanted != kinds) {
    Bytes value(4);
    std::memcpy(value.data(), &wanted, 4);
    binding_->set(OID_GEN_CURRENT_PACKET_FILTER, value);
  }
  portEvent(kPortEventOpened);
  SetEvent(opened_);
  // A link that was up before the port opened.
  Bytes connected;
  if (binding_->query(OID_GEN_MEDIA_CONNECT_STATUS, &connected, 4) == NDIS_STATUS_SUCCESS && connected.size() >= 4 &&
      connected[0] == 0)
    linkUp();
  ULONGLONG nextTick = plat::clock::NowMs() + kTickMs;
  for (;;) {
    // The countermeasures' leaving is due on its own millisecond, between ticks.
    const ULONGLONG until = leaveAt_ && leaveAt_ < nextTick ? leaveAt_ : nextTick;
    plat::clock::WaitUntil(1, &wake_, plat::clock::Deadline::At(until));
    leaveIfDue();
    if (plat::clock::NowMs() >= nextTick) {
      tick();
      // A steady rate from the port's opening: the clock moving on while a tick is handled
      // does not push the next one back. Ticks missed by a late thread are dropped, not run
      // in a burst.
      const ULONGLONG now = plat::clock::NowMs();
      nextTick += kTickMs;
      if (nextTick <= now) nextTick = now + kTickMs - (now - nextTick) % kTickMs;
    }
    for (;;) {
      Command c;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.empty()) break;
        c = std::move(queue_.front());
        queue_.pop_front();
      }
      if (c.kind == Cmd::Close) {
        closing_ = true;
        if (assoc_.keyManagement == 3 || assoc_.keyManagement == 6)
          if (Hooks().cckm.resetKeys) Hooks().cckm.resetKeys(assoc_);
        // Calls still queued are answered.
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& q : queue_)
          if (q.done) {
            q.done->second = AC_ERR_NO_ITEM;
            SetEvent(q.done->first);
          }
        queue_.clear();
        ended_ = true;
        return;
      }
      handle(c);
    }
  }
}

void Port::handle(Command& c) {
  switch (c.kind) {
    case Cmd::Frame:
      if (c.data.size() < 18 || c.data[12] != 0x88 || c.data[13] != 0x8E) return;
      if (assoc_.spa[0] == 0 && assoc_.aa[0] == 0 && !linkUp_) readAssociation();
      if (c.data[15] == plat::air::kEapolEap) {
        size_t n = size_t(c.data[16] << 8 | c.data[17]);
        if (18 + n > c.data.size()) return;
        onEap(Bytes(c.data.begin() + 18, c.data.begin() + 18 + long(n)));
      } else if (c.data[15] == plat::air::kEapolKey) {
        std::memcpy(assoc_.aa, c.data.data() + 6, 6);
        onKey(Bytes(c.data.begin() + 14, c.data.end()));
      }
      return;
    case Cmd::Status:
      if (c.value == NDIS_STATUS_MEDIA_CONNECT)
        linkUp();
      else if (c.value == NDIS_STATUS_MEDIA_DISCONNECT)
        linkDown();
      else if (c.value == NDIS_STATUS_MEDIA_SPECIFIC_INDICATION)
        onMediaIndication(c.data);
      return;
    case Cmd::Unbind:
      linkDown();
      pmkidCandidates_.clear();
      setLink(AC_PORT_LINK_UNBOUND);
      return;
    case Cmd::Start: {
      abort_ = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        Wipe(psk_);
        psk_ = pskConfig_;
      }
      authStarted_ = true;
      Wipe(pmk_);
      if (!psk_.empty()) pmk_ = psk_;
      peer_.reset();
      handshakeRunning_ = pairwiseDone_ = groupDone_ = authenticated_ = false;
      firstMessages_ = 0;
      portEvent(1);
      reportStatus(AC_PORT_STATUS_STARTED);
      setState(AC_PORT_STATE_CONNECTING);
      if (linkUp_) beginAuthentication();
      return;
    }
    case Cmd::Stop:
      abort_ = false;
      authStarted_ = false;
      peer_.reset();
      wipeKeys();
      handshakeRunning_ = false;
      reportStatus(AC_PORT_STATUS_STOPPED);
      setState(AC_PORT_STATE_STOPPED);
      return;
    case Cmd::Fault:
      switch (test::Fault(c.value)) {
        case test::Fault::MicFailure:
          micFailure(false);
          return;
        case test::Fault::CleartextEapFailure:
          reportStatus(AC_PORT_STATUS_WRN_CLEARTEXT_EAP_FAILURE);
          return;
        case test::Fault::CleartextEapSuccess:
          reportStatus(AC_PORT_STATUS_WRN_CLEARTEXT_EAP_SUCCESS);
          return;
        case test::Fault::MissingPmk:
          missingPmkOnce_ = true;
          return;
        case test::Fault::InvalidKey:
          invalidKeyOnce_ = true;
          return;
        case test::Fault::WepTimeout:
          reportStatus(AC_PORT_STATUS_WEP_TIMEOUT);
          return;
        case test::Fault::Reauthenticate:
          if (!authenticated_) return;
          setState(AC_PORT_STATE_REAUTHENTICATING);
          if (psk_.empty()) {
            // A new exchange where the authenticator answers; one that stays silent leaves
            // the keys in force.
            reauthUntil_ = plat::clock::NowMs() + 1000;
            eapSeen_ = false;
            sendEapol(plat::air::kEapolStart, {});
          } else {
            setState(AC_PORT_STATE_AUTHENTICATED);  // the keys of a pre-shared key still hold
          }
          return;
      }
      return;
    case Cmd::Call:
      c.done->second = c.call();
      SetEvent(c.done->first);
      return;
    case Cmd::Close:
      return;
  }
}

void Port::leaveIfDue() {
  if (!leaveAt_ || plat::clock::NowMs() < leaveAt_) return;
  // The countermeasures: the station leaves the network; the service keeps it away until
  // they end.
  leaveAt_ = 0;
  if (linkUp_ && binding_->set(OID_802_11_DISASSOCIATE, {}) != NDIS_STATUS_SUCCESS)
    Log(AC_LOG_WRN, "The adapter did not disassociate for the MIC countermeasures");
}

void Port::tick() {
  ++ticks_;
  if (countermeasuresUntil_ && plat::clock::NowMs() >= countermeasuresUntil_) {
    countermeasuresUntil_ = 0;
    reportStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_STOP);
  }
  if (startsLeft_ && !eapSeen_ && linkUp_ && authStarted_ && psk_.empty() && ticks_ % kPortTicksPerSecond == 1) {
    --startsLeft_;
    sendEapol(plat::air::kEapolStart, {});
  }
  if (reauthUntil_ && (eapSeen_ || plat::clock::NowMs() >= reauthUntil_)) {
    if (!eapSeen_ && authenticated_) setState(AC_PORT_STATE_AUTHENTICATED);
    reauthUntil_ = 0;
  }
  if (Hooks().tick) Hooks().tick(handle_);
}

// ---- Callbacks ----

void Port::notify(uint32_t kind) {
  if (closing_ || !params_.portCallback) return;
  params_.portCallback(params_.context, kind);
}

void Port::reportStatus(uint32_t status) {
  status_ = status;
  KIT_TRACE(AC_DBG_STATE, handle_, "port status %u", status);
  notify(AC_PORT_CHANGE_STATUS);
}

void Port::setState(uint32_t s) {
  if (state_ == s) return;
  state_ = s;
  KIT_TRACE(AC_DBG_STATE, handle_, "port state %u", s);
  notify(AC_PORT_CHANGE_STATE);
}

void Port::setLink(uint32_t l) {
  if (link_ == l) return;
  link_ = l;
  notify(AC_PORT_CHANGE_LINK);
}

void Port::portEvent(uint32_t e) {
  if (Hooks().portEvent) Hooks().portEvent(handle_, e);
}

std::shared_ptr<TokenRecord> Port::ask(uint32_t type, const std::function<void(TokenRecord&)>& fill) {
  if (abort_ || closing_ || !params_.tokenCallback) return nullptr;
  auto rec = OpenToken(handle_, type);
  if (!rec) {
    Log(AC_LOG_ERR, "No room for a %s request", tokenName(type));
    return nullptr;
  }
  if (fill) fill(*rec);
  const uint32_t h = rec->request.handle;
  KIT_TRACE(AC_DBG_TOKEN, handle_, "request %u %s", h, tokenName(type));
  AC_TOKEN_REQUEST copy = rec->request;
  params_.tokenCallback(params_.context, &copy);
  bool deferred = WithToken(h, [](TokenRecord& t) { return t.state == TokenState::Deferred ? 1 : 0; }) == 1;
  bool completed = FindToken(h) == nullptr;
  if (!completed && !deferred) {
    Log(AC_LOG_WRN, "Token request %u (%s) was neither completed nor deferred", h, tokenName(type));
    CloseToken(rec);
    return rec;
  }
  if (deferred) {
    if (Hooks().portEvent) portEvent(6);
    const auto deadline = plat::clock::Deadline::In(AC_TOKEN_DEFER_TIMEOUT_MS);
    while (FindToken(h) && !abort_ && !deadline.passed()) plat::clock::WaitUntil(1, &wake_, deadline);
    if (Hooks().portEvent) portEvent(7);
    if (FindToken(h)) {
      if (abort_) {  // stop or close: the request is released unanswered
        CloseToken(rec);
        return nullptr;
      }
      // Never answered: the kit gives up on it and says so with CANCELED.
      if (WithToken(h, [](TokenRecord& t) {
            t.state = TokenState::CancelNotice;
            t.request.type = AC_TOKEN_CANCELED;
            return AC_OK;
          }) != AC_OK)
        return rec;  // completed at the last moment: its answers count
      Log(AC_LOG_WRN, "Token request %u (%s) canceled after %u ms", h, tokenName(type), AC_TOKEN_DEFER_TIMEOUT_MS);
      AC_TOKEN_REQUEST notice{h, AC_TOKEN_CANCELED, 0, handle_, 0, 0};
      if (!closing_) params_.tokenCallback(params_.context, &notice);
      CloseToken(rec);
      return nullptr;
    }
  }
  return rec;
}

int Port::request(uint32_t type, uint32_t word2, uint32_t word4, uint32_t word5) {
  if (std::this_thread::get_id() != threadId_) return AC_ERR_BUSY;
  auto rec = ask(type, [&](TokenRecord& t) {
    t.request.word2 = word2;
    t.request.word4 = word4;
    t.request.word5 = word5;
  });
  return rec ? AC_OK : AC_ERR_NO_ITEM;
}

// ---- Link ----

void Port::readAssociation() {
  Bytes mac, bssid, info;
  if (binding_->query(OID_802_3_CURRENT_ADDRESS, &mac, 6) == NDIS_STATUS_SUCCESS && mac.size() == 6)
    std::memcpy(assoc_.spa, mac.data(), 6);
  if (binding_->query(OID_802_11_BSSID, &bssid, 6) == NDIS_STATUS_SUCCESS && bssid.size() == 6)
    std::memcpy(assoc_.aa, bssid.data(), 6);
  assoc_.requestIes.clear();
  assoc_.responseIes.clear();
  if (binding_->query(OID_802_11_ASSOCIATION_INFORMATION, &info, 2048) == NDIS_STATUS_SUCCESS &&
      info.size() >= sizeof(NDIS_802_11_ASSOCIATION_INFORMATION)) {
    NDIS_802_11_ASSOCIATION_INFORMATION a;
    std::memcpy(&a, info.data(), sizeof a);
    if (size_t(a.OffsetRequestIEs) + a.RequestIELength <= info.size())
      assoc_.requestIes.assign(info.begin() + a.OffsetRequestIEs,
                               info.begin() + a.OffsetRequestIEs + a.RequestIELength);
    if (size_t(a.OffsetResponseIEs) + a.ResponseIELength <= info.size())
      assoc_.responseIes.assign(info.begin() + a.OffsetResponseIEs,
                                info.begin() + a.OffsetResponseIEs + a.ResponseIELength);
  }
  assoc_.port = handle_;
  assoc_.stationElement = findStationElement(assoc_.requestIes);
  assoc_.keyManagement = assoc_.pairwiseCipher = assoc_.groupCipher = 0;
  readElement(assoc_.stationElement, &assoc_);
  const bool cckm = assoc_.keyManagement == 3 || assoc_.keyManagement == 6;
  // The access point's element as it announced it: the four-way handshake's message 3 must
  // carry the same one, and CCKM hashes it.
  assoc_.apElement.clear();
  if (!assoc_.stationElement.empty()) readApElement();
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::memcpy(bssid_, assoc_.aa, 6);
  }
  uint32_t mode = AC_PORT_AUTH_MODE_8021x;
  if (!assoc_.stationElement.empty()) {
    if (cckm)
      mode = assoc_.rsn ? AC_PORT_AUTH_MODE_11i_CCX_CCKM : AC_PORT_AUTH_MODE_WPA_CCX_CCKM;
    else if (assoc_.keyManagement == 2)
      mode = assoc_.rsn ? AC_PORT_AUTH_MODE_11i_PSK : AC_PORT_AUTH_MODE_WPA_PSK;
    else
      mode = assoc_.rsn ? AC_PORT_AUTH_MODE_11i_8021x : AC_PORT_AUTH_MODE_WPA_8021x;
  }
  authMode_ = mode;
}

void Port::readApElement() {
  Bytes list;
  if (binding_->query(OID_802_11_BSSID_LIST, &list, 16384) == NDIS_STATUS_SUCCESS)
    assoc_.apElement = findApElement(list, assoc_.aa, assoc_.rsn);
}

// {u32 status type, then its record}: authentication requests {u32 length, BSSID, 2 bytes,
// u32 flags} one after the other, or the PMKID candidate list {u32 version, u32 count,
// count x {BSSID, 2 bytes, u32 flags}}. Nothing is read beyond the record.
void Port::onMediaIndication(const Bytes& record) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, record.data() + at, 4);
    return v;
  };
  if (record.size() < 4) return;
  const uint32_t type = u32(0);
  if (type == Ndis802_11StatusType_Authentication) {
    for (size_t at = 4; at + sizeof(NDIS_802_11_AUTHENTICATION_REQUEST) <= record.size();) {
      const uint32_t length = u32(at);
      if (length < sizeof(NDIS_802_11_AUTHENTICATION_REQUEST) || length > record.size() - at) break;
      const uint32_t flags = u32(at + offsetof(NDIS_802_11_AUTHENTICATION_REQUEST, Flags));
      if ((flags & NDIS_802_11_AUTH_REQUEST_GROUP_ERROR) == NDIS_802_11_AUTH_REQUEST_GROUP_ERROR)
        micFailure(true);
      else if ((flags & NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR) == NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR)
        micFailure(false);
      at += length;
    }
  } else if (type == Ndis802_11StatusType_PMKID_CandidateList) {
    constexpr size_t kList = 4 + offsetof(NDIS_802_11_PMKID_CANDIDATE_LIST, CandidateList);
    if (record.size() < kList) return;
    const size_t count = std::min<size_t>(u32(8), (record.size() - kList) / sizeof(PMKID_CANDIDATE));
    pmkidCandidates_.clear();
    for (size_t i = 0; i < count; ++i) {
      const size_t at = kList + i * sizeof(PMKID_CANDIDATE);
      PmkidCandidate c;
      std::memcpy(c.bssid, record.data() + at, 6);
      c.preauthentication =
          (u32(at + offsetof(PMKID_CANDIDATE, Flags)) & NDIS_802_11_PMKID_CANDIDATE_PREAUTH_ENABLED) != 0;
      pmkidCandidates_.push_back(c);
    }
    KIT_TRACE(AC_DBG_RSN, handle_, "%zu PMKID candidates", count);
  }
}

void Port::micFailure(bool groupKey) {
  using namespace plat::air;
  KIT_TRACE(AC_DBG_RSN, handle_, "MIC failure (%s key)", groupKey ? "group" : "pairwise");
  // The Michael MIC failure report: a key request with the error bit, signed with the KCK of
  // the port's own handshake on this link (none before its keys are in place, none after a
  // fast roam whose keys the roaming scheme made).
  if (pairwiseDone_ && ptk_.kck.size() == 16 && linkUp_) {
    EapolKey report;
    report.eapolVersion = assoc_.rsn ? 2 : 1;
    report.descriptor = assoc_.rsn ? kDescriptorRsn : kDescriptorWpa;
    report.info = uint16_t(keyVersion_ | kKeyInfoRequest | kKeyInfoError | kKeyInfoMic | kKeyInfoSecure |
                           (groupKey ? 0 : kKeyInfoPairwise));
    report.replay = ++requestReplay_;
    Bytes frame = BuildEapolKey(report);
    SignEapolKey(ptk_.kck.data(), &frame);
    sendEapol(kEapolKey, Bytes(frame.begin() + 4, frame.end()));
  }
  const ULONGLONG now = plat::clock::NowMs();
  if (firstMicAt_ && now - *firstMicAt_ < kMicWindowMs) {
    firstMicAt_.reset();
    countermeasuresUntil_ = now + kMicWindowMs;
    leaveAt_ = now + kReportGraceMs;
    reportStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_START);
    authenticated_ = false;
    setState(AC_PORT_STATE_UNAUTHENTICATED);
  } else {
    firstMicAt_ = now;
    reportStatus(AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE);
  }
}

void Port::linkUp() {
  readAssociation();
  linkUp_ = true;
  setLink(AC_PORT_LINK_UP);
  handshakeRunning_ = pairwiseDone_ = groupDone_ = false;
  firstMessages_ = 0;
  replaySeen_ = false;
  requestReplay_ = 0;
  if (!authStarted_) return;
  reportStatus(AC_PORT_STATUS_LINK_UP);
  beginAuthentication();
}

void Port::beginAuthentication() {
  authenticated_ = false;
  if (!psk_.empty()) return;  // the access point begins the four-way handshake
  // 802.1X: a roam on a fast-roaming association may need no new exchange.
  if ((assoc_.keyManagement == 3 || assoc_.keyManagement == 6) && Hooks().cckm.processReassoc && !pmk_.empty() &&
      Hooks().cckm.processReassoc(assoc_) == 0) {
    reportStatus(AC_PORT_STATUS_CCX_CCKM_ROAM);
    keysDone();
    return;
  }
  peer_.reset();
  Wipe(pmk_);
  reportStatus(AC_PORT_STATUS_8021x_START);
  portEvent(2);
  AC_8021X_PARAMS p;
  {
    std::lock_guard<std::mutex> lock(mu_);
    p = params8021x_;
  }
  // EAPOL-Start only when the authenticator has not begun by the next tick.
  startsLeft_ = p.sendStart ? std::max<uint32_t>(p.maxStart, 1) : 0;
  eapSeen_ = false;
}

void Port::linkDown() {
  const bool wasUp = linkUp_;
  linkUp_ = false;
  setLink(AC_PORT_LINK_DOWN);
  portEvent(3);
  if (!authStarted_ || !wasUp) return;
  peer_.reset();
  if (handshakeRunning_ && !authenticated_) {
    handshakeRunning_ = false;
    reportStatus(AC_PORT_STATUS_RSN_DISCONNECT);
    setState(AC_PORT_STATE_UNAUTHENTICATED);
    return;
  }
  authenticated_ = false;
  reportStatus(AC_PORT_STATUS_LINK_DOWN);
  // A failed authentication stays failed until the next start or link.
  if (state_ != AC_PORT_STATE_UNAUTHENTICATED) setState(AC_PORT_STATE_CONNECTING);
}

void Port::sendEapol(uint8_t type, const Bytes& body) {
  Bytes f(assoc_.aa, assoc_.aa + 6);
  f.insert(f.end(), assoc_.spa, assoc_.spa + 6);
  f.push_back(0x88);
  f.push_back(0x8E);
  f.push_back(assoc_.rsn ? 2 : 1);
  f.push_back(type);
  f.push_back(uint8_t(body.size() >> 8));
  f.push_back(uint8_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  while (f.size() < 60) f.push_back(0);
  if (binding_->send(f) != NDIS_STATUS_SUCCESS) Log(AC_LOG_WRN, "EAPOL frame not sent");
}

// ---- 802.1X ----

void Port::onEap(const Bytes& body) {
  if (!authStarted_ || !psk_.empty()) return;
  auto packet = plat::airauth::DecodeEap(body);
  if (!packet) return;
  eapSeen_ = true;
  if (packet->code == EapCode::Request && packet->type == plat::airauth::EAP_TYPE_IDENTITY) {
    // A new conversation.
    peer_.reset();
    desired_ = 0;
    if (state_ != AC_PORT_STATE_AUTHENTICATING && state_ != AC_PORT_STATE_REAUTHENTICATING)
      setState(AC_PORT_STATE_AUTHENTICATING);
    auto rec = ask(AC_TOKEN_IDENTITY, [&](TokenRecord& t) { t.hint.assign(packet->data.begin(), packet->data.end()); });
    if (!rec) return;
    std::string identity = rec->identity.value_or("");
    outerIdentity_ = identity;
    KIT_TRACE(AC_DBG_EAP, handle_, "identity <%s>", identity.c_str());
    sendEapol(plat::air::kEapolEap,
              plat::airauth::EncodeEap({EapCode::Response, packet->identifier, plat::airauth::EAP_TYPE_IDENTITY,
                                        Bytes(identity.begin(), identity.end())}));
    return;
  }
  if (packet->code == EapCode::Request && packet->type == plat::airauth::EAP_TYPE_NOTIFICATION) {
    ask(AC_TOKEN_EAP_NOTIFICATION, [&](TokenRecord& t) { t.hint.assign(packet->data.begin(), packet->data.end()); });
    sendEapol(
        plat::air::kEapolEap,
        plat::airauth::EncodeEap({EapCode::Response, packet->identifier, plat::airauth::EAP_TYPE_NOTIFICATION, {}}));
    return;
  }
  if (!peer_) {
    if (packet->code != EapCode::Request) {
      // Success or failure with no method run: nothing protected it.
      if (packet->code == EapCode::Failure) {
        // After a Nak the server refused the method; before one, the identity.
        failAuthentication(desired_ ? AC_PORT_STATUS_ERR_CLIENT_EAP_METHOD_REJECTED
                                    : AC_PORT_STATUS_ERR_CLIENT_IDENTITY_REJECTED);
      } else {
        reportStatus(AC_PORT_STATUS_WRN_CLEARTEXT_EAP_SUCCESS);
      }
      return;
    }
    if (desired_ == 0) {
      auto rec = ask(AC_TOKEN_EAP_METHODS, [&](TokenRecord& t) {
        t.request.word2 = 0;
        t.offered[0] = packet->type;
      });
      if (!rec || rec->methods.empty() || rec->methods[0].type == 0 || rec->methods[0].type > 255) {
        if (!abort_) failAuthentication(AC_PORT_STATUS_ERR_CLIENT_EAP_METHOD_REJECTED);
        return;
      }
      desired_ = uint8_t(rec->methods[0].type);
    }
    if (packet->type != desired_) {  // the server offers another method: ask for ours
      sendEapol(
          plat::air::kEapolEap,
          plat::airauth::EncodeEap({EapCode::Response, packet->identifier, plat::airauth::EAP_TYPE_NAK, {desired_}}));
      return;
    }
    if (!buildPeer(*packet)) return;
  }
  for (const Bytes& out : peer_->Feed(body)) sendEapol(plat::air::kEapolEap, out);
  checkPeer();
}

bool Port::buildPeer(const EapPacket& first) {
  using namespace plat::airauth;
  PeerConfig cfg;
  cfg.method = desired_;
  std::shared_ptr<TokenRecord> rec;
  const bool tunnel = cfg.method == EAP_TYPE_PEAP || cfg.method == EAP_TYPE_FAST || cfg.method == EAP_TYPE_TTLS;
  if (cfg.method == EAP_TYPE_PEAP || cfg.method == EAP_TYPE_FAST) {
    rec = ask(AC_TOKEN_EAP_METHODS, [&](TokenRecord& t) { t.request.word2 = 1; });
    if (rec && !rec->methods.empty()) cfg.innerMethod = uint8_t(rec->methods[0].type);
  }
  if (cfg.method == EAP_TYPE_TTLS) {
    rec = ask(AC_TOKEN_EAP_TTLS_TUNNEL_METHOD, nullptr);
    if (rec && rec->ttlsMethod) cfg.ttlsInner = TtlsInner(*rec->ttlsMethod);
  }
  if (abort_) return false;
  cfg.outerIdentity = outerIdentity_;
  if (tunnel) {
    rec = ask(AC_TOKEN_IDENTITY, [&](TokenRecord& t) {
      t.request.word2 = 1;
      t.request.word5 = 1;
    });
    if (rec && rec->identity) cfg.innerIdentity = *rec->identity;
  }
  if (needsPassword(cfg.method, cfg.innerMethod)) {
    if (haveRetry_) {
      cfg.password = retryPassword_;
      haveRetry_ = false;
      Wipe(retryPassword_);
    } else {
      rec = ask(AC_TOKEN_PASSWORD, nullptr);
      if (rec && rec->password) cfg.password = *rec->password;
    }
    cfg.newPassword = newPassword_;
    Wipe(newPassword_);
  }
  const bool innerTls = tunnel && cfg.method != EAP_TYPE_TTLS && cfg.innerMethod == EAP_TYPE_TLS;
  if (cfg.method == EAP_TYPE_TLS || innerTls) {
    rec = ask(AC_TOKEN_USER_CERT, [&](TokenRecord& t) { t.request.word4 = innerTls ? 1 : 0; });
    if (rec && rec->certificate) {
      cfg.clientChain = {rec->certificate->a};
      cfg.clientKey = rec->certificate->b;
    }
  }
  if (cfg.method == EAP_TYPE_FAST) {
    rec = ask(AC_TOKEN_EAP_FAST_PROVISION_MODES, nullptr);
    if (rec && !rec->provisionModes.empty()) cfg.provisionMode = uint8_t(rec->provisionModes[0]);
    // The server's A-ID: the Authority-ID TLV after the start packet's flags byte.
    Bytes aid;
    if (!first.data.empty()) aid = fast::StartAuthorityId(ByteView(first.data).subspan(1));
    rec = ask(AC_TOKEN_EAP_FAST_PAC, [&](TokenRecord& t) { t.pacAid = aid; });
    if (rec && rec->pac) {
      PacCredential pac;
      pac.key = rec->pac->a;
      pac.opaque = rec->pac->b;
      pac.aid = aid;
      cfg.pac = pac;
    }
    // Which way this exchange goes: on a PAC the service kept, or provisioning one.
    std::string aidText;
    for (uint8_t b : aid) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      aidText += hex;
    }
    Log(AC_LOG_INF, cfg.pac ? "EAP-FAST with the stored PAC of A-ID %s" : "EAP-FAST without a PAC for A-ID %s",
        aidText.c_str());
    rec = ask(AC_TOKEN_EAP_FAST_PAC_TYPES, nullptr);
    if (rec && !rec->pacTypes.empty()) cfg.requestPacType = uint16_t(rec->pacTypes[0]);
  }
  if (abort_) return false;
  cfg.trustedRoots = TrustedRoots();
  cfg.verifyServer = [this](const ServerCertInfo& info) {
    auto r = ask(AC_TOKEN_SERVER_VERIFY, [&](TokenRecord& t) {
      t.request.word2 = info.valid ? 1 : 0;
      t.serverCert = info;
    });
    return r && r->verdict.value_or(0) == 1;
  };
  peer_ = std::make_unique<EapPeer>(std::move(cfg));
  return true;
}

void Port::checkPeer() {
  if (!peer_ || peer_->state() == PeerState::Running) return;
  const auto& provisioned = peer_->provisionedPac();
  if (provisioned) {
    ask(AC_TOKEN_EAP_FAST_PAC_SAVE, [&](TokenRecord& t) { t.pacToSave = *provisioned; });
  }
  if (peer_->state() == PeerState::Success) {
    Wipe(pmk_);
    pmk_ = peer_->pmk();
    KIT_TRACE(AC_DBG_EAP, handle_, "EAP success");
    reportStatus(AC_PORT_STATUS_EAP_SUCCESS);
    peer_.reset();
    return;
  }
  const PeerFailure f = peer_->failure();
  peer_.reset();
  KIT_TRACE(AC_DBG_EAP, handle_, "EAP failure %d", int(f));
  if (f == PeerFailure::Credentials) {
    // The user may give another password for the next exchange.
    auto rec = ask(AC_TOKEN_PASSWORD_RETRY, nullptr);
    if (rec && rec->password) {
      retryPassword_ = *rec->password;
      haveRetry_ = true;
    }
  } else if (f == PeerFailure::PasswordExpired) {
    auto rec = ask(AC_TOKEN_PASSWORD_CHANGE, nullptr);
    if (rec && rec->password) newPassword_ = *rec->password;
  }
  failAuthentication(failureStatus(f));
}

void Port::failAuthentication(uint32_t status) {
  reportStatus(status);
  authenticated_ = false;
  portEvent(5);
  setState(AC_PORT_STATE_UNAUTHENTICATED);
}

// ---- Four-way and group-key handshakes ----

bool Port::installKey(bool pairwise, uint32_t index, const Bytes& key, const uint8_t* rsc) {
  if (invalidKeyOnce_) {
    invalidKeyOnce_ = false;
    return false;
  }
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return PortInstallKey(handle_, pairwise, index, pairwise ? assoc_.aa : broadcast, key.data(), key.size(), rsc,
                        rsc ? 8 : 0) == AC_OK;
}

void Port::onKey(const Bytes& eapol) {
  using namespace plat::air;
  if (!authStarted_) return;
  EapolKey k;
  if (!ParseEapolKey(eapol.data(), eapol.size(), &k)) return;
  const int version = k.info & kKeyInfoVersionMask;
  const bool rsn = k.descriptor == kDescriptorRsn;
  const size_t length = std::min(eapol.size(), size_t(4 + (eapol[2] << 8 | eapol[3])));
  const bool cckm = assoc_.keyManagement == 3 || assoc_.keyManagement == 6;
  // Every key message of the authenticator has the Ack bit and neither the Request nor the
  // Error bit, and its descriptor is the association's (RSN or WPA).
  if (!(k.info & kKeyInfoAck) || (k.info & (kKeyInfoRequest | kKeyInfoError)) ||
      (!assoc_.stationElement.empty() && rsn != assoc_.rsn)) {
    KIT_TRACE(AC_DBG_RSN, handle_, "key message with key information %04x dropped", k.info);
    return;
  }
  EapolKey answer;
  answer.eapolVersion = k.eapolVersion;
  answer.descriptor = k.descriptor;
  answer.replay = k.replay;

  if ((k.info & kKeyInfoPairwise) && !(k.info & kKeyInfoMic)) {  // message 1
    // No Install or Secure bit; its replay counter above the last one a MIC proved.
    if ((k.info & (kKeyInfoInstall | kKeyInfoSecure)) || (replaySeen_ && k.replay <= replay_)) {
      KIT_TRACE(AC_DBG_RSN, handle_, "message 1 with key information %04x, replay %llu dropped", k.info,
                static_cast<unsigned long long>(k.replay));
      return;
    }
    if (missingPmkOnce_ || pmk_.size() < 32) {
      missingPmkOnce_ = false;
      Log(AC_LOG_ERR, "Missing 802.11i PMK");
      return;
    }
    if (handshakeRunning_ && !pairwiseDone_) {
      ++firstMessages_;
      reportStatus(AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE);
    }
    handshakeRunning_ = true;
    pairwiseDone_ = groupDone_ = false;
    if (state_ != AC_PORT_STATE_AUTHENTICATING && state_ != AC_PORT_STATE_REAUTHENTICATING)
      setState(authenticated_ ? AC_PORT_STATE_REAUTHENTICATING : AC_PORT_STATE_AUTHENTICATING);
    authenticated_ = false;
    snonce_ = RandomBytes(32);
    anonce_.assign(k.nonce.begin(), k.nonce.end());
    keyVersion_ = uint16_t(version);
    const size_t tkLength = k.keyLength == 32 ? 32 : 16;
    if (cckm && Hooks().cckm.derive) {
      Bytes ptk;
      if (Hooks().cckm.derive(assoc_, pmk_.data(), 32, anonce_.data(), snonce_.data(), &ptk, 32 + tkLength) != 0 ||
          ptk.size() < 32 + tkLength)
        return;
      ptk_.kck.assign(ptk.begin(), ptk.begin() + 16);
      ptk_.kek.assign(ptk.begin() + 16, ptk.begin() + 32);
      ptk_.tk.assign(ptk.begin() + 32, ptk.begin() + 32 + long(tkLength));
      Wipe(ptk);
    } else {
      ptk_ = DerivePtk(pmk_.data(), assoc_.aa, assoc_.spa, anonce_.data(), snonce_.data(), tkLength);
    }
    answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic);
    std::copy(snonce_.begin(), snonce_.end(), answer.nonce.begin());
    answer.data = assoc_.stationElement;
    Bytes frame = BuildEapolKey(answer);
    SignEapolKey(ptk_.kck.data(), &frame);
    sendEapol(kEapolKey, Bytes(frame.begin() + 4, frame.end()));
    return;
  }
  const bool pairwise = (k.info & kKeyInfoPairwise) != 0;
  // Message 3 belongs to a running handshake; a group message needs the pairwise keys of
  // this link's handshake (also to renew the group key later).
  if (ptk_.kck.size() != 16 || (pairwise ? !handshakeRunning_ : !pairwiseDone_)) return;
  if (!(k.info & kKeyInfoMic) || version != keyVersion_) return;
  if (!CheckEapolKeyMic(ptk_.kck.data(), eapol.data(), length)) {
    KIT_TRACE(AC_DBG_RSN, handle_, "key message with a wrong MIC dropped");
    return;
  }
  if (replaySeen_ && k.replay <= replay_) {
    KIT_TRACE(AC_DBG_RSN, handle_, "key message replayed (%llu) dropped", static_cast<unsigned long long>(k.replay));
    return;
  }

  if (pairwise) {  // message 3
    // Install set; for RSN the Secure and Encrypted Key Data bits too; the ANonce of
    // message 1.
    const uint16_t needed = kKeyInfoInstall | (rsn ? kKeyInfoSecure | kKeyInfoEncryptedData : 0);
    if ((k.info & needed) != needed || !std::equal(anonce_.begin(), anonce_.end(), k.nonce.begin())) {
      KIT_TRACE(AC_DBG_RSN, handle_, "message 3 with key information %04x dropped", k.info);
      return;
    }
    replaySeen_ = true;
    replay_ = k.replay;
    Bytes data = rsn ? decryptKeyData(version, ptk_, k) : k.data;
    // The access point's element must be the one it announced: another one (a weaker
    // cipher, say) means someone in between changed what the station saw.
    if (assoc_.apElement.empty()) readApElement();
    const Bytes element = findKeyDataElement(data);
    if (element.empty() || element != assoc_.apElement) {
      Wipe(data);
      elementDiffers();
      return;
    }
    Bytes gtk;
    uint32_t keyId = 1;
    if (rsn) findGtk(data, &gtk, &keyId);
    Wipe(data);
    answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic | (rsn ? kKeyInfoSecure : 0));
    Bytes frame = BuildEapolKey(answer);
    SignEapolKey(ptk_.kck.data(), &frame);
    sendEapol(kEapolKey, Bytes(frame.begin() + 4, frame.end()));
    assoc_.kck = ptk_.kck;
    assoc_.kek = ptk_.kek;
    if (!installKey(true, 0xC0000000u, ptk_.tk, nullptr)) {
      failAuthentication(AC_PORT_STATUS_INVALID_KEY);
      return;
    }
    pairwiseDone_ = true;
    reportStatus(AC_PORT_STATUS_PAIRWISE_KEY);
    if (cckm && Hooks().cckm.setKeys) Hooks().cckm.setKeys(assoc_);
    if (rsn && !gtk.empty()) {
      if (!installKey(false, 0x20000000u | keyId, gtk, k.rsc.data())) {
        failAuthentication(AC_PORT_STATUS_INVALID_KEY);
        return;
      }
      Wipe(gtk);
      groupDone_ = true;
      reportStatus(AC_PORT_STATUS_GROUP_KEY);
      keysDone();
    }
    return;
  }
  // Group message 1: Secure set (for RSN Encrypted Key Data too), no Install for RSN.
  const uint16_t needed = kKeyInfoSecure | (rsn ? kKeyInfoEncryptedData : 0);
  if ((k.info & needed) != needed || (rsn && (k.info & kKeyInfoInstall))) {
    KIT_TRACE(AC_DBG_RSN, handle_, "group message with key information %04x dropped", k.info);
    return;
  }
  replaySeen_ = true;
  replay_ = k.replay;
  Bytes data = decryptKeyData(version, ptk_, k);
  Bytes gtk;
  uint32_t keyId = (k.info >> kKeyInfoIndexShift) & 3;
  if (rsn)
    findGtk(data, &gtk, &keyId);
  else
    gtk = data;
  Wipe(data);
  if (!rsn && k.keyLength && gtk.size() > k.keyLength) gtk.resize(k.keyLength);
  answer.info = uint16_t(version | kKeyInfoMic | kKeyInfoSecure | (k.info & 0x30));
  Bytes frame = BuildEapolKey(answer);
  SignEapolKey(ptk_.kck.data(), &frame);
  sendEapol(kEapolKey, Bytes(frame.begin() + 4, frame.end()));
  if (gtk.empty()) return;
  const bool rekey = groupDone_;
  if (!installKey(false, 0x20000000u | keyId, gtk, k.rsc.data())) {
    failAuthentication(AC_PORT_STATUS_INVALID_KEY);
    return;
  }
  Wipe(gtk);
  groupDone_ = true;
  if (rekey) reportStatus(AC_PORT_STATUS_REKEY);
  reportStatus(AC_PORT_STATUS_GROUP_KEY);
  if (pairwiseDone_ && !authenticated_) keysDone();
}

void Port::elementDiffers() {
  Log(AC_LOG_WRN, "The access point's security element in the four-way handshake differs from the one it announced");
  handshakeRunning_ = false;
  Wipe(ptk_.kck);
  Wipe(ptk_.kek);
  Wipe(ptk_.tk);
  reportStatus(AC_PORT_STATUS_RSN_DISCONNECT);
  authenticated_ = false;
  setState(AC_PORT_STATE_UNAUTHENTICATED);
  // Leave the access point (NDIS carries no reason; the one that applies is 17, element in
  // the four-way handshake differs).
  if (linkUp_ && binding_->set(OID_802_11_DISASSOCIATE, {}) != NDIS_STATUS_SUCCESS)
    Log(AC_LOG_WRN, "The adapter did not disassociate");
}

void Port::keysDone() {
  authenticated_ = true;
  handshakeRunning_ = false;
  portEvent(4);
  setState(AC_PORT_STATE_AUTHENTICATED);
}

}  // namespace plat::kit
