// RADIUS packets of an 802.1X access point: coding, the answers' checks, MPPE keys.
#include "plat/air_radius.h"
#include "plat/gcc_false_positive.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <cstring>

namespace plat::airauth::radius {
namespace {

// Turns RADIUS packets into bytes and back, and checks answers against the request they belong to.
// Both encoders go through withMac and serialize, which leave a zeroed slot for the
// Message-Authenticator to be computed over and then filled in. CheckAnswer undoes this on a copy,
// putting the request's authenticator back and zeroing the slot again. The MPPE functions hide and
// recover keys with an MD5 chain over the same shared secret, and the Microsoft helpers wrap and
// find the vendor attributes.
constexpr size_t kMacLength = 16;

Bytes md5(std::initializer_list<ByteView> parts) {
  Bytes out(MD5_DIGEST_LENGTH);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  for (ByteView p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  EVP_MD_CTX_free(ctx);
  return out;
}

Bytes hmacMd5(const std::string& secret, ByteView data) {
  Bytes out(MD5_DIGEST_LENGTH);
  unsigned int n = 0;
  HMAC(EVP_md5(), secret.data(), int(secret.size()), data.data(), data.size(), out.data(), &n);
  return out;
}

ByteView secretView(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The packet's bytes with `auth` as authenticator; the Message-Authenticator, if any, zeroed.
// *macAt is where its value sits (0 when absent).
std::optional<Bytes> serialize(const Packet& p, const Authenticator& auth, size_t* macAt) {
  Bytes out(kHeaderLength);
  out[0] = p.code;
  out[1] = p.identifier;
  std::memcpy(out.data() + 4, auth.data(), auth.size());
  *macAt = 0;
  for (const Attribute& a : p.attributes) {
    // The length byte also counts the type and itself, so a 16-byte value is written with length
    // 18. An oversized value fails the whole packet and is not cut.
    if (a.value.size() > kMaxAttributeValue) return std::nullopt;
    out.push_back(a.type);
    out.push_back(uint8_t(a.value.size() + 2));
    if (a.type == MessageAuthenticator) {
      if (a.value.size() != kMacLength) return std::nullopt;
      *macAt = out.size();
      // Zeros go in whatever the caller's attribute holds, since the HMAC is defined over a zeroed
      // value.
      out.insert(out.end(), kMacLength, 0);
    } else {
      out.insert(out.end(), a.value.begin(), a.value.end());
    }
  }
  if (out.size() > kMaxPacketLength) return std::nullopt;
  // The length is known only now, after all attributes are in; it is written high byte first.
  out[2] = uint8_t(out.size() >> 8);
  out[3] = uint8_t(out.size());
  return out;
}

// The packet with a Message-Authenticator attribute (added when missing).
Packet withMac(const Packet& p) {
  Packet q = p;
  // Guarantees that serialize finds the attribute, so macAt is never 0 for the encoders, which
  // would otherwise write the MAC over the header.
  if (!Find(q.attributes, MessageAuthenticator)) q.attributes.push_back({MessageAuthenticator, Bytes(kMacLength, 0)});
  return q;
}

}  // namespace

std::optional<std::vector<Attribute>> ParseAttributes(ByteView data) {
  std::vector<Attribute> out;
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 2) return std::nullopt;
    size_t length = data[at + 1];
    // The length includes its own two header bytes, so 2 is an empty value. Anything smaller is
    // refused: a length of 0 would never move the loop forward.
    if (length < 2 || length > data.size() - at) return std::nullopt;
    out.push_back({data[at], Bytes(data.begin() + long(at) + 2, data.begin() + long(at + length))});
    at += length;
  }
  return out;
}

std::optional<Packet> ParsePacket(ByteView data) {
  if (data.size() < kHeaderLength) return std::nullopt;
  size_t length = size_t(data[2]) << 8 | data[3];
  // The packet may be shorter than the data received; bytes after the stated length are ignored. A
  // stated length beyond the data is refused.
  if (length < kHeaderLength || length > kMaxPacketLength || length > data.size()) return std::nullopt;
  Packet p;
  p.code = data[0];
  p.identifier = data[1];
  std::memcpy(p.authenticator.data(), data.data() + 4, p.authenticator.size());
  auto attributes = ParseAttributes(data.subspan(kHeaderLength, length - kHeaderLength));
  if (!attributes) return std::nullopt;
  p.attributes = std::move(*attributes);
  return p;
}

std::optional<Bytes> EncodeRequest(const Packet& packet, const std::string& secret) {
  Packet p = withMac(packet);
  size_t macAt = 0;
  auto bytes = serialize(p, p.authenticator, &macAt);
  if (!bytes) return std::nullopt;
  Bytes mac = hmacMd5(secret, *bytes);
  std::memcpy(bytes->data() + macAt, mac.data(), kMacLength);
  return bytes;
}

std::optional<Bytes> EncodeAnswer(const Packet& packet, const Authenticator& request, const std::string& secret) {
  Packet p = withMac(packet);
  size_t macAt = 0;
  auto bytes = serialize(p, request, &macAt);
  if (!bytes) return std::nullopt;
  // The HMAC must be in place before the MD5 below, which covers the finished
  // Message-Authenticator. Both are computed with the request's authenticator in the header; the
  // response authenticator replaces it last.
  Bytes mac = hmacMd5(secret, *bytes);
  std::memcpy(bytes->data() + macAt, mac.data(), kMacLength);
  Bytes response = md5({*bytes, secretView(secret)});
  std::memcpy(bytes->data() + 4, response.data(), 16);
  return bytes;
}

void AddEapMessage(std::vector<Attribute>* attributes, ByteView eap) {
  size_t at = 0;
  // The body runs at least once, so an empty EAP message still gives one empty attribute. With a
  // limit of 253 bytes, 600 bytes are split into 253, 253 and 94.
  do {
    size_t n = std::min(kMaxAttributeValue, eap.size() - at);
    attributes->push_back({EapMessage, Bytes(eap.begin() + long(at), eap.begin() + long(at + n))});
    at += n;
  } while (at < eap.size());
}

// Pieces are joined in the order of the attributes, which therefore has to be kept on the way.
// Without any EAP-Message the result is empty.
Bytes JoinEapMessage(const std::vector<Attribute>& attributes) {
  Bytes out;
  for (const Attribute& a : attributes)
    if (a.type == EapMessage) out.insert(out.end(), a.value.begin(), a.value.end());
  return out;
}

// Returns the first match as a pointer into the vector; it dangles once the vector grows or goes
// away.
const Attribute* Find(const std::vector<Attribute>& attributes, uint8_t type) {
  for (const Attribute& a : attributes)
    if (a.type == type) return &a;
  return nullptr;
}

std::optional<Packet> CheckAnswer(ByteView data, uint8_t identifier, const Authenticator& request,
                                  const std::string& secret, std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return std::nullopt;
  };
  auto p = ParsePacket(data);
  if (!p) return fail("malformed packet");
  if (p->identifier != identifier) return fail("identifier of another request");
  if (p->code != AccessAccept && p->code != AccessReject && p->code != AccessChallenge)
    return fail("not an answer to an Access-Request");
  size_t length = size_t(data[2]) << 8 | data[3];
  // Cut to the stated length, so that trailing bytes do not enter either digest.
  Bytes copy(data.begin(), data.begin() + long(length));
  // Response Authenticator: MD5(code, id, length, request authenticator, attributes, secret).
  std::memcpy(copy.data() + 4, request.data(), 16);
  // Must come before the Message-Authenticator is zeroed below, because this digest covers it as
  // received.
  Bytes expected = md5({copy, secretView(secret)});
  if (CRYPTO_memcmp(expected.data(), p->authenticator.data(), 16) != 0) return fail("bad Response Authenticator");
  // Message-Authenticator: exactly one, 16 bytes, HMAC-MD5 with the request authenticator in
  // place and the attribute's value zeroed.
  size_t macAt = 0;
  int count = 0;
  // ParsePacket has already checked that each length is at least 2 and stays inside the packet, so
  // this walk ends and reads within the copy.
  for (size_t at = kHeaderLength; at < length; at += copy[at + 1])
    if (copy[at] == MessageAuthenticator) {
      ++count;
      macAt = at + 2;
    }
  if (count != 1) return fail("no single Message-Authenticator");
  // macAt points at the value, so the byte before it is the attribute's length, 18 for a 16-byte
  // MAC.
  if (copy[macAt - 1] != 2 + kMacLength) return fail("Message-Authenticator of a wrong length");
  Bytes received(copy.begin() + long(macAt), copy.begin() + long(macAt + kMacLength));
  std::memset(copy.data() + macAt, 0, kMacLength);
  Bytes mac = hmacMd5(secret, copy);
  if (CRYPTO_memcmp(mac.data(), received.data(), kMacLength) != 0) return fail("bad Message-Authenticator");
  return p;
}

std::optional<Bytes> DecryptMppeKey(ByteView value, const std::string& secret, const Authenticator& request) {
  // The value is a 2-byte salt and then one or more whole 16-byte blocks; the salt's top bit must
  // be set.
  if (value.size() < 2 + 16 || (value.size() - 2) % 16 != 0 || !(value[0] & 0x80)) return std::nullopt;
  ByteView salt = value.subspan(0, 2);
  Bytes plain;
  Bytes b = md5({secretView(secret), request, salt});
  for (size_t at = 2; at < value.size(); at += 16) {
    ByteView c = value.subspan(at, 16);
    for (size_t i = 0; i < 16; ++i) plain.push_back(uint8_t(c[i] ^ b[i]));
    // Each later block is masked with a digest of the previous ciphertext block, so the blocks
    // have to be handled in order.
    b = md5({secretView(secret), c});
  }
  size_t length = plain[0];
  // The first clear byte is the key's length and the rest is key and padding. With 48 bytes in
  // clear a length of 32 passes, while 48 exceeds the 47 left, as a wrong secret may produce.
  if (length == 0 || length > plain.size() - 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  Bytes key(plain.begin() + 1, plain.begin() + 1 + long(length));
  OPENSSL_cleanse(plain.data(), plain.size());
  return key;
}

Bytes EncryptMppeKey(ByteView key, uint16_t salt, const std::string& secret, const Authenticator& request) {
  Bytes plain;
  plain.push_back(uint8_t(key.size()));
  plain.insert(plain.end(), key.begin(), key.end());
  while (plain.size() % 16) plain.push_back(0);
  // The shift binds tighter than the OR: salt 0x1234 goes out as 0x92 0x34. The digest below uses
  // the salt as sent, as the receiver sees only that form.
  Bytes out{uint8_t(0x80 | salt >> 8), uint8_t(salt)};
  Bytes b = md5({secretView(secret), request, ByteView(out.data(), 2)});
  for (size_t at = 0; at < plain.size(); at += 16) {
    for (size_t i = 0; i < 16; ++i) out.push_back(uint8_t(plain[at + i] ^ b[i]));
    b = md5({secretView(secret), ByteView(out.data() + out.size() - 16, 16)});
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return out;
}

std::optional<Bytes> FindMicrosoft(const std::vector<Attribute>& attributes, uint8_t vendorType) {
  for (const Attribute& a : attributes) {
    if (a.type != VendorSpecific || a.value.size() < 4) continue;
    uint32_t vendor = uint32_t(a.value[0]) << 24 | uint32_t(a.value[1]) << 16 | uint32_t(a.value[2]) << 8 | a.value[3];
    if (vendor != kVendorMicrosoft) continue;
    auto subs = ParseAttributes(ByteView(a.value).subspan(4));
    // A vendor attribute with malformed contents is passed over, and the search goes on with the
    // next one.
    if (!subs) continue;
    for (const Attribute& s : *subs)
      if (s.type == vendorType) return s.value;
  }
  return std::nullopt;
}

Attribute MicrosoftAttribute(uint8_t vendorType, ByteView value) {
  // The first four bytes are the vendor number, 0x0137 or 311, high byte first as FindMicrosoft
  // reads it. The inner length counts the vendor type and itself: a 50-byte value gives 52.
  Attribute a{VendorSpecific, {0, 0, 0x01, 0x37, vendorType, uint8_t(value.size() + 2)}};
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  a.value.insert(a.value.end(), value.begin(), value.end());
  KV_GCC_FALSE_POSITIVE_END
  return a;
}

}  // namespace plat::airauth::radius
