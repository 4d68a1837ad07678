// Test certificates from the certificate services' generator, put into and taken out of the
// device's stores as an importer does.
#pragma once

#include <string>
#include <vector>

#include "plat/wincrypt.h"
#include "test_certs.h"

namespace edtest {

inline kvcerts::Bytes MakeCert(const std::string& cn, long serial, bool ca) {
  kvcerts::CertRecipe recipe;
  recipe.subject = {{{"O", "Kovane Editor Test"}}, {{"CN", cn}}};
  recipe.key = kvcerts::TestKey(3);
  recipe.serial = serial;
  recipe.ca = ca;
  recipe.basicConstraints = ca;
  return kvcerts::MakeCert(recipe);
}

// Adds a certificate to a store of the device and answers its thumbprint (empty on failure).
inline std::vector<BYTE> AddCert(const char16_t* store, const kvcerts::Bytes& der) {
  std::vector<BYTE> hash;
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  if (!s) return hash;
  PCCERT_CONTEXT c = nullptr;
  if (CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), DWORD(der.size()), CERT_STORE_ADD_ALWAYS,
                                       &c)) {
    BYTE h[20] = {};
    DWORD n = sizeof h;
    if (CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, h, &n)) hash.assign(h, h + n);
    CertFreeCertificateContext(c);
  }
  CertCloseStore(s, 0);
  return hash;
}

// Whether the store holds the certificate of the thumbprint.
inline bool HasCert(const char16_t* store, const std::vector<BYTE>& hash) {
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  if (!s) return false;
  CRYPT_HASH_BLOB blob{DWORD(hash.size()), const_cast<BYTE*>(hash.data())};
  PCCERT_CONTEXT c = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  if (c) CertFreeCertificateContext(c);
  CertCloseStore(s, 0);
  return c != nullptr;
}

inline void RemoveCert(const char16_t* store, const std::vector<BYTE>& hash) {
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  if (!s) return;
  CRYPT_HASH_BLOB blob{DWORD(hash.size()), const_cast<BYTE*>(hash.data())};
  if (PCCERT_CONTEXT c = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr))
    CertDeleteCertificateFromStore(c);
  CertCloseStore(s, 0);
}

}  // namespace edtest
