// A device's test authority made with OpenSSL's library: root, server certificate, CRL.
#include "plat/air_test_authority.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace plat::airauth {
namespace {

// The freeing function is a template argument, so the deleter holds no state and a handle is as
// small as a raw pointer. Free has to return void, which BIO_free_all does and BIO_free does not.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// OpenSSL's first queued reason, for the caller's message.
std::string openSslReason(const char* what) {
  // Takes the oldest queued error, which is usually the root cause, and drops the rest so that a
  // later failure does not report them. Call it right after the failing call; with an empty queue
  // the text is just `what`.
  std::string text = what;
  if (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += std::string(": ") + buf;
  }
  ERR_clear_error();
  return text;
}

// Builds a name of O, then CN. OpenSSL applies its own limits to these fields, so an empty value
// or a common name over 64 characters makes the result null.
Name makeName(const std::string& organisation, const std::string& commonName) {
  Name name(X509_NAME_new());
  if (!name) return nullptr;
  auto add = [&](const char* field, const std::string& value) {
    // The first -1 takes the length from the terminating NUL, the second appends the entry, and
    // the 0 gives it a set of its own within the name.
    return X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
  };
  if (!add("O", organisation) || !add("CN", commonName)) return nullptr;
  return name;
}

// A positive 64-bit serial number at random.
bool randomSerial(X509* cert) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // The bytes are read big-endian, so this is the top one: 0x80 becomes 0x01 and 0xFF becomes
  // 0x7F. The encoded serial is therefore 8 bytes long, with 62 random bits left.
  bytes[0] &= 0x7F;
  bytes[0] |= 0x01;  // never zero, never negative
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!bn) return false;
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// Builds the extension from OpenSSL's configuration syntax. The context lets "hash" read the
// certificate's own key and "keyid" read the issuer's key identifier, so the public key must be
// set before and the issuer must already carry its extensions. X509_add_ext stores a copy, so ext
// is freed here either way.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate of `subject` for `key`, signed by `signer` (itself when issuer is null).
Cert makeCert(const X509_NAME* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer, int days,
              const std::vector<std::pair<int, std::string>>& extensions) {
  Cert cert(X509_new());
  // Version 2 is the encoded value of X.509 v3, which extensions need. Validity starts an hour
  // back, so a device whose clock is slightly behind still accepts the certificate.
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !randomSerial(cert.get()) ||
      X509_set_subject_name(cert.get(), subject) != 1 ||
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60L * 60) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * days) || X509_set_pubkey(cert.get(), key) != 1)
    return nullptr;
  for (const auto& [nid, value] : extensions)
    if (!addExtension(cert.get(), issuer ? issuer : cert.get(), nid, value.c_str())) return nullptr;
  // Signing comes last because the signature covers all the fields and extensions above. It
  // returns the signature's size, so zero or less is a failure.
  if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Runs a PEM writer on a memory BIO and copies the text out. The data pointer belongs to the BIO,
// so the copy must be made before bio goes out of scope; on failure out keeps its old value.
template <typename Write>
bool pemText(Write write, std::string* out) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return false;
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  if (n < 0) return false;
  out->assign(data, size_t(n));
  return true;
}

}  // namespace

// On success fills *out and leaves *error alone; on failure sets *error and leaves *out alone. The
// root's private key is not part of the result and is freed on return, so nothing more can be
// signed under this root afterwards.
bool MakeTestAuthority(const TestAuthorityRequest& request, TestAuthority* out, std::string* error) {
  ERR_clear_error();
  auto fail = [&](const char* what) {
    *error = openSslReason(what);
    return false;
  };
  // Checked before the slow key generation. These messages are set directly because OpenSSL has no
  // queued reason to add.
  if (request.days < 1 || request.keyBits < 2048) {
    *error = "a test authority lasts at least a day and has keys of at least 2048 bits";
    return false;
  }
  Key rootKey(EVP_RSA_gen(unsigned(request.keyBits)));
  Key serverKey(EVP_RSA_gen(unsigned(request.keyBits)));
  if (!rootKey || !serverKey) return fail("cannot make the RSA keys");

  Name rootName = makeName(request.organisation, request.rootName);
  Name serverName = makeName(request.organisation, request.serverName);
  if (!rootName || !serverName) return fail("cannot make the certificates' names");
  // With a null issuer the root names and signs itself. Its subject key identifier is what the
  // server certificate's authority key identifier copies, so the root has to be finished first.
  Cert root = makeCert(rootName.get(), rootKey.get(), nullptr, rootKey.get(), request.days,
                       {{NID_basic_constraints, "critical,CA:TRUE"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                        {NID_subject_key_identifier, "hash"}});
  if (!root) return fail("cannot make the root certificate");
  Cert server = makeCert(serverName.get(), serverKey.get(), root.get(), rootKey.get(), request.days,
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "DNS:" + request.serverName},
                          {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return fail("cannot make the server certificate");

  // The root's CRL: issued now, next update when the certificates end, nothing revoked.
  Crl crl(X509_CRL_new());
  ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), 0, -60L * 60);
  ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), request.days, 0);
  // The null checks run first and stop the chain before any call uses a missing object. Version 1
  // means a v2 CRL, the issuer must equal the root's subject for the two to be matched, and
  // signing follows the last change.
  bool crlOk = crl && now && next && X509_CRL_set_version(crl.get(), 1) == 1 &&
               X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(root.get())) == 1 &&
               X509_CRL_set1_lastUpdate(crl.get(), now) == 1 && X509_CRL_set1_nextUpdate(crl.get(), next) == 1 &&
               X509_CRL_sort(crl.get()) == 1 && X509_CRL_sign(crl.get(), rootKey.get(), EVP_sha256()) > 0;
  // The set1 calls stored copies, so both times are freed here whether or not the CRL succeeded.
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  if (!crlOk) return fail("cannot make the CRL");

  TestAuthority made;
  std::string serverCert;
  if (!pemText([&](BIO* b) { return PEM_write_bio_X509(b, root.get()) == 1; }, &made.rootPem) ||
      !pemText([&](BIO* b) { return PEM_write_bio_X509_CRL(b, crl.get()) == 1; }, &made.crlPem) ||
      !pemText([&](BIO* b) { return PEM_write_bio_X509(b, server.get()) == 1; }, &serverCert) ||
      !pemText(
          [&](BIO* b) {
            // The null cipher and password leave the key's PEM text unencrypted.
            return PEM_write_bio_PKCS8PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
          },
          &made.serverKeyPem))
    return fail("cannot write the PEM texts");
  // Leaf first, then its issuer: the order in which PEM chain files are read.
  made.serverPem = serverCert + made.rootPem;
  // The first call only measures. The second writes and moves the pointer it is given past the
  // end, hence the separate w.
  int n = i2d_X509(root.get(), nullptr);
  if (n <= 0) return fail("cannot encode the root");
  made.rootDer.resize(size_t(n));
  unsigned char* w = made.rootDer.data();
  i2d_X509(root.get(), &w);
  *out = std::move(made);
  return true;
}

}  // namespace plat::airauth
