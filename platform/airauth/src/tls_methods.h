// What the station and the server of the TLS-based methods share: key labels, TTLS's
// attribute-value pairs (RFC 5281), PEAPv0's header compression and Result TLVs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bytes.h"

namespace plat::airauth {

// Exporter labels.
constexpr const char* kTlsKeyLabel = "client EAP encryption";  // EAP-TLS and PEAPv0: MSK, EMSK
constexpr const char* kTtlsKeyLabel = "ttls keying material";  // TTLS: MSK, EMSK
constexpr const char* kTtlsChallengeLabel = "ttls challenge";  // TTLS inner challenges

// TTLS AVPs: code (4), flags (V 0x80, M 0x40), length (3, header included), [vendor (4)],
// data, padding to 4 bytes.
enum AvpCode : uint32_t {
  AVP_USER_NAME = 1,
  AVP_USER_PASSWORD = 2,
  AVP_CHAP_PASSWORD = 3,
  AVP_CHAP_CHALLENGE = 60,
  AVP_EAP_MESSAGE = 79,
  // Vendor 311 (Microsoft, RFC 2548)
  AVP_MS_CHAP_RESPONSE = 1,
  AVP_MS_CHAP_CHALLENGE = 11,
  AVP_MS_CHAP2_RESPONSE = 25,
  AVP_MS_CHAP2_SUCCESS = 26,
};
constexpr uint32_t kVendorMicrosoft = 311;

struct Avp {
  uint32_t code = 0;
  uint32_t vendor = 0;  // 0: none
  Bytes data;
};

inline void PutAvp(Bytes& out, uint32_t code, ByteView data, uint32_t vendor = 0) {
  PutBe32(out, code);
  const size_t length = 8 + (vendor ? 4 : 0) + data.size();
  out.push_back(uint8_t(0x40 | (vendor ? 0x80 : 0)));
  out.push_back(uint8_t(length >> 16));
  out.push_back(uint8_t(length >> 8));
  out.push_back(uint8_t(length));
  if (vendor) PutBe32(out, vendor);
  Append(out, data);
  while (out.size() % 4) out.push_back(0);
}

// nullopt when an AVP's length is short of its header or runs past the data.
inline std::optional<std::vector<Avp>> ParseAvps(ByteView in) {
  std::vector<Avp> out;
  size_t at = 0;
  while (at < in.size()) {
    if (in.size() - at < 8) return std::nullopt;
    const uint8_t* p = in.data() + at;
    Avp avp;
    avp.code = Be32(p);
    const bool vendor = (p[4] & 0x80) != 0;
    const size_t length = size_t(p[5]) << 16 | size_t(p[6]) << 8 | p[7];
    const size_t header = vendor ? 12 : 8;
    if (length < header || length > in.size() - at) return std::nullopt;
    if (vendor) avp.vendor = Be32(p + 8);
    avp.data.assign(p + header, p + length);
    out.push_back(std::move(avp));
    const size_t padded = (length + 3) & ~size_t(3);
    at += padded < in.size() - at ? padded : in.size() - at;
  }
  return out;
}

inline const Avp* FindAvp(const std::vector<Avp>& avps, uint32_t code, uint32_t vendor = 0) {
  for (const Avp& a : avps)
    if (a.code == code && a.vendor == vendor) return &a;
  return nullptr;
}

// PEAPv0: the EAP extensions method carries the Result TLV (mandatory bit, type 3, value
// 1 success or 2 failure) in a whole EAP packet.
constexpr uint8_t kEapTypeExtensions = 33;
constexpr uint16_t kResultTlv = 0x8003;
enum PeapResult : uint16_t { PEAP_RESULT_SUCCESS = 1, PEAP_RESULT_FAILURE = 2 };

inline Bytes PeapResultData(uint16_t result) {
  Bytes out;
  PutBe16(out, kResultTlv);
  PutBe16(out, 2);
  PutBe16(out, result);
  return out;
}
// The Result of an extensions packet's data; 0 when there is none.
inline uint16_t PeapResultOf(ByteView data) {
  size_t at = 0;
  while (data.size() - at >= 4) {
    const uint16_t type = Be16(data.data() + at) & 0x3fff;
    const size_t length = Be16(data.data() + at + 2);
    if (length > data.size() - at - 4) return 0;
    if (type == (kResultTlv & 0x3fff) && length == 2) return Be16(data.data() + at + 4);
    at += 4 + length;
  }
  return 0;
}

// PEAPv0 sends inner EAP requests and responses without their 4-byte header (type first);
// extension packets travel whole.
inline bool IsWholeExtensionsPacket(ByteView in) {
  return in.size() >= 5 && (in[0] == 1 || in[0] == 2) && Be16(in.data() + 2) == in.size() &&
         in[4] == kEapTypeExtensions;
}

}  // namespace plat::airauth
