/*
 * Builds RSA keys, certificates, CRLs, PKCS#12 and PEM files with OpenSSL, passing certificates
 * and CRLs around as DER bytes. A recipe goes through MakeCert, which fills in an X509, signs it
 * and encodes it; MakeChain does this three times, and functions that need the object again decode
 * the bytes. The keys are the shared state: TestKey caches them under a lock and keeps ownership,
 * so callers must not free them.
 */
#include "test_certs.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

namespace kvcerts {

// Index and size together form the cache key, so TestKey(0) and TestKey(0, 2048) are different
// keys, while repeated calls with the same pair return the same pointer.
EVP_PKEY* TestKey(int index, int bits) {
  struct Keys {
    std::mutex lock;
    std::map<std::pair<int, int>, EVP_PKEY*> map;
    ~Keys() {
      for (auto& [i, k] : map) EVP_PKEY_free(k);
    }
  };
  static Keys keys;
  // Held during generation too, so two threads asking for the same new key cannot both make one
  // and leak the first.
  std::lock_guard guard(keys.lock);
  // operator[] inserts a null pointer for a new pair. If generation fails the entry stays null,
  // and the next call tries again.
  EVP_PKEY*& k = keys.map[{index, bits}];
  if (!k) k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  return k;
}

namespace {
X509_NAME* makeName(const Name& name) {
  X509_NAME* n = X509_NAME_new();
  for (const Rdn& rdn : name) {
    int set = 0;  // the first entry starts a new name part, the others join it
    for (const auto& [field, value] : rdn) {
      // The first -1 takes the value up to its terminating zero; the second appends at the end,
      // which keeps the order of the recipe.
      X509_NAME_add_entry_by_txt(n, field.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                 -1, -1, set);
      set = -1;
    }
  }
  return n;
}
}  // namespace

Bytes MakeCert(const CertRecipe& recipe) {
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), recipe.serial);
  // Both ends are offsets from now, a year apart: notBeforeDays = -10 gives a certificate valid
  // from 10 days ago until 355 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), recipe.notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(x), (recipe.notBeforeDays + 365) * 86400L);
  X509_NAME* subject = makeName(recipe.subject);
  X509_NAME* issuer = makeName(recipe.issuer.empty() ? recipe.subject : recipe.issuer);
  X509_set_subject_name(x, subject);
  X509_set_issuer_name(x, issuer);
  // The setters copied the names, so these are still ours to free.
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  X509_set_pubkey(x, recipe.key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  auto addExt = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy at the end, so the original is freed here.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (recipe.basicConstraints) addExt(NID_basic_constraints, recipe.ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (!recipe.altEmail.empty()) addExt(NID_subject_alt_name, ("email:" + recipe.altEmail).c_str());
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(x, recipe.issuerKey ? recipe.issuerKey : recipe.key, EVP_sha256());
  // The first call only measures. The second writes and moves the pointer it is given, hence the
  // separate `w`.
  int n = i2d_X509(x, nullptr);
  Bytes der(n);
  unsigned char* w = der.data();
  i2d_X509(x, &w);
  X509_free(x);
  return der;
}

X509* Decode(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

std::array<uint8_t, 20> OpenSslSha1(const Bytes& der) {
  std::array<uint8_t, 20> out{};
  X509* x = Decode(der);
  unsigned int n = 0;
  X509_digest(x, EVP_sha1(), out.data(), &n);
  X509_free(x);
  return out;
}

Bytes MakePfx(EVP_PKEY* key, const std::vector<Bytes>& certs, const char* password, bool legacy,
              const char* friendlyName) {
  // Loading "legacy" explicitly stops OpenSSL from loading its default provider by itself, so both
  // are loaded. Being static, they load on the first call and stay until the process ends.
  struct Providers {
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ~Providers() {
      OSSL_PROVIDER_unload(legacy);
      OSSL_PROVIDER_unload(base);
    }
  };
  static const Providers providers;
  X509* main = certs.empty() ? nullptr : Decode(certs[0]);
  STACK_OF(X509)* ca = sk_X509_new_null();
  // The stack owns the decoded certificates; sk_X509_pop_free below frees them together with it.
  for (size_t i = 1; i < certs.size(); ++i) sk_X509_push(ca, Decode(certs[i]));
  int nidKey = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
  int nidCert = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
  PKCS12* p12 =
      PKCS12_create_ex(password, friendlyName, key, main, ca, nidKey, nidCert, 2048, 2048, 0, nullptr, nullptr);
  // PKCS12_create_ex has already added a MAC with its default digest; this replaces it with a
  // SHA-1 one.
  if (p12 && legacy) PKCS12_set_mac(p12, password, -1, nullptr, 0, 2048, EVP_sha1());
  Bytes der;
  // If building failed, the result is empty.
  if (p12) {
    int n = i2d_PKCS12(p12, nullptr);
    der.resize(n);
    unsigned char* w = der.data();
    i2d_PKCS12(p12, &w);
  }
  PKCS12_free(p12);
  X509_free(main);
  sk_X509_pop_free(ca, X509_free);
  return der;
}

Chain MakeChain() {
  Chain c;
  Name rootName{{{"C", "US"}}, {{"O", "Kovane Test"}}, {{"CN", "Kovane Test Root"}}};
  Name midName{{{"C", "US"}}, {{"O", "Kovane Test"}}, {{"CN", "Kovane Test Intermediate"}}};
  Name leafName{{{"C", "US"}}, {{"O", "Kovane Test"}}, {{"OU", "Devices"}}, {{"CN", "handheld-7"}}};
  // With no issuer name and no issuer key, the root names itself as issuer and signs with its own
  // key 0. Below it, key 0 signs the intermediate and key 1 the leaf, each under its signer's
  // subject name, so the chain links by both name and signature.
  c.root = MakeCert({rootName, {}, TestKey(0), nullptr, true, true, 1, 0, ""});
  c.intermediate = MakeCert({midName, rootName, TestKey(1), TestKey(0), true, true, 2, 0, ""});
  c.leaf = MakeCert({leafName, midName, TestKey(2), TestKey(1), false, true, 3, 0, ""});
  return c;
}

Bytes MakeCrl(const Name& issuer, EVP_PKEY* issuerKey, const std::vector<long>& revokedSerials) {
  X509_CRL* crl = X509_CRL_new();
  // Counts from zero as well: 1 means a version 2 CRL.
  X509_CRL_set_version(crl, 1);
  X509_NAME* name = makeName(issuer);
  X509_CRL_set_issuer_name(crl, name);
  X509_NAME_free(name);
  ASN1_TIME* now = X509_gmtime_adj(nullptr, -86400L);
  ASN1_TIME* next = X509_gmtime_adj(nullptr, 30 * 86400L);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  for (long serial : revokedSerials) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* n = ASN1_INTEGER_new();
    ASN1_INTEGER_set(n, serial);
    X509_REVOKED_set_serialNumber(r, n);
    X509_REVOKED_set_revocationDate(r, now);
    ASN1_INTEGER_free(n);
    // add0 hands r over to the CRL, so r is not freed here, unlike the serial and dates, which
    // were copied.
    X509_CRL_add0_revoked(crl, r);
  }
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  // Sorting must come before signing, since the order of the entries is part of the signed bytes.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, issuerKey, EVP_sha256());
  int n = i2d_X509_CRL(crl, nullptr);
  Bytes der(n > 0 ? static_cast<size_t>(n) : 0);
  unsigned char* w = der.data();
  if (n > 0) i2d_X509_CRL(crl, &w);
  X509_CRL_free(crl);
  return der;
}

bool WritePem(const std::string& file, const std::vector<Bytes>& certs, EVP_PKEY* key,
              const std::vector<Bytes>& crls) {
  BIO* bio = BIO_new_file(file.c_str(), "w");
  if (!bio) return false;
  bool ok = true;
  for (const Bytes& der : certs) {
    X509* x = Decode(der);
    // After a failure `ok` skips further writes, but the loop still decodes and frees each entry.
    ok = ok && x && PEM_write_bio_X509(bio, x) == 1;
    X509_free(x);
  }
  for (const Bytes& der : crls) {
    const unsigned char* p = der.data();
    X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    ok = ok && c && PEM_write_bio_X509_CRL(bio, c) == 1;
    X509_CRL_free(c);
  }
  if (key) ok = ok && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // BIO_free runs first, so the file is closed even when an earlier write failed.
  return BIO_free(bio) == 1 && ok;
}

}  // namespace kvcerts
