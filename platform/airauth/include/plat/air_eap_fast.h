// EAP-FAST (RFC 4851) and its PAC provisioning (RFC 5422) as both ends speak them: the
// TLVs of the tunnel, the PAC and its attributes, the Crypto-Binding TLV and the key
// schedule (T-PRF, session_key_seed, IMCK, S-IMCK, MSK, EMSK).
//
// On the wire an EAP-FAST packet is the EAP-TLS framing (plat/air_eap_tls.h) with version 1
// in the flags byte. The server's start carries its Authority-ID TLV {type 4, length, A-ID};
// then TLS 1.2 runs, and inside it the TLVs {M 0x8000 | R 0x4000 | type (14 bits), length
// (16 bits), value}. A PAC's PAC-Opaque travels in the ClientHello's SessionTicket
// extension (as a PAC-Opaque attribute, header included), and the TLS master secret then
// comes from the PAC-Key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plat/air_eap.h"
#include "plat/air_eap_peer.h"
#include "plat/visibility.h"

namespace plat::airauth::fast {

constexpr uint8_t kVersion = 1;
constexpr uint16_t kAuthorityIdTlv = 4;  // in the start packet only

enum TlvType : uint16_t {
  TLV_RESULT = 3,
  TLV_NAK = 4,
  TLV_ERROR = 5,
  TLV_VENDOR_SPECIFIC = 7,
  TLV_EAP_PAYLOAD = 9,
  TLV_INTERMEDIATE_RESULT = 10,
  TLV_PAC = 11,
  TLV_CRYPTO_BINDING = 12,
  TLV_SERVER_TRUSTED_ROOT = 18,
  TLV_REQUEST_ACTION = 19,
  TLV_PKCS7 = 20,
};
constexpr uint16_t kTlvMandatory = 0x8000;
constexpr uint16_t kTlvTypeMask = 0x3fff;

enum Result : uint16_t { RESULT_SUCCESS = 1, RESULT_FAILURE = 2 };

// The attributes of a PAC TLV (and of its PAC-Info).
enum PacAttribute : uint16_t {
  PAC_KEY = 1,
  PAC_OPAQUE = 2,
  PAC_LIFETIME = 3,  // 4 bytes: the expiry in seconds since 1970
  PAC_A_ID = 4,
  PAC_I_ID = 5,
  PAC_A_ID_INFO = 7,
  PAC_ACKNOWLEDGEMENT = 8,  // 2 bytes: 1 success, 2 failure
  PAC_INFO = 9,
  PAC_TYPE = 10,  // 2 bytes: 1 tunnel PAC, 2 machine authentication, 3 user authorization
};

struct Tlv {
  uint16_t type = 0;  // without the M and R bits
  bool mandatory = false;
  Bytes value;
};

// The value of a Crypto-Binding TLV.
struct CryptoBinding {
  uint8_t reserved;
  uint8_t version;          // 1
  uint8_t receivedVersion;  // the EAP-FAST version the other end sent: 1
  uint8_t subType;          // 0 request (server), 1 response (station)
  uint8_t nonce[32];        // the server's ends in a 0 bit; the station answers with it plus 1
  uint8_t compoundMac[20];  // HMAC-SHA1 under CMK over the whole TLV with this field zero
};
static_assert(sizeof(CryptoBinding) == 56);
static_assert(offsetof(CryptoBinding, nonce) == 4 && offsetof(CryptoBinding, compoundMac) == 36);

constexpr size_t kSessionKeySeedSize = 40;
constexpr size_t kSimckSize = 40;
constexpr size_t kCmkSize = 20;
constexpr size_t kIskSize = 32;

KV_EXPORTS_BEGIN

// TLVs in order; nullopt when a header or a length runs past the data.
std::optional<std::vector<Tlv>> ParseTlvs(ByteView data);
void PutTlv(Bytes& out, uint16_t type, ByteView value, bool mandatory = false);
const Tlv* FindTlv(const std::vector<Tlv>& tlvs, uint16_t type);
// A 2-byte value (Result, Intermediate-Result, PAC-Type, PAC-Acknowledgement); 0 when the
// length is not 2.
uint16_t Value16(const Tlv& tlv);
// A mandatory Result TLV, or another TLV of the same 2-byte form (Intermediate-Result).
Bytes ResultTlv(uint16_t result, uint16_t type = TLV_RESULT);

// The A-ID of a start packet's data (after the flags byte: the Authority-ID TLV); empty
// when there is none or its length runs past the data.
Bytes StartAuthorityId(ByteView afterFlags);

// The PAC of a PAC TLV's value; nullopt when an attribute's length is wrong (PAC-Key not 32
// bytes, PAC-Lifetime not 4, PAC-Type not 2), PAC-Key or PAC-Opaque is missing, or a length
// runs past the data.
std::optional<PacCredential> ParsePac(ByteView value);
// A PAC TLV's value: PAC-Key, PAC-Opaque and PAC-Info {PAC-Lifetime, A-ID, I-ID, A-ID-Info,
// PAC-Type}.
Bytes BuildPac(const PacCredential& pac);
// The ClientHello's SessionTicket data for a PAC: its PAC-Opaque attribute.
Bytes TicketOf(ByteView opaque);
// The PAC-Opaque of a SessionTicket; nullopt when it is not one PAC-Opaque attribute.
std::optional<Bytes> OpaqueOfTicket(ByteView ticket);

// T-PRF(key, label + 0x00 + seed, length): HMAC-SHA1 chained, each round over the previous
// output, S, the 2-byte length and the round number.
Bytes TPrf(ByteView key, std::string_view label, ByteView seed, size_t length);
// The TLS master secret of a PAC: T-PRF(PAC-Key, "PAC to master secret label hash",
// server random + client random, 48).
Bytes MasterFromPacKey(ByteView pacKey, ByteView serverRandom, ByteView clientRandom);

// The inner methods' compound keys: S-IMCK[0] is session_key_seed; each inner method's ISK
// (32 bytes, zeros for a method without keys) makes IMCK[j] = T-PRF(S-IMCK[j-1], "Inner
// Methods Compound Keys", ISK, 60), whose first 40 bytes are S-IMCK[j] and last 20 CMK[j].
class KV_EXPORT KeySchedule {
 public:
  KeySchedule() = default;
  explicit KeySchedule(ByteView sessionKeySeed);
  ~KeySchedule();
  KeySchedule(const KeySchedule&) = default;
  KeySchedule& operator=(const KeySchedule&) = default;
  void AddInnerMethod(ByteView isk);
  const Bytes& simck() const { return simck_; }
  const Bytes& cmk() const { return cmk_; }
  // T-PRF(S-IMCK[j], "Session Key Generating Function", 64) and the "Extended" one.
  Bytes Msk() const;
  Bytes Emsk() const;

 private:
  Bytes simck_, cmk_;
};

// The ISK of an inner EAP-MSCHAPv2 from its MSK (plat/air_eap.h MsChapV2Msk: the master
// receive key, then the master send key): the send key first, then the receive key.
Bytes MsChapV2Isk(ByteView innerMsk);

// A Crypto-Binding TLV (header included) with its Compound MAC under cmk.
Bytes BuildCryptoBinding(ByteView cmk, uint8_t subType, ByteView nonce32);
// Checks a received Crypto-Binding TLV: its length, version, subtype and MAC (over the TLV
// as it came); *nonce gets its nonce.
bool CheckCryptoBinding(ByteView cmk, const Tlv& tlv, uint8_t subType, Bytes* nonce);

KV_EXPORTS_END

}  // namespace plat::airauth::fast
