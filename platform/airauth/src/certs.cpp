// Certificates and keys on OpenSSL: chains, names, thumbprints, key transport and proofs.
#include "certs.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include "bytes.h"

namespace plat::airauth {

namespace {
// Decodes DER certificates and keys with OpenSSL, verifies chains and reads subject names.
// Certificates go through DecodeCert, whose process-wide cache shares a parsed object between
// callers by reference count, while an X509Ptr gives back its own reference. Private keys bypass
// the cache and leave as a shared_ptr that frees them. Input that cannot be decoded yields an
// empty result or false, not an exception.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

X509Ptr Parse(ByteView der) {
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it read; bytes left over mean the input is more than one
  // certificate, so it is rejected.
  if (x && p != der.data() + der.size()) x.reset();
  return x;
}

// Certificates parsed before, by their bytes: on OpenSSL 3 parsing (its key decoders) costs
// more than verifying, and the same roots and server chains come with every exchange. The
// newest 64 are kept; a parsed certificate is only read afterwards, from any thread.
class ParsedCerts {
 public:
  ~ParsedCerts() {
    for (auto& entry : entries_) X509_free(entry.second);
  }
  X509Ptr Get(ByteView der) {
    {
      std::lock_guard lock(mu_);
      // A hit does not move its entry, so eviction follows the order of insertion, not of use.
      for (auto& entry : entries_)
        if (entry.first.size() == der.size() && std::equal(der.begin(), der.end(), entry.first.begin())) {
          // The caller's reference is taken under the lock; otherwise an eviction could free the
          // certificate first.
          X509_up_ref(entry.second);
          return X509Ptr(entry.second);
        }
    }
    // Parsing runs outside the lock so that lookups need not wait. Two threads may then insert the
    // same certificate twice, which costs a slot but no correctness.
    X509Ptr x = Parse(der);
    if (!x) return x;
    std::lock_guard lock(mu_);
    // One reference belongs to the cache, the other to the returned pointer.
    X509_up_ref(x.get());
    entries_.emplace_back(Bytes(der.begin(), der.end()), x.get());
    if (entries_.size() > kKept) {
      X509_free(entries_.front().second);
      entries_.pop_front();
    }
    return x;
  }

 private:
  static constexpr size_t kKept = 64;
  std::mutex mu_;
  std::deque<std::pair<Bytes, X509*>> entries_;
};

X509Ptr DecodeCert(ByteView der) {
  static ParsedCerts parsed;
  return parsed.Get(der);
}

PkeyPtr PrivateKey(ByteView pkcs8) {
  const unsigned char* p = pkcs8.data();
  return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())));
}
}  // namespace

// The status stays X509_V_ERR_UNSPECIFIED when the chain is empty or its leaf cannot be decoded.
bool VerifyChain(const std::vector<Bytes>& chain, const std::vector<Bytes>& roots, int* status,
                 const std::vector<Bytes>& crls) {
  *status = X509_V_ERR_UNSPECIFIED;
  if (chain.empty()) return false;
  X509Ptr leaf = DecodeCert(chain[0]);
  if (!leaf) return false;
  X509_STORE* store = X509_STORE_new();
  for (const Bytes& r : roots)
    if (X509Ptr x = DecodeCert(r)) X509_STORE_add_cert(store, x.get());
  if (!crls.empty()) {
    for (const Bytes& der : crls) {
      const unsigned char* p = der.data();
      X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
      if (crl && p == der.data() + der.size()) X509_STORE_add_crl(store, crl);
      // The store took its own reference, so this one is released whether or not the CRL was
      // added.
      X509_CRL_free(crl);
    }
    // Set even if no CRL could be decoded, in which case verification fails for want of one.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  }
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // The stack holds plain pointers; held keeps the certificates alive until the stack is freed.
  std::vector<X509Ptr> held;
  for (size_t i = 1; i < chain.size(); ++i)
    if (X509Ptr x = DecodeCert(chain[i])) {
      sk_X509_push(untrusted, x.get());
      held.push_back(std::move(x));
    }
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = false;
  if (ctx && X509_STORE_CTX_init(ctx, store, leaf.get(), untrusted) == 1) {
    ok = X509_verify_cert(ctx) == 1;
    *status = X509_STORE_CTX_get_error(ctx);
  }
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  return ok;
}

std::string CommonName(ByteView certDer) {
  X509Ptr x = DecodeCert(certDer);
  if (!x) return {};
  X509_NAME* name = X509_get_subject_name(x.get());
  // Searching from -1 finds the first common name in the subject.
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return {};
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
  OPENSSL_free(utf8);
  return out;
}

std::string SubjectText(ByteView certDer) {
  X509Ptr x = DecodeCert(certDer);
  if (!x) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, X509_get_subject_name(x.get()), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The text belongs to the BIO and must be copied before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

Bytes Thumbprint(ByteView certDer) { return Sha1(certDer); }

ParsedKey ParsePrivateKey(ByteView pkcs8) {
  EVP_PKEY* key = PrivateKey(pkcs8).release();
  if (!key) return {};
  // The deleter restores the type, which shared_ptr<void> does not know.
  return ParsedKey(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

}  // namespace plat::airauth
