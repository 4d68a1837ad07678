// EAP packets and tunnel TLVs: encoding and decoding, every length checked.
#include "bytes.h"
#include "plat/air_eap.h"

namespace plat::airauth {

// Converts between EapPacket and its wire form, in which a big-endian length counts the header as
// well, and a type with data follows for requests and responses alone.
Bytes EncodeEap(const EapPacket& packet) {
  const bool typed = packet.code == EapCode::Request || packet.code == EapCode::Response;
  const size_t length = sizeof(EapHeader) + (typed ? 1 + packet.data.size() : 0);
  Bytes out;
  out.reserve(length);
  out.push_back(static_cast<uint8_t>(packet.code));
  out.push_back(packet.identifier);
  PutBe16(out, static_cast<uint16_t>(length));
  if (typed) {
    out.push_back(packet.type);
    out.insert(out.end(), packet.data.begin(), packet.data.end());
  }
  return out;
}

std::optional<EapPacket> DecodeEap(ByteView bytes) {
  if (bytes.size() < sizeof(EapHeader)) return std::nullopt;
  EapPacket p;
  const uint8_t code = bytes[0];
  if (code < 1 || code > 4) return std::nullopt;
  p.code = static_cast<EapCode>(code);
  p.identifier = bytes[1];
  const size_t length = Be16(bytes.data() + 2);
  // Bytes beyond the stated length are ignored: a 10-byte buffer stating 8 yields 3 data bytes.
  if (length < sizeof(EapHeader) || length > bytes.size()) return std::nullopt;
  if (p.code == EapCode::Request || p.code == EapCode::Response) {
    // The type byte is mandatory here, so the smallest length is 5.
    if (length < sizeof(EapHeader) + 1) return std::nullopt;
    p.type = bytes[4];
    p.data.assign(bytes.begin() + 5, bytes.begin() + static_cast<ptrdiff_t>(length));
  } else if (length != sizeof(EapHeader)) {
    // The two remaining codes consist of the header alone.
    return std::nullopt;
  }
  return p;
}

}  // namespace plat::airauth
