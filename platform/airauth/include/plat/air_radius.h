// RADIUS as an 802.1X access point speaks it to an authentication server: Access-Request
// (RFC 2865) carrying EAP (RFC 3579: EAP-Message split into 253-byte attributes,
// Message-Authenticator), the answers' checks (Response Authenticator, Message-Authenticator)
// and the Microsoft MPPE keys of an Access-Accept (RFC 2548). Every length is checked before
// use; a malformed packet is refused whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/air_eap.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::airauth::radius {

enum Code : uint8_t { AccessRequest = 1, AccessAccept = 2, AccessReject = 3, AccessChallenge = 11 };

enum AttributeType : uint8_t {
  UserName = 1,
  NasIpAddress = 4,
  NasPort = 5,
  ServiceType = 6,
  FramedMtu = 12,
  State = 24,
  VendorSpecific = 26,
  CalledStationId = 30,
  CallingStationId = 31,
  NasIdentifier = 32,
  NasPortType = 61,
  ConnectInfo = 77,
  EapMessage = 79,
  MessageAuthenticator = 80,
};

constexpr uint32_t kVendorMicrosoft = 311;
constexpr uint8_t kMsMppeSendKey = 16;
constexpr uint8_t kMsMppeRecvKey = 17;
constexpr size_t kHeaderLength = 20;
constexpr size_t kMaxPacketLength = 4096;
constexpr size_t kMaxAttributeValue = 253;

using Authenticator = std::array<uint8_t, 16>;

struct Attribute {
  uint8_t type = 0;
  Bytes value;  // 0..253 bytes
};

struct Packet {
  uint8_t code = 0;
  uint8_t identifier = 0;
  Authenticator authenticator{};
  std::vector<Attribute> attributes;
};

// The attributes of a packet's attribute area: nullopt when one is shorter than its 2-byte
// header or runs past the end.
std::optional<std::vector<Attribute>> ParseAttributes(ByteView data);

// A whole packet: nullopt when shorter than the header, when its length field is below 20,
// above 4096 or past the datagram, or when an attribute is malformed. Bytes past the length
// field are padding and ignored (RFC 2865 section 3).
std::optional<Packet> ParsePacket(ByteView data);

// The packet's bytes with a Message-Authenticator, computed over the packet with the given
// request authenticator in place (RFC 3579 section 3.2): a request passes its own
// authenticator. nullopt when an attribute value is over 253 bytes or the packet over 4096.
std::optional<Bytes> EncodeRequest(const Packet& packet, const std::string& secret);

// Appends an EAP packet as EAP-Message attributes of 253 bytes at most.
void AddEapMessage(std::vector<Attribute>* attributes, ByteView eap);
// The EAP-Message attributes joined in order (empty when there is none).
Bytes JoinEapMessage(const std::vector<Attribute>& attributes);
// The first attribute of a type, or nullptr.
const Attribute* Find(const std::vector<Attribute>& attributes, uint8_t type);

// Checks an answer to the request with authenticator `request` and identifier `identifier`:
// its Response Authenticator (MD5 of the answer with the request authenticator in place, and
// the secret) and its Message-Authenticator (HMAC-MD5 under the secret; required in every
// answer carrying EAP, and in every Access-Accept, Access-Reject and Access-Challenge here).
// On success the parsed answer; otherwise nullopt and *why says which check failed.
std::optional<Packet> CheckAnswer(ByteView data, uint8_t identifier, const Authenticator& request,
                                  const std::string& secret, std::string* why);

// An MS-MPPE-Send-Key or -Recv-Key value (salt, encrypted string; RFC 2548 section 2.4.2)
// decrypted with the secret and the request's authenticator: the key, or nullopt when the
// value is malformed (short, not a multiple of 16 after the salt, salt's top bit clear, or a
// key length past the data).
std::optional<Bytes> DecryptMppeKey(ByteView value, const std::string& secret, const Authenticator& request);
// The reverse (for servers written in tests, and to check the decryption).
Bytes EncryptMppeKey(ByteView key, uint16_t salt, const std::string& secret, const Authenticator& request);

// The value of a Microsoft vendor attribute of the given vendor type inside the
// Vendor-Specific attributes, or nullopt (a malformed vendor attribute counts as absent).
std::optional<Bytes> FindMicrosoft(const std::vector<Attribute>& attributes, uint8_t vendorType);

// A vendor-specific attribute holding one Microsoft sub-attribute.
Attribute MicrosoftAttribute(uint8_t vendorType, ByteView value);

// An answer as a server sends it (tests' servers): Message-Authenticator and Response
// Authenticator computed for the request authenticator.
std::optional<Bytes> EncodeAnswer(const Packet& packet, const Authenticator& request, const std::string& secret);

}  // namespace plat::airauth::radius

KV_EXPORTS_END
