// The server's side of EAP-FAST (RFC 4851) on TLS 1.2: PAC provisioning (RFC 5422), server-
// authenticated or anonymous, and PAC use (the PAC-Opaque in the ClientHello's ticket).
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "certs.h"
#include "plat/air_eap_fast.h"
#include "plat/air_eap_tls.h"
#include "server_internal.h"
#include "tls_engine.h"

namespace plat::airauth {

namespace {

using namespace fast;

// Runs the server's half as a state machine around one TLS engine. First builds the engine and
// sends the start; each later packet goes to Feed, which either queues one request and continues,
// or ends with a failure or with success and its keys. Once the tunnel is up, phase_ decides how
// the decrypted TLVs are read: inner EAP, then the crypto-binding answer, then the PAC
// acknowledgement. A PAC's key and identity travel sealed inside its PAC-Opaque, so they come back
// from the station's ticket and need no table here.
Verdict Fail(AuthFailure why) { return Verdict{Verdict::Failure, why, {}, false, {}}; }

constexpr size_t kOpaqueMacSize = 10;

struct PacContents {
  Bytes key;
  std::string iid;
  uint64_t expiry = 0;
};

// Our PAC-Opaque (nobody else reads it): IV, then {expiry, I-ID length, I-ID, PAC-Key} in
// AES-128-CTR, then a 10-byte HMAC-SHA1 over both, under keys from the server's PAC seal key.
Bytes SealPacOpaque(ByteView sealKey, const PacContents& pac) {
  // The 36 bytes split into a 16-byte AES key and a 20-byte HMAC key. OpenPacOpaque must derive
  // and split them the same way, or PACs already handed out stop opening.
  Bytes keys = Prf(sealKey, "pac opaque keys", {}, 36);
  Bytes clear;
  PutBe64(clear, pac.expiry);
  PutBe16(clear, static_cast<uint16_t>(pac.iid.size()));
  Append(clear, View(pac.iid));
  Append(clear, pac.key);
  Bytes out = RandomBytes(16);
  Append(out, AesCtr(ByteView(keys).first(16), ByteView(out).first(16), clear));
  Bytes mac = HmacSha1(ByteView(keys).subspan(16), out);
  out.insert(out.end(), mac.begin(), mac.begin() + kOpaqueMacSize);
  Wipe(clear);
  Wipe(keys);
  return out;
}

// Gives nothing for an opaque that is too short, has a wrong MAC or has an inconsistent length.
// The MAC is compared before decryption, so no field is read from data that was not sealed under
// this key.
std::optional<PacContents> OpenPacOpaque(ByteView sealKey, ByteView opaque) {
  // The smallest opaque has an empty I-ID: 16 bytes of IV, 8 of expiry and 2 of length, the
  // PAC-Key and the MAC. This keeps the fixed-offset reads below inside the buffer.
  if (opaque.size() < 16 + 10 + kOpaqueMacSize + kPacKeySize) return std::nullopt;
  Bytes keys = Prf(sealKey, "pac opaque keys", {}, 36);
  const size_t body = opaque.size() - kOpaqueMacSize;
  Bytes mac = HmacSha1(ByteView(keys).subspan(16), opaque.first(body));
  std::optional<PacContents> out;
  if (SameBytes(ByteView(mac).first(kOpaqueMacSize), opaque.subspan(body))) {
    Bytes clear = AesCtr(ByteView(keys).first(16), opaque.first(16), opaque.subspan(16, body - 16));
    const size_t iidLength = Be16(clear.data() + 8);
    // The parts must fill the clear text exactly: a 5-byte I-ID needs 15 bytes plus the PAC-Key.
    // The key can then be taken from the end.
    if (clear.size() == 10 + iidLength + kPacKeySize) {
      PacContents pac;
      pac.expiry = Be64(clear.data());
      pac.iid.assign(clear.begin() + 10, clear.begin() + 10 + static_cast<ptrdiff_t>(iidLength));
      pac.key.assign(clear.end() - kPacKeySize, clear.end());
      out = std::move(pac);
    }
    Wipe(clear);
  }
  Wipe(keys);
  return out;
}

// TLS alerts 42 to 46 and 48 (unknown CA) are complaints about a certificate. 47, illegal
// parameter, lies between them but is not, so it is left out.
bool IsCertificateAlert(int description) { return (description >= 42 && description <= 46) || description == 48; }

class FastMethod : public ServerMethod {
 public:
  // fragments_ reads config_, not the moved-from parameter, so config_ must stay declared before
  // it. server_ is only a reference and has to outlive the method.
  FastMethod(std::shared_ptr<const AuthServerConfig> config, ServerState& server)
      : config_(std::move(config)), server_(server), fragments_(config_->fragmentSize) {}
  ~FastMethod() override { Wipe(pacKey_); }

  std::string innerIdentity() const override { return identity_; }

  EapPacket First(IdCounter& ids) override {
    TlsSettings settings;
    settings.server = true;
    settings.chain = config_->chain;
    settings.key = server_.serverKey;
    // Certificate suites for server-authenticated provisioning and PAC use; the anonymous
    // one for anonymous provisioning (OpenSSL offers it only at security level 0).
    settings.ciphers = "AES128-SHA:DHE-RSA-AES128-SHA:ADH-AES128-SHA:@SECLEVEL=0";
    settings.verify = [](const std::vector<Bytes>&) { return false; };  // no client certificate here
    // This callback has to run before sessionSecret below: TakeTicket fills pacKey_, and the other
    // turns it into the master secret.
    settings.ticket = [this](ByteView ticket) { TakeTicket(ticket); };
    settings.sessionSecret = [this](ByteView clientRandom, ByteView serverRandom, Bytes& master) {
      // An empty key means that no usable PAC was offered. No master secret is supplied then, and
      // the handshake has to run in full.
      if (pacKey_.empty()) return false;
      master = MasterFromPacKey(pacKey_, serverRandom, clientRandom);
      return true;
    };
    engine_ = std::make_unique<TlsEngine>(settings);
    Bytes start{uint8_t(EAPTLS_START | kVersion)};
    PutTlv(start, kAuthorityIdTlv, config_->pac.aid);
    return Request(ids, std::move(start));
  }

  Verdict Feed(const EapPacket& in, IdCounter& ids, std::vector<EapPacket>& out) override {
    // The station has had our alert; whatever it sends back only serves to end the exchange with
    // the reason stored at that time.
    if (state_ == State::AlertSent) return Fail(pendingFailure_);
    EapTlsReassembler::Step step = reassembly_.Receive(in.data, fragments_, kVersion);
    if (step.kind == EapTlsReassembler::Step::Answer) {
      out.push_back(Request(ids, std::move(step.data)));
      return {};
    }
    // Malformed, or an acknowledgement with nothing of ours to send.
    if (step.kind != EapTlsReassembler::Step::Message) return Fail(AuthFailure::Protocol);
    Bytes records = std::move(step.data);
    if (!engine_ || !engine_->ready()) return Fail(AuthFailure::Protocol);
    const bool wasUp = engine_->status() == TlsEngine::Status::Established;
    Bytes tls = engine_->Feed(records);
    if (engine_->status() == TlsEngine::Status::Failed) {
      // A negative value means that no alert was received. For example, alert 48 from the station
      // gives ServerCertRejected, while 47 gives Protocol.
      const AuthFailure why = engine_->receivedAlert() >= 0 && IsCertificateAlert(engine_->receivedAlert())
                                  ? AuthFailure::ServerCertRejected
                                  : AuthFailure::Protocol;
      // With nothing to send, the failure is reported at once. Otherwise the alert goes out first
      // and the verdict waits for the station's next packet.
      if (tls.empty()) return Fail(why);
      pendingFailure_ = why;
      state_ = State::AlertSent;
      return Send(ids, out, std::move(tls));
    }
    if (engine_->status() == TlsEngine::Status::Established && !wasUp) {
      if (!TunnelUp()) return Fail(AuthFailure::Protocol);
      // The inner conversation starts with the server's Finished (or right after the
      // station's, when a PAC made the handshake short).
      Bytes payload;
      PutTlv(payload, TLV_EAP_PAYLOAD, EncodeEap(inner_->Start()), true);
      // Appended behind the handshake records, so the first inner request travels in the same
      // message and costs no extra round trip.
      Append(tls, engine_->Write(payload));
    }
    Bytes data = engine_->TakeReceived();
    if (!data.empty()) {
      // Inner encrypts its answer onto the end of tls, so it follows anything the handshake
      // produced. On a final verdict tls is dropped and nothing more is sent.
      Verdict v = Inner(data, tls);
      Wipe(data);
      if (v.kind != Verdict::Continue) return v;
    }
    return Send(ids, out, std::move(tls));
  }

 private:
  enum class State { Running, AlertSent };
  // The usual path is Handshake, Inner, Binding, PacAck. Binding ends directly in success for a
  // resumed tunnel without a PAC request, and a failed inner method leads from Inner to
  // FailureSent.
  enum class Phase { Handshake, Inner, Binding, PacAck, FailureSent };
  static constexpr uint8_t type_ = EAP_TYPE_FAST;

  EapPacket Request(IdCounter& ids, Bytes data) { return EapPacket{EapCode::Request, ids.next(), type_, std::move(data)}; }

  Verdict Send(IdCounter& ids, std::vector<EapPacket>& out, Bytes records) {
    // The server has to put a request to the station in every round, so having no records to send
    // means that the conversation is stuck.
    if (records.empty()) return Fail(AuthFailure::Protocol);
    fragments_.Load(std::move(records));
    out.push_back(Request(ids, fragments_.Next(kVersion)));
    return {};
  }

  // The station's PAC-Opaque: a PAC of ours that has not expired makes the handshake short.
  void TakeTicket(ByteView ticket) {
    // Set before the PAC is examined: an expired or unreadable one must still count as offered, so
    // that PacAck reports InvalidPac and not plain provisioning.
    pacOffered_ = true;
    auto opaque = OpaqueOfTicket(ticket);
    auto pac = opaque ? OpenPacOpaque(server_.pacSealKey, *opaque) : std::nullopt;
    const uint64_t now = config_->clock ? config_->clock() : 0;
    // A PAC is out of date from the very second of its expiry: with expiry 1000 it is taken at 999
    // and ignored at 1000. An ignored PAC leaves pacKey_ empty.
    if (!pac || pac->expiry <= now) return;
    pacKey_ = std::move(pac->key);
    pacIdentity_ = pac->iid;
  }

  bool TunnelUp() {
    resumed_ = engine_->resumed();
    if (!resumed_) {
      // A PAC may have been opened and the handshake still run in full. Its identity must not
      // reach the inner rules then, as the station has not proven the PAC-Key.
      Wipe(pacKey_);
      pacIdentity_.clear();
    }
    Bytes seed = engine_->KeyBlockTail(kSessionKeySeedSize);
    if (seed.size() != kSessionKeySeedSize) return false;
    keys_ = KeySchedule(seed);
    Wipe(seed);
    InnerRules rules;
    rules.outerType = type_;
    // Anonymous provisioning (no certificate was shown) allows MS-CHAPv2 only.
    anonymous_ = !resumed_ && engine_->anonymous();
    rules.onlyMsChapV2 = anonymous_;
    if (anonymous_) {
      // The same tail as above with 32 bytes more: the seed comes first, then the challenges. The
      // station splits its key block in the same way, so neither side sends them.
      Bytes tail = engine_->KeyBlockTail(kSessionKeySeedSize + 32);
      if (tail.size() != kSessionKeySeedSize + 32) return false;
      rules.msChapV2Challenges.assign(tail.begin() + kSessionKeySeedSize, tail.end());
      Wipe(tail);
    }
    // Empty unless the tunnel was resumed from a PAC.
    rules.pacIdentity = pacIdentity_;
    inner_ = std::make_unique<AuthConversation>(config_, server_, true, std::move(rules));
    phase_ = Phase::Inner;
    return true;
  }

  Verdict Inner(ByteView data, Bytes& tls) {
    auto tlvs = ParseTlvs(data);
    if (!tlvs) return Fail(AuthFailure::Protocol);
    switch (phase_) {
      case Phase::Handshake:
        return Fail(AuthFailure::Protocol);
      case Phase::Inner:
        return InnerEap(*tlvs, tls);
      case Phase::Binding:
        return Binding(*tlvs, tls);
      case Phase::PacAck:
        return PacAck(*tlvs);
      // This is the station's answer to the failure results sent by InnerEap; its content no
      // longer matters.
      case Phase::FailureSent:
        return Fail(pendingFailure_);
    }
    return Fail(AuthFailure::Protocol);
  }

  Verdict InnerEap(const std::vector<Tlv>& tlvs, Bytes& tls) {
    const Tlv* payload = FindTlv(tlvs, TLV_EAP_PAYLOAD);
    auto packet = payload ? DecodeEap(payload->value) : std::nullopt;
    if (!packet) return Fail(AuthFailure::Protocol);
    std::vector<EapPacket> innerOut;
    bool dropped = false;
    Verdict v = inner_->Feed(*packet, innerOut, &dropped);
    if (dropped) return Fail(AuthFailure::Protocol);
    identity_ = inner_->identity();
    // Remembers the method requested last. If the station refuses one method and another is
    // proposed, the later one remains, and it decides below how the ISK is made.
    for (const EapPacket& p : innerOut)
      if (p.code == EapCode::Request && p.type != EAP_TYPE_IDENTITY && p.type != EAP_TYPE_NOTIFICATION)
        innerMethod_ = p.type;
    if (v.kind == Verdict::Continue) {
      Bytes clear;
      for (const EapPacket& p : innerOut) PutTlv(clear, TLV_EAP_PAYLOAD, EncodeEap(p), true);
      Append(tls, engine_->Write(clear));
      return {};
    }
    if (v.kind == Verdict::Failure) {
      // The station is told inside the tunnel first; the stored reason becomes the verdict when
      // its answer arrives.
      pendingFailure_ = v.failure;
      phase_ = Phase::FailureSent;
      Bytes clear = ResultTlv(RESULT_FAILURE, TLV_INTERMEDIATE_RESULT);
      Append(clear, ResultTlv(RESULT_FAILURE));
      Append(tls, engine_->Write(clear));
      return {};
    }
    // The inner method succeeded: bind it to the tunnel.
    // The ISK: MS-CHAPv2's keys, EAP-TLS's MSK; GTC makes none (zeros).
    Bytes isk(kIskSize, 0);
    if (innerMethod_ == EAP_TYPE_MSCHAPV2)
      isk = MsChapV2Isk(v.msk);
    else if (innerMethod_ == EAP_TYPE_TLS && v.msk.size() >= kIskSize)
      isk.assign(v.msk.begin(), v.msk.begin() + kIskSize);
    // Comes before the binding is built, because cmk depends on the inner key. The station does
    // the same steps in the same order.
    keys_.AddInnerMethod(isk);
    Wipe(isk);
    Wipe(v.msk);
    nonce_ = RandomBytes(32);
    // The lowest bit is cleared so that the station can answer with the nonce plus one without a
    // carry: 0x37 becomes 0x36 here, and 0x37 is expected back.
    nonce_[31] &= 0xfe;
    Bytes clear = ResultTlv(RESULT_SUCCESS, TLV_INTERMEDIATE_RESULT);
    Append(clear, BuildCryptoBinding(keys_.cmk(), 0, nonce_));
    // The final result goes out together with the binding, so a resumed session without a PAC
    // request is finished by the station's next message.
    Append(clear, ResultTlv(RESULT_SUCCESS));
    Append(tls, engine_->Write(clear));
    phase_ = Phase::Binding;
    return {};
  }

  Verdict Binding(const std::vector<Tlv>& tlvs, Bytes& tls) {
    const Tlv* binding = FindTlv(tlvs, TLV_CRYPTO_BINDING);
    const Tlv* result = FindTlv(tlvs, TLV_RESULT);
    Bytes nonce;
    if (!binding || !result || Value16(*result) != RESULT_SUCCESS ||
        !CheckCryptoBinding(keys_.cmk(), *binding, 1, &nonce))
      return Fail(AuthFailure::Protocol);
    // The expected answer is our own nonce plus one, so a valid binding made for another nonce is
    // refused too.
    Bytes expected = nonce_;
    expected[31] = uint8_t(expected[31] + 1);
    if (!SameBytes(nonce, expected)) return Fail(AuthFailure::Protocol);
    // A PAC goes out when the station asks for one, and always after provisioning.
    const Tlv* request = FindTlv(tlvs, TLV_PAC);
    // Stays 0 when the request is missing, cannot be parsed or names no type; the configured type
    // is used then.
    uint16_t wanted = 0;
    if (request)
      if (auto fields = ParseTlvs(request->value))
        if (const Tlv* type = FindTlv(*fields, PAC_TYPE)) wanted = Value16(*type);
    if (resumed_ && !request) return Succeed();
    Bytes clear;
    PutTlv(clear, TLV_PAC, MakePac(wanted ? wanted : config_->pac.type), true);
    Append(clear, ResultTlv(RESULT_SUCCESS));
    Append(tls, engine_->Write(clear));
    phase_ = Phase::PacAck;
    return {};
  }

  Verdict PacAck(const std::vector<Tlv>& tlvs) {
    const Tlv* pac = FindTlv(tlvs, TLV_PAC);
    const Tlv* result = FindTlv(tlvs, TLV_RESULT);
    auto fields = pac ? ParseTlvs(pac->value) : std::nullopt;
    const Tlv* ack = fields ? FindTlv(*fields, PAC_ACKNOWLEDGEMENT) : nullptr;
    // The acknowledgement inside the PAC TLV and the Result beside it must both report success;
    // either one missing counts as a protocol failure.
    if (!ack || Value16(*ack) != RESULT_SUCCESS || !result || Value16(*result) != RESULT_SUCCESS)
      return Fail(AuthFailure::Protocol);
    // A PAC made by provisioning is used in a new authentication; this one ends here.
    if (!resumed_) return Fail(pacOffered_ ? AuthFailure::InvalidPac : AuthFailure::Provisioned);
    // Reached only by a tunnel resumed from a PAC whose station asked for a fresh one.
    return Succeed();
  }

  Verdict Succeed() {
    Verdict v{Verdict::Success, AuthFailure::None, keys_.Msk(), false, keys_.Emsk()};
    return v;
  }

  Bytes MakePac(uint16_t type) {
    const PacSettings& s = config_->pac;
    PacContents contents;
    // The key leaves in two copies: sealed in the opaque, for this server to recover later, and in
    // clear for the station, covered only by the tunnel.
    contents.key = RandomBytes(kPacKeySize);
    contents.iid = identity_;
    // An absolute time, not a duration. The same value is sealed in the opaque and told to the
    // station as the lifetime.
    contents.expiry = (config_->clock ? config_->clock() : 0) + s.lifetimeSeconds;
    PacCredential pac;
    pac.key = contents.key;
    pac.opaque = SealPacOpaque(server_.pacSealKey, contents);
    pac.aid = s.aid;
    pac.aidInfo = s.aidInfo;
    pac.iid = identity_;
    pac.lifetime = contents.expiry;
    pac.type = type;
    Bytes out = BuildPac(pac);
    Wipe(contents.key);
    Wipe(pac.key);
    return out;
  }

  std::shared_ptr<const AuthServerConfig> config_;
  ServerState& server_;
  EapTlsReassembler reassembly_;
  EapTlsFragmenter fragments_;
  std::unique_ptr<TlsEngine> engine_;
  std::unique_ptr<AuthConversation> inner_;
  State state_ = State::Running;
  Phase phase_ = Phase::Handshake;
  // The reason for a failure that the station is told about first; read one round later in
  // AlertSent or FailureSent.
  AuthFailure pendingFailure_ = AuthFailure::None;
  KeySchedule keys_;
  Bytes pacKey_, nonce_;
  std::string pacIdentity_, identity_;
  bool pacOffered_ = false;
  bool resumed_ = false;
  bool anonymous_ = false;
  uint8_t innerMethod_ = EAP_TYPE_NONE;
};

}  // namespace

std::unique_ptr<ServerMethod> MakeFastMethod(std::shared_ptr<const AuthServerConfig> config, ServerState& server) {
  return std::make_unique<FastMethod>(std::move(config), server);
}

}  // namespace plat::airauth
