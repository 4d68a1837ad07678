// EAP-FAST's TLVs, PACs and key schedule (plat/air_eap_fast.h).
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "plat/air_eap_fast.h"

namespace plat::airauth::fast {

// Encodes and decodes EAP-FAST's TLVs and the structures built from them, and derives the method's
// keys. ParseTlvs and PutTlv are the base on which the PAC, ticket and crypto-binding functions
// rest. On the key side TPrf is the one derivation function: it makes the TLS master secret from a
// PAC key, and KeySchedule chains each inner method's key through it. The compound MAC key this
// leaves is meant for the crypto-binding calls, so inner methods must be added first.
std::optional<std::vector<Tlv>> ParseTlvs(ByteView data) {
  std::vector<Tlv> out;
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return std::nullopt;
    const uint16_t head = Be16(data.data() + at);
    const size_t length = Be16(data.data() + at + 2);
    if (length > data.size() - at - 4) return std::nullopt;
    Tlv t;
    t.type = head & kTlvTypeMask;
    t.mandatory = (head & kTlvMandatory) != 0;
    t.value.assign(data.begin() + static_cast<ptrdiff_t>(at + 4),
                   data.begin() + static_cast<ptrdiff_t>(at + 4 + length));
    out.push_back(std::move(t));
    at += 4 + length;
  }
  return out;
}

void PutTlv(Bytes& out, uint16_t type, ByteView value, bool mandatory) {
  PutBe16(out, uint16_t((type & kTlvTypeMask) | (mandatory ? kTlvMandatory : 0)));
  PutBe16(out, static_cast<uint16_t>(value.size()));
  Append(out, value);
}

Bytes ResultTlv(uint16_t result, uint16_t type) {
  Bytes v, out;
  PutBe16(v, result);
  PutTlv(out, type, v, true);
  return out;
}

const Tlv* FindTlv(const std::vector<Tlv>& tlvs, uint16_t type) {
  for (const Tlv& t : tlvs)
    if (t.type == type) return &t;
  return nullptr;
}

// A value that is not exactly two octets reads as 0, so a caller cannot tell it from a real 0.
uint16_t Value16(const Tlv& tlv) { return tlv.value.size() == 2 ? Be16(tlv.value.data()) : 0; }

Bytes StartAuthorityId(ByteView afterFlags) {
  if (afterFlags.size() < 4 || Be16(afterFlags.data()) != kAuthorityIdTlv) return {};
  const size_t length = Be16(afterFlags.data() + 2);
  if (length > afterFlags.size() - 4) return {};
  return Bytes(afterFlags.begin() + 4, afterFlags.begin() + 4 + static_cast<ptrdiff_t>(length));
}

namespace {

// Fields of other types are skipped, but a known field of the wrong length rejects the whole
// block. pac may then be partly filled, so callers must drop it on false.
bool ReadInfo(ByteView value, PacCredential& pac) {
  auto fields = ParseTlvs(value);
  if (!fields) return false;
  for (const Tlv& f : *fields) {
    switch (f.type) {
      case PAC_LIFETIME:
        if (f.value.size() != 4) return false;
        pac.lifetime = Be32(f.value.data());
        break;
      case PAC_A_ID:
        pac.aid = f.value;
        break;
      case PAC_I_ID:
        pac.iid = ToText(f.value);
        break;
      case PAC_A_ID_INFO:
        pac.aidInfo = ToText(f.value);
        break;
      case PAC_TYPE:
        if (f.value.size() != 2) return false;
        pac.type = Be16(f.value.data());
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<PacCredential> ParsePac(ByteView value) {
  auto fields = ParseTlvs(value);
  if (!fields) return std::nullopt;
  PacCredential pac;
  bool haveKey = false, haveOpaque = false;
  for (const Tlv& f : *fields) {
    switch (f.type) {
      case PAC_KEY:
        if (f.value.size() != kPacKeySize) return std::nullopt;
        pac.key = f.value;
        haveKey = true;
        break;
      case PAC_OPAQUE:
        if (f.value.empty()) return std::nullopt;
        pac.opaque = f.value;
        haveOpaque = true;
        break;
      case PAC_INFO:
        if (!ReadInfo(f.value, pac)) return std::nullopt;
        break;
      case PAC_LIFETIME:  // some servers put the lifetime beside PAC-Info
      case PAC_A_ID:
      case PAC_I_ID:
      case PAC_A_ID_INFO:
      case PAC_TYPE: {
        Bytes one;
        // Wrapped again as a single TLV, so that ReadInfo applies the same length checks wherever
        // the field stood.
        PutTlv(one, f.type, f.value);
        if (!ReadInfo(one, pac)) return std::nullopt;
        break;
      }
    }
  }
  // A PAC is usable only with both its key and its opaque part. A key already read is wiped before
  // it is dropped.
  if (!haveKey || !haveOpaque) {
    Wipe(pac.key);
    return std::nullopt;
  }
  return pac;
}

Bytes BuildPac(const PacCredential& pac) {
  Bytes info, lifetime, type;
  PutBe32(lifetime, static_cast<uint32_t>(pac.lifetime));
  PutBe16(type, pac.type);
  PutTlv(info, PAC_LIFETIME, lifetime);
  PutTlv(info, PAC_A_ID, pac.aid);
  if (!pac.iid.empty()) PutTlv(info, PAC_I_ID, View(pac.iid));
  if (!pac.aidInfo.empty()) PutTlv(info, PAC_A_ID_INFO, View(pac.aidInfo));
  PutTlv(info, PAC_TYPE, type);
  Bytes out;
  PutTlv(out, PAC_KEY, pac.key);
  PutTlv(out, PAC_OPAQUE, pac.opaque);
  PutTlv(out, PAC_INFO, info);
  return out;
}

Bytes TicketOf(ByteView opaque) {
  Bytes out;
  PutTlv(out, PAC_OPAQUE, opaque);
  return out;
}

std::optional<Bytes> OpaqueOfTicket(ByteView ticket) {
  auto tlvs = ParseTlvs(ticket);
  // A ticket is exactly what TicketOf builds, one non-empty PAC-Opaque TLV. Anything beside it
  // makes the ticket invalid.
  if (!tlvs || tlvs->size() != 1 || (*tlvs)[0].type != PAC_OPAQUE || (*tlvs)[0].value.empty()) return std::nullopt;
  return (*tlvs)[0].value;
}

Bytes TPrf(ByteView key, std::string_view label, ByteView seed, size_t length) {
  Bytes s = ToBytes(label);
  s.push_back(0);
  Append(s, seed);
  Bytes out, previous;
  // Each round hashes the previous block, the seed, the wanted length and the round number, and
  // SHA-1 gives 20 octets a time. For 48 octets three rounds make 60, cut to 48. The length is
  // part of the input, so a shorter request is not a prefix of a longer one.
  for (uint8_t round = 1; out.size() < length; ++round) {
    Bytes input = previous;
    Append(input, s);
    PutBe16(input, static_cast<uint16_t>(length));
    input.push_back(round);
    Wipe(previous);
    previous = HmacSha1(key, input);
    Append(out, previous);
  }
  Wipe(previous);
  out.resize(length);
  return out;
}

Bytes MasterFromPacKey(ByteView pacKey, ByteView serverRandom, ByteView clientRandom) {
  // The server's random comes first here, the reverse of TLS's own master secret derivation.
  Bytes seed(serverRandom.begin(), serverRandom.end());
  Append(seed, clientRandom);
  return TPrf(pacKey, "PAC to master secret label hash", seed, 48);
}

KeySchedule::KeySchedule(ByteView sessionKeySeed) : simck_(sessionKeySeed.begin(), sessionKeySeed.end()) {}

KeySchedule::~KeySchedule() {
  Wipe(simck_);
  Wipe(cmk_);
}

// The old chaining key is the PRF key and the inner method's key its seed, so each call builds on
// all earlier ones. Both ends must add the same methods in the same order, once each. Before the
// first call cmk_ is empty.
void KeySchedule::AddInnerMethod(ByteView isk) {
  Bytes imck = TPrf(simck_, "Inner Methods Compound Keys", isk, kSimckSize + kCmkSize);
  Wipe(simck_);
  Wipe(cmk_);
  simck_.assign(imck.begin(), imck.begin() + kSimckSize);
  cmk_.assign(imck.begin() + kSimckSize, imck.end());
  Wipe(imck);
}

Bytes KeySchedule::Msk() const { return TPrf(simck_, "Session Key Generating Function", {}, 64); }
Bytes KeySchedule::Emsk() const { return TPrf(simck_, "Extended Session Key Generating Function", {}, 64); }

Bytes MsChapV2Isk(ByteView innerMsk) {
  if (innerMsk.size() < kIskSize) return Bytes(kIskSize, 0);
  // The two 16-octet halves change places: octets 16 to 31 go first, then 0 to 15.
  Bytes isk(innerMsk.begin() + 16, innerMsk.begin() + 32);
  isk.insert(isk.end(), innerMsk.begin(), innerMsk.begin() + 16);
  return isk;
}

Bytes BuildCryptoBinding(ByteView cmk, uint8_t subType, ByteView nonce32) {
  CryptoBinding b{};
  b.version = 1;
  b.receivedVersion = kVersion;
  b.subType = subType;
  std::memcpy(b.nonce, nonce32.data(), std::min(nonce32.size(), sizeof b.nonce));
  Bytes out;
  PutTlv(out, TLV_CRYPTO_BINDING, ByteView(reinterpret_cast<const uint8_t*>(&b), sizeof b), true);
  // The MAC covers the whole TLV, header included, while its own field is still zero. It is
  // written in afterwards; the 4 skips the TLV header.
  Bytes mac = HmacSha1(cmk, out);
  std::memcpy(out.data() + 4 + offsetof(CryptoBinding, compoundMac), mac.data(), sizeof b.compoundMac);
  return out;
}

bool CheckCryptoBinding(ByteView cmk, const Tlv& tlv, uint8_t subType, Bytes* nonce) {
  const Bytes& value = tlv.value;
  if (tlv.type != TLV_CRYPTO_BINDING || value.size() != sizeof(CryptoBinding)) return false;
  CryptoBinding b;
  std::memcpy(&b, value.data(), sizeof b);
  if (b.version != 1 || b.receivedVersion != kVersion || b.subType != subType) return false;
  Bytes zeroed;
  // Rebuilds what the sender hashed: the same fields with the MAC zeroed, under a header with the
  // mandatory bit as received, since the MAC covers that bit too.
  CryptoBinding z = b;
  std::memset(z.compoundMac, 0, sizeof z.compoundMac);
  PutTlv(zeroed, TLV_CRYPTO_BINDING, ByteView(reinterpret_cast<const uint8_t*>(&z), sizeof z), tlv.mandatory);
  Bytes mac = HmacSha1(cmk, zeroed);
  if (!SameBytes(mac, ByteView(b.compoundMac, sizeof b.compoundMac))) return false;
  // The nonce is handed out only after the MAC has matched, so on false the caller's buffer is
  // unchanged.
  if (nonce) nonce->assign(b.nonce, b.nonce + sizeof b.nonce);
  return true;
}

}  // namespace plat::airauth::fast
