// The 802.11i key hierarchy on OpenSSL's libcrypto, and the EAPOL-Key frame's layout.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "plat/air_crypto.h"

namespace plat::air {
namespace {

// The digests of the key hierarchy, fetched once: OpenSSL's one-shot HMAC() fetches the MAC
// and its digest again on every call, which costs more than the MAC of an EAPOL frame.
const EVP_MD* Sha1() {
  // Initialised once, safely across threads, and kept for the life of the process. A failed fetch
  // leaves null for good, which Hmac turns into false.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}
const EVP_MD* Md5() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

// HMAC (RFC 2104) over a fetched digest of a 64-byte block. Writes the digest's length of
// bytes; false when the digest cannot run.
bool Hmac(const EVP_MD* md, const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
          uint8_t* out) {
  constexpr size_t kBlock = 64;
  // The pads below are built for 64-byte blocks, so a digest with another block size would give a
  // wrong MAC instead of an error.
  if (!md || EVP_MD_get_block_size(md) != int(kBlock)) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  // Starting from zeros supplies the padding that HMAC wants after a short key.
  uint8_t block[kBlock] = {};
  uint8_t inner[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  bool ok = true;
  // A key longer than a block is replaced by its digest; one of exactly 64 bytes is used as it
  // stands.
  if (keyLength > kBlock) {
    ok = EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, key, keyLength) == 1 &&
         EVP_DigestFinal_ex(ctx, block, &n) == 1;
  } else if (keyLength) {
    std::memcpy(block, key, keyLength);
  }
  // The inner pad. The block is padded even after a failure above, because ok stops the digest
  // calls that follow.
  for (uint8_t& b : block) b ^= 0x36;
  ok = ok && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, block, kBlock) == 1 &&
       EVP_DigestUpdate(ctx, data, length) == 1 && EVP_DigestFinal_ex(ctx, inner, &n) == 1;
  // Takes the inner pad off and puts the outer on in one step: a key byte 0x01 is 0x37 here, and
  // 0x37 ^ 0x6A gives 0x5D, which is 0x01 ^ 0x5C.
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5C;
  ok = ok && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, block, kBlock) == 1 &&
       EVP_DigestUpdate(ctx, inner, n) == 1 && EVP_DigestFinal_ex(ctx, out, &n) == 1;
  // Failures are carried in ok instead of returning early, so the context is freed and the key
  // material erased on those paths too.
  EVP_MD_CTX_free(ctx);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(inner, sizeof inner);
  return ok;
}

}  // namespace

// Takes 8 to 63 printable ASCII characters, so a key written as 64 hex digits is refused. The SSID
// is the salt: the same passphrase gives another PMK on another network.
bool PassphraseToPmk(const std::string& passphrase, const std::string& ssid, uint8_t pmk[32]) {
  if (passphrase.size() < 8 || passphrase.size() > 63 || ssid.size() > 32) return false;
  for (char c : passphrase)
    if (c < 32 || c > 126) return false;
  return PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), int(passphrase.size()),
                                reinterpret_cast<const unsigned char*>(ssid.data()), int(ssid.size()), 4096, 32,
                                pmk) == 1;
}

// Hashes label, a zero byte, data and a counter byte, and joins the digests for counters 0, 1, 2
// and so on until there is enough. For 48 bytes it runs three rounds, makes 60 and cuts the last
// 12. The one-byte counter would repeat after 256 rounds, or 5120 bytes.
Bytes Prf(const uint8_t* key, size_t keyLength, const std::string& label, const uint8_t* data, size_t length,
          size_t bytes) {
  Bytes input(label.begin(), label.end());
  input.push_back(0);
  input.insert(input.end(), data, data + length);
  input.push_back(0);  // the counter
  Bytes out;
  for (uint8_t counter = 0; out.size() < bytes; ++counter) {
    input.back() = counter;
    uint8_t digest[20];
    if (!Hmac(Sha1(), key, keyLength, input.data(), input.size(), digest)) std::abort();  // no SHA-1: no keys
    out.insert(out.end(), digest, digest + sizeof digest);
  }
  out.resize(bytes);
  OPENSSL_cleanse(input.data(), input.size());
  return out;
}

Ptk DerivePtk(const uint8_t pmk[32], const uint8_t aa[6], const uint8_t spa[6], const uint8_t anonce[32],
              const uint8_t snonce[32], size_t tkLength) {
  uint8_t data[76];
  // The lower address and the lower nonce go first, so both ends build the same 76 bytes whichever
  // of them is computing.
  bool aaFirst = std::memcmp(aa, spa, 6) < 0;
  std::memcpy(data, aaFirst ? aa : spa, 6);
  std::memcpy(data + 6, aaFirst ? spa : aa, 6);
  bool anonceFirst = std::memcmp(anonce, snonce, 32) < 0;
  std::memcpy(data + 12, anonceFirst ? anonce : snonce, 32);
  std::memcpy(data + 44, anonceFirst ? snonce : anonce, 32);
  // The first 16 bytes become the KCK, the next 16 the KEK and the rest the TK: a tkLength of 16
  // asks for 48 bytes, one of 32 for 64.
  Bytes all = Prf(pmk, 32, "Pairwise key expansion", data, sizeof data, 32 + tkLength);
  Ptk ptk;
  ptk.kck.assign(all.begin(), all.begin() + 16);
  ptk.kek.assign(all.begin() + 16, all.begin() + 32);
  ptk.tk.assign(all.begin() + 32, all.end());
  // Clears only the joined copy; the keys in the returned Ptk are the caller's to erase.
  OPENSSL_cleanse(all.data(), all.size());
  return ptk;
}

// Version 1 is HMAC-MD5 and version 2 HMAC-SHA1 cut to 16 bytes; other versions return false and
// leave mic alone.
bool EapolMic(int version, const uint8_t kck[16], const uint8_t* frame, size_t length, uint8_t mic[16]) {
  if (version != 1 && version != 2) return false;
  // SHA-1 writes 20 bytes, more than mic holds. The detour also lets mic point into the frame
  // itself, as SignEapolKey does, since the copy comes after the hashing.
  uint8_t digest[EVP_MAX_MD_SIZE];
  if (!Hmac(version == 1 ? Md5() : Sha1(), kck, 16, frame, length, digest)) return false;
  std::memcpy(mic, digest, 16);
  return true;
}

namespace {

bool wrapCipher(bool wrap, const uint8_t kek[16], const Bytes& in, Bytes* out) {
  // Key wrap works on 8-byte units, at least two of them, and adds one: 16 bytes wrap to 24, so 24
  // is the least that can be unwrapped.
  if (in.size() % 8 != 0 || in.size() < (wrap ? 16u : 24u)) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  // libcrypto refuses the wrap ciphers through this interface unless the flag is set before the
  // init.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Sized for wrapping, the longer result, and trimmed at the end. Because it is filled before in
  // is read, out must not be the same object as in.
  out->assign(in.size() + 8, 0);
  int n = 0, tail = 0;
  bool ok = (wrap ? EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek, nullptr)
                  : EVP_DecryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek, nullptr)) == 1;
  ok = ok && (wrap ? EVP_EncryptUpdate(ctx, out->data(), &n, in.data(), int(in.size()))
                   : EVP_DecryptUpdate(ctx, out->data(), &n, in.data(), int(in.size()))) == 1;
  ok = ok && (wrap ? EVP_EncryptFinal_ex(ctx, out->data() + n, &tail)
                   : EVP_DecryptFinal_ex(ctx, out->data() + n, &tail)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Unwrapping with a wrong KEK or altered bytes fails the cipher's integrity check and ends here,
  // with nothing left in out.
  if (!ok) {
    out->clear();
    return false;
  }
  out->resize(size_t(n + tail));
  return true;
}

}  // namespace

bool AesKeyWrap(const uint8_t kek[16], const Bytes& plain, Bytes* wrapped) {
  return wrapCipher(true, kek, plain, wrapped);
}
bool AesKeyUnwrap(const uint8_t kek[16], const Bytes& wrapped, Bytes* plain) {
  return wrapCipher(false, kek, wrapped, plain);
}

// Works in place, and the same call encrypts and decrypts. keyLength must not be 0, as the key
// index is taken modulo it.
void Rc4(const uint8_t* key, size_t keyLength, size_t skip, uint8_t* data, size_t length) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[size_t(i) % keyLength]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  int i = 0, j = 0;
  auto next = [&]() {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    return s[(s[i] + s[j]) & 0xFF];
  };
  // Runs the generator without using its output: with a skip of 256, data[0] meets the 257th
  // keystream byte.
  for (size_t k = 0; k < skip; ++k) next();
  for (size_t k = 0; k < length; ++k) data[k] ^= next();
  OPENSSL_cleanse(s, sizeof s);
}

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  if (n && RAND_bytes(out.data(), int(n)) != 1) {
    // Without randomness no nonce or key may be made; fail loudly rather than repeat one.
    std::abort();
  }
  return out;
}

// ---- EAPOL-Key frames ----

namespace {
// High byte first: 0x0123 is appended as 01 23.
void be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
uint16_t loadBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
}  // namespace

// Appends the fields in wire order, at the offsets ParseEapolKey reads. The MIC is copied as
// given, so SignEapolKey has to run on the finished frame.
Bytes BuildEapolKey(const EapolKey& k) {
  Bytes f;
  f.reserve(kEapolHeader + kKeyDescriptorFixed + k.data.size());
  f.push_back(k.eapolVersion);
  f.push_back(kEapolKey);
  // The length leaves out the 4-byte EAPOL header: with 22 bytes of key data it is 95 + 22 = 117,
  // in a frame of 121.
  be16(f, uint16_t(kKeyDescriptorFixed + k.data.size()));
  f.push_back(k.descriptor);
  be16(f, k.info);
  be16(f, k.keyLength);
  for (int i = 7; i >= 0; --i) f.push_back(uint8_t(k.replay >> (8 * i)));
  f.insert(f.end(), k.nonce.begin(), k.nonce.end());
  f.insert(f.end(), k.iv.begin(), k.iv.end());
  f.insert(f.end(), k.rsc.begin(), k.rsc.end());
  f.insert(f.end(), 8, 0);  // reserved
  f.insert(f.end(), k.mic.begin(), k.mic.end());
  be16(f, uint16_t(k.data.size()));
  f.insert(f.end(), k.data.begin(), k.data.end());
  return f;
}

bool ParseEapolKey(const uint8_t* f, size_t length, EapolKey* k) {
  // The size is tested first so that the fixed fields can be read without further checks.
  if (length < kEapolHeader + kKeyDescriptorFixed || f[1] != kEapolKey) return false;
  size_t body = loadBe16(f + 2);
  // The stated body may be shorter than what was received, so trailing padding is tolerated, but
  // it may not reach past the end.
  if (body < kKeyDescriptorFixed || body > length - kEapolHeader) return false;
  const uint8_t* d = f + kEapolHeader;
  size_t dataLength = loadBe16(d + 93);
  if (dataLength > body - kKeyDescriptorFixed) return false;
  // k is written only from here on, after the length checks have passed, so a refused frame leaves
  // it unchanged.
  k->eapolVersion = f[0];
  k->descriptor = d[0];
  k->info = loadBe16(d + 1);
  k->keyLength = loadBe16(d + 3);
  k->replay = 0;
  for (int i = 0; i < 8; ++i) k->replay = k->replay << 8 | d[5 + i];
  std::memcpy(k->nonce.data(), d + 13, 32);
  std::memcpy(k->iv.data(), d + 45, 16);
  std::memcpy(k->rsc.data(), d + 61, 8);
  std::memcpy(k->mic.data(), d + 77, 16);
  // The fixed part ends at 95, after the two-byte data length at 93; the reserved bytes 69 to 76
  // are passed over.
  k->data.assign(d + 95, d + 95 + dataLength);
  return true;
}

bool SignEapolKey(const uint8_t kck[16], Bytes* frame) {
  if (frame->size() < kEapolHeader + kKeyDescriptorFixed) return false;
  // The MIC is computed over the frame with its own field zeroed. A byte changed after signing,
  // key data included, makes it invalid.
  std::fill(frame->begin() + kKeyMicOffset, frame->begin() + kKeyMicOffset + 16, 0);
  // The key information follows the one-byte descriptor type, and its version bits choose the
  // digest.
  int version = loadBe16(frame->data() + kEapolHeader + 1) & kKeyInfoVersionMask;
  return EapolMic(version, kck, frame->data(), frame->size(), frame->data() + kKeyMicOffset);
}

bool CheckEapolKeyMic(const uint8_t kck[16], const uint8_t* frame, size_t length) {
  if (length < kEapolHeader + kKeyDescriptorFixed) return false;
  // The MIC field must be zero for the computation and the caller's frame is const, hence the
  // copy. All length bytes are covered, so padding after the frame must be left out of length.
  Bytes copy(frame, frame + length);
  std::fill(copy.begin() + kKeyMicOffset, copy.begin() + kKeyMicOffset + 16, 0);
  int version = loadBe16(frame + kEapolHeader + 1) & kKeyInfoVersionMask;
  uint8_t mic[16];
  if (!EapolMic(version, kck, copy.data(), copy.size(), mic)) return false;
  // Compares in a time that does not depend on where the bytes differ.
  return CRYPTO_memcmp(mic, frame + kKeyMicOffset, 16) == 0;
}

}  // namespace plat::air
