// The server's side of EAP-FAST (with PAC provisioning and PAC use) on the simplified tunnel.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "certs.h"
#include "server_internal.h"

namespace plat::airauth {

namespace {

// Runs the server end of EAP-FAST as a state machine: Hello, KeyShare, Inner and ResultAck, with
// AlertAck as the side exit. Feed decodes a packet into TLVs and gives them to the current state's
// handler, which queues a reply and sets the next state. The master secret comes from a PAC the
// station presents or from a pre-master secret sent under the server's key. Both sides prove they
// hold it with Finished values over a running transcript, after which the inner login travels
// sealed. A successful login without a PAC ends with a new PAC instead of session keys.
Verdict Fail(AuthFailure why) { return Verdict{Verdict::Failure, why, {}, false, {}}; }

struct PacContents {
  Bytes key;
  std::string iid;
  uint64_t expiry = 0;
};

// PAC-Opaque: IV, then {expiry, I-ID length, I-ID, PAC-Key} in AES-128-CTR, then a 10-byte
// HMAC-SHA1 over both, under keys from the server's PAC seal key.
Bytes SealPacOpaque(ByteView sealKey, const PacContents& pac) {
  // The 36 bytes split into 16 for AES and 20 for HMAC-SHA1. OpenPacOpaque must use the same label
  // and split, or issued PACs no longer open.
  Bytes keys = Prf(sealKey, "pac opaque keys", {}, 36);
  Bytes clear;
  PutBe64(clear, pac.expiry);
  PutBe16(clear, static_cast<uint16_t>(pac.iid.size()));
  Append(clear, View(pac.iid));
  Append(clear, pac.key);
  Bytes out = RandomBytes(16);
  Append(out, AesCtr(ByteView(keys).first(16), ByteView(out).first(16), clear));
  Bytes mac = HmacSha1(ByteView(keys).subspan(16), out);
  out.insert(out.end(), mac.begin(), mac.begin() + kSealMacSize);
  Wipe(clear);
  Wipe(keys);
  return out;
}

// Checks the MAC before decrypting and returns nullopt for short, altered or inconsistent input.
// The expiry is handed back unjudged; Hello compares it with the clock.
std::optional<PacContents> OpenPacOpaque(ByteView sealKey, ByteView opaque) {
  // The minimum is the size with an empty I-ID: IV, 10 bytes of expiry and length, key and MAC. It
  // guarantees that the length field read after decryption is there.
  if (opaque.size() < 16 + 10 + kSealMacSize + kPacKeySize) return std::nullopt;
  Bytes keys = Prf(sealKey, "pac opaque keys", {}, 36);
  const size_t body = opaque.size() - kSealMacSize;
  Bytes mac = HmacSha1(ByteView(keys).subspan(16), opaque.first(body));
  std::optional<PacContents> out;
  if (SameBytes(ByteView(mac).first(kSealMacSize), opaque.subspan(body))) {
    Bytes clear = AesCtr(ByteView(keys).first(16), opaque.first(16), opaque.subspan(16, body - 16));
    const size_t iidLength = Be16(clear.data() + 8);
    // The length field must account for the whole text. With a 5-byte I-ID such as alice, that is
    // exactly 15 + kPacKeySize bytes.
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

Tlv MakeTlv(uint16_t kind, Bytes value) { return Tlv{kind, std::move(value)}; }
Tlv ByteTlv(uint16_t kind, uint8_t v) { return Tlv{kind, Bytes{v}}; }

class TunnelMethod : public ServerMethod {
 public:
  TunnelMethod(std::shared_ptr<const AuthServerConfig> config, ServerState& server)
      : config_(std::move(config)), server_(server) {}

  ~TunnelMethod() override {
    Wipe(master_);
    Wipe(pacKey_);
  }

  std::string innerIdentity() const override { return identity_; }

  EapPacket First(IdCounter& ids) override {
    std::vector<Tlv> tlvs;
    tlvs.push_back(MakeTlv(TLV_AUTHORITY_ID, config_->pac.aid));
    return Message(ids, TUNNEL_FLAG_START, tlvs);
  }

  Verdict Feed(const EapPacket& in, IdCounter& ids, std::vector<EapPacket>& out) override {
    auto msg = DecodeTunnel(in.data);
    if (!msg) return Fail(AuthFailure::Protocol);
    const std::vector<Tlv>& tlvs = msg->second;
    switch (state_) {
      case State::Hello:
        return Hello(tlvs, ids, out);
      case State::KeyShare:
        return KeyShare(tlvs, ids, out);
      case State::Inner:
        return Inner(tlvs, ids, out);
      case State::ResultAck:
        return ResultAck(tlvs);
      case State::AlertAck:
        return Fail(pendingFailure_);
    }
    return Fail(AuthFailure::Protocol);
  }

 private:
  enum class State { Hello, KeyShare, Inner, ResultAck, AlertAck };

  EapPacket Message(IdCounter& ids, uint8_t flags, const std::vector<Tlv>& tlvs) {
    return EapPacket{EapCode::Request, ids.next(), type_, EncodeTunnel(flags, tlvs)};
  }

  // Returns an open verdict, not the failure: that waits in pendingFailure_ until the station's
  // next packet, so the alert gets delivered first.
  Verdict Alert(IdCounter& ids, std::vector<EapPacket>& out, AlertReason reason, AuthFailure failure) {
    out.push_back(Message(ids, 0, {ByteTlv(TLV_ALERT, reason)}));
    pendingFailure_ = failure;
    state_ = State::AlertAck;
    return {};
  }

  Bytes Msk() const { return TunnelMsk(master_, type_, clientNonce_, serverNonce_); }

  Verdict Hello(const std::vector<Tlv>& tlvs, IdCounter& ids, std::vector<EapPacket>& out) {
    const Tlv* nonce = FindTlv(tlvs, TLV_CLIENT_NONCE);
    if (!nonce || nonce->value.size() != kNonceSize) return Fail(AuthFailure::Protocol);
    clientNonce_ = nonce->value;
    serverNonce_ = RandomBytes(kNonceSize);
    // The transcript order is part of the protocol: client nonce, server nonce, then certificates
    // and key share when no PAC is used, then the station's Finished. Any other order makes the
    // Finished values disagree.
    transcript_.Add(clientNonce_);
    transcript_.Add(serverNonce_);
    if (const Tlv* mode = FindTlv(tlvs, TLV_PROVISION_MODE); mode && mode->value.size() == 1)
      provisionMode_ = mode->value[0];
    if (const Tlv* want = FindTlv(tlvs, TLV_PAC_REQUEST); want && want->value.size() == 2)
      pacRequested_ = Be16(want->value.data());
    if (const Tlv* opaque = FindTlv(tlvs, TLV_PAC_OPAQUE)) {
      auto pac = OpenPacOpaque(server_.pacSealKey, opaque->value);
      const uint64_t now = config_->clock ? config_->clock() : 0;
      // A PAC is already refused at its expiry second: with expiry 4600 it passes at 4599 and
      // fails at 4600. Without a clock, now is 0.
      if (!pac || pac->expiry <= now) return Alert(ids, out, ALERT_INVALID_PAC, AuthFailure::InvalidPac);
      pacKey_ = pac->key;
      pacIdentity_ = pac->iid;
      // With a PAC the master secret is ready here, so no certificates are sent. KeyShare sees
      // that master_ is filled and skips the key transport.
      master_ = MasterFromPacKey(pacKey_, clientNonce_, serverNonce_);
      out.push_back(Message(ids, 0, {MakeTlv(TLV_SERVER_NONCE, serverNonce_)}));
      state_ = State::KeyShare;
      return {};
    }
    std::vector<Tlv> reply{MakeTlv(TLV_SERVER_NONCE, serverNonce_)};
    for (const Bytes& cert : config_->chain) {
      transcript_.Add(cert);
      reply.push_back(MakeTlv(TLV_SERVER_CERT, cert));
    }
    out.push_back(Message(ids, 0, reply));
    state_ = State::KeyShare;
    return {};
  }

  Verdict KeyShare(const std::vector<Tlv>& tlvs, IdCounter& ids, std::vector<EapPacket>& out) {
    if (const Tlv* alert = FindTlv(tlvs, TLV_ALERT))
      return Fail(alert->value == Bytes{ALERT_BAD_SERVER_CERT} ? AuthFailure::ServerCertRejected
                                                               : AuthFailure::Protocol);
    if (master_.empty()) {  // no PAC: the pre-master secret under the server's key
      const Tlv* share = FindTlv(tlvs, TLV_KEY_SHARE);
      if (!share) return Fail(AuthFailure::Protocol);
      transcript_.Add(share->value);
      auto preMaster = KeyTransportDecrypt(server_.serverKey, share->value);
      if (!preMaster || preMaster->size() != kPreMasterSize) return Fail(AuthFailure::Protocol);
      master_ = MasterFromPreMaster(*preMaster, clientNonce_, serverNonce_);
      Wipe(*preMaster);
    }
    // The station's Finished covers the transcript up to this point, so the hash is taken before
    // that value is added. The server's Finished is computed afterwards and covers the station's
    // as well.
    const Bytes hash = transcript_.Hash();
    const Tlv* finished = FindTlv(tlvs, TLV_FINISHED);
    if (!finished || !SameBytes(finished->value, TunnelFinished(master_, true, hash)))
      return Alert(ids, out, ALERT_BAD_FINISHED, AuthFailure::Protocol);
    transcript_.Add(finished->value);
    serverFinished_ = TunnelFinished(master_, false, transcript_.Hash());
    // Set up after the station's Finished has matched, so nothing is sealed for a station that has
    // not shown it holds the master secret.
    seal_ = TunnelSeal(master_, clientNonce_, serverNonce_, false);

    StartInner();
    Bytes first = EncodeEap(inner_->Start());
    out.push_back(
        Message(ids, 0, {MakeTlv(TLV_FINISHED, serverFinished_), seal_.Seal({MakeTlv(TLV_INNER_EAP, first)})}));
    state_ = State::Inner;
    return {};
  }

  void StartInner() {
    InnerRules rules;
    rules.outerType = type_;
    // An empty pacKey_ means no PAC was accepted. Mode 1 then limits the inner login to MS-CHAPv2;
    // with a PAC, or in the default mode 2, this limit is not set.
    rules.onlyMsChapV2 = pacKey_.empty() && provisionMode_ == 1;
    rules.pacIdentity = pacIdentity_;
    inner_ = std::make_unique<AuthConversation>(config_, server_, true, std::move(rules));
  }

  std::optional<std::vector<Tlv>> Open(const std::vector<Tlv>& tlvs) {
    const Tlv* sealed = FindTlv(tlvs, TLV_SEALED);
    if (!sealed) return std::nullopt;
    return seal_.Open(*sealed);
  }

  Verdict Inner(const std::vector<Tlv>& tlvs, IdCounter& ids, std::vector<EapPacket>& out) {
    auto inner = Open(tlvs);
    // Each lookup passes a missing layer on as null or nullopt, so one check below covers a bad
    // seal, an absent EAP TLV and an undecodable packet.
    const Tlv* eap = inner ? FindTlv(*inner, TLV_INNER_EAP) : nullptr;
    auto packet = eap ? DecodeEap(eap->value) : std::nullopt;
    if (!packet) return Fail(AuthFailure::Protocol);
    std::vector<EapPacket> innerOut;
    bool dropped = false;
    Verdict v = inner_->Feed(*packet, innerOut, &dropped);
    if (dropped) return Fail(AuthFailure::Protocol);
    identity_ = inner_->identity();
    if (v.kind == Verdict::Continue) {
      std::vector<Tlv> sealed;
      for (const EapPacket& p : innerOut) sealed.push_back(MakeTlv(TLV_INNER_EAP, EncodeEap(p)));
      out.push_back(Message(ids, 0, {seal_.Seal(sealed)}));
      return {};
    }
    return Conclude(v.kind == Verdict::Success, v.failure, ids, out);
  }

  // The end of the inner phase: Result TLVs both ways, with a PAC when the server
  // provisions one or the station asked for one.
  Verdict Conclude(bool success, AuthFailure failure, IdCounter& ids, std::vector<EapPacket>& out) {
    std::vector<Tlv> reply;
    // A successful login without a PAC gets one whether or not it asked, and is marked
    // provisioned_. A login that used a PAC gets a fresh one on request and still counts as a full
    // success.
    if (success && (pacKey_.empty() || pacRequested_ != 0)) {
      reply.push_back(MakePac());
      provisioned_ = pacKey_.empty();
    }
    reply.push_back(ByteTlv(TLV_RESULT, success ? 1 : 2));
    out.push_back(Message(ids, 0, {seal_.Seal(reply)}));
    pendingFailure_ = success ? AuthFailure::None : failure;
    state_ = State::ResultAck;
    return {};
  }

  // The PAC key goes out twice: readable for the station, and inside the opaque part that the
  // station later presents. Nothing is stored here, so the opaque part is what brings the key
  // back. The returned TLV holds the key in clear and must go through seal_, as Conclude does.
  Tlv MakePac() {
    const PacSettings& s = config_->pac;
    PacContents pac;
    pac.key = RandomBytes(kPacKeySize);
    pac.iid = identity_;
    // An absolute time, not a duration: at clock 1000 with a lifetime of 3600 it is 4600. The
    // station and the opaque part get the same value.
    pac.expiry = (config_->clock ? config_->clock() : 0) + s.lifetimeSeconds;
    Bytes lifetime, type;
    PutBe64(lifetime, pac.expiry);
    PutBe16(type, pacRequested_ ? pacRequested_ : s.type);
    std::vector<Tlv> fields{MakeTlv(TLV_PAC_KEY, pac.key),
                            MakeTlv(TLV_PAC_OPAQUE, SealPacOpaque(server_.pacSealKey, pac)),
                            MakeTlv(TLV_PAC_AID, s.aid),
                            MakeTlv(TLV_PAC_AID_INFO, ToBytes(s.aidInfo)),
                            MakeTlv(TLV_PAC_IID, ToBytes(pac.iid)),
                            MakeTlv(TLV_PAC_LIFETIME, lifetime),
                            MakeTlv(TLV_PAC_TYPE, type)};
    Tlv t{TLV_PAC, EncodeTlvs(fields)};
    // Index 0 is the PAC key field. If another field were put first, this would wipe the wrong
    // one.
    Wipe(fields[0].value);
    Wipe(pac.key);
    return t;
  }

  Verdict ResultAck(const std::vector<Tlv>& tlvs) {
    auto inner = Open(tlvs);
    const Tlv* result = inner ? FindTlv(*inner, TLV_RESULT) : nullptr;
    if (!result) return Fail(AuthFailure::Protocol);
    // Checked before the Result value, so a failed login keeps its own reason and the station's
    // answer cannot turn it into success.
    if (pendingFailure_ != AuthFailure::None) return Fail(pendingFailure_);
    if (result->value != Bytes{1}) return Fail(AuthFailure::Protocol);
    // A PAC made by provisioning is used in a new authentication; this one ends here.
    if (provisioned_) return Fail(AuthFailure::Provisioned);
    return Verdict{Verdict::Success, AuthFailure::None, Msk(), false, {}};
  }

  static constexpr uint8_t type_ = EAP_TYPE_FAST;
  std::shared_ptr<const AuthServerConfig> config_;
  ServerState& server_;
  State state_ = State::Hello;
  // Empty values carry meaning: no master_ makes KeyShare expect a key share, and no pacKey_ makes
  // Conclude issue a PAC.
  Bytes clientNonce_, serverNonce_, master_, serverFinished_, pacKey_;
  std::string pacIdentity_, identity_;
  uint8_t provisionMode_ = 2;
  // 0 means none was requested; otherwise this type replaces the configured one in MakePac.
  uint16_t pacRequested_ = 0;
  bool provisioned_ = false;
  Transcript transcript_;
  TunnelSeal seal_;
  std::unique_ptr<AuthConversation> inner_;
  AuthFailure pendingFailure_ = AuthFailure::None;
};

}  // namespace

std::unique_ptr<ServerMethod> MakeFastMethod(std::shared_ptr<const AuthServerConfig> config, ServerState& server) {
  return std::make_unique<TunnelMethod>(std::move(config), server);
}

}  // namespace plat::airauth
