// The EAP exchange of the simulated air's 802.1X networks, shared by the access point's
// authentication server and the station's supplicant.
//
// On the wire everything is EAP (RFC 3748): a 4-byte header {code, identifier, big-endian
// length}, then a type byte and its data for requests and responses. Identity, Nak, MD5,
// GTC, LEAP and MS-CHAPv2 carry their standard data, so their responses are the real ones
// computed from the password. EAP-TLS, PEAP and TTLS run real TLS (plat/air_eap_tls.h).
//
// EAP-FAST runs on real TLS too (plat/air_eap_fast.h). On success both sides derive the
// same MSK (64 bytes); its first 32 bytes are the PMK of the four-way handshake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/visibility.h"

namespace plat::airauth {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// --- EAP packets -------------------------------------------------------------------------

enum class EapCode : uint8_t { Request = 1, Response = 2, Success = 3, Failure = 4 };

// EAP method types (the numbers of the EAP registry).
enum EapType : uint8_t {
  EAP_TYPE_NONE = 0,
  EAP_TYPE_IDENTITY = 1,
  EAP_TYPE_NOTIFICATION = 2,
  EAP_TYPE_NAK = 3,
  EAP_TYPE_MD5 = 4,
  EAP_TYPE_GTC = 6,
  EAP_TYPE_TLS = 13,
  EAP_TYPE_LEAP = 17,
  EAP_TYPE_TTLS = 21,
  EAP_TYPE_PEAP = 25,
  EAP_TYPE_MSCHAPV2 = 26,
  EAP_TYPE_FAST = 43,
};

// The fixed header of every EAP packet.
struct EapHeader {
  uint8_t code;
  uint8_t identifier;
  uint8_t length[2];  // big-endian, the whole packet
};
static_assert(sizeof(EapHeader) == 4);
static_assert(offsetof(EapHeader, identifier) == 1 && offsetof(EapHeader, length) == 2);

struct EapPacket {
  EapCode code = EapCode::Request;
  uint8_t identifier = 0;
  uint8_t type = EAP_TYPE_NONE;  // requests and responses only
  Bytes data;                    // after the type byte
};

KV_EXPORTS_BEGIN

// The packet's bytes. Success and Failure carry no type.
Bytes EncodeEap(const EapPacket& packet);
// Parses one packet; nullopt when the header, the length or the code is malformed (bytes
// after the packet's length are ignored, as EAP does).
std::optional<EapPacket> DecodeEap(ByteView bytes);

KV_EXPORTS_END

constexpr size_t kMskSize = 64;
constexpr size_t kPmkSize = 32;
constexpr size_t kPacKeySize = 32;

// TTLS CHAP-Password: the identifier and the 16-byte response (RFC 1994) to the challenge
// that both sides derive from the TLS keying material.
struct ChapResponse {
  uint8_t identifier;
  uint8_t response[16];
};
static_assert(sizeof(ChapResponse) == 17);

// The MS-CHAPv2 response value (RFC 2759), in EAP-MSCHAPv2 and in TTLS alike.
struct MsChapV2ResponseValue {
  uint8_t peerChallenge[16];
  uint8_t reserved[8];
  uint8_t ntResponse[24];
  uint8_t flags;
};
static_assert(sizeof(MsChapV2ResponseValue) == 49);
static_assert(offsetof(MsChapV2ResponseValue, ntResponse) == 24 && offsetof(MsChapV2ResponseValue, flags) == 48);

// EAP-MSCHAPv2 packet data after the type byte: op code, MS-CHAPv2 id, MS-length (big-endian,
// from the op code to the end), then by op code a value-size byte and value, and a name or
// message text.
struct MsChapV2Header {
  uint8_t opCode;
  uint8_t msChapId;
  uint8_t msLength[2];
};
static_assert(sizeof(MsChapV2Header) == 4);
enum MsChapV2OpCode : uint8_t {
  MSCHAPV2_CHALLENGE = 1,
  MSCHAPV2_RESPONSE = 2,
  MSCHAPV2_SUCCESS = 3,
  MSCHAPV2_FAILURE = 4,
  MSCHAPV2_CHANGE_PASSWORD = 7,
};

// The value of an MS-CHAPv2 Change-Password packet, after its 4-byte header (RFC 2759):
// the new password encrypted under the old password's hash, the old hash encrypted under
// the new one, and a response to the failure packet's challenge made with the new password.
struct MsChapV2ChangePassword {
  uint8_t encryptedPassword[516];
  uint8_t encryptedHash[16];
  uint8_t peerChallenge[16];
  uint8_t reserved[8];
  uint8_t ntResponse[24];
  uint8_t flags[2];
};
static_assert(sizeof(MsChapV2ChangePassword) == 582);
static_assert(offsetof(MsChapV2ChangePassword, encryptedHash) == 516 &&
              offsetof(MsChapV2ChangePassword, peerChallenge) == 532 &&
              offsetof(MsChapV2ChangePassword, ntResponse) == 556 && offsetof(MsChapV2ChangePassword, flags) == 580);

// LEAP packet data after the type byte: version 1, unused, count, then the challenge (8) or
// response (24) and the user name.
struct LeapHeader {
  uint8_t version;
  uint8_t unused;
  uint8_t count;
};
static_assert(sizeof(LeapHeader) == 3);

KV_EXPORTS_BEGIN

// --- What both sides compute -------------------------------------------------------------

// IEEE 802.11i PRF (HMAC-SHA1 over label, 0, data, counter), `length` bytes.
Bytes Prf(ByteView key, std::string_view label, ByteView data, size_t length);

// MD4 of the password's UTF-16LE form (the NT password hash); the password is UTF-8.
std::array<uint8_t, 16> NtPasswordHash(std::string_view password);
// MS-CHAP ChallengeResponse: the 8-byte challenge encrypted with three DES keys from the
// 16-byte hash (RFC 2433).
std::array<uint8_t, 24> ChallengeResponse(ByteView challenge8, ByteView passwordHash16);
// RFC 2759: GenerateNTResponse, GenerateAuthenticatorResponse ("S=" and 40 hex digits)
// and the MSK of EAP-MSCHAPv2 (master receive key, master send key, 32 zero bytes; RFC 3079).
std::array<uint8_t, 24> MsChapV2NtResponse(ByteView authChallenge16, ByteView peerChallenge16,
                                           std::string_view userName, std::string_view password);
std::string MsChapV2AuthenticatorResponse(std::string_view password, ByteView ntResponse24, ByteView peerChallenge16,
                                          ByteView authChallenge16, std::string_view userName);
Bytes MsChapV2Msk(std::string_view password, ByteView ntResponse24);
// RFC 2759 password change: NewPasswordEncryptedWithOldNtPasswordHash (516 bytes, random
// fill), its reverse (nullopt when the block is malformed), and
// OldNtPasswordHashEncryptedWithNewNtPasswordHash (16 bytes).
Bytes EncryptNewPassword(std::string_view newPassword, std::string_view oldPassword);
std::optional<std::string> DecryptNewPassword(ByteView block516, std::string_view oldPassword);
Bytes OldHashEncryptedWithNewHash(std::string_view oldPassword, std::string_view newPassword);
// RFC 1994 and the EAP-MD5 response: MD5(identifier, secret, challenge).
std::array<uint8_t, 16> ChapMd5(uint8_t identifier, std::string_view secret, ByteView challenge);
// LEAP: the peer's response is ChallengeResponse(challenge, NtPasswordHash); the server's
// answer to the peer's challenge uses MD4 of that hash; the session key is
// MD5(hash hash, AP challenge, AP response, peer challenge, peer response).
std::array<uint8_t, 16> LeapSessionKey(std::string_view password, ByteView apChallenge8, ByteView apResponse24,
                                       ByteView peerChallenge8, ByteView peerResponse24);

// The MSK of a method that makes no keys of its own (MD5, GTC, LEAP): from a secret both
// sides know and the exchange's challenge and response.
Bytes PasswordMsk(ByteView secret, uint8_t eapType, ByteView challenge, ByteView response);

KV_EXPORTS_END

}  // namespace plat::airauth
