// Certificate references: "cert://<store>/<SHA-1 thumbprint in hex>" naming a certificate
// of the device's stores (the CryptoAPI stand-in), its private key from its key container,
// and the trusted roots the kit checks a server's chain against.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kit_internal.h"
#include "plat/wincrypt.h"

namespace plat::kit {
namespace {

// The user and the machine kind both lead to the one "MY" store. Null marks an unknown kind, which
// acCertGetUrl() reports as a bad argument.
const char16_t* storeName(uint32_t kind) {
  switch (kind) {
    case AC_CERT_STORE_USER_MY:
    case AC_CERT_STORE_MACHINE_MY:
      return u"MY";
    case AC_CERT_STORE_USER_ROOT:
      return u"ROOT";
    default:
      return nullptr;
  }
}

std::string hexOf(const uint8_t* data, size_t length) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// Accepts both letter cases: "4f" gives 4 << 4 | 15 = 0x4F. An odd length or a foreign character
// fails, possibly with part of the bytes already in *out. Empty text succeeds with no bytes, so
// the caller has to check the length.
bool parseHex(const std::string& text, Bytes* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

// The certificate of a store with this thumbprint (to free with CertFreeCertificateContext).
PCCERT_CONTEXT findByThumbprint(const char16_t* store, const Bytes& thumbprint) {
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  if (!s) return nullptr;
  CRYPT_HASH_BLOB blob{DWORD(thumbprint.size()), const_cast<BYTE*>(thumbprint.data())};
  PCCERT_CONTEXT c =
      CertFindCertificateInStore(s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  // Closing with flags 0 leaves the found context usable; CryptoAPI keeps what it needs until that
  // context is freed.
  CertCloseStore(s, 0);
  return c;
}

// A PRIVATEKEYBLOB as PKCS#8 DER.
bool blobToPkcs8(const Bytes& blob, Bytes* der) {
  // The first 20 bytes are the fixed part of the blob: an 8-byte header, then magic, bit length
  // (offset 12) and public exponent (offset 16). The key numbers follow from offset 20.
  if (blob.size() < 20) return false;
  uint32_t bits, exponent;
  std::memcpy(&bits, blob.data() + 12, 4);
  std::memcpy(&exponent, blob.data() + 16, 4);
  const size_t n = bits / 8, h = bits / 16;
  // The modulus and private exponent take n bytes each, the five CRT values h each. For 2048 bits
  // n is 256 and h is 128, so at least 20 + 256 + 640 + 256 = 1172 bytes are needed. A bit length
  // that is not a multiple of 16 would not give whole bytes for h.
  if (bits == 0 || bits % 16 || blob.size() < 20 + n + 5 * h + n) return false;
  const uint8_t* p = blob.data() + 20;
  // Takes the next number from the blob and moves p past it. The blob stores numbers little-endian
  // and BN_bin2bn() wants big-endian, hence the reversal.
  auto bn = [&](size_t length) {
    Bytes be(p, p + length);
    std::reverse(be.begin(), be.end());
    p += length;
    return BN_bin2bn(be.data(), int(be.size()), nullptr);
  };
  // These calls must keep the blob's order, as each one starts where the last ended: modulus, two
  // primes, two exponents, coefficient, private exponent.
  BIGNUM* mod = bn(n);
  BIGNUM* p1 = bn(h);
  BIGNUM* p2 = bn(h);
  BIGNUM* e1 = bn(h);
  BIGNUM* e2 = bn(h);
  BIGNUM* co = bn(h);
  BIGNUM* d = bn(n);
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, mod);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p1);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, p2);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, e1);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, e2);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, co);
  // The builder only refers to the pushed numbers until this call copies them out, so they can't
  // be freed any earlier.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok =
      ctx && params && EVP_PKEY_fromdata_init(ctx) > 0 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) > 0;
  if (ok) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* out = nullptr;
    int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &out) : -1;
    ok = length > 0;
    if (ok) der->assign(out, out + length);
    // Clears the encoded private key before releasing it; the caller's *der is then the copy that
    // remains.
    OPENSSL_clear_free(out, length > 0 ? size_t(length) : 0);
    PKCS8_PRIV_KEY_INFO_free(info);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // The secret numbers are zeroed as they are freed. The modulus and public exponent are public,
  // so a plain free will do.
  for (BIGNUM* b : {p1, p2, e1, e2, co, d}) BN_clear_free(b);
  BN_free(mod);
  BN_free(e);
  return ok;
}

// The private key of a certificate from its key container, as PKCS#8 DER.
bool privateKeyOf(PCCERT_CONTEXT cert, Bytes* der) {
  DWORD size = 0;
  // The first call only asks for the size, the second fills the buffer. A certificate without this
  // property has no known key container, and the function fails.
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
  Bytes info(size);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size)) return false;
  // The strings of this structure lie in the same buffer, so info has to outlive every use of
  // prov.
  const auto* prov = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info.data());
  HCRYPTPROV hProv = 0;
  if (!CryptAcquireContextW(&hProv, prov->pwszContainerName, nullptr, PROV_RSA_FULL, CRYPT_SILENT)) return false;
  HCRYPTKEY hKey = 0;
  bool ok = false;
  // A key spec of 0 is treated as AT_KEYEXCHANGE.
  if (CryptGetUserKey(hProv, prov->dwKeySpec ? prov->dwKeySpec : AT_KEYEXCHANGE, &hKey)) {
    DWORD length = 0;
    if (CryptExportKey(hKey, 0, PRIVATEKEYBLOB, 0, nullptr, &length)) {
      Bytes blob(length);
      if (CryptExportKey(hKey, 0, PRIVATEKEYBLOB, 0, blob.data(), &length)) {
        blob.resize(length);
        ok = blobToPkcs8(blob, der);
      }
      // The exported blob holds the private key in the clear, so it is wiped whether or not the
      // conversion worked.
      Wipe(blob);
    }
    CryptDestroyKey(hKey);
  }
  CryptReleaseContext(hProv, 0);
  return ok;
}

}  // namespace

// Resolves a reference to the certificate's DER and, with withKey, its PKCS#8 key. Store names are
// matched exactly, hex digits in either case. Without withKey the key pointer is not used. When
// only the key can't be read, the result is false although *der is already filled.
bool LoadCertificate(const std::string& reference, bool withKey, Bytes* der, Bytes* key) {
  const std::string scheme = "cert://";
  if (reference.compare(0, scheme.size(), scheme) != 0) return false;
  size_t slash = reference.find('/', scheme.size());
  if (slash == std::string::npos) return false;
  std::string store = reference.substr(scheme.size(), slash - scheme.size());
  Bytes thumbprint;
  if (!parseHex(reference.substr(slash + 1), &thumbprint) || thumbprint.size() != 20) return false;
  const char16_t* name = store == "MY" ? u"MY" : store == "ROOT" ? u"ROOT" : nullptr;
  if (!name) return false;
  PCCERT_CONTEXT c = findByThumbprint(name, thumbprint);
  if (!c) return false;
  der->assign(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  bool ok = !withKey || privateKeyOf(c, key);
  CertFreeCertificateContext(c);
  return ok;
}

// True when issuer both matches as the issuer of subject and verifies its signature. This checks
// one link only, not validity dates or whether the issuer is trusted. Data that doesn't parse
// gives false.
bool IssuedBy(const Bytes& subject, const Bytes& issuer) {
  const unsigned char* p = subject.data();
  X509* s = d2i_X509(nullptr, &p, long(subject.size()));
  p = issuer.data();
  X509* i = d2i_X509(nullptr, &p, long(issuer.size()));
  // X509_verify() can return a negative value on error, so the result is compared with 1 rather
  // than tested for non-zero.
  bool ok = s && i && X509_check_issued(i, s) == X509_V_OK && X509_verify(s, X509_get0_pubkey(i)) == 1;
  X509_free(s);
  X509_free(i);
  return ok;
}

namespace {
// The device's "ROOT" store, kept open from the first exchange until the kit shuts down: an
// open system store reads its file again only when the file changed (one look at it), where
// opening the store takes its lock and reads the file every time. One enumeration at a time.
std::mutex g_rootsMu;
HCERTSTORE g_roots = nullptr;
}  // namespace

std::vector<Bytes> TrustedRoots() {
  std::vector<Bytes> out;
  std::lock_guard<std::mutex> lock(g_rootsMu);
  if (!g_roots) g_roots = CertOpenSystemStoreW(0, u"ROOT");
  if (!g_roots) return out;
  PCCERT_CONTEXT c = nullptr;
  // Each step frees the context passed in, so a loop that runs to the end leaves nothing to free.
  // Leaving it early would mean freeing c by hand.
  while ((c = CertEnumCertificatesInStore(g_roots, c)) != nullptr)
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  return out;
}

// Waits for a running enumeration, then closes the store. A later TrustedRoots() simply opens it
// again.
void CloseTrustedRoots() {
  std::lock_guard<std::mutex> lock(g_rootsMu);
  if (g_roots) CertCloseStore(g_roots, 0);
  g_roots = nullptr;
}

}  // namespace plat::kit

using namespace plat::kit;

// Builds the reference that LoadCertificate() reads, but only for a certificate that is present.
// On input *length is the size of url; on success it becomes the text length without the
// terminator, and when the buffer is too small the size needed with it.
int acCertGetUrl(const uint8_t* thumbprint, uint32_t thumbprintLength, uint32_t storeKind, char* url,
                 uint32_t* length) {
  const char16_t* store = storeName(storeKind);
  if (!thumbprint || thumbprintLength != 20 || !store || !url || !length) return AC_ERR_BAD_ARGUMENT;
  PCCERT_CONTEXT c = findByThumbprint(store, Bytes(thumbprint, thumbprint + thumbprintLength));
  if (!c) return AC_ERR_NO_ITEM;
  CertFreeCertificateContext(c);
  std::string text = std::string("cert://") + (storeKind == AC_CERT_STORE_USER_ROOT ? "ROOT" : "MY") + "/" +
                     hexOf(thumbprint, thumbprintLength);
  // A "MY" reference has 10 characters of prefix and 40 hex digits, so 50 are reported on success
  // and a buffer of 51 is needed.
  if (text.size() + 1 > *length) {
    *length = uint32_t(text.size() + 1);
    return AC_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(url, text.c_str(), text.size() + 1);
  *length = uint32_t(text.size());
  return AC_OK;
}
