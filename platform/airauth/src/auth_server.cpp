// The authentication server: sessions, the conversation, and the methods that run without
// a tunnel (MD5, GTC, LEAP, MS-CHAPv2; the certificate proof inside tunnels).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "bytes.h"
#include "certs.h"
#include "plat/gcc_false_positive.h"
#include "server_internal.h"
#include "tls_engine.h"

namespace plat::airauth {

// The switch has no default, so the final "?" is reached only by a value that matches none of the
// cases.
const char* AuthFailureName(AuthFailure failure) {
  switch (failure) {
    case AuthFailure::None:
      return "none";
    case AuthFailure::UnknownIdentity:
      return "unknown identity";
    case AuthFailure::MethodRejected:
      return "method rejected";
    case AuthFailure::BadCredentials:
      return "bad credentials";
    case AuthFailure::PasswordExpired:
      return "password expired";
    case AuthFailure::ClientCertRejected:
      return "client certificate rejected";
    case AuthFailure::ServerCertRejected:
      return "server certificate rejected";
    case AuthFailure::InvalidPac:
      return "invalid PAC";
    case AuthFailure::Provisioned:
      return "PAC provisioned";
    case AuthFailure::Protocol:
      return "protocol";
  }
  return "?";
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter: std::tolower is undefined for a negative char, which bytes above 127 become where
// char is signed. The comparison goes byte by byte, so it does not fold multi-byte letters.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {
struct SplitName {
  std::string user, domain;
};
// A backslash wins over an at sign: the first backslash splits, otherwise the last at sign does.
// "KVTEST\alice" gives user "alice" and domain "KVTEST"; "alice@a@b" gives user "alice@a" and
// domain "b". With neither, the whole text is the user and the domain stays empty.
SplitName Split(const std::string& identity) {
  if (auto slash = identity.find('\\'); slash != std::string::npos)
    return {identity.substr(slash + 1), identity.substr(0, slash)};
  if (auto at = identity.rfind('@'); at != std::string::npos) return {identity.substr(0, at), identity.substr(at + 1)};
  return {identity, {}};
}

// Any type without a case of its own comes out as Fast, so a type taken from a packet has to be
// checked against a table of known types first, as Eligible does before it calls Allows.
AuthMethod MethodOf(uint8_t type) {
  switch (type) {
    case EAP_TYPE_MD5:
      return AuthMethod::Md5;
    case EAP_TYPE_GTC:
      return AuthMethod::Gtc;
    case EAP_TYPE_TLS:
      return AuthMethod::Tls;
    case EAP_TYPE_LEAP:
      return AuthMethod::Leap;
    case EAP_TYPE_TTLS:
      return AuthMethod::Ttls;
    case EAP_TYPE_PEAP:
      return AuthMethod::Peap;
    case EAP_TYPE_MSCHAPV2:
      return AuthMethod::MsChapV2;
    default:
      return AuthMethod::Fast;
  }
}

// This table and the next only say which types may run outside or inside a tunnel. Their order
// does not set a preference: each listed type maps to a different AuthMethod, and the account's
// own method list is walked first when a method is chosen.
constexpr uint8_t kOuterTypes[] = {EAP_TYPE_PEAP, EAP_TYPE_TTLS,     EAP_TYPE_FAST, EAP_TYPE_TLS,
                                   EAP_TYPE_LEAP, EAP_TYPE_MSCHAPV2, EAP_TYPE_GTC,  EAP_TYPE_MD5};
constexpr uint8_t kInnerTypes[] = {EAP_TYPE_MSCHAPV2, EAP_TYPE_GTC, EAP_TYPE_TLS, EAP_TYPE_MD5};

bool IsTunnel(uint8_t t) { return t == EAP_TYPE_PEAP || t == EAP_TYPE_TTLS || t == EAP_TYPE_FAST || t == EAP_TYPE_TLS; }
}  // namespace

std::string UserPart(const std::string& identity) { return Split(identity).user; }

// The pointer returned points into config.accounts, so it lasts only as long as that
// configuration; a conversation holds its snapshot for this reason. An identity with an empty user
// part, such as "@KVTEST", finds nothing, even if an account lists it among its identities.
const Account* FindAccount(const AuthServerConfig& config, const std::string& identity) {
  SplitName name = Split(identity);
  if (name.user.empty()) return nullptr;
  // The whole identity names the account: its user and its domain (none when it has none),
  // or one of the identities it lists. "alice" alone is not "alice@KVTEST".
  for (const Account& a : config.accounts)
    if (IEquals(a.user, name.user) && IEquals(a.domain, name.domain)) return &a;
  // Listed identities come in a second pass, so a direct match of user and domain on a later
  // account beats an alias on an earlier one.
  for (const Account& a : config.accounts)
    for (const std::string& other : a.identities)
      if (IEquals(other, identity)) return &a;
  return nullptr;
}

bool Allows(const Account& account, uint8_t eapType) {
  return std::find(account.methods.begin(), account.methods.end(), MethodOf(eapType)) != account.methods.end();
}

// Either criterion is enough: a thumbprint that differs still leaves the subject to be tried,
// against the full subject text and then the common name. An account with neither configured
// matches no certificate.
bool CertMatches(const Account& account, const Bytes& leaf) {
  if (!account.certThumbprint.empty() && SameBytes(account.certThumbprint, Thumbprint(leaf))) return true;
  if (!account.certSubject.empty())
    return IEquals(account.certSubject, SubjectText(leaf)) || IEquals(account.certSubject, CommonName(leaf));
  return false;
}

namespace {

// Takes the next identifier from the conversation's counter. AuthConversation::Feed compares
// answers with the counter's current value, so building another request makes a late answer to the
// previous one be dropped.
EapPacket Request(IdCounter& ids, uint8_t type, Bytes data) {
  return EapPacket{EapCode::Request, ids.next(), type, std::move(data)};
}

// The false in both helpers is endSent: the final EAP-Success or EAP-Failure has not gone out yet,
// and AuthSession::Feed adds it. A default Verdict, written {} in the methods, means the exchange
// continues.
Verdict Fail(AuthFailure why) { return Verdict{Verdict::Failure, why, {}, false, {}}; }
Verdict Succeed(Bytes msk) { return Verdict{Verdict::Success, AuthFailure::None, std::move(msk), false, {}}; }

class Md5Method : public ServerMethod {
 public:
  Md5Method(const Account& a, const AuthServerConfig& c) : account_(a), name_(c.serverName) {}
  EapPacket First(IdCounter& ids) override {
    challenge_ = RandomBytes(16);
    // The braces make one byte of value 16, the length of the challenge that follows. Parentheses
    // would make sixteen zero bytes instead.
    Bytes data{16};
    Append(data, challenge_);
    Append(data, View(name_));
    EapPacket p = Request(ids, EAP_TYPE_MD5, std::move(data));
    // The identifier is part of what the station hashes with the password and challenge, so it is
    // kept until the response is checked.
    requestId_ = p.identifier;
    return p;
  }
  Verdict Feed(const EapPacket& in, IdCounter&, std::vector<EapPacket>&) override {
    // One length byte and a 16-byte hash make the minimum of 17. Whatever follows, such as the
    // station's name, is ignored.
    if (in.data.size() < 17 || in.data[0] != 16) return Fail(AuthFailure::Protocol);
    ByteView response(in.data.data() + 1, 16);
    auto expected = ChapMd5(requestId_, account_.password, challenge_);
    if (!SameBytes(expected, response)) return Fail(AuthFailure::BadCredentials);
    return Succeed(PasswordMsk(View(account_.password), EAP_TYPE_MD5, challenge_, response));
  }

 private:
  const Account& account_;
  std::string name_;
  Bytes challenge_;
  uint8_t requestId_ = 0;
};

class GtcMethod : public ServerMethod {
 public:
  explicit GtcMethod(const Account& a) : account_(a) {}
  EapPacket First(IdCounter& ids) override {
    EapPacket p = Request(ids, EAP_TYPE_GTC, ToBytes("Password"));
    requestId_ = p.identifier;
    return p;
  }
  Verdict Feed(const EapPacket& in, IdCounter&, std::vector<EapPacket>&) override {
    // The whole of the data has to equal the password: a trailing zero or line break sent by a
    // station makes it fail.
    if (!SameBytes(in.data, View(account_.password))) return Fail(AuthFailure::BadCredentials);
    // GTC exchanges no random challenge, so the user name followed by the request's identifier
    // byte takes its place in the key derivation.
    Bytes challenge = ToBytes(account_.user);
    challenge.push_back(requestId_);
    return Succeed(PasswordMsk(View(account_.password), EAP_TYPE_GTC, challenge, {}));
  }

 private:
  const Account& account_;
  uint8_t requestId_ = 0;
};

// EAP-MSCHAPv2 (RFC 2759 responses), with retries by a new challenge in the failure packet.
class MsChapV2Method : public ServerMethod {
 public:
  // tunnelChallenges: EAP-FAST's anonymous provisioning takes the server's and the peer's
  // challenges (16 bytes each) from the tunnel's keys.
  MsChapV2Method(const Account& a, const AuthServerConfig& c, ServerState& server, ByteView tunnelChallenges = {})
      : account_(a), server_(server), name_(c.serverName), retriesLeft_(c.msChapV2Retries) {
    // Bytes 0 to 15 are the server's challenge and 16 to 31 the peer's. With any other size, the
    // empty default included, both stay empty and First draws a random challenge.
    if (tunnelChallenges.size() == 32) peerChallenge_.assign(tunnelChallenges.begin() + 16, tunnelChallenges.end());
    if (tunnelChallenges.size() == 32) challenge_.assign(tunnelChallenges.begin(), tunnelChallenges.begin() + 16);
  }
  EapPacket First(IdCounter& ids) override {
    if (peerChallenge_.empty()) challenge_ = RandomBytes(16);
    Bytes value{16};
    Append(value, challenge_);
    Append(value, View(name_));
    return Packet(ids, MSCHAPV2_CHALLENGE, value);
  }
  Verdict Feed(const EapPacket& in, IdCounter& ids, std::vector<EapPacket>& out) override {
    if (in.data.empty()) return Fail(AuthFailure::Protocol);
    const uint8_t op = in.data[0];
    // Each packet is judged by what was last sent. A failure acknowledgement counts as bad
    // credentials only after a retry was offered; as the first answer it is a protocol error.
    switch (state_) {
      case State::Response:
      case State::Retry:
        if (op == MSCHAPV2_FAILURE && state_ == State::Retry) return Fail(AuthFailure::BadCredentials);
        if (op != MSCHAPV2_RESPONSE) return Fail(AuthFailure::Protocol);
        return Judge(in, ids, out);
      case State::SuccessAck:
        if (op != MSCHAPV2_SUCCESS) return Fail(AuthFailure::Protocol);
        // The keys were made when the response was accepted but are handed over only now, once the
        // station has acknowledged the server's own proof.
        return Succeed(msk_);
      case State::FailureAck:
        return Fail(AuthFailure::BadCredentials);
      case State::Change:
        if (op == MSCHAPV2_CHANGE_PASSWORD) return Change(in, ids, out);
        // A station that answers the expiry notice with a failure packet declines to change the
        // password, so the expiry is the reason reported.
        return Fail(op == MSCHAPV2_FAILURE ? AuthFailure::PasswordExpired : AuthFailure::Protocol);
    }
    return Fail(AuthFailure::Protocol);
  }

 private:
  // Response and Retry both lead to Judge, which moves on to SuccessAck, Retry, FailureAck or
  // Change. Change leads to SuccessAck or FailureAck, and in those two the station's next packet
  // ends the method.
  enum class State { Response, SuccessAck, Retry, FailureAck, Change } state_ = State::Response;

  // The password, challenge_ and user must be the ones the accepted response was computed with, or
  // the station will reject the authenticator response. That is why Judge passes the name as the
  // station spelled it and Change passes the account's.
  Verdict Succeeded(IdCounter& ids, std::vector<EapPacket>& out, const std::string& password,
                    const MsChapV2ResponseValue& v, const std::string& user) {
    msk_ = MsChapV2Msk(password, v.ntResponse);
    std::string message =
        MsChapV2AuthenticatorResponse(password, v.ntResponse, v.peerChallenge, challenge_, user) + " M=OK";
    out.push_back(Packet(ids, MSCHAPV2_SUCCESS, View(message)));
    state_ = State::SuccessAck;
    return {};
  }

  // The station's new password: decrypted with the old password's hash, proven by the
  // encrypted old hash and by a response made with it to the failure packet's challenge.
  Verdict Change(const EapPacket& in, IdCounter& ids, std::vector<EapPacket>& out) {
    if (in.data.size() < sizeof(MsChapV2Header) + sizeof(MsChapV2ChangePassword)) return Fail(AuthFailure::Protocol);
    MsChapV2ChangePassword c;
    std::memcpy(&c, in.data.data() + sizeof(MsChapV2Header), sizeof c);
    auto password = DecryptNewPassword(ByteView(c.encryptedPassword), account_.password);
    // The order of the tests matters: the password is dereferenced only after it is known to
    // exist. The last test uses the challenge that Judge drew for the expiry notice, not the one
    // from the first packet.
    bool ok = password && !password->empty() &&
              SameBytes(OldHashEncryptedWithNewHash(account_.password, *password), c.encryptedHash) &&
              SameBytes(MsChapV2NtResponse(challenge_, c.peerChallenge, account_.user, *password), c.ntResponse);
    if (!ok) {
      if (password) Wipe(*password);
      out.push_back(Packet(ids, MSCHAPV2_FAILURE, View(std::string("E=691 R=0 V=3 M=Password change refused"))));
      state_ = State::FailureAck;
      return {};
    }
    // This updates the server's shared configuration, while account_ still refers to this
    // conversation's older snapshot with the old password. The new one is therefore passed to
    // Succeeded explicitly.
    server_.ChangePassword(account_, *password);
    MsChapV2ResponseValue v{};
    std::memcpy(v.peerChallenge, c.peerChallenge, 16);
    std::memcpy(v.ntResponse, c.ntResponse, 24);
    Verdict verdict = Succeeded(ids, out, *password, v, account_.user);
    Wipe(*password);
    return verdict;
  }

  EapPacket Packet(IdCounter& ids, uint8_t op, ByteView rest) {
    EapPacket p = Request(ids, EAP_TYPE_MSCHAPV2, {});
    // The header holds the opcode, the EAP identifier again and a two-byte big-endian length, left
    // at zero until the rest is appended because it counts header and rest together. A challenge
    // with a 2-character name has 1 + 16 + 2 = 19 bytes of rest, so the length is 23, sent as 0
    // and 23.
    p.data = {op, p.identifier, 0, 0};
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
    Append(p.data, rest);
    KV_GCC_FALSE_POSITIVE_END
    p.data[2] = uint8_t(p.data.size() >> 8);
    p.data[3] = uint8_t(p.data.size());
    return p;
  }

  Verdict Judge(const EapPacket& in, IdCounter& ids, std::vector<EapPacket>& out) {
    // After the four header bytes come the value size at offset 4, the response value at 5 and the
    // station's name up to the end. The size check has to come first, since the next lines read at
    // these fixed offsets.
    if (in.data.size() < sizeof(MsChapV2Header) + 1 + sizeof(MsChapV2ResponseValue) ||
        in.data[4] != sizeof(MsChapV2ResponseValue))
      return Fail(AuthFailure::Protocol);
    MsChapV2ResponseValue v;
    std::memcpy(&v, in.data.data() + 5, sizeof v);
    // Only the first response is tied to the tunnel's peer challenge. After a retry the server's
    // challenge is a fresh random one, and the station may choose its own as well.
    if (!peerChallenge_.empty() && state_ == State::Response &&
        !SameBytes(peerChallenge_, ByteView(v.peerChallenge, sizeof v.peerChallenge)))
      return Fail(AuthFailure::Protocol);  // not the peer challenge of this tunnel
    std::string name = ToText(ByteView(in.data).subspan(5 + sizeof v));
    // The domain is dropped before hashing. The name is compared without regard to case, but the
    // hash covers its exact bytes, so the station's spelling is used below rather than the
    // account's.
    std::string user = UserPart(name);
    bool ok = IEquals(user, account_.user);
    if (ok) {
      auto expected = MsChapV2NtResponse(challenge_, v.peerChallenge, user, account_.password);
      ok = SameBytes(expected, v.ntResponse);
    }
    // Expiry is reported only once the old password has proved right; a wrong one gets the
    // ordinary failure below. The fresh challenge is the one the change-password packet must
    // answer.
    if (ok && account_.passwordExpired) {
      challenge_ = RandomBytes(16);
      std::string message = "E=648 R=0 C=" + HexUpper(challenge_) + " V=3 M=Password expired";
      out.push_back(Packet(ids, MSCHAPV2_FAILURE, View(message)));
      state_ = State::Change;
      return {};
    }
    if (ok) return Succeeded(ids, out, account_.password, v, user);
    std::string message;
    // With a setting of 2 a station has three attempts: the first two wrong answers bring the
    // count to 1 and then 0, each with R=1 and a new challenge, and the third gets R=0.
    if (retriesLeft_ > 0) {
      --retriesLeft_;
      challenge_ = RandomBytes(16);
      message = "E=691 R=1 C=" + HexUpper(challenge_) + " V=3 M=Authentication failed";
      state_ = State::Retry;
    } else {
      message = "E=691 R=0 V=3 M=Authentication failed";
      state_ = State::FailureAck;
    }
    out.push_back(Packet(ids, MSCHAPV2_FAILURE, View(message)));
    return {};
  }

  const Account& account_;
  ServerState& server_;
  std::string name_;
  int retriesLeft_;
  // The challenge that the next response must answer: replaced whenever a failure packet carries a
  // new one, so it must never lag behind what was sent.
  Bytes challenge_;
  Bytes peerChallenge_;  // the one the first response must carry (EAP-FAST anonymous provisioning)
  Bytes msk_;
};

// LEAP: the station answers the server's challenge, the server sends EAP-Success, then the
// station challenges the server and the server's response ends the exchange.
class LeapMethod : public ServerMethod {
 public:
  explicit LeapMethod(const Account& a) : account_(a) {}
  EapPacket First(IdCounter& ids) override {
    challenge_ = RandomBytes(8);
    // The LEAP header: version 1, an unused zero and the length 8 of the challenge that follows;
    // the user name comes after it.
    Bytes data{1, 0, 8};
    Append(data, challenge_);
    Append(data, View(account_.user));
    return Request(ids, EAP_TYPE_LEAP, std::move(data));
  }
  // LEAP's second half has the station send a Request, which AuthConversation::Feed would
  // otherwise drop. This turns true only after the station's own response has been verified.
  bool takesRequests() const override { return awaitingChallenge_; }
  Verdict Feed(const EapPacket& in, IdCounter&, std::vector<EapPacket>& out) override {
    if (in.data.size() < sizeof(LeapHeader) || in.data[0] != 1) return Fail(AuthFailure::Protocol);
    if (!awaitingChallenge_) {
      if (in.code != EapCode::Response || in.data[2] != 24 || in.data.size() < 3 + 24)
        return Fail(AuthFailure::Protocol);
      // Kept for the second half, where the session key is derived from both challenges and both
      // responses.
      response_.assign(in.data.begin() + 3, in.data.begin() + 27);
      auto hash = NtPasswordHash(account_.password);
      auto expected = ChallengeResponse(challenge_, hash);
      OPENSSL_cleanse(hash.data(), hash.size());
      if (!SameBytes(expected, response_)) return Fail(AuthFailure::BadCredentials);
      // EAP-Success goes out in the middle of the exchange, yet the verdict is still Continue: the
      // session stays pending until the station's challenge has been answered.
      out.push_back(EapPacket{EapCode::Success, in.identifier, EAP_TYPE_NONE, {}});
      awaitingChallenge_ = true;
      return {};
    }
    if (in.code != EapCode::Request || in.data[2] != 8 || in.data.size() < 3 + 8) return Fail(AuthFailure::Protocol);
    Bytes apChallenge(in.data.begin() + 3, in.data.begin() + 11);
    auto hash = NtPasswordHash(account_.password);
    // The server answers with the MD4 of the NT hash, where the station used the NT hash itself,
    // so the two directions of the proof use different keys.
    Bytes hashHash = Md4(hash);
    auto apResponse = ChallengeResponse(apChallenge, hashHash);
    OPENSSL_cleanse(hash.data(), hash.size());
    Wipe(hashHash);
    Bytes data{1, 0, 24};
    Append(data, apResponse);
    Append(data, View(account_.user));
    out.push_back(EapPacket{EapCode::Response, in.identifier, EAP_TYPE_LEAP, std::move(data)});
    auto session = LeapSessionKey(account_.password, apChallenge, apResponse, challenge_, response_);
    Bytes seed = apChallenge;
    Append(seed, challenge_);
    Verdict v = Succeed(PasswordMsk(session, EAP_TYPE_LEAP, seed, apResponse));
    OPENSSL_cleanse(session.data(), session.size());
    // The EAP-Success was sent in the first half; without this flag AuthSession::Feed would add a
    // second one.
    v.endSent = true;
    return v;
  }

 private:
  const Account& account_;
  Bytes challenge_, response_;
  bool awaitingChallenge_ = false;
};

}  // namespace

// --- The conversation --------------------------------------------------------------------

AuthConversation::AuthConversation(std::shared_ptr<const AuthServerConfig> config, ServerState& server, bool inner,
                                   InnerRules rules)
    : config_(std::move(config)), server_(server), inner_(inner), rules_(std::move(rules)) {}

AuthConversation::~AuthConversation() = default;

// Once a tunnel method has learned the inner identity, it replaces the outer one, which may be
// anonymous.
std::string AuthConversation::identity() const {
  std::string inner = method_ ? method_->innerIdentity() : std::string();
  return inner.empty() ? identity_ : inner;
}

EapPacket AuthConversation::Start() { return Request(ids_, EAP_TYPE_IDENTITY, {}); }

bool AuthConversation::Eligible(uint8_t type) const {
  if (inner_) {
    if (std::find(std::begin(kInnerTypes), std::end(kInnerTypes), type) == std::end(kInnerTypes)) return false;
    if (rules_.onlyMsChapV2 && type != EAP_TYPE_MSCHAPV2) return false;
    return account_ && Allows(*account_, type);
  }
  if (std::find(std::begin(kOuterTypes), std::end(kOuterTypes), type) == std::end(kOuterTypes)) return false;
  // An identity no account has may still be the anonymous outer identity of a tunnel.
  if (!account_) return IsTunnel(type) && type != EAP_TYPE_TLS;
  return Allows(*account_, type);
}

// The MD5, GTC, MS-CHAPv2 and LEAP cases dereference account_, so the caller must have passed
// Eligible or set the placeholder account. After a Nak this replaces the method offered before,
// and proposed_ tells Feed which type to expect from then on.
Verdict AuthConversation::Choose(uint8_t type, std::vector<EapPacket>& out) {
  proposed_ = type;
  const AuthServerConfig& c = *config_;
  switch (type) {
    case EAP_TYPE_MD5:
      method_ = std::make_unique<Md5Method>(*account_, c);
      break;
    case EAP_TYPE_GTC:
      method_ = std::make_unique<GtcMethod>(*account_);
      break;
    case EAP_TYPE_MSCHAPV2:
      method_ = std::make_unique<MsChapV2Method>(*account_, c, server_, ByteView(rules_.msChapV2Challenges));
      break;
    case EAP_TYPE_LEAP:
      method_ = std::make_unique<LeapMethod>(*account_);
      break;
    default:
      method_ = type == EAP_TYPE_FAST ? MakeFastMethod(config_, server_) : MakeTlsMethod(type, config_, server_, account_);
      break;
  }
  out.push_back(method_->First(ids_));
  phase_ = Phase::Method;
  return {};
}

// Takes one packet through the phases: the identity picks an account and a method, a Nak may
// change the method once, and the rest goes to the method itself. Packets to send are appended to
// out. With *dropped set, nothing has changed and the station may still send the right answer.
Verdict AuthConversation::Feed(const EapPacket& in, std::vector<EapPacket>& out, bool* dropped) {
  *dropped = false;
  if (phase_ == Phase::Done) {
    *dropped = true;
    return {};
  }
  // The phase is tested before method_ is used, since there is no method until Choose has run. A
  // station's Request is let in without a check of its identifier, which the station chose itself.
  const bool stationRequest = in.code == EapCode::Request && phase_ == Phase::Method && method_->takesRequests();
  if (!stationRequest && (in.code != EapCode::Response || in.identifier != ids_.current)) {
    *dropped = true;  // not the answer to our last request
    return {};
  }
  Verdict v;
  if (phase_ == Phase::Identity) {
    if (in.type != EAP_TYPE_IDENTITY) {
      v = Fail(AuthFailure::Protocol);
    } else {
      identity_ = ToText(in.data);
      account_ = FindAccount(*config_, identity_);
      if (inner_ && !rules_.pacIdentity.empty() && !IEquals(rules_.pacIdentity, identity_)) {
        v = Fail(AuthFailure::InvalidPac);  // a PAC belongs to the identity it was provisioned for
      } else if (inner_ && !account_) {
        v = Fail(AuthFailure::UnknownIdentity);
      } else if (inner_ && !Allows(*account_, rules_.outerType)) {
        v = Fail(AuthFailure::MethodRejected);
      } else {
        uint8_t choice = EAP_TYPE_NONE;
        const auto& order = inner_ ? std::vector<uint8_t>(std::begin(kInnerTypes), std::end(kInnerTypes))
                                   : std::vector<uint8_t>(std::begin(kOuterTypes), std::end(kOuterTypes));
        if (account_) {
          // The account's list sets the preference, and the first method that can run at this
          // level wins. Inside a tunnel, an account listing PEAP and then MS-CHAPv2 gets
          // MS-CHAPv2, because PEAP is not an inner type.
          for (AuthMethod m : account_->methods)
            for (uint8_t t : order)
              if (choice == EAP_TYPE_NONE && MethodOf(t) == m && Eligible(t)) choice = t;
        } else {
          // Only an outer conversation gets here without an account. PEAP is just the opening
          // offer, and the station may still ask for TTLS or FAST with a Nak.
          choice = EAP_TYPE_PEAP;
        }
        if (choice == EAP_TYPE_NONE)
          v = Fail(AuthFailure::MethodRejected);
        else
          return Choose(choice, out);
      }
    }
  } else if (in.type == EAP_TYPE_NAK && in.code == EapCode::Response && !nakDone_) {
    // The station wants another method: the first of its list that the account may use.
    nakDone_ = true;
    for (uint8_t wanted : in.data)
      if (Eligible(wanted)) return Choose(wanted, out);
    if (!account_ && !inner_ && !in.data.empty() &&
        std::find(std::begin(kOuterTypes), std::end(kOuterTypes), in.data[0]) != std::end(kOuterTypes)) {
      // An identity no account has: the method runs against an account that nothing
      // matches, so the station learns only that its credentials failed, as from any server.
      placeholder_ = std::make_unique<Account>();
      // The claimed name is used because methods show it or compare it: LEAP sends it in its
      // challenge, and MS-CHAPv2 checks it before the password.
      placeholder_->user = UserPart(identity_);
      placeholder_->password = ToText(RandomBytes(16));
      account_ = placeholder_.get();
      return Choose(in.data[0], out);
    }
    v = Fail(account_ ? AuthFailure::MethodRejected : AuthFailure::UnknownIdentity);
  } else if (in.type != proposed_) {
    v = Fail(AuthFailure::Protocol);
  } else {
    // Once the station has answered in the proposed type it can no longer ask for another: a later
    // Nak fails the type check above and ends the conversation as a protocol error.
    nakDone_ = true;
    v = method_->Feed(in, ids_, out);
    // Whatever the method concluded, a conversation on the placeholder account ends as an unknown
    // identity and without keys.
    if (placeholder_ && v.kind != Verdict::Continue) {
      Wipe(placeholder_->password);
      v.kind = Verdict::Failure;
      v.failure = AuthFailure::UnknownIdentity;
      v.msk.clear();
    }
  }
  if (v.kind != Verdict::Continue) phase_ = Phase::Done;
  return v;
}

// --- Sessions and the server -------------------------------------------------------------

AuthSession::AuthSession(std::shared_ptr<ServerState> server) : server_(std::move(server)) {
  // The snapshot is taken when the session opens, so account changes made later apply to new
  // sessions only.
  conversation_ = std::make_unique<AuthConversation>(server_->snapshot(), *server_, false);
}

AuthSession::~AuthSession() = default;

AuthStep AuthSession::Start() {
  AuthStep step;
  if (!server_->answering) return step;
  step.packets.push_back(EncodeEap(conversation_->Start()));
  return step;
}

// A packet that cannot be decoded, or that the conversation drops, yields a step with no packets
// and a pending outcome, so the exchange can go on. The same goes for packets that arrive while
// the server is not answering.
AuthStep AuthSession::Feed(ByteView eapPacket) {
  AuthStep step;
  step.outcome = outcome_;
  if (!server_->answering || outcome_ != AuthOutcome::Pending) return step;
  auto in = DecodeEap(eapPacket);
  if (!in) return step;
  std::vector<EapPacket> out;
  bool dropped = false;
  Verdict v = conversation_->Feed(*in, out, &dropped);
  for (const EapPacket& p : out) step.packets.push_back(EncodeEap(p));
  step.identity = conversation_->identity();
  if (v.kind == Verdict::Continue) return step;
  if (!v.endSent) {
    EapCode code = v.kind == Verdict::Success ? EapCode::Success : EapCode::Failure;
    // The closing packet repeats the identifier of the station's last packet, as EAP requires of
    // Success and Failure.
    step.packets.push_back(EncodeEap(EapPacket{code, in->identifier, EAP_TYPE_NONE, {}}));
  }
  if (v.kind == Verdict::Success) {
    outcome_ = AuthOutcome::Success;
    step.msk = std::move(v.msk);
    step.emsk = std::move(v.emsk);
    // The PMK is the first kPmkSize bytes of the MSK, so a method that succeeds has to supply at
    // least that many.
    step.pmk.assign(step.msk.begin(), step.msk.begin() + kPmkSize);
  } else {
    outcome_ = AuthOutcome::Failure;
    step.failure = v.failure;
  }
  step.outcome = outcome_;
  return step;
}

AuthServer::AuthServer(AuthServerConfig config) : state_(std::make_shared<ServerState>()) {
  // A key made here lives only in this server's state, so a caller that wants PACs to stay usable
  // with a later server must supply its own.
  state_->pacSealKey = config.pacSealKey.empty() ? RandomBytes(32) : config.pacSealKey;
  Wipe(config.pacSealKey);
  state_->serverKey = ParsePrivateKey(config.serverKey);
  Wipe(config.serverKey);  // kept parsed only
  TlsSettings tls;
  tls.server = true;
  tls.chain = config.chain;
  tls.key = state_->serverKey;
  state_->tlsContext = MakeTlsContext(tls);
  // This has to come last: the keys and the chain are read from config above, and it is moved away
  // here. The secret fields have been wiped by then, so no snapshot carries them.
  state_->config = std::make_shared<const AuthServerConfig>(std::move(config));
}

AuthServer::~AuthServer() = default;

// The configuration is copied, changed and swapped in, never edited in place. Open sessions keep
// the older copy, which keeps their account pointers valid.
void AuthServer::SetAccounts(std::vector<Account> accounts) {
  std::lock_guard lock(state_->mu);
  auto next = std::make_shared<AuthServerConfig>(*state_->config);
  next->accounts = std::move(accounts);
  state_->config = std::move(next);
}

std::vector<Account> AuthServer::accounts() const { return state_->snapshot()->accounts; }

// The account passed in usually belongs to a session's older snapshot, so its counterpart in the
// current configuration is found by user and domain. If SetAccounts has removed it meanwhile,
// nothing changes.
void ServerState::ChangePassword(const Account& account, const std::string& password) {
  std::lock_guard lock(mu);
  auto next = std::make_shared<AuthServerConfig>(*config);
  for (Account& a : next->accounts)
    if (IEquals(a.user, account.user) && IEquals(a.domain, account.domain)) {
      Wipe(a.password);
      a.password = password;
      a.passwordExpired = false;
    }
  config = std::move(next);
}

// The session shares ownership of the state, so it may outlive the AuthServer that opened it.
std::unique_ptr<AuthSession> AuthServer::Open() { return std::make_unique<AuthSession>(state_); }
void AuthServer::SetAnswering(bool on) { state_->answering = on; }
bool AuthServer::answering() const { return state_->answering; }
std::vector<Bytes> AuthServer::chain() const { return state_->snapshot()->chain; }

}  // namespace plat::airauth
