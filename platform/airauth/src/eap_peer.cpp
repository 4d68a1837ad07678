// The station's side of the exchange: the reference peer.
#include "plat/air_eap_peer.h"

#include <cstring>

#include "bytes.h"
#include "certs.h"
#include "plat/air_eap_tls.h"
#include "tls_engine.h"
#include "peer_internal.h"
#include "tls_methods.h"

namespace plat::airauth {

// Runs the station's half of an EAP exchange: each packet fed in yields the packets to send back,
// and the end yields a verdict and keys. EapPeer decodes a packet for a PeerConversation, which
// answers identity requests, naks methods it was not set up for and passes the rest to one
// PeerMethod. A TLS method can hold a second PeerConversation and feed it the tunnel's plaintext,
// so the same classes serve outside and inside. All share one PeerShared, which carries the
// current password, the server certificate verdict and the EMSK between them. An EAP-Success
// counts only if the method's Finish can deliver a key.
ServerCertInfo InspectServerChain(const std::vector<Bytes>& chain, const std::vector<Bytes>& roots) {
  ServerCertInfo info;
  info.chain = chain;
  info.valid = VerifyChain(chain, roots, &info.status);
  if (!chain.empty()) info.name = CommonName(chain[0]);
  return info;
}

// A verifyServer callback, when set, has the last word: it sees the chain check's outcome in
// info.valid and may accept a chain that failed or refuse one that passed. Without a callback the
// chain check decides. The verdict and the chain stay in the shared state, where a nested TLS
// method looks before judging the same chain again.
bool PeerShared::JudgeServer(const std::vector<Bytes>& chain) {
  ServerCertInfo info = InspectServerChain(chain, cfg.trustedRoots);
  const bool accept = cfg.verifyServer ? cfg.verifyServer(info) : info.valid;
  serverCert = std::move(info);
  serverAccepted = accept;
  return accept;
}

namespace {

// Strips the domain or realm: both DOMAIN\alice and alice@realm give alice. The backslash is tried
// first, so DOMAIN\alice@realm gives alice@realm. The last @ is the one that splits, so a@b@c
// gives a@b.
std::string UserOf(const std::string& identity) {
  if (auto slash = identity.find('\\'); slash != std::string::npos) return identity.substr(slash + 1);
  if (auto at = identity.rfind('@'); at != std::string::npos) return identity.substr(0, at);
  return identity;
}

// EAP pairs an answer with its request by the identifier, so it is copied from the request and
// never chosen here.
EapPacket Reply(const EapPacket& req, Bytes data) {
  return EapPacket{EapCode::Response, req.identifier, req.type, std::move(data)};
}

// The challenge and response outlive Feed because Finish derives the key from both.
class Md5Peer : public PeerMethod {
 public:
  explicit Md5Peer(PeerShared& s) : s_(s) {}
  std::vector<EapPacket> Feed(const EapPacket& in) override {
    // The first octet is the challenge's length, so a length of 16 needs at least 17 octets.
    // Whatever follows the challenge, such as a server name, is ignored. A malformed request gets
    // no answer.
    if (in.data.empty() || in.data[0] == 0 || in.data.size() < 1u + in.data[0]) return {};
    challenge_.assign(in.data.begin() + 1, in.data.begin() + 1 + in.data[0]);
    auto r = ChapMd5(in.identifier, s_.password, challenge_);
    response_.assign(r.begin(), r.end());
    // The 16 is the length octet that goes in front of the MD5 digest.
    Bytes data{16};
    Append(data, response_);
    return {Reply(in, data)};
  }
  bool Finish(Bytes& msk) override {
    if (response_.empty()) return false;
    msk = PasswordMsk(View(s_.password), EAP_TYPE_MD5, challenge_, response_);
    return true;
  }

 private:
  PeerShared& s_;
  Bytes challenge_, response_;
};

// The answer is the password itself, not a proof computed from it, so Feed only has to note that
// it answered and under which identifier.
class GtcPeer : public PeerMethod {
 public:
  GtcPeer(PeerShared& s, std::string identity) : s_(s), user_(UserOf(identity)) {}
  std::vector<EapPacket> Feed(const EapPacket& in) override {
    requestId_ = in.identifier;
    answered_ = true;
    return {Reply(in, ToBytes(s_.password))};
  }
  bool Finish(Bytes& msk) override {
    if (!answered_) return false;
    // GTC brings no random challenge to mix into the key, so the user name and the request's
    // identifier take that place: user bob and identifier 7 give the octets b, o, b, 7.
    Bytes challenge = ToBytes(user_);
    challenge.push_back(requestId_);
    msk = PasswordMsk(View(s_.password), EAP_TYPE_GTC, challenge, {});
    return true;
  }

 private:
  PeerShared& s_;
  std::string user_;
  uint8_t requestId_ = 0;
  bool answered_ = false;
};

// The proof runs both ways: the server checks our NT response, and proven_ is set only after the
// server's authenticator response has been checked here. v_ holds the values of the latest
// response sent, because that check and the MSK are both computed from them.
class MsChapV2Peer : public PeerMethod {
 public:
  MsChapV2Peer(PeerShared& s, std::string identity) : s_(s), name_(std::move(identity)) {}
  std::vector<EapPacket> Feed(const EapPacket& in) override {
    if (in.data.size() < sizeof(MsChapV2Header)) return {};
    switch (in.data[0]) {
      case MSCHAPV2_CHALLENGE:
        // Four header octets, the value size and 16 octets of challenge make 21. A server name
        // after them is not read.
        if (in.data.size() < 5 + 16 || in.data[4] != 16) return {};
        challenge_.assign(in.data.begin() + 5, in.data.begin() + 21);
        // EAP-FAST anonymous provisioning: the server's challenge must be the tunnel's.
        if (s_.msChapV2Challenges.size() == 32 && !SameBytes(challenge_, ByteView(s_.msChapV2Challenges).first(16))) {
          notProven_ = true;
          return {};
        }
        return {Respond(in)};
      case MSCHAPV2_SUCCESS: {
        std::string message = ToText(ByteView(in.data).subspan(4));
        // The expected text depends on the password, our last NT response and both challenges, so
        // a server can produce it only if it knows the password's hash and saw this very response.
        std::string expected =
            MsChapV2AuthenticatorResponse(s_.password, v_.ntResponse, v_.peerChallenge, challenge_, UserOf(name_));
        // Only the start is compared, because the server may add a message after the authenticator
        // response. A text that is too short counts as different.
        if (message.compare(0, expected.size(), expected) != 0) {
          notProven_ = true;
          return {};  // the server did not prove the password: no acknowledgement
        }
        proven_ = true;
        return {Reply(in, {MSCHAPV2_SUCCESS})};
      }
      case MSCHAPV2_FAILURE: {
        std::string message = ToText(ByteView(in.data).subspan(4));
        auto c = message.find("C=");
        // Error 648 is MS-CHAPv2's expired password. Changing it takes both a configured new
        // password and a fresh challenge after C=; if either is lacking, the failure is
        // acknowledged and expired_ tells FailureKind why.
        if (message.compare(0, 5, "E=648") == 0) {
          if (s_.cfg.newPassword.empty() || c == std::string::npos) {
            expired_ = true;
            return {Reply(in, {MSCHAPV2_FAILURE})};
          }
          ReadChallenge(message, c);
          return {ChangePassword(in)};
        }
        // R=1 means the server allows another try. The index lives in the shared state and only
        // moves forward, so no entry is used twice: with two retry passwords, a third failure
        // falls through to the plain acknowledgement.
        if (message.find("R=1") != std::string::npos && c != std::string::npos &&
            s_.nextRetryPassword < s_.cfg.retryPasswords.size()) {
          ReadChallenge(message, c);
          // The shared password is replaced, not a local copy, because the success check and the
          // MSK must use the password that this response is made with.
          s_.password = s_.cfg.retryPasswords[s_.nextRetryPassword++];
          ++s_.retries;
          return {Respond(in)};
        }
        return {Reply(in, {MSCHAPV2_FAILURE})};
      }
    }
    return {};
  }
  bool Finish(Bytes& msk) override {
    if (!proven_) return false;
    msk = MsChapV2Msk(s_.password, v_.ntResponse);
    return true;
  }
  PeerFailure FailureKind() const override {
    // The order ranks the reasons: a server that failed its own proof outweighs an expired
    // password, and wrong credentials are what remains.
    return notProven_ ? PeerFailure::ServerNotProven
           : expired_ ? PeerFailure::PasswordExpired
                      : PeerFailure::Credentials;
  }

 private:
  // Here at is the position of the C in "C=", hence the + 2. Reading stops after 16 octets or at
  // the first pair that is not hexadecimal, so "C=0A1F M=..." gives 0A 1F. The digit test must
  // come before std::stoi, which throws on text that holds no number.
  void ReadChallenge(const std::string& message, size_t at) {
    challenge_.clear();
    for (size_t i = at + 2; i + 1 < message.size() && challenge_.size() < 16; i += 2) {
      const std::string digits = message.substr(i, 2);
      if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) break;
      challenge_.push_back(uint8_t(std::stoi(digits, nullptr, 16)));
    }
  }

  // RFC 2759 Change-Password: the new password under the old hash, the old hash under the
  // new, and the response to the new challenge made with the new password.
  EapPacket ChangePassword(const EapPacket& in) {
    const std::string& fresh = s_.cfg.newPassword;
    MsChapV2ChangePassword c{};
    Bytes block = EncryptNewPassword(fresh, s_.password);
    std::memcpy(c.encryptedPassword, block.data(), sizeof c.encryptedPassword);
    Bytes hash = OldHashEncryptedWithNewHash(s_.password, fresh);
    std::memcpy(c.encryptedHash, hash.data(), 16);
    Bytes peer = RandomBytes(16);
    std::memcpy(c.peerChallenge, peer.data(), 16);
    auto nt = MsChapV2NtResponse(challenge_, peer, UserOf(name_), fresh);
    std::memcpy(c.ntResponse, nt.data(), 24);
    // The server's success message will answer this response, so v_ must hold its values for the
    // check and the MSK.
    std::memcpy(v_.peerChallenge, c.peerChallenge, 16);
    std::memcpy(v_.ntResponse, c.ntResponse, 24);
    // Replaced only now, because both encrypted blocks above need the old password. From here on
    // the success check and the key use the new one.
    s_.password = fresh;
    s_.passwordChanged = true;
    Bytes data{MSCHAPV2_CHANGE_PASSWORD, in.data[1], 0, 0};
    const auto* raw = reinterpret_cast<const uint8_t*>(&c);
    data.insert(data.end(), raw, raw + sizeof c);
    // The length field covers the whole message, its own header included, so it is filled in last,
    // high octet first: 300 octets give 1 and 44.
    data[2] = uint8_t(data.size() >> 8);
    data[3] = uint8_t(data.size());
    return Reply(in, data);
  }

  EapPacket Respond(const EapPacket& in) {
    // The shared 32 octets are the server's challenge followed by ours. They serve the first
    // response only; a retry answers a new server challenge and so draws a random peer challenge.
    Bytes peer = s_.msChapV2Challenges.size() == 32 && !responded_
                     ? Bytes(s_.msChapV2Challenges.begin() + 16, s_.msChapV2Challenges.end())
                     : RandomBytes(16);
    responded_ = true;
    std::memcpy(v_.peerChallenge, peer.data(), 16);
    std::memset(v_.reserved, 0, sizeof v_.reserved);
    // The hash takes the user name without its domain, while the packet below carries the full
    // name. Both ends must strip it alike or the responses will not match.
    auto nt = MsChapV2NtResponse(challenge_, peer, UserOf(name_), s_.password);
    std::memcpy(v_.ntResponse, nt.data(), 24);
    v_.flags = 0;
    Bytes data{MSCHAPV2_RESPONSE, in.data[1], 0, 0, sizeof(MsChapV2ResponseValue)};
    const auto* raw = reinterpret_cast<const uint8_t*>(&v_);
    data.insert(data.end(), raw, raw + sizeof v_);
    Append(data, View(name_));
    data[2] = uint8_t(data.size() >> 8);
    data[3] = uint8_t(data.size());
    return Reply(in, data);
  }

  PeerShared& s_;
  std::string name_;
  Bytes challenge_;
  MsChapV2ResponseValue v_{};
  bool proven_ = false, notProven_ = false, expired_ = false, responded_ = false;
};

// LEAP runs in two halves. Feed first answers the server's challenge; after EAP-Success,
// ChallengeServer sends ours, and the server's response comes back through Feed with code
// Response. msk_ stays empty until that response is verified, and Finish relies on this.
class LeapPeer : public PeerMethod {
 public:
  LeapPeer(PeerShared& s, std::string identity) : s_(s), user_(UserOf(identity)) {}
  std::vector<EapPacket> Feed(const EapPacket& in) override {
    if (in.data.size() < sizeof(LeapHeader)) return {};
    if (in.code == EapCode::Request) {
      // Three header octets and the 8-octet challenge make 11.
      if (in.data[2] != 8 || in.data.size() < 11) return {};
      challenge_.assign(in.data.begin() + 3, in.data.begin() + 11);
      auto hash = NtPasswordHash(s_.password);
      auto r = ChallengeResponse(challenge_, hash);
      response_.assign(r.begin(), r.end());
      Bytes data{1, 0, 24};
      Append(data, response_);
      Append(data, View(user_));
      return {Reply(in, data)};
    }
    // The server's response to our challenge.
    if (in.data[2] != 24 || in.data.size() < 27 || apChallenge_.empty()) return {};
    // The server's response is keyed with the MD4 of the NT hash, ours with the NT hash itself, so
    // the two directions cannot be confused.
    Bytes hashHash = Md4(NtPasswordHash(s_.password));
    auto expected = ChallengeResponse(apChallenge_, hashHash);
    Wipe(hashHash);
    ByteView got(in.data.data() + 3, 24);
    if (!SameBytes(expected, got)) {
      notProven_ = true;
      return {};
    }
    auto session = LeapSessionKey(s_.password, apChallenge_, got, challenge_, response_);
    Bytes seed = apChallenge_;
    Append(seed, challenge_);
    msk_ = PasswordMsk(session, EAP_TYPE_LEAP, seed, got);
    return {};
  }
  // EAP-Success after our response: challenge the server in turn.
  std::vector<EapPacket> ChallengeServer(uint8_t identifier) {
    apChallenge_ = RandomBytes(8);
    Bytes data{1, 0, 8};
    Append(data, apChallenge_);
    Append(data, View(user_));
    return {EapPacket{EapCode::Request, identifier, EAP_TYPE_LEAP, data}};
  }
  bool Finish(Bytes& msk) override {
    if (msk_.empty()) return false;
    msk = msk_;
    return true;
  }
  PeerFailure FailureKind() const override {
    return notProven_ ? PeerFailure::ServerNotProven : PeerFailure::Credentials;
  }
  // Lets the conversation tell an EAP-Success that closes our half from one that arrives before
  // any challenge was answered.
  bool answered() const { return !response_.empty(); }

 private:
  PeerShared& s_;
  std::string user_;
  Bytes challenge_, response_, apChallenge_, msk_;
  bool notProven_ = false;
};

// Identity, the method the station wants (a Nak for any other), then the method.
class PeerConversation {
 public:
  PeerConversation(PeerShared& s, bool inner, uint8_t desired, std::string identity)
      : s_(s), inner_(inner), desired_(desired), identity_(std::move(identity)) {}
  virtual ~PeerConversation() = default;

  std::vector<EapPacket> Feed(const EapPacket& in);
  // Once this leaves Running, Feed ignores further packets, so the first verdict stands.
  PeerState state = PeerState::Running;
  PeerFailure failure = PeerFailure::None;
  // Meaningful only when state is Success.
  Bytes msk;
  // What a failure now would mean.
  PeerFailure Classify() const {
    // With no method started, the failure came early: after our Nak it means the server would not
    // switch to the wanted method, without one that it refused the identity.
    if (!method_) return naked_ ? PeerFailure::MethodRejected : PeerFailure::IdentityRejected;
    return method_->FailureKind();
  }
  // A tunnel asks this to learn whether the inner method has its key, without waiting for an inner
  // EAP-Success and without changing the state.
  bool methodDone(Bytes& out) { return method_ && method_->Finish(out); }

 private:
  std::unique_ptr<PeerMethod> Make();

  PeerShared& s_;
  bool inner_;
  uint8_t desired_;
  std::string identity_;
  bool naked_ = false;
  std::unique_ptr<PeerMethod> method_;
  // Points into method_ and is set for LEAP only. It stays valid because Make runs only while
  // method_ is empty, so a method in use is not replaced.
  LeapPeer* leap_ = nullptr;
};

// Declared ahead of its class because the two need each other: Make creates a TlsPeer, and a
// TlsPeer holds a PeerConversation.
std::unique_ptr<PeerMethod> MakeTlsPeer(PeerShared& s, uint8_t type, bool inner);

std::unique_ptr<PeerMethod> PeerConversation::Make() {
  switch (desired_) {
    case EAP_TYPE_MD5:
      return std::make_unique<Md5Peer>(s_);
    case EAP_TYPE_GTC:
      return std::make_unique<GtcPeer>(s_, identity_);
    case EAP_TYPE_MSCHAPV2:
      return std::make_unique<MsChapV2Peer>(s_, identity_);
    case EAP_TYPE_LEAP: {
      auto m = std::make_unique<LeapPeer>(s_, identity_);
      leap_ = m.get();
      return m;
    }
    case EAP_TYPE_TLS:
    case EAP_TYPE_PEAP:
    case EAP_TYPE_TTLS:
      return MakeTlsPeer(s_, desired_, inner_);
    case EAP_TYPE_FAST:
      return MakeFastPeer(s_);
    default:
      return nullptr;
  }
}

std::vector<EapPacket> PeerConversation::Feed(const EapPacket& in) {
  if (state != PeerState::Running) return {};
  switch (in.code) {
    case EapCode::Success:
      // For LEAP this success ends only the first half, so the state stays Running and our
      // challenge goes out under the next identifier, 255 wrapping to 0.
      if (leap_ && leap_->answered() && !inner_) return leap_->ChallengeServer(uint8_t(in.identifier + 1));
      if (method_ && method_->Finish(msk)) {
        state = PeerState::Success;
      } else {
        state = PeerState::Failure;  // a success the method did not earn is not trusted
        failure = method_ ? method_->FailureKind() : PeerFailure::Protocol;
        // Credentials is the method's answer when it knows nothing more precise. The server has
        // just claimed success, so it did not refuse them; what is missing is its own proof.
        if (failure == PeerFailure::Credentials) failure = PeerFailure::ServerNotProven;
      }
      return {};
    case EapCode::Failure:
      state = PeerState::Failure;
      failure = Classify();
      return {};
    case EapCode::Response: {
      // Of the methods here only LEAP has the server answer a request of ours. That single
      // response settles the outcome at once, either way.
      if (!leap_) return {};
      auto out = leap_->Feed(in);
      Bytes key;
      if (leap_->Finish(key)) {
        msk = key;
        state = PeerState::Success;
      } else {
        state = PeerState::Failure;
        failure = leap_->FailureKind();
      }
      return out;
    }
    case EapCode::Request:
      break;
  }
  // Identity and notification requests are handled before the method check, so they get an answer
  // even in the middle of a method.
  if (in.type == EAP_TYPE_IDENTITY) return {Reply(in, ToBytes(identity_))};
  if (in.type == EAP_TYPE_NOTIFICATION) return {Reply(in, {})};
  if (in.type != desired_) {
    if (method_) return {};  // no second method in one conversation
    naked_ = true;
    // A Nak's data names the method wanted instead: offered PEAP while MD5 is desired, the peer
    // sends type Nak with the single octet EAP_TYPE_MD5.
    return {Reply(EapPacket{in.code, in.identifier, EAP_TYPE_NAK, {}}, {desired_})};
  }
  if (!method_) method_ = Make();
  if (!method_) return {};  // a method this peer does not speak
  return method_->Feed(in);
}

// The station's side of EAP-TLS, PEAPv0 and TTLS on TLS 1.2.
class TlsPeer : public PeerMethod {
 public:
  // Inside a tunnel the fragments are smaller by the tunnel's record overhead, so that each
  // travels in one fragment of the outer method (servers reassemble tunneled data whose
  // outer packets were fragmented, but some lose the inner conversation's identifier).
  TlsPeer(PeerShared& s, uint8_t type, bool inner)
      : s_(s),
        type_(type),
        nested_(inner),
        fragments_(inner && s.cfg.fragmentSize > 2 * kTunnelOverhead ? s.cfg.fragmentSize - kTunnelOverhead
                                                                     : s.cfg.fragmentSize) {}
  ~TlsPeer() override { Wipe(ttlsAuth_); }

  std::vector<EapPacket> Feed(const EapPacket& in) override {
    // Framing is settled before TLS sees anything. Fragment acknowledgements and our own pending
    // fragments are answered from here, and only a complete message goes on to the engine.
    EapTlsReassembler::Step step = reassembly_.Receive(in.data, fragments_, kVersion);
    switch (step.kind) {
      case EapTlsReassembler::Step::Error:
        return {};  // malformed: dropped, the exchange runs into its time-out or EAP-Failure
      case EapTlsReassembler::Step::Answer:
        return {Reply(in, std::move(step.data))};
      case EapTlsReassembler::Step::Idle:
        // The handshake begins on a Start with no engine yet. A repeated Start is merely
        // acknowledged, so it cannot throw away a handshake under way.
        if ((reassembly_.flags() & EAPTLS_START) && !engine_) return Begin(in);
        return {Ack(in)};
      case EapTlsReassembler::Step::Message:
        break;
    }
    Bytes records = std::move(step.data);
    if (!engine_ || engine_->status() == TlsEngine::Status::Failed) return {Ack(in)};
    // Taken before the engine is fed, so that the steps due at the handshake's end run once, on
    // the packet that completes it.
    const bool wasUp = engine_->status() == TlsEngine::Status::Established;
    Bytes out = engine_->Feed(records);
    if (engine_->status() == TlsEngine::Status::Failed) {
      // The order matters: refusing the server's certificate makes our own engine fail as well, so
      // that cause is tested first. An alert from the server is read as a refusal of our
      // certificate only in EAP-TLS, where we present one.
      failure_ = rejectedServer_                                         ? PeerFailure::ServerCertRejected
                 : type_ == EAP_TYPE_TLS && engine_->receivedAlert() >= 0 ? PeerFailure::ClientCertRejected
                                                                         : PeerFailure::Protocol;
      return Send(in, std::move(out));  // our alert, or an empty answer to the server's
    }
    // EAP-TLS: once our certificate is on its way, a failure before the server's Finished
    // is its refusal of that certificate (some servers send no alert first).
    if (type_ == EAP_TYPE_TLS && engine_->status() == TlsEngine::Status::InProgress && !out.empty())
      failure_ = PeerFailure::ClientCertRejected;
    if (engine_->status() == TlsEngine::Status::Established && !wasUp) {
      // With the tunnel up, certificates are settled, so a failure from now on points to the
      // credentials until the inner phase reports something more precise.
      failure_ = PeerFailure::Credentials;
      if (type_ == EAP_TYPE_TLS) complete_ = true;
      // In PEAP the server speaks first inside the tunnel, so only the conversation is prepared.
      // In TTLS the client speaks first, so its credentials join the handshake's last records in
      // the same message.
      if (type_ == EAP_TYPE_PEAP) {
        inner_ = std::make_unique<PeerConversation>(s_, true, s_.cfg.innerMethod, InnerIdentity());
      }
      if (type_ == EAP_TYPE_TTLS) Append(out, engine_->Write(TtlsCredentials()));
    }
    // Tunneled data can arrive together with the last handshake records. It is taken after the
    // block above, because Peap and Ttls need the inner_ made there.
    Bytes data = engine_->TakeReceived();
    if (!data.empty()) {
      Bytes answer = type_ == EAP_TYPE_PEAP ? Peap(in, data) : type_ == EAP_TYPE_TTLS ? Ttls(data) : Bytes{};
      if (!answer.empty()) Append(out, engine_->Write(answer));
      Wipe(answer);
      Wipe(data);
    }
    return Send(in, std::move(out));
  }

  bool Finish(Bytes& msk) override {
    if (!complete_ || !engine_) return false;
    // One export serves both keys: the first half is the MSK, the second the EMSK. A TLS method
    // nested in this one also writes s_.emsk, but the outer Finish comes later, at the outer
    // EAP-Success, and overwrites it.
    Bytes keys = engine_->Export(type_ == EAP_TYPE_TTLS ? kTtlsKeyLabel : kTlsKeyLabel, 2 * kMskSize);
    if (keys.size() != 2 * kMskSize) return false;
    msk.assign(keys.begin(), keys.begin() + kMskSize);
    s_.emsk.assign(keys.begin() + kMskSize, keys.end());
    Wipe(keys);
    return true;
  }
  PeerFailure FailureKind() const override { return failure_; }

 private:
  static constexpr uint8_t kVersion = 0;  // PEAPv0, TTLSv0
  static constexpr size_t kTunnelOverhead = 128;  // record header, IV, MAC and padding, EAP headers

  EapPacket Ack(const EapPacket& in) const { return Reply(in, {kVersion}); }

  std::vector<EapPacket> Send(const EapPacket& in, Bytes records) {
    // EAP is strictly request and answer, so the server gets a packet even when TLS has nothing to
    // say.
    if (records.empty()) return {Ack(in)};
    // Only the first fragment leaves here. The rest stay in fragments_, and the reassembler hands
    // them out one by one as the server acknowledges.
    fragments_.Load(std::move(records));
    return {Reply(in, fragments_.Next(kVersion))};
  }

  std::vector<EapPacket> Begin(const EapPacket& in) {
    TlsSettings settings;
    // Only EAP-TLS shows a client certificate; in PEAP and TTLS the station authenticates inside
    // the tunnel.
    if (type_ == EAP_TYPE_TLS) {
      settings.chain = s_.cfg.clientChain;
      settings.key = ParsePrivateKey(s_.cfg.clientKey);
    }
    // The callback captures this, which is sound because this object owns the engine and so
    // outlives it.
    settings.verify = [this](const std::vector<Bytes>& chain) {
      // Inside a tunnel the same server shows the same chain again: already decided.
      if (nested_ && s_.serverAccepted && s_.serverCert && s_.serverCert->chain == chain) return true;
      rejectedServer_ = !s_.JudgeServer(chain);
      return !rejectedServer_;
    };
    engine_ = std::make_unique<TlsEngine>(settings);
    failure_ = PeerFailure::Protocol;
    return Send(in, engine_->Start());
  }

  std::string InnerIdentity() const {
    return s_.cfg.innerIdentity.empty() ? s_.cfg.outerIdentity : s_.cfg.innerIdentity;
  }

  // PEAPv0's inner phase: compressed EAP requests for the inner method, then the Result.
  Bytes Peap(const EapPacket& outer, ByteView data) {
    if (!inner_) return {};
    if (IsWholeExtensionsPacket(data)) {
      Bytes innerMsk;
      // Success needs both sides: the server's Result must say so and the inner method must have
      // its key. If the server claims success too early, the answer is a failure Result and
      // complete_ stays false.
      const bool ok = PeapResultOf(data.subspan(5)) == PEAP_RESULT_SUCCESS && inner_->methodDone(innerMsk);
      Wipe(innerMsk);
      if (ok) complete_ = true;
      Bytes answer{uint8_t(EapCode::Response), data[1], 0, 0, kEapTypeExtensions};
      Append(answer, PeapResultData(ok ? PEAP_RESULT_SUCCESS : PEAP_RESULT_FAILURE));
      answer[3] = uint8_t(answer.size());
      return answer;
    }
    // PEAPv0 sends inner packets without their EAP header, so data starts at the type octet, and
    // the code and identifier are put back from the outer exchange. Inner Success and Failure keep
    // their header and are known by code 3 or 4 with a length of 4, as in 3, 9, 0, 4.
    std::optional<EapPacket> packet;
    if (data.size() >= 4 && (data[0] == 3 || data[0] == 4) && Be16(data.data() + 2) == 4)
      packet = DecodeEap(data);  // an inner EAP-Success or EAP-Failure, whole
    else if (!data.empty())
      packet = EapPacket{EapCode::Request, outer.identifier, data[0], Bytes(data.begin() + 1, data.end())};
    if (!packet) return {};
    Bytes answer;
    for (const EapPacket& p : inner_->Feed(*packet)) {
      Bytes whole = EncodeEap(p);
      // The answer loses its EAP header in the same way before it enters the tunnel.
      answer.insert(answer.end(), whole.begin() + sizeof(EapHeader), whole.end());
    }
    // Refreshed after every inner packet, so an outer EAP-Failure can be explained by what
    // happened inside.
    failure_ = inner_->Classify();
    return answer;
  }

  // TTLS: the inner identity and credentials as attributes, right after the handshake.
  Bytes TtlsCredentials() {
    const std::string identity = InnerIdentity();
    Bytes out;
    if (s_.cfg.ttlsInner == TtlsInner::Eap) {
      // The client opens the inner EAP conversation itself: its identity goes out unasked, under
      // identifier 0, and MD5 is the inner method.
      inner_ = std::make_unique<PeerConversation>(s_, true, EAP_TYPE_MD5, identity);
      PutAvp(out, AVP_EAP_MESSAGE, EncodeEap({EapCode::Response, 0, EAP_TYPE_IDENTITY, ToBytes(identity)}));
      return out;
    }
    PutAvp(out, AVP_USER_NAME, View(identity));
    const std::string user = UserOf(identity);
    const std::string& pw = s_.password;
    // The challenge comes out of the tunnel's own keys instead of being sent by the server. Both
    // ends can compute it, so credentials made for this tunnel do not fit another. CHAP and
    // MS-CHAPv2 use 16 octets and take the 17th as identifier.
    Bytes ch = engine_->Export(kTtlsChallengeLabel, 17);
    if (ch.size() != 17) return {};
    switch (s_.cfg.ttlsInner) {
      case TtlsInner::Pap: {
        Bytes padded = ToBytes(pw);
        // Zero padding to a multiple of 16 hides the exact length: 5 octets become 16, 16 stay 16
        // and 17 become 32. An empty password would round to 0 and is raised to 16.
        padded.resize((padded.size() + 15) / 16 * 16 + (padded.empty() ? 16 : 0), 0);
        PutAvp(out, AVP_USER_PASSWORD, padded);
        Wipe(padded);
        break;
      }
      case TtlsInner::Chap: {
        PutAvp(out, AVP_CHAP_CHALLENGE, ByteView(ch).first(16));
        auto r = ChapMd5(ch[16], pw, ByteView(ch).first(16));
        Bytes v{ch[16]};
        Append(v, r);
        PutAvp(out, AVP_CHAP_PASSWORD, v);
        break;
      }
      case TtlsInner::MsChap: {
        PutAvp(out, AVP_MS_CHAP_CHALLENGE, ByteView(ch).first(8), kVendorMicrosoft);
        auto hash = NtPasswordHash(pw);
        auto r = ChallengeResponse(ByteView(ch).first(8), hash);
        OPENSSL_cleanse(hash.data(), hash.size());
        // MS-CHAP takes only 8 octets as its challenge, so the ninth is the identifier. Two octets
        // and the empty 24-octet LAN Manager field make 26, and the NT response brings the value
        // to 50.
        Bytes v{ch[8], 1};  // identifier, flags: use the NT response
        v.resize(26, 0);    // no LAN Manager response
        Append(v, r);
        PutAvp(out, AVP_MS_CHAP_RESPONSE, v, kVendorMicrosoft);
        break;
      }
      case TtlsInner::MsChapV2:
      case TtlsInner::Eap: {
        // The challenge, identifier, peer challenge, response and user are kept, because Ttls
        // needs all of them to check the server's success attribute.
        ttlsAuth_.assign(ch.begin(), ch.begin() + 16);
        ttlsIdent_ = ch[16];
        PutAvp(out, AVP_MS_CHAP_CHALLENGE, ttlsAuth_, kVendorMicrosoft);
        ttlsPeer_ = RandomBytes(16);
        ttlsNt_ = MsChapV2NtResponse(ttlsAuth_, ttlsPeer_, user, pw);
        Bytes v{ch[16], 0};
        Append(v, ttlsPeer_);
        // Identifier, flags and peer challenge take 18 octets; the resize adds 8 reserved zeros,
        // so the NT response starts at octet 26.
        v.resize(26, 0);
        Append(v, ttlsNt_);
        PutAvp(out, AVP_MS_CHAP2_RESPONSE, v, kVendorMicrosoft);
        ttlsUser_ = user;
        break;
      }
    }
    // PAP, CHAP and MS-CHAP end with EAP-Success or EAP-Failure straight away.
    if (s_.cfg.ttlsInner != TtlsInner::MsChapV2) complete_ = true;
    return out;
  }

  // TTLS: the server's attributes: MS-CHAPv2's success, or the inner EAP conversation.
  Bytes Ttls(ByteView data) {
    auto avps = ParseAvps(data);
    if (!avps) return {};
    if (const Avp* success = FindAvp(*avps, AVP_MS_CHAP2_SUCCESS, kVendorMicrosoft)) {
      const std::string expected =
          MsChapV2AuthenticatorResponse(s_.password, ttlsNt_, ttlsPeer_, ttlsAuth_, ttlsUser_);
      // The value is our identifier followed by the authenticator text. The length is tested
      // first, so the octet and the subspan after it stay within the data.
      if (success->data.size() < 1 + expected.size() || success->data[0] != ttlsIdent_ ||
          ToText(ByteView(success->data).subspan(1, expected.size())) != expected) {
        failure_ = PeerFailure::ServerNotProven;
        return {};
      }
      complete_ = true;
      return {};  // acknowledged with an empty answer
    }
    Bytes answer;
    for (const Avp& a : *avps) {
      // The vendor is checked as well as the code, since a vendor may use the same number for
      // something else.
      if (a.code != AVP_EAP_MESSAGE || a.vendor || !inner_) continue;
      auto packet = DecodeEap(a.data);
      if (!packet) return {};
      for (const EapPacket& p : inner_->Feed(*packet)) PutAvp(answer, AVP_EAP_MESSAGE, EncodeEap(p));
      failure_ = inner_->Classify();
      Bytes innerMsk;
      if (inner_->methodDone(innerMsk)) complete_ = true;  // TTLS-EAP ends with EAP-Success
      Wipe(innerMsk);
    }
    return answer;
  }

  PeerShared& s_;
  uint8_t type_;
  bool nested_;  // EAP-TLS inside a tunnel
  EapTlsReassembler reassembly_;
  EapTlsFragmenter fragments_;
  std::unique_ptr<TlsEngine> engine_;
  std::unique_ptr<PeerConversation> inner_;
  PeerFailure failure_ = PeerFailure::Protocol;
  bool rejectedServer_ = false;
  // Finish gives no key before this is set: at the handshake's end for EAP-TLS, at an agreed
  // Result for PEAP, and for TTLS when the inner method's own end is reached.
  bool complete_ = false;
  Bytes ttlsAuth_, ttlsPeer_;
  std::array<uint8_t, 24> ttlsNt_{};
  uint8_t ttlsIdent_ = 0;
  std::string ttlsUser_;
};

std::unique_ptr<PeerMethod> MakeTlsPeer(PeerShared& s, uint8_t type, bool inner) {
  return std::make_unique<TlsPeer>(s, type, inner);
}

// The inner conversation of a tunnel, for the EAP-FAST peer in its own file.
class InnerConversation : public InnerPeer {
 public:
  InnerConversation(PeerShared& s, uint8_t method, std::string identity) : c_(s, true, method, std::move(identity)) {}
  std::vector<EapPacket> Feed(const EapPacket& in) override { return c_.Feed(in); }
  PeerFailure Classify() const override { return c_.Classify(); }
  bool MethodDone(Bytes& msk) override { return c_.methodDone(msk); }

 private:
  PeerConversation c_;
};

}  // namespace

std::unique_ptr<InnerPeer> MakeInnerPeer(PeerShared& s, uint8_t method, std::string identity) {
  return std::make_unique<InnerConversation>(s, method, std::move(identity));
}

// The conversation and its methods hold references to shared. Members are destroyed in reverse
// order, so shared must stay declared first to outlive them.
struct EapPeer::Impl {
  PeerShared shared;
  std::unique_ptr<PeerConversation> conversation;
};

EapPeer::EapPeer(PeerConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->shared.cfg = std::move(config);
  // The working password is a copy, so a retry or a change replaces it without touching the
  // configured one.
  impl_->shared.password = impl_->shared.cfg.password;
  const PeerConfig& c = impl_->shared.cfg;
  impl_->conversation = std::make_unique<PeerConversation>(impl_->shared, false, c.method, c.outerIdentity);
}

EapPeer::~EapPeer() {
  Wipe(impl_->shared.password);
  Wipe(impl_->shared.cfg.password);
  Wipe(impl_->shared.cfg.newPassword);
  for (std::string& p : impl_->shared.cfg.retryPasswords) Wipe(p);
  Wipe(impl_->shared.cfg.clientKey);
  Wipe(impl_->shared.emsk);
  Wipe(msk_);
  Wipe(emsk_);
}

// A packet that does not decode, or one that comes after the verdict, gets no answer. Results are
// copied out of the conversation after each packet, so the accessors show the state as of the last
// one, and keys are taken over only on success.
std::vector<Bytes> EapPeer::Feed(ByteView eapPacket) {
  auto in = DecodeEap(eapPacket);
  if (!in || state_ != PeerState::Running) return {};
  std::vector<Bytes> out;
  for (const EapPacket& p : impl_->conversation->Feed(*in)) out.push_back(EncodeEap(p));
  PeerConversation& c = *impl_->conversation;
  state_ = c.state;
  failure_ = c.failure;
  if (state_ == PeerState::Success) {
    msk_ = c.msk;
    emsk_ = impl_->shared.emsk;
  }
  provisioned_ = impl_->shared.provisioned;
  serverCert_ = impl_->shared.serverCert;
  retries_ = impl_->shared.retries;
  passwordChanged_ = impl_->shared.passwordChanged;
  return out;
}

// The PMK is the start of the MSK. Before success msk_ is empty, and so is the result.
Bytes EapPeer::pmk() const {
  if (msk_.size() < kPmkSize) return {};
  return Bytes(msk_.begin(), msk_.begin() + kPmkSize);
}

}  // namespace plat::airauth
