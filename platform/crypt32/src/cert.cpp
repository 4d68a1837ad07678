// Certificate contexts: decoding with OpenSSL, reference counts, properties, extension
// and name comparison, signature checks.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "internal.h"

namespace plat::crypt {

BOOL SetCertProperty(CertObject* cert, DWORD propId, std::optional<ByteVec> value);  // store.cpp

namespace {

// Goes through Unix seconds to 100-nanosecond ticks counted from 1601. A null or unparsable time
// gives an all-zero FILETIME. The null test must come first, because ASN1_TIME_to_tm reads null as
// the current time.
FILETIME toFileTime(const ASN1_TIME* t) {
  FILETIME ft{};
  struct tm tmv {};
  if (!t || ASN1_TIME_to_tm(t, &tmv) != 1) return ft;
  int64_t secs = timegm(&tmv);
  // The constant is the number of seconds from 1601 to 1970. Unix time 0 becomes
  // 116444736000000000 ticks, split into high 0x019DB1DE and low 0xD53E8000.
  uint64_t ticks = static_cast<uint64_t>(secs + 11644473600LL) * 10000000ULL;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

// The DER that OpenSSL returns still belongs to the name, so it is copied out. The copy outlives
// the X509 and can back the blobs in CERT_INFO.
ByteVec nameDer(const X509_NAME* name) {
  const unsigned char* p = nullptr;
  size_t n = 0;
  if (!name || X509_NAME_get0_der(const_cast<X509_NAME*>(name), &p, &n) != 1) return {};
  return ByteVec(p, p + n);
}

// The blob only borrows the vector's storage. Fill the vector first and leave its size alone
// afterwards, or the pointer dangles.
CRYPT_DATA_BLOB blobOf(ByteVec& b) {
  return CRYPT_DATA_BLOB{static_cast<DWORD>(b.size()), b.empty() ? nullptr : b.data()};
}

}  // namespace

// Builds one heap object whose ctx and info point into its own vectors and strings, so it must not
// be copied or moved afterwards. The caller owns the result; on failure it gets null with the last
// error set.
CertObject* NewCert(const BYTE* der, DWORD length) {
  if (!der || length == 0) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    return nullptr;
  }
  LoadProviders();
  const unsigned char* p = der;
  X509Ptr x(d2i_X509(nullptr, &p, length));
  if (!x) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  auto cert = std::make_unique<CertObject>();
  // d2i_X509 has moved p past the certificate, so trailing input is dropped. With an 800-byte
  // certificate in an 810-byte buffer, der and the SHA-1 cover 800 bytes.
  cert->der.assign(der, p);
  cert->sha1 = Sha1(cert->der.data(), cert->der.size());
  CERT_INFO& info = cert->info;
  // The encoded version counts from zero, so a v3 certificate gives 2.
  info.dwVersion = static_cast<DWORD>(X509_get_version(x.get()));

  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr)) {
    // Zero has no significant bytes in a BIGNUM, so one byte is reserved for it and the serial
    // blob is not empty.
    cert->serialLe.resize(BN_num_bytes(bn) ? BN_num_bytes(bn) : 1);
    // CERT_INFO holds the serial with its least significant byte first: DER content 01 02 03 is
    // stored as 03 02 01.
    BN_bn2lebinpad(bn, cert->serialLe.data(), static_cast<int>(cert->serialLe.size()));
    BN_free(bn);
  }
  info.SerialNumber = blobOf(cert->serialLe);

  const X509_ALGOR* sigAlg = X509_get0_tbs_sigalg(x.get());
  const ASN1_OBJECT* sigObj = nullptr;
  X509_ALGOR_get0(&sigObj, nullptr, nullptr, sigAlg);
  cert->sigOid = OidText(sigObj);
  info.SignatureAlgorithm.pszObjId = cert->sigOid.data();

  cert->issuer = nameDer(X509_get_issuer_name(x.get()));
  cert->subject = nameDer(X509_get_subject_name(x.get()));
  info.Issuer = blobOf(cert->issuer);
  info.Subject = blobOf(cert->subject);
  info.NotBefore = toFileTime(X509_get0_notBefore(x.get()));
  info.NotAfter = toFileTime(X509_get0_notAfter(x.get()));

  // If the key parts cannot be read, the three spki members stay empty and the certificate is
  // still returned.
  if (X509_PUBKEY* pub = X509_get_X509_PUBKEY(x.get())) {
    ASN1_OBJECT* alg = nullptr;
    const unsigned char* key = nullptr;
    int keyLen = 0;
    X509_ALGOR* pa = nullptr;
    if (X509_PUBKEY_get0_param(&alg, &key, &keyLen, &pa, pub) == 1) {
      cert->spkiOid = OidText(alg);
      cert->spkiKey.assign(key, key + keyLen);
      int ptype = 0;
      const void* pval = nullptr;
      X509_ALGOR_get0(nullptr, &ptype, &pval, pa);
      // Absent parameters leave spkiParams empty. Present ones are encoded again as a complete DER
      // element, so an RSA key's NULL becomes 05 00. keyOfInfo relies on this form when it appends
      // them unchanged.
      if (ptype != V_ASN1_UNDEF) {
        ASN1_TYPE* t = ASN1_TYPE_new();
        ASN1_TYPE_set1(t, ptype, pval);
        int n = i2d_ASN1_TYPE(t, nullptr);
        if (n > 0) {
          cert->spkiParams.resize(n);
          // i2d_ASN1_TYPE advances the pointer it is given, hence the separate w. The call before
          // it, with null, only measured the length.
          unsigned char* w = cert->spkiParams.data();
          i2d_ASN1_TYPE(t, &w);
        }
        ASN1_TYPE_free(t);
      }
    }
  }
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = cert->spkiOid.data();
  info.SubjectPublicKeyInfo.Algorithm.Parameters = blobOf(cert->spkiParams);
  info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(cert->spkiKey.size()),
                                         cert->spkiKey.empty() ? nullptr : cert->spkiKey.data(), 0};

  int count = X509_get_ext_count(x.get());
  cert->extOids.reserve(count);
  cert->extValues.reserve(count);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x.get(), i);
    cert->extOids.push_back(OidText(X509_EXTENSION_get_object(ext)));
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    cert->extValues.emplace_back(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
  }
  // A second pass, because the pointers may be taken only when extOids and extValues have stopped
  // growing. Growth moves the std::string objects, and with them any short text kept inside the
  // object itself.
  for (int i = 0; i < count; ++i) {
    CERT_EXTENSION e{};
    e.pszObjId = cert->extOids[i].data();
    e.fCritical = X509_EXTENSION_get_critical(X509_get_ext(x.get(), i)) ? TRUE : FALSE;
    e.Value = blobOf(cert->extValues[i]);
    cert->exts.push_back(e);
  }
  info.cExtension = static_cast<DWORD>(cert->exts.size());
  // Taken after the last push_back for the same reason: exts may move while it grows.
  info.rgExtension = cert->exts.empty() ? nullptr : cert->exts.data();

  // x is given up only here, since every read above goes through it.
  cert->x509 = std::move(x);
  cert->ctx.dwCertEncodingType = X509_ASN_ENCODING;
  cert->ctx.pbCertEncoded = cert->der.data();
  cert->ctx.cbCertEncoded = static_cast<DWORD>(cert->der.size());
  cert->ctx.pCertInfo = &cert->info;
  cert->ctx.hCertStore = nullptr;
  return cert.release();
}

// Passes null through and returns its argument, so a call can be used inside an expression.
CertObject* AddRef(CertObject* cert) {
  if (cert) cert->refs.fetch_add(1);
  return cert;
}

void Release(CertObject* cert) {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last
  // reference. From 2 it returns 2 and the object stays.
  if (cert && cert->refs.fetch_sub(1) == 1) delete cert;
}

}  // namespace plat::crypt

using namespace plat::crypt;

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
  // The encoding is tested as a bit, so it may be combined with other encoding flags. A zero
  // length passes this test and is refused by NewCert with a different error.
  if (!(dwCertEncodingType & X509_ASN_ENCODING) || !pbCertEncoded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CertObject* cert = NewCert(pbCertEncoded, cbCertEncoded);
  // Callers hold the address of the embedded ctx, and Obj leads from it back to the CertObject.
  return cert ? &cert->ctx : nullptr;
}

// Returns the same address with one more reference, not a copy. Each duplicate needs its own
// CertFreeCertificateContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  return pCertContext ? &AddRef(Obj(pCertContext))->ctx : nullptr;
}

// Null is accepted and the result is TRUE in every case. The lock keeps the last release from
// overlapping a property call that is working under the same lock.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (pCertContext) {
    std::lock_guard guard(Lock());
    Release(Obj(pCertContext));
  }
  return TRUE;
}

// Follows the size protocol of PutBytes for each property: a null pvData asks for the size, and a
// short buffer gives ERROR_MORE_DATA with the size needed.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData) {
  if (!pCertContext || !pcbData) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(Lock());
  CertObject* cert = Obj(pCertContext);
  // The hash was computed in NewCert and is answered from there, without a look at props.
  if (dwPropId == CERT_SHA1_HASH_PROP_ID) return PutBytes(cert->sha1.data(), 20, pvData, pcbData);
  auto it = cert->props.find(dwPropId);
  if (it == cert->props.end()) return Fail(CRYPT_E_NOT_FOUND);
  if (dwPropId != CERT_KEY_PROV_INFO_PROP_ID)
    return PutBytes(it->second.data(), static_cast<DWORD>(it->second.size()), pvData, pcbData);

  // The record, then its two texts.
  auto info = DecodeKeyProvInfo(it->second);
  // A record that does not decode is reported like a property that is not set.
  if (!info) return Fail(CRYPT_E_NOT_FOUND);
  // One buffer holds the structure, the container name and the provider name, each text with its
  // NUL. With container "abc" and provider "xy", provAt is textAt + 8 and total is textAt + 14.
  size_t textAt = sizeof(CRYPT_KEY_PROV_INFO);
  size_t provAt = textAt + 2 * (info->container.size() + 1);
  size_t total = provAt + (info->provider ? 2 * (info->provider->size() + 1) : 0);
  DWORD need = static_cast<DWORD>(total);
  if (!pvData) {
    *pcbData = need;
    return TRUE;
  }
  if (*pcbData < need) {
    *pcbData = need;
    return Fail(ERROR_MORE_DATA);
  }
  auto* base = static_cast<BYTE*>(pvData);
  auto* out = static_cast<CRYPT_KEY_PROV_INFO*>(pvData);
  *out = CRYPT_KEY_PROV_INFO{};
  auto* container = reinterpret_cast<WCHAR*>(base + textAt);
  std::memcpy(container, info->container.c_str(), 2 * (info->container.size() + 1));
  // The pointers lead into the caller's own buffer, so they are good only while that buffer stays
  // where it is.
  out->pwszContainerName = container;
  // Without a provider, pwszProvName keeps the null it got from the value initialisation above.
  if (info->provider) {
    auto* provider = reinterpret_cast<WCHAR*>(base + provAt);
    std::memcpy(provider, info->provider->c_str(), 2 * (info->provider->size() + 1));
    out->pwszProvName = provider;
  }
  out->dwProvType = info->provType;
  out->dwFlags = info->flags;
  out->dwKeySpec = info->keySpec;
  *pcbData = need;
  return TRUE;
}

// Converts the caller's structure to plain bytes before storing, so none of its pointers are kept.
// A null pvData reaches SetCertProperty as an empty optional. Only the two property ids below are
// accepted.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD /*dwFlags*/,
                                       const void* pvData) {
  if (!pCertContext) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<ByteVec> value;
  if (dwPropId == CERT_FRIENDLY_NAME_PROP_ID) {
    if (pvData) {
      auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
      if (blob->cbData && !blob->pbData) return Fail(ERROR_INVALID_PARAMETER);
      // Kept as UTF-16 ending in one NUL, whatever the caller's blob ends with.
      std::u16string text;
      // Two bytes make one unit, low byte first, and an odd last byte is ignored. The bytes 41 00
      // 42 00 00 00 stop at the NUL and give "AB", stored as six bytes again.
      for (DWORD i = 0; i + 1 < blob->cbData; i += 2) {
        char16_t c = static_cast<char16_t>(blob->pbData[i] | (blob->pbData[i + 1] << 8));
        if (!c) break;
        text.push_back(c);
      }
      value = ByteVec(reinterpret_cast<const BYTE*>(text.c_str()),
                      reinterpret_cast<const BYTE*>(text.c_str()) + 2 * (text.size() + 1));
    }
  } else if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
    if (pvData) {
      auto* in = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
      KeyProvInfo info;
      if (in->pwszContainerName) info.container = in->pwszContainerName;
      // A null provider name stays an absent optional, which the record keeps apart from an empty
      // name. A null container name has no such mark and becomes empty text.
      if (in->pwszProvName) info.provider = std::u16string(in->pwszProvName);
      info.provType = in->dwProvType;
      info.flags = in->dwFlags;
      info.keySpec = in->dwKeySpec;
      value = EncodeKeyProvInfo(info);
    }
  } else {
    return Fail(E_INVALIDARG);
  }
  // Taken only now, so the caller's input is converted outside the lock.
  std::lock_guard guard(Lock());
  return SetCertProperty(Obj(pCertContext), dwPropId, std::move(value));
}

// Compares the encoded bytes, so names that differ only in letter case or string type are unequal.
// The last error is cleared first, which leaves 0 behind a FALSE.
BOOL CertCompareCertificateName(DWORD /*dwCertEncodingType*/, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2) {
  SetLastError(0);
  if (!pCertName1 || !pCertName2) return FALSE;
  return pCertName1->cbData == pCertName2->cbData &&
                 (pCertName1->cbData == 0 ||
                  std::memcmp(pCertName1->pbData, pCertName2->pbData, pCertName1->cbData) == 0)
             ? TRUE
             : FALSE;
}

// Returns a pointer into the caller's array, not a copy. If an OID occurs twice, the first entry
// wins. Null arguments give the same error as a failed search.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
  if (!pszObjId || !rgExtensions) {
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
  }
  for (DWORD i = 0; i < cExtensions; ++i)
    if (rgExtensions[i].pszObjId && std::strcmp(rgExtensions[i].pszObjId, pszObjId) == 0) return &rgExtensions[i];
  SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return nullptr;
}

namespace {

// Null means an unsupported algorithm, which the caller turns into NTE_BAD_ALGID. SHA-1 with RSA
// is known under two OIDs.
const EVP_MD* digestOfSignature(const std::string& oid) {
  if (oid == szOID_RSA_SHA1RSA || oid == szOID_OIWSEC_sha1RSASign) return EVP_sha1();
  if (oid == szOID_RSA_SHA256RSA) return EVP_sha256();
  if (oid == szOID_RSA_MD5RSA) return EVP_md5();
  return nullptr;
}

// The public key of a CERT_PUBLIC_KEY_INFO, through its DER SubjectPublicKeyInfo.
PkeyPtr keyOfInfo(const CERT_PUBLIC_KEY_INFO* info) {
  ByteVec alg = DerOid(info->Algorithm.pszObjId);
  if (alg.empty()) return nullptr;
  // The parameters must already be complete DER. For RSA, 11 OID bytes plus 05 00 make 13 bytes of
  // content, so the AlgorithmIdentifier starts with 30 0D.
  Append(alg, info->Algorithm.Parameters.pbData, info->Algorithm.Parameters.cbData);
  ByteVec bits{static_cast<BYTE>(info->PublicKey.cUnusedBits)};
  Append(bits, info->PublicKey.pbData, info->PublicKey.cbData);
  ByteVec spki = DerTlv(0x30, alg);
  // The lambda copies the AlgorithmIdentifier and adds the key's BIT STRING before the outer
  // SEQUENCE replaces spki.
  spki = DerTlv(0x30, [&] {
    ByteVec c = spki;
    Append(c, DerTlv(0x03, bits));
    return c;
  }());
  const unsigned char* p = spki.data();
  return WrapKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

}  // namespace

// Checks any signed structure of this three-part shape, so it also fits the requests made by
// CryptSignAndEncodeCertificate. Each part is read only within what is left of the outer content.
BOOL CryptVerifyCertificateSignature(HCRYPTPROV /*hCryptProv*/, DWORD /*dwCertEncodingType*/, const BYTE* pbEncoded,
                                     DWORD cbEncoded, PCERT_PUBLIC_KEY_INFO pPublicKey) {
  if (!pbEncoded || !pPublicKey) return Fail(ERROR_INVALID_PARAMETER);
  LoadProviders();
  // SEQUENCE { toBeSigned, AlgorithmIdentifier, BIT STRING signature }
  auto outer = DerRead(pbEncoded, cbEncoded);
  if (!outer || outer->tag != 0x30) return Fail(CRYPT_E_ASN1_BADTAG);
  const BYTE* p = outer->content;
  size_t left = outer->length;
  auto tbs = DerRead(p, left);
  if (!tbs) return Fail(CRYPT_E_ASN1_CORRUPT);
  p += tbs->total, left -= tbs->total;
  auto alg = DerRead(p, left);
  if (!alg || alg->tag != 0x30) return Fail(CRYPT_E_ASN1_CORRUPT);
  p += alg->total, left -= alg->total;
  auto sig = DerRead(p, left);
  // The content needs at least one byte, the count of unused bits, which is skipped when the
  // signature is verified.
  if (!sig || sig->tag != 0x03 || sig->length < 1) return Fail(CRYPT_E_ASN1_CORRUPT);
  auto oid = DerRead(alg->content, alg->length);
  if (!oid || oid->tag != 0x06) return Fail(CRYPT_E_ASN1_CORRUPT);
  // d2i_ASN1_OBJECT wants the whole element with tag and length, hence start and total, not
  // content and length.
  const unsigned char* op = oid->start;
  ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &op, static_cast<long>(oid->total));
  std::string oidText = obj ? OidText(obj) : std::string();
  ASN1_OBJECT_free(obj);
  const EVP_MD* md = digestOfSignature(oidText);
  if (!md) return Fail(NTE_BAD_ALGID);
  PkeyPtr key = keyOfInfo(pPublicKey);
  if (!key) return Fail(NTE_BAD_KEY);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  // The signature covers the signed part with its own header, so tbs->start and tbs->total are
  // passed. A failed setup, such as an unsuitable key, ends in the same error as a mismatch.
  bool ok = EVP_DigestVerifyInit(mctx, nullptr, md, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(mctx, sig->content + 1, sig->length - 1, tbs->start, tbs->total) == 1;
  EVP_MD_CTX_free(mctx);
  if (!ok) return Fail(NTE_BAD_SIGNATURE);
  return TRUE;
}
