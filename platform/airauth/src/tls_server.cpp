// The server's side of EAP-TLS (RFC 5216), PEAPv0 and TTLS (RFC 5281) on TLS 1.2.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "certs.h"
#include "plat/air_eap_tls.h"
#include "server_internal.h"
#include "tls_engine.h"
#include "tls_methods.h"

namespace plat::airauth {

namespace {

// Runs the server end of EAP-TLS, PEAPv0 and TTLS over one TLS engine, with the EAP type choosing
// the branches. First creates the engine and so must come before Feed, which reassembles the
// station's TLS records, passes them to the engine and sends its output back in fragments. After
// the handshake, EAP-TLS ends on the station's empty acknowledgement, while PEAP and TTLS hand
// decrypted data to an inner conversation or a direct password check. What they encrypt is
// appended to the engine's own output and leaves in the same flight. Success exports the session
// keys from the tunnel.
Verdict Fail(AuthFailure why) { return Verdict{Verdict::Failure, why, {}, false, {}}; }

// Alert 47, illegal parameter, lies between the two ranges and is left out: it says nothing about
// our certificate.
bool IsCertificateAlert(int description) {
  // bad, unsupported, revoked, expired, unknown certificate; unknown CA; access denied
  return (description >= 42 && description <= 46) || description == 48 || description == 49;
}

class TlsMethod : public ServerMethod {
 public:
  TlsMethod(uint8_t type, std::shared_ptr<const AuthServerConfig> config, ServerState& server,
            const Account* outerAccount)
      : type_(type),
        config_(std::move(config)),
        server_(server),
        outerAccount_(outerAccount),
        fragments_(config_->fragmentSize) {}

  std::string innerIdentity() const override { return identity_; }

  EapPacket First(IdCounter& ids) override {
    TlsSettings settings;
    settings.server = true;
    settings.chain = config_->chain;
    settings.key = server_.serverKey;
    settings.context = server_.tlsContext;
    settings.requireClientCert = type_ == EAP_TYPE_TLS;
    // The callback holds a bare this pointer. It stays valid because the engine belongs to this
    // object; moving the object after First would break it.
    settings.verify = [this](const std::vector<Bytes>& chain) { return JudgeClient(chain); };
    engine_ = std::make_unique<TlsEngine>(settings);
    return Request(ids, {EAPTLS_START | kVersion});
  }

  Verdict Feed(const EapPacket& in, IdCounter& ids, std::vector<EapPacket>& out) override {
    if (state_ == State::AlertSent) return Fail(pendingFailure_);  // the station saw our alert
    EapTlsReassembler::Step step = reassembly_.Receive(in.data, fragments_, kVersion);
    switch (step.kind) {
      case EapTlsReassembler::Step::Error:
        return Fail(AuthFailure::Protocol);
      case EapTlsReassembler::Step::Answer:
        out.push_back(Request(ids, std::move(step.data)));
        return {};
      case EapTlsReassembler::Step::Idle:
        return Acknowledged(ids, out);
      case EapTlsReassembler::Step::Message:
        break;
    }
    Bytes records = std::move(step.data);
    if (!engine_ || !engine_->ready() || state_ != State::Running) return Fail(AuthFailure::Protocol);
    const bool wasUp = engine_->status() == TlsEngine::Status::Established;
    Bytes tls = engine_->Feed(records);
    if (engine_->status() == TlsEngine::Status::Failed) {
      // The reason is picked in order. JudgeClient's own refusal wins. Next comes a certificate
      // alert from the station, so alert 48 gives ServerCertRejected and alert 40 gives Protocol.
      // In EAP-TLS, a failure with no alert received and JudgeClient never called is counted
      // against the client's certificate.
      AuthFailure why = rejection_;
      if (why == AuthFailure::None)
        why = engine_->receivedAlert() >= 0 && IsCertificateAlert(engine_->receivedAlert())
                  ? AuthFailure::ServerCertRejected
              : type_ == EAP_TYPE_TLS && !clientJudged_ && engine_->receivedAlert() < 0 ? AuthFailure::ClientCertRejected
                                                                                        : AuthFailure::Protocol;
      if (tls.empty()) return Fail(why);
      // Our alert goes to the station; its acknowledgement is answered with EAP-Failure.
      pendingFailure_ = why;
      state_ = State::AlertSent;
      return Send(ids, out, std::move(tls));
    }
    if (engine_->status() == TlsEngine::Status::Established && !wasUp) up_ = true;
    Bytes data = engine_->TakeReceived();
    if (!data.empty()) {
      Verdict v = type_ == EAP_TYPE_PEAP ? Peap(data, out, ids, tls) : type_ == EAP_TYPE_TTLS ? Ttls(data, tls) : Fail(AuthFailure::Protocol);
      // The decrypted data can hold a password, so it is wiped before the verdict is looked at, on
      // failing paths too.
      Wipe(data);
      if (v.kind != Verdict::Continue) return v;
    }
    return Send(ids, out, std::move(tls));
  }

 private:
  enum class State { Running, AlertSent };
  static constexpr uint8_t kVersion = 0;

  EapPacket Request(IdCounter& ids, Bytes data) { return EapPacket{EapCode::Request, ids.next(), type_, std::move(data)}; }

  // Loads the whole flight but sends just its first fragment. Feed gives the same fragmenter to
  // the reassembler, which supplies the following answers.
  Verdict Send(IdCounter& ids, std::vector<EapPacket>& out, Bytes records) {
    if (records.empty()) return Fail(AuthFailure::Protocol);  // nothing to say: the station sent nonsense
    fragments_.Load(std::move(records));
    out.push_back(Request(ids, fragments_.Next(kVersion)));
    return {};
  }

  Verdict Succeed() {
    // One export yields both keys: the first kMskSize bytes are the MSK, the next kMskSize the
    // EMSK. The label must match the method, or the station derives different keys. A short export
    // fails instead of giving part of a key.
    Bytes keys = engine_->Export(type_ == EAP_TYPE_TTLS ? kTtlsKeyLabel : kTlsKeyLabel, 2 * kMskSize);
    if (keys.size() != 2 * kMskSize) return Fail(AuthFailure::Protocol);
    Verdict v{Verdict::Success, AuthFailure::None, Bytes(keys.begin(), keys.begin() + kMskSize), false,
              Bytes(keys.begin() + kMskSize, keys.end())};
    Wipe(keys);
    return v;
  }

  // An empty answer with nothing of ours pending: the station took our last flight.
  Verdict Acknowledged(IdCounter& ids, std::vector<EapPacket>& out) {
    if (!up_) return Fail(AuthFailure::Protocol);
    switch (type_) {
      case EAP_TYPE_TLS:
        return Succeed();
      case EAP_TYPE_PEAP:
        // A null inner_ also marks that the inner conversation has not begun, so a second empty
        // answer falls through to failure.
        if (!inner_) {  // the tunnel is up: the inner conversation begins
          StartInner();
          Bytes tls = engine_->Write(Compress(inner_->Start()));
          return Send(ids, out, std::move(tls));
        }
        break;
      case EAP_TYPE_TTLS:
        // The other TTLS methods reach their verdict inside Feed. MS-CHAPv2 needs this extra step
        // because the station first checks the server's proof.
        if (ttlsProven_) return Succeed();  // MS-CHAPv2's success acknowledged
        break;
    }
    return Fail(AuthFailure::Protocol);
  }

  // The engine calls this during the handshake and learns just true or false, so the reason is
  // left in rejection_ for Feed. clientJudged_ is set first, which lets Feed tell a refused
  // certificate from one that never got here. chain[0], the leaf, is matched to the account after
  // the chain has verified.
  bool JudgeClient(const std::vector<Bytes>& chain) {
    clientJudged_ = true;
    int status = 0;
    if (!outerAccount_) {
      rejection_ = AuthFailure::UnknownIdentity;
      return false;
    }
    if (!VerifyChain(chain, config_->clientRoots, &status, config_->clientCrls) || !CertMatches(*outerAccount_, chain[0])) {
      rejection_ = AuthFailure::ClientCertRejected;
      return false;
    }
    return true;
  }

  void StartInner() {
    InnerRules rules;
    rules.outerType = type_;
    inner_ = std::make_unique<AuthConversation>(config_, server_, true, std::move(rules));
  }

  // PEAPv0 sends inner requests without their header; the Result travels whole.
  Bytes Compress(const EapPacket& p) {
    // The identifier is lost with the header, so it is kept here for Peap to put back on the
    // station's answer.
    lastInnerId_ = p.identifier;
    Bytes whole = EncodeEap(p);
    return Bytes(whole.begin() + sizeof(EapHeader), whole.end());
  }

  // Works in two phases split by resultSent_. Before it, data is an inner response that begins
  // with its type byte; after it, a whole extensions response is required. The inner verdict waits
  // in pendingFailure_ until the station has answered the Result.
  Verdict Peap(ByteView data, std::vector<EapPacket>&, IdCounter&, Bytes& tls) {
    if (!inner_) return Fail(AuthFailure::Protocol);
    if (resultSent_) {
      if (!IsWholeExtensionsPacket(data) || data[0] != uint8_t(EapCode::Response)) return Fail(AuthFailure::Protocol);
      // A failed login ends here whatever Result the station returned. After a good login the
      // station must also report success before keys are exported.
      if (pendingFailure_ != AuthFailure::None) return Fail(pendingFailure_);
      if (PeapResultOf(data.subspan(5)) != PEAP_RESULT_SUCCESS) return Fail(AuthFailure::Protocol);
      return Succeed();
    }
    if (data.empty() || IsWholeExtensionsPacket(data)) return Fail(AuthFailure::Protocol);
    EapPacket packet{EapCode::Response, lastInnerId_, data[0], Bytes(data.begin() + 1, data.end())};
    std::vector<EapPacket> innerOut;
    bool dropped = false;
    Verdict v = inner_->Feed(packet, innerOut, &dropped);
    if (dropped) return Fail(AuthFailure::Protocol);
    identity_ = inner_->identity();
    if (v.kind == Verdict::Continue) {
      Bytes clear;
      for (const EapPacket& p : innerOut) Append(clear, Compress(p));
      Append(tls, engine_->Write(clear));
      return {};
    }
    // The Result: the station answers it, then EAP-Success or EAP-Failure.
    pendingFailure_ = v.kind == Verdict::Success ? AuthFailure::None : v.failure;
    resultSent_ = true;
    // Code, identifier, two length bytes and type make 5 bytes, and the Result TLV adds 6, so byte
    // 3 is later set to 11 and byte 2 stays zero.
    Bytes result{uint8_t(EapCode::Request), uint8_t(lastInnerId_ + 1), 0, 0, kEapTypeExtensions};
    Append(result, PeapResultData(v.kind == Verdict::Success ? PEAP_RESULT_SUCCESS : PEAP_RESULT_FAILURE));
    result[3] = uint8_t(result.size());
    Append(tls, engine_->Write(result));
    return {};
  }

  // Once inner_ exists, everything goes to TtlsEap. Otherwise an EAP message starts the inner
  // conversation, and without one a user name and a password attribute are checked on the spot. If
  // several password attributes are present, the first found in the order PAP, CHAP, MS-CHAP,
  // MS-CHAPv2 decides.
  Verdict Ttls(ByteView data, Bytes& tls) {
    auto avps = ParseAvps(data);
    if (!avps) return Fail(AuthFailure::Protocol);
    if (inner_) return TtlsEap(*avps, tls);
    if (const Avp* eap = FindAvp(*avps, AVP_EAP_MESSAGE)) {
      // TTLS-EAP: the inner conversation starts with the identity the station sent.
      auto packet = DecodeEap(eap->data);
      if (!packet) return Fail(AuthFailure::Protocol);
      StartInner();
      // In TTLS the station speaks first, so our identity request is created but not sent. Its
      // identifier is copied onto the station's packet so that the inner conversation sees an
      // answer to its own request.
      packet->identifier = inner_->Start().identifier;
      return TtlsFeedInner(*packet, tls);
    }
    const Avp* name = FindAvp(*avps, AVP_USER_NAME);
    if (!name) return Fail(AuthFailure::Protocol);
    identity_ = ToText(name->data);
    const Account* account = FindAccount(*config_, identity_);
    if (!account) return Fail(AuthFailure::UnknownIdentity);
    const std::string user = UserPart(identity_);
    // The account must list both the inner method and Ttls itself.
    auto allowed = [&](AuthMethod m) {
      return std::find(account->methods.begin(), account->methods.end(), m) != account->methods.end() &&
             std::find(account->methods.begin(), account->methods.end(), AuthMethod::Ttls) != account->methods.end();
    };
    auto done = [&](bool ok) { return ok ? Succeed() : Fail(AuthFailure::BadCredentials); };
    const std::string& pw = account->password;
    // Both ends derive these bytes from the tunnel, so a response made for another tunnel does not
    // match. CHAP and MS-CHAPv2 use bytes 0 to 15 as the challenge and byte 16 as the identifier;
    // MS-CHAP uses bytes 0 to 7 and byte 8.
    Bytes ch = engine_->Export(kTtlsChallengeLabel, 17);
    if (ch.size() != 17) return Fail(AuthFailure::Protocol);
    if (const Avp* t = FindAvp(*avps, AVP_USER_PASSWORD)) {
      if (!allowed(AuthMethod::Pap)) return Fail(AuthFailure::MethodRejected);
      Bytes given = t->data;
      while (!given.empty() && given.back() == 0) given.pop_back();  // the padding
      const bool ok = SameBytes(given, View(pw));
      Wipe(given);
      return done(ok);
    }
    if (const Avp* t = FindAvp(*avps, AVP_CHAP_PASSWORD)) {
      if (!allowed(AuthMethod::Chap)) return Fail(AuthFailure::MethodRejected);
      const Avp* challenge = FindAvp(*avps, AVP_CHAP_CHALLENGE);
      if (!challenge || !SameBytes(challenge->data, ByteView(ch).first(16)) || t->data.size() != sizeof(ChapResponse) ||
          t->data[0] != ch[16])
        return Fail(AuthFailure::Protocol);
      return done(SameBytes(ChapMd5(ch[16], pw, ByteView(ch).first(16)), ByteView(t->data).subspan(1)));
    }
    if (const Avp* t = FindAvp(*avps, AVP_MS_CHAP_RESPONSE, kVendorMicrosoft)) {
      if (!allowed(AuthMethod::MsChap)) return Fail(AuthFailure::MethodRejected);
      const Avp* challenge = FindAvp(*avps, AVP_MS_CHAP_CHALLENGE, kVendorMicrosoft);
      // The 50 bytes are identifier, flags, a 24-byte LM response and a 24-byte NT response. The
      // NT part starts at 2 + 24 = 26 and is the one compared.
      if (!challenge || !SameBytes(challenge->data, ByteView(ch).first(8)) || t->data.size() != 50 || t->data[0] != ch[8])
        return Fail(AuthFailure::Protocol);
      auto hash = NtPasswordHash(pw);
      const bool ok = SameBytes(ChallengeResponse(ByteView(ch).first(8), hash), ByteView(t->data).subspan(26));
      OPENSSL_cleanse(hash.data(), hash.size());
      return done(ok);
    }
    if (const Avp* t = FindAvp(*avps, AVP_MS_CHAP2_RESPONSE, kVendorMicrosoft)) {
      if (!allowed(AuthMethod::MsChapV2)) return Fail(AuthFailure::MethodRejected);
      const Avp* challenge = FindAvp(*avps, AVP_MS_CHAP_CHALLENGE, kVendorMicrosoft);
      ByteView auth = ByteView(ch).first(16);
      if (!challenge || !SameBytes(challenge->data, auth) || t->data.size() != 50 || t->data[0] != ch[16])
        return Fail(AuthFailure::Protocol);
      // Same size as MS-CHAP but another layout: peer challenge at 2 to 17, reserved bytes at 18
      // to 25, NT response at 26 to 49.
      ByteView peer = ByteView(t->data).subspan(2, 16);
      ByteView nt = ByteView(t->data).subspan(26, 24);
      if (!SameBytes(MsChapV2NtResponse(auth, peer, user, pw), nt)) return Fail(AuthFailure::BadCredentials);
      // The identifier and authenticator response show the station that the server knows the
      // password too. The verdict stays open until the station acknowledges it.
      Bytes success{ch[16]};
      Append(success, View(MsChapV2AuthenticatorResponse(pw, nt, peer, auth, user)));
      Bytes avp;
      PutAvp(avp, AVP_MS_CHAP2_SUCCESS, success, kVendorMicrosoft);
      Append(tls, engine_->Write(avp));
      ttlsProven_ = true;
      return {};
    }
    return Fail(AuthFailure::Protocol);
  }

  Verdict TtlsEap(const std::vector<Avp>& avps, Bytes& tls) {
    const Avp* eap = FindAvp(avps, AVP_EAP_MESSAGE);
    auto packet = eap ? DecodeEap(eap->data) : std::nullopt;
    if (!packet) return Fail(AuthFailure::Protocol);
    return TtlsFeedInner(*packet, tls);
  }

  // Serves the first and later EAP messages. Unlike PEAP there is no Result exchange: the inner
  // verdict becomes the outer one at once, and packets keep their headers.
  Verdict TtlsFeedInner(const EapPacket& packet, Bytes& tls) {
    std::vector<EapPacket> innerOut;
    bool dropped = false;
    Verdict v = inner_->Feed(packet, innerOut, &dropped);
    if (dropped) return Fail(AuthFailure::Protocol);
    identity_ = inner_->identity();
    if (v.kind == Verdict::Success) return Succeed();
    if (v.kind == Verdict::Failure) return Fail(v.failure);
    Bytes avps;
    for (const EapPacket& p : innerOut) PutAvp(avps, AVP_EAP_MESSAGE, EncodeEap(p));
    Append(tls, engine_->Write(avps));
    return {};
  }

  uint8_t type_;
  // Must stay declared before fragments_, whose initializer reads config_->fragmentSize, since
  // members are initialized in declaration order.
  std::shared_ptr<const AuthServerConfig> config_;
  ServerState& server_;
  // Not owned, and may be null, which JudgeClient reports as UnknownIdentity.
  const Account* outerAccount_;
  EapTlsReassembler reassembly_;
  EapTlsFragmenter fragments_;
  std::unique_ptr<TlsEngine> engine_;
  std::unique_ptr<AuthConversation> inner_;
  State state_ = State::Running;
  AuthFailure rejection_ = AuthFailure::None;
  AuthFailure pendingFailure_ = AuthFailure::None;
  bool clientJudged_ = false;
  bool up_ = false;
  bool resultSent_ = false;
  bool ttlsProven_ = false;
  uint8_t lastInnerId_ = 0;
  std::string identity_;
};

}  // namespace

std::unique_ptr<ServerMethod> MakeTlsMethod(uint8_t type, std::shared_ptr<const AuthServerConfig> config,
                                            ServerState& server, const Account* outerAccount) {
  return std::make_unique<TlsMethod>(type, std::move(config), server, outerAccount);
}

}  // namespace plat::airauth
