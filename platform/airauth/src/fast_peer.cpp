// The station's side of EAP-FAST (RFC 4851) on TLS 1.2: PAC provisioning (RFC 5422) and
// PAC use.
#include "bytes.h"
#include "certs.h"
#include "peer_internal.h"
#include "plat/air_eap_fast.h"
#include "plat/air_eap_tls.h"
#include "tls_engine.h"

namespace plat::airauth {

namespace {

using namespace fast;

// Plays the station's half of the conversation: Feed takes one server packet, reassembles the TLS
// records in it, drives the TLS engine and answers with one packet at most. The start request
// makes Begin create the engine. When the handshake completes, TunnelUp derives the key schedule
// and the inner peer; from then on decrypted TLVs go through Inner, and its answer is encrypted
// behind the handshake's output. failure_ is updated along the way to what a failure at that point
// would mean, and Finish gives keys only after Inner has set complete_.
EapPacket Reply(const EapPacket& req, Bytes data) {
  return EapPacket{EapCode::Response, req.identifier, req.type, std::move(data)};
}

class FastPeer : public PeerMethod {
 public:
  explicit FastPeer(PeerShared& s) : s_(s), fragments_(s.cfg.fragmentSize) {}
  ~FastPeer() override { Wipe(pacKey_); }

  std::vector<EapPacket> Feed(const EapPacket& in) override {
    EapTlsReassembler::Step step = reassembly_.Receive(in.data, fragments_, kVersion);
    // Malformed: dropped, the exchange runs into its time-out or EAP-Failure.
    if (step.kind == EapTlsReassembler::Step::Error) return {};
    if (step.kind == EapTlsReassembler::Step::Answer) return {Reply(in, std::move(step.data))};
    Bytes records = std::move(step.data);
    // The start carries the server's A-ID.
    if ((reassembly_.flags() & EAPTLS_START) && !engine_) return Begin(in, records);
    if (step.kind == EapTlsReassembler::Step::Idle) return {Ack(in)};
    // After a failed handshake the engine's last output has already gone out, so later packets get
    // a bare acknowledgement and the server can end the exchange.
    if (!engine_ || engine_->status() == TlsEngine::Status::Failed) return {Ack(in)};
    // Taken before the engine sees the records, so that TunnelUp runs once, in the round that
    // completes the handshake.
    const bool wasUp = engine_->status() == TlsEngine::Status::Established;
    Bytes out = engine_->Feed(records);
    if (engine_->status() == TlsEngine::Status::Failed) {
      // The verify callback has run inside Feed by now; its note in rejectedServer_ tells a
      // refused certificate from other TLS failures.
      failure_ = rejectedServer_ ? PeerFailure::ServerCertRejected : PeerFailure::Protocol;
      return Send(in, std::move(out));
    }
    if (engine_->status() == TlsEngine::Status::Established && !wasUp && !TunnelUp()) {
      failure_ = PeerFailure::Protocol;
      return {};
    }
    // Read after TunnelUp, because tunnel data can arrive in the same message as the end of the
    // handshake and Inner needs keys_ and inner_.
    Bytes data = engine_->TakeReceived();
    if (!data.empty()) {
      Bytes answer = Inner(data);
      if (!answer.empty()) Append(out, engine_->Write(answer));
      Wipe(answer);
      Wipe(data);
    }
    return Send(in, std::move(out));
  }

  bool Finish(Bytes& msk) override {
    // complete_ needs an accepted crypto-binding and a successful final Result, so an EAP-Success
    // that comes earlier is refused and yields no keys.
    if (!complete_) return false;
    msk = keys_.Msk();
    s_.emsk = keys_.Emsk();
    return true;
  }
  PeerFailure FailureKind() const override { return failure_; }

 private:
  EapPacket Ack(const EapPacket& in) const { return Reply(in, {kVersion}); }

  std::vector<EapPacket> Send(const EapPacket& in, Bytes records) {
    if (records.empty()) return {Ack(in)};
    fragments_.Load(std::move(records));
    return {Reply(in, fragments_.Next(kVersion))};
  }

  // The server's start: its A-ID, then our ClientHello (with the PAC-Opaque when we have a
  // PAC). Version 1 is the only one we speak; the server's lower version is refused.
  std::vector<EapPacket> Begin(const EapPacket& in, ByteView afterFlags) {
    // The low three bits of the flags are the server's version. A server at 0 gets no answer; one
    // at 2 passes and is answered with our version.
    if ((reassembly_.flags() & 0x07) < kVersion) return {};
    aid_ = StartAuthorityId(afterFlags);
    TlsSettings settings;
    // With a PAC the certificate suites are offered even in mode 1, so a server that does not take
    // the PAC falls back to a handshake with a certificate.
    const bool anonymous = !s_.cfg.pac && s_.cfg.provisionMode == 1;
    settings.ciphers = anonymous ? "ADH-AES128-SHA:@SECLEVEL=0" : "AES128-SHA:DHE-RSA-AES128-SHA";
    if (s_.cfg.pac) {
      pacKey_ = s_.cfg.pac->key;
      settings.sessionTicket = TicketOf(s_.cfg.pac->opaque);
      // The callback receives the client's random first, while MasterFromPacKey takes the server's
      // first. Both ends must use the same order or their master secrets differ.
      settings.sessionSecret = [this](ByteView clientRandom, ByteView serverRandom, Bytes& master) {
        if (pacKey_.size() != kPacKeySize) return false;
        master = MasterFromPacKey(pacKey_, serverRandom, clientRandom);
        return true;
      };
    }
    settings.verify = [this](const std::vector<Bytes>& chain) {
      rejectedServer_ = !s_.JudgeServer(chain);
      return !rejectedServer_;
    };
    engine_ = std::make_unique<TlsEngine>(settings);
    failure_ = PeerFailure::Protocol;
    return Send(in, engine_->Start());
  }

  bool TunnelUp() {
    resumed_ = engine_->resumed();
    // A PAC the server did not take: it ran a full handshake instead.
    if (s_.cfg.pac && !resumed_) pacRefused_ = true;
    // The 32 bytes after the seed are the two 16-byte MS-CHAPv2 challenges. They are requested in
    // every case but kept only for an anonymous tunnel.
    Bytes seed = engine_->KeyBlockTail(kSessionKeySeedSize + 32);
    if (seed.size() != kSessionKeySeedSize + 32) return false;
    // Anonymous provisioning: MS-CHAPv2's challenges come from the key block, after the seed.
    if (engine_->anonymous()) s_.msChapV2Challenges.assign(seed.begin() + kSessionKeySeedSize, seed.end());
    seed.resize(kSessionKeySeedSize);
    keys_ = KeySchedule(seed);
    Wipe(seed);
    const std::string identity = s_.cfg.innerIdentity.empty() ? s_.cfg.outerIdentity : s_.cfg.innerIdentity;
    inner_ = MakeInnerPeer(s_, s_.cfg.innerMethod, identity);
    failure_ = PeerFailure::Credentials;
    return true;
  }

  // The server's TLVs inside the tunnel; our answer's TLVs.
  Bytes Inner(ByteView data) {
    auto tlvs = ParseTlvs(data);
    if (!tlvs || !inner_) return {};
    Bytes answer;
    // The TLVs are handled in a fixed order, whatever their order in the message: EAP payloads,
    // PAC, intermediate result, final result. The server may send the last two together, and the
    // final one relies on bound_ set by the one before.
    for (const Tlv& t : *tlvs) {
      if (t.type != TLV_EAP_PAYLOAD) continue;
      auto packet = DecodeEap(t.value);
      if (!packet) return {};
      for (const EapPacket& p : inner_->Feed(*packet)) PutTlv(answer, TLV_EAP_PAYLOAD, EncodeEap(p), true);
      failure_ = inner_->Classify();
    }
    if (const Tlv* pac = FindTlv(*tlvs, TLV_PAC)) {
      auto taken = ParsePac(pac->value);
      if (taken) {
        if (taken->aid.empty()) taken->aid = aid_;
        s_.provisioned = std::move(taken);
      }
      Bytes ack, value;
      // Moving out of the optional leaves it engaged, so this still tells whether the PAC was
      // parsed. An unreadable PAC is acknowledged too, with a failure.
      PutBe16(value, taken ? RESULT_SUCCESS : RESULT_FAILURE);
      PutTlv(ack, PAC_ACKNOWLEDGEMENT, value);
      PutTlv(answer, TLV_PAC, ack, true);
    }
    const Tlv* binding = FindTlv(*tlvs, TLV_CRYPTO_BINDING);
    if (const Tlv* intermediate = FindTlv(*tlvs, TLV_INTERMEDIATE_RESULT)) {
      Bytes innerMsk;
      // The server's word is not enough: our own inner method must have finished as well,
      // otherwise the answer is a failure.
      bool ok = Value16(*intermediate) == RESULT_SUCCESS && inner_->MethodDone(innerMsk);
      if (ok && binding) {
        Bytes isk(kIskSize, 0);
        if (s_.cfg.innerMethod == EAP_TYPE_MSCHAPV2)
          isk = MsChapV2Isk(innerMsk);
        else if (s_.cfg.innerMethod == EAP_TYPE_TLS && innerMsk.size() >= kIskSize)
          isk.assign(innerMsk.begin(), innerMsk.begin() + kIskSize);
        // The inner key has to be mixed in before the check, since the binding is computed with
        // the resulting cmk.
        keys_.AddInnerMethod(isk);
        Wipe(isk);
        Bytes nonce;
        // The server's nonce must be even, and ours is that nonce plus one: a last byte of 0x4e is
        // answered with 0x4f, so there is never a carry.
        ok = CheckCryptoBinding(keys_.cmk(), *binding, 0, &nonce) && nonce.size() == 32 && (nonce[31] & 1) == 0;
        if (ok) {
          bound_ = true;
          nonce[31] = uint8_t(nonce[31] + 1);
          Append(answer, ResultTlv(RESULT_SUCCESS, TLV_INTERMEDIATE_RESULT));
          Append(answer, BuildCryptoBinding(keys_.cmk(), 1, nonce));
        } else {
          failure_ = PeerFailure::ServerNotProven;  // the tunnel's two ends are not the inner method's
        }
      }
      Wipe(innerMsk);
      if (!ok) Append(answer, ResultTlv(RESULT_FAILURE, TLV_INTERMEDIATE_RESULT));
    }
    if (const Tlv* result = FindTlv(*tlvs, TLV_RESULT)) {
      const bool ok = Value16(*result) == RESULT_SUCCESS && bound_;
      if (ok) {
        complete_ = true;
        // The server ends a provisioning run with a failure although the PAC has arrived; this
        // reports that expected end, and whether an older PAC had been refused.
        if (s_.provisioned && !resumed_) failure_ = pacRefused_ ? PeerFailure::InvalidPac : PeerFailure::Provisioned;
      }
      Append(answer, ResultTlv(ok ? RESULT_SUCCESS : RESULT_FAILURE));
      // A PAC is asked for with the final result: after provisioning, or when the
      // configuration wants a fresh one.
      if (ok && binding && (!resumed_ || s_.cfg.requestPacType)) {
        // Only the message with the crypto-binding leads here. The later one that delivers the PAC
        // has a Result but no binding, so the request is not repeated.
        Bytes request, type;
        PutBe16(type, s_.cfg.requestPacType ? s_.cfg.requestPacType : uint16_t(1));
        PutTlv(request, PAC_TYPE, type);
        PutTlv(answer, TLV_PAC, request, true);
      }
    }
    return answer;
  }

  PeerShared& s_;
  EapTlsReassembler reassembly_;
  EapTlsFragmenter fragments_;
  std::unique_ptr<TlsEngine> engine_;
  std::unique_ptr<InnerPeer> inner_;
  KeySchedule keys_;
  Bytes aid_, pacKey_;
  PeerFailure failure_ = PeerFailure::Protocol;
  bool rejectedServer_ = false;
  bool resumed_ = false;
  bool pacRefused_ = false;
  bool bound_ = false;
  bool complete_ = false;
};

}  // namespace

std::unique_ptr<PeerMethod> MakeFastPeer(PeerShared& s) { return std::make_unique<FastPeer>(s); }

}  // namespace plat::airauth
