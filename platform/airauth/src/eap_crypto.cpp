// What both ends of the exchange compute: the 802.11i PRF, the MS-CHAP family, CHAP and
// EAP-MD5, LEAP, and the keys of methods that make none of their own.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD4, single DES and RC4 are needed as the methods define them
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

#include "bytes.h"
#include "plat/air_eap.h"
#include "plat/gcc_false_positive.h"

namespace plat::airauth {

// Computes the responses, proofs and session keys of the password methods, plus the primitives
// they and the CCKM code build on. The MS-CHAP and LEAP functions start from NtPasswordHash, and
// the callers here wipe that hash when done. MsChapV2NtResponse comes first in an exchange, since
// its result is an input to both MsChapV2AuthenticatorResponse and MsChapV2Msk. EncryptNewPassword
// and DecryptNewPassword are inverses over a 516-byte block. No state is kept between calls, and a
// failing random source or AES call throws.
Bytes RandomBytes(size_t n) {
  Bytes b(n);
  // Without the throw, the zero-filled buffer would pass for random bytes.
  if (n && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
  return b;
}

namespace {
Bytes Hmac(const EVP_MD* md, ByteView key, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
  // Cuts the maximum-size buffer to the real digest, 20 bytes for SHA-1 and 16 for MD5.
  out.resize(n);
  return out;
}
}  // namespace

Bytes HmacSha1(ByteView key, ByteView data) { return Hmac(EVP_sha1(), key, data); }
Bytes HmacMd5(ByteView key, ByteView data) { return Hmac(EVP_md5(), key, data); }

Bytes Sha1(ByteView data) {
  Bytes out(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), out.data());
  return out;
}

Bytes Sha256(ByteView data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Bytes Md4(ByteView data) {
  Bytes out(16);
  MD4(data.data(), data.size(), out.data());
  return out;
}

// RC4 XORs a key stream onto the data, so the same call encrypts and decrypts, provided both use
// the same drop.
Bytes Rc4(ByteView key, ByteView data, size_t drop) {
  RC4_KEY k;
  RC4_set_key(&k, static_cast<int>(key.size()), key.data());
  Bytes skip(drop);
  // Running the cipher over scratch bytes moves the key stream forward by drop positions.
  if (drop) RC4(&k, drop, skip.data(), skip.data());
  Bytes out(data.size());
  if (!data.empty()) RC4(&k, data.size(), data.data(), out.data());
  OPENSSL_cleanse(&k, sizeof k);
  return out;
}

std::string HexUpper(ByteView b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

Bytes Prf(ByteView key, std::string_view label, ByteView data, size_t length) {
  Bytes input(label.begin(), label.end());
  // This zero byte separates the label from the data.
  input.push_back(0);
  Append(input, data);
  input.push_back(0);  // the counter
  Bytes out;
  // Each round yields 20 bytes: 48 bytes take three rounds, and the last 12 of the 60 are cut off.
  // The one-byte counter repeats after 256 rounds, so length must stay within 5120.
  for (uint8_t counter = 0; out.size() < length; ++counter) {
    input.back() = counter;
    Append(out, HmacSha1(key, input));
  }
  out.resize(length);
  Wipe(input);
  return out;
}

std::array<uint8_t, 16> NtPasswordHash(std::string_view password) {
  // UTF-8 to UTF-16LE.
  Bytes unicode;
  for (size_t i = 0; i < password.size();) {
    uint32_t c = uint8_t(password[i]);
    // The lead byte tells how many continuation bytes follow, and the mask strips its marker bits.
    // For C3 A9, extra is 1, C3 becomes 3, and 3 << 6 | 0x29 gives E9, stored as E9 00.
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    ++i;
    // Also stops at the end of the text, so a cut-off sequence is not read past the buffer.
    for (size_t k = 0; k < extra && i < password.size(); ++k, ++i) c = c << 6 | (uint8_t(password[i]) & 0x3F);
    if (c >= 0x10000) {
      // Code points above FFFF become a surrogate pair: 1F600 less 10000 is F600, which splits
      // into D83D and DE00.
      c -= 0x10000;
      PutLe16(unicode, uint16_t(0xD800 | c >> 10));
      PutLe16(unicode, uint16_t(0xDC00 | (c & 0x3FF)));
    } else {
      PutLe16(unicode, uint16_t(c));
    }
  }
  std::array<uint8_t, 16> hash;
  MD4(unicode.data(), unicode.size(), hash.data());
  Wipe(unicode);
  return hash;
}

namespace {
// One DES block under the 56-bit key of 7 bytes.
void DesEncrypt(const uint8_t clear[8], const uint8_t key7[7], uint8_t out[8]) {
  DES_cblock key;
  key[0] = key7[0];
  // Spreads 56 bits over eight bytes, seven to a byte, leaving the low bit for parity. For i = 1,
  // the last bit of key7[0] comes on top, followed by the upper seven bits of key7[1].
  for (int i = 1; i < 7; ++i) key[i] = uint8_t(key7[i - 1] << (8 - i) | key7[i] >> i);
  key[7] = uint8_t(key7[6] << 1);
  DES_set_odd_parity(&key);
  DES_key_schedule schedule;
  // The unchecked call is needed because keys cut from a hash can take values that the checking
  // one refuses.
  DES_set_key_unchecked(&key, &schedule);
  DES_cblock in, result;
  std::memcpy(in, clear, 8);
  DES_ecb_encrypt(&in, &result, &schedule, DES_ENCRYPT);
  std::memcpy(out, result, 8);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  OPENSSL_cleanse(key, sizeof key);
}

// The peer's challenge is hashed first, although MsChapV2NtResponse takes the authenticator's
// first. Both have the same type, so a swap compiles and gives a wrong hash.
std::array<uint8_t, 8> ChallengeHash(ByteView peerChallenge, ByteView authChallenge, std::string_view userName) {
  Bytes data(peerChallenge.begin(), peerChallenge.end());
  Append(data, authChallenge);
  Append(data, View(userName));
  Bytes digest = Sha1(data);
  std::array<uint8_t, 8> out;
  std::memcpy(out.data(), digest.data(), 8);
  return out;
}
}  // namespace

std::array<uint8_t, 24> ChallengeResponse(ByteView challenge8, ByteView passwordHash16) {
  // 16 hash bytes and 5 zeros make three 7-byte DES keys; the third has just two hash bytes. Each
  // encrypts the same challenge, giving 3 * 8 = 24 bytes.
  uint8_t z[21] = {};
  std::memcpy(z, passwordHash16.data(), std::min<size_t>(16, passwordHash16.size()));
  std::array<uint8_t, 24> out;
  for (int i = 0; i < 3; ++i) DesEncrypt(challenge8.data(), z + 7 * i, out.data() + 8 * i);
  OPENSSL_cleanse(z, sizeof z);
  return out;
}

std::array<uint8_t, 24> MsChapV2NtResponse(ByteView authChallenge16, ByteView peerChallenge16,
                                           std::string_view userName, std::string_view password) {
  auto challenge = ChallengeHash(peerChallenge16, authChallenge16, userName);
  auto hash = NtPasswordHash(password);
  auto out = ChallengeResponse(challenge, hash);
  OPENSSL_cleanse(hash.data(), hash.size());
  return out;
}

std::string MsChapV2AuthenticatorResponse(std::string_view password, ByteView ntResponse24, ByteView peerChallenge16,
                                          ByteView authChallenge16, std::string_view userName) {
  // The magic texts are hashed as they stand, so changing one character breaks agreement with the
  // other end.
  static constexpr std::string_view kMagic1 = "Magic server to client signing constant";
  static constexpr std::string_view kMagic2 = "Pad to make it do more than one iteration";
  auto hash = NtPasswordHash(password);
  Bytes hashHash(16);
  // The proof is built on the hash of the password hash, so a server that stores the password hash
  // could compute it too.
  MD4(hash.data(), hash.size(), hashHash.data());
  Bytes data = hashHash;
  Append(data, ntResponse24);
  Append(data, View(kMagic1));
  Bytes digest = Sha1(data);
  auto challenge = ChallengeHash(peerChallenge16, authChallenge16, userName);
  // Replaces the first round's input; the second round hashes that digest, the 8-byte challenge
  // and the second text.
  data = digest;
  Append(data, challenge);
  Append(data, View(kMagic2));
  digest = Sha1(data);
  OPENSSL_cleanse(hash.data(), hash.size());
  Wipe(hashHash);
  Wipe(data);
  // The 20-byte digest becomes 40 upper-case hex digits after the prefix.
  return "S=" + HexUpper(digest);
}

Bytes MsChapV2Msk(std::string_view password, ByteView ntResponse24) {
  static constexpr std::string_view kMaster = "This is the MPPE Master Key";
  static constexpr std::string_view kSendPeer =
      "On the client side, this is the send key; on the server side, it is the receive key.";
  static constexpr std::string_view kRecvPeer =
      "On the client side, this is the receive key; on the server side, it is the send key.";
  auto hash = NtPasswordHash(password);
  Bytes hashHash(16);
  MD4(hash.data(), hash.size(), hashHash.data());
  Bytes data = hashHash;
  Append(data, ntResponse24);
  Append(data, View(kMaster));
  Bytes master = Sha1(data);
  // The master key is the first 16 of the 20 digest bytes.
  master.resize(16);
  // Hashes the master key, 40 zero bytes, the direction's text and 40 bytes of F2, then keeps 16
  // bytes. The text alone makes the two keys differ.
  auto startKey = [&](std::string_view magic) {
    Bytes d = master;
    d.insert(d.end(), 40, 0x00);
    Append(d, View(magic));
    d.insert(d.end(), 40, 0xF2);
    Bytes k = Sha1(d);
    k.resize(16);
    return k;
  };
  // The peer's send key, then its receive key (the server's receive and send keys).
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  Bytes msk = startKey(kSendPeer);
  // The keys fill the first 32 bytes, and the resize below pads with zeros up to kMskSize.
  Append(msk, startKey(kRecvPeer));
  KV_GCC_FALSE_POSITIVE_END
  msk.resize(kMskSize, 0);
  OPENSSL_cleanse(hash.data(), hash.size());
  Wipe(hashHash);
  Wipe(master);
  Wipe(data);
  return msk;
}

namespace {
// Decodes UTF-8 as NtPasswordHash does but returns the text itself, so the caller has to wipe it.
Bytes Utf16Le(std::string_view text) {
  Bytes unicode;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = uint8_t(text[i]);
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    ++i;
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) c = c << 6 | (uint8_t(text[i]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      PutLe16(unicode, uint16_t(0xD800 | c >> 10));
      PutLe16(unicode, uint16_t(0xDC00 | (c & 0x3FF)));
    } else {
      PutLe16(unicode, uint16_t(c));
    }
  }
  return unicode;
}

std::string Utf8(ByteView utf16le) {
  std::string out;
  // An odd last byte is dropped, since it is no complete unit.
  for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
    uint32_t c = Le16(utf16le.data() + i);
    // Joins a pair when a second unit is present: D83D DE00 gives 10000 + F400 + 200 = 1F600. The
    // extra step keeps the second unit from being read again.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < utf16le.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (Le16(utf16le.data() + i + 2) - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | c >> 18));
      out.push_back(char(0x80 | (c >> 12 & 0x3F)));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
}  // namespace

Bytes EncryptNewPassword(std::string_view newPassword, std::string_view oldPassword) {
  Bytes unicode = Utf16Le(newPassword);
  // The block has room for 512 bytes, that is 256 UTF-16 units; a longer password is cut.
  if (unicode.size() > 512) unicode.resize(512);
  // Random bytes fill the space before the password, which ends at offset 512. Eight ASCII letters
  // take 16 bytes at 496-511, and the little-endian length 16 follows at 512.
  Bytes block = RandomBytes(516);
  if (!unicode.empty()) std::memcpy(block.data() + 512 - unicode.size(), unicode.data(), unicode.size());
  const uint32_t length = static_cast<uint32_t>(unicode.size());
  for (int i = 0; i < 4; ++i) block[512 + i] = uint8_t(length >> (8 * i));
  auto hash = NtPasswordHash(oldPassword);
  Bytes out = Rc4(hash, block, 0);
  OPENSSL_cleanse(hash.data(), hash.size());
  Wipe(block);
  Wipe(unicode);
  return out;
}

std::optional<std::string> DecryptNewPassword(ByteView block516, std::string_view oldPassword) {
  if (block516.size() != 516) return std::nullopt;
  auto hash = NtPasswordHash(oldPassword);
  Bytes block = Rc4(hash, block516, 0);
  OPENSSL_cleanse(hash.data(), hash.size());
  const uint32_t length = Le32(block.data() + 512);
  std::optional<std::string> out;
  // A wrong old password usually decrypts to a length that fails here. The upper bound also keeps
  // 512 - length from wrapping, and an odd length would split a unit. Length 0 gives an empty
  // password, not nullopt.
  if (length <= 512 && length % 2 == 0) out = Utf8(ByteView(block).subspan(512 - length, length));
  Wipe(block);
  return out;
}

Bytes OldHashEncryptedWithNewHash(std::string_view oldPassword, std::string_view newPassword) {
  auto oldHash = NtPasswordHash(oldPassword);
  auto newHash = NtPasswordHash(newPassword);
  Bytes out(16);
  DesEncrypt(oldHash.data(), newHash.data(), out.data());
  // The old hash's second half is encrypted under bytes 7-13 of the new hash; its last two bytes
  // are not used.
  DesEncrypt(oldHash.data() + 8, newHash.data() + 7, out.data() + 8);
  OPENSSL_cleanse(oldHash.data(), oldHash.size());
  OPENSSL_cleanse(newHash.data(), newHash.size());
  return out;
}

// MD5 runs over identifier, secret and challenge in that order, so a response fits one identifier
// only.
std::array<uint8_t, 16> ChapMd5(uint8_t identifier, std::string_view secret, ByteView challenge) {
  Bytes data{identifier};
  Append(data, View(secret));
  Append(data, challenge);
  std::array<uint8_t, 16> out;
  MD5(data.data(), data.size(), out.data());
  Wipe(data);
  return out;
}

std::array<uint8_t, 16> LeapSessionKey(std::string_view password, ByteView apChallenge8, ByteView apResponse24,
                                       ByteView peerChallenge8, ByteView peerResponse24) {
  auto hash = NtPasswordHash(password);
  Bytes data(16);
  // The password hash is hashed again and followed by both challenge and response pairs, the
  // access point's first; both ends must keep this order to get the same key.
  MD4(hash.data(), hash.size(), data.data());
  Append(data, apChallenge8);
  Append(data, apResponse24);
  Append(data, peerChallenge8);
  Append(data, peerResponse24);
  std::array<uint8_t, 16> out;
  MD5(data.data(), data.size(), out.data());
  OPENSSL_cleanse(hash.data(), hash.size());
  Wipe(data);
  return out;
}

Bytes PasswordMsk(ByteView secret, uint8_t eapType, ByteView challenge, ByteView response) {
  // The type byte makes two methods with the same secret, challenge and response derive different
  // keys.
  Bytes data{eapType};
  Append(data, challenge);
  Append(data, response);
  // Hashing turns a secret of whatever length into a 32-byte PRF key.
  Bytes key = Sha256(secret);
  Bytes msk = Prf(key, "air password method key", data, kMskSize);
  Wipe(key);
  return msk;
}

Bytes AesCtr(ByteView key, ByteView iv16, ByteView data) {
  Bytes out(data.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // The cipher reads 16 bytes from key and from iv16 without seeing their sizes, so callers must
  // supply that many. Counter mode has no padding, so one update yields the full output and no
  // final call is needed.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv16.data()) == 1 &&
            (data.empty() || EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1);
  // Freed before the throw, so a failure does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES-CTR failed");
  return out;
}

}  // namespace plat::airauth
