// Test certificates, keys and PKCS#12 files made with OpenSSL for the tests and the
// benchmark of the certificate services.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvcerts {

using Bytes = std::vector<uint8_t>;

// A name: relative distinguished names in encoded order, each a list of (field, value)
// with OpenSSL's short field names ("C", "O", "OU", "CN", "emailAddress", ...).
using Rdn = std::vector<std::pair<std::string, std::string>>;
using Name = std::vector<Rdn>;

// A 1024-bit RSA key made once per process and index (small keys keep the tests fast).
// TLS refuses keys that small at its default security level: `bits` makes larger ones.
EVP_PKEY* TestKey(int index, int bits = 1024);

struct CertRecipe {
  Name subject;
  Name issuer;                    // empty: self-issued (issuer = subject)
  EVP_PKEY* key = nullptr;        // the certificate's key
  EVP_PKEY* issuerKey = nullptr;  // the signer; nullptr: the certificate's own key
  bool ca = false;                // basic constraints cA (with the extension)
  bool basicConstraints = true;   // write the extension at all
  long serial = 1;
  long notBeforeDays = 0;  // days from now
  std::string altEmail;    // an rfc822Name in the subject alternative name
};

Bytes MakeCert(const CertRecipe& recipe);

// The X509 of DER bytes (owned by the caller).
X509* Decode(const Bytes& der);

// SHA-1 of a certificate as OpenSSL computes it (X509_digest).
std::array<uint8_t, 20> OpenSslSha1(const Bytes& der);

// A PKCS#12 file of the key and certificates (the first is the key's); legacy uses
// RC2-40 / 3DES with SHA-1 MAC as files of the time did, else AES-256 and SHA-256.
Bytes MakePfx(EVP_PKEY* key, const std::vector<Bytes>& certs, const char* password, bool legacy,
              const char* friendlyName = nullptr);

// A CRL (DER) of the issuer, signed with its key, valid from yesterday for 30 days, listing
// the serials as revoked.
Bytes MakeCrl(const Name& issuer, EVP_PKEY* issuerKey, const std::vector<long>& revokedSerials);

// Writes the certificates (PEM, in order), the CRLs and then the key (unencrypted PKCS#8 PEM)
// into file, replacing it; false when the file cannot be written.
bool WritePem(const std::string& file, const std::vector<Bytes>& certs, EVP_PKEY* key = nullptr,
              const std::vector<Bytes>& crls = {});

// A chain for tests: a root, an intermediate it signs and a leaf the intermediate signs.
struct Chain {
  Bytes root, intermediate, leaf;
};
Chain MakeChain();

}  // namespace kvcerts
