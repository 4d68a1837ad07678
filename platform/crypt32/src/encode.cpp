// Encoding: names, basic constraints, public-key information and signed PKCS#10 requests.
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "internal.h"
#include "plat/gcc_false_positive.h"

namespace plat::crypt {
namespace {

bool isPrintable(BYTE c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr(" '()+,-./:=?", c) != nullptr;
}

// The DER of X509_NAME from a CERT_NAME_INFO; nothing with the last error set.
std::optional<ByteVec> encodeName(const CERT_NAME_INFO* info) {
  // Builds from the inside out: OID and value in a SEQUENCE, attributes in a SET, RDNs in a
  // SEQUENCE. A common name "A" as PrintableString gives 30 0C 31 0A 30 08 06 03 55 04 03 13 01
  // 41.
  ByteVec rdns;
  for (DWORD r = 0; r < info->cRDN; ++r) {
    const CERT_RDN& rdn = info->rgRDN[r];
    // The comma expression sets the last error and then yields nullopt, so CryptEncodeObject can
    // return FALSE without setting one itself.
    if (rdn.cRDNAttr && !rdn.rgRDNAttr) return SetLastError(ERROR_INVALID_PARAMETER), std::nullopt;
    std::vector<ByteVec> attrs;
    for (DWORD i = 0; i < rdn.cRDNAttr; ++i) {
      const CERT_RDN_ATTR& a = rdn.rgRDNAttr[i];
      ByteVec oid = DerOid(a.pszObjId);
      if (oid.empty()) return SetLastError(static_cast<DWORD>(CRYPT_E_OSS_ERROR)), std::nullopt;
      const BYTE* v = a.Value.pbData;
      const DWORD n = a.Value.cbData;
      // A null pointer is fine for an empty value, which is encoded with length 0.
      if (n && !v) return SetLastError(ERROR_INVALID_PARAMETER), std::nullopt;
      BYTE tag = 0;
      switch (a.dwValueType) {
        case CERT_RDN_PRINTABLE_STRING:
          tag = 0x13;
          for (DWORD k = 0; k < n; ++k)
            if (!isPrintable(v[k]))
              return SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING)), std::nullopt;
          break;
        case CERT_RDN_IA5_STRING:
          tag = 0x16;
          for (DWORD k = 0; k < n; ++k)
            if (v[k] > 0x7F) return SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING)), std::nullopt;
          break;
        case CERT_RDN_NUMERIC_STRING:
          tag = 0x12;
          for (DWORD k = 0; k < n; ++k)
            if (!(v[k] == ' ' || (v[k] >= '0' && v[k] <= '9')))
              return SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING)), std::nullopt;
          break;
        // Any byte is accepted for this type, so there is no loop over the value.
        case CERT_RDN_T61_STRING:
          tag = 0x14;
          break;
        // Only the four value types above can be encoded; others fail here before any tag is used.
        default:
          return SetLastError(static_cast<DWORD>(E_INVALIDARG)), std::nullopt;
      }
      ByteVec seq = oid;
      Append(seq, DerTlv(tag, ByteVec(v, v + n)));
      attrs.push_back(DerTlv(0x30, seq));
    }
    // A SET OF is written in the order of its encodings.
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: memcmp bound of byte vectors compared
    std::sort(attrs.begin(), attrs.end());
    KV_GCC_FALSE_POSITIVE_END
    ByteVec set;
    // Byte vectors compare byte by byte as unsigned values, with a shorter prefix first, which is
    // the order DER asks for.
    for (const ByteVec& a : attrs) Append(set, a);
    // The RDNs themselves keep the caller's order, because it is part of the name's meaning.
    Append(rdns, DerTlv(0x31, set));
  }
  return DerTlv(0x30, rdns);
}

// Parameters must already be DER and are appended unchanged; if there are none, nothing is written
// in their place. An empty result means that the OID was unusable.
ByteVec algorithmId(const CRYPT_ALGORITHM_IDENTIFIER& alg) {
  ByteVec body = DerOid(alg.pszObjId);
  if (body.empty()) return {};
  Append(body, alg.Parameters.pbData, alg.Parameters.cbData);
  return DerTlv(0x30, body);
}

ByteVec publicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
  ByteVec alg = algorithmId(info.Algorithm);
  if (alg.empty()) return {};
  // A BIT STRING's content starts with the number of unused bits in its last byte, followed by the
  // key bytes.
  ByteVec bits{static_cast<BYTE>(info.PublicKey.cUnusedBits)};
  Append(bits, info.PublicKey.pbData, info.PublicKey.cbData);
  Append(alg, DerTlv(0x03, bits));
  return DerTlv(0x30, alg);
}

// Builds the part of a PKCS#10 request that gets signed. It reports failure only by nullopt; the
// caller sets CRYPT_E_BAD_ENCODE.
std::optional<ByteVec> encodeRequestInfo(const CERT_REQUEST_INFO* info) {
  if (info->Subject.cbData && !info->Subject.pbData) return std::nullopt;
  ByteVec body = DerTlv(0x02, ByteVec{static_cast<BYTE>(info->dwVersion)});
  // The version is written as a single INTEGER byte. 128 would be byte 80, which DER reads as
  // negative, so the limit is 127; the body begun above is simply dropped.
  if (info->dwVersion > 127) return std::nullopt;
  // The subject is copied as it stands, so it must be an encoded name such as CryptEncodeObject
  // produces.
  Append(body, info->Subject.pbData, info->Subject.cbData);
  ByteVec spki = publicKeyInfo(info->SubjectPublicKeyInfo);
  if (spki.empty()) return std::nullopt;
  Append(body, spki);
  ByteVec attrs;
  for (DWORD i = 0; i < info->cAttribute; ++i) {
    const CRYPT_ATTRIBUTE& a = info->rgAttribute[i];
    ByteVec seq = DerOid(a.pszObjId);
    if (seq.empty()) return std::nullopt;
    ByteVec values;
    // Each value must be a complete DER element, since only the surrounding SET is added here.
    for (DWORD k = 0; k < a.cValue; ++k) Append(values, a.rgValue[k].pbData, a.rgValue[k].cbData);
    Append(seq, DerTlv(0x31, values));
    Append(attrs, DerTlv(0x30, seq));
  }
  // The context tag 0 takes the place of the SET tag. The field is written even without
  // attributes, as A0 00.
  Append(body, DerTlv(0xA0, attrs));
  return DerTlv(0x30, body);
}

}  // namespace
}  // namespace plat::crypt

using namespace plat::crypt;

BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded) {
  if (!pvStructInfo || !pcbEncoded) return Fail(ERROR_INVALID_PARAMETER);
  if (!(dwCertEncodingType & X509_ASN_ENCODING)) return Fail(ERROR_FILE_NOT_FOUND);
  // The type is compared as a pointer value, not as text, so a string with the same characters
  // would not match.
  if (lpszStructType != KV_X509_NAME_TYPE) return Fail(ERROR_FILE_NOT_FOUND);
  auto der = encodeName(static_cast<const CERT_NAME_INFO*>(pvStructInfo));
  if (!der) return FALSE;
  // The name is encoded in full even when only the size is asked for, so the reported size is
  // exact.
  return PutBytes(der->data(), static_cast<DWORD>(der->size()), pbEncoded, pcbEncoded);
}

// The result is a flat structure without pointers, so PutBytes can copy it and apply the usual
// size protocol.
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD /*dwFlags*/, void* pvStructInfo, DWORD* pcbStructInfo) {
  if (!pbEncoded || !pcbStructInfo) return Fail(ERROR_INVALID_PARAMETER);
  if (!(dwCertEncodingType & X509_ASN_ENCODING) || lpszStructType != X509_BASIC_CONSTRAINTS2)
    return Fail(ERROR_FILE_NOT_FOUND);
  const unsigned char* p = pbEncoded;
  BASIC_CONSTRAINTS* bc = d2i_BASIC_CONSTRAINTS(nullptr, &p, cbEncoded);
  if (!bc) return Fail(CRYPT_E_ASN1_BADTAG);
  CERT_BASIC_CONSTRAINTS2_INFO info{};
  info.fCA = bc->ca ? TRUE : FALSE;
  // The separate flag tells "no limit" from a limit of 0. The input 30 06 01 01 FF 02 01 00 gives
  // fCA TRUE, fPathLenConstraint TRUE and dwPathLenConstraint 0.
  if (bc->pathlen) {
    info.fPathLenConstraint = TRUE;
    info.dwPathLenConstraint = static_cast<DWORD>(ASN1_INTEGER_get(bc->pathlen));
  }
  BASIC_CONSTRAINTS_free(bc);
  return PutBytes(&info, sizeof info, pvStructInfo, pcbStructInfo);
}

// Returns the structure and all it points to in one caller buffer. The pointers lead into that
// buffer, so a copy made elsewhere still refers to the first one.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD /*dwCertEncodingType*/,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo) {
  if (!pcbInfo) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(Lock());
  auto prov = FindProv(hCryptProv);
  if (!prov) return FALSE;
  if (prov->verifyOnly) return Fail(NTE_NO_KEY);
  auto key = LoadContainerKey(prov->container, dwKeySpec);
  if (!key) return FALSE;
  // For an RSA key this yields the bare modulus and exponent structure, which is what belongs
  // inside the BIT STRING. The first call only measures.
  int n = i2d_PublicKey(key->pkey.get(), nullptr);
  if (n <= 0) return Fail(NTE_BAD_KEY);
  ByteVec rsaPublic(n);
  unsigned char* w = rsaPublic.data();
  i2d_PublicKey(key->pkey.get(), &w);

  static const char kOid[] = szOID_RSA_RSA;
  static const BYTE kNull[] = {0x05, 0x00};
  const size_t oidAt = sizeof(CERT_PUBLIC_KEY_INFO);
  // sizeof kOid counts the NUL, so the text takes 21 bytes and the key starts 23 bytes after the
  // structure. These parts are plain bytes and need no alignment.
  const size_t paramsAt = oidAt + sizeof kOid;
  const size_t keyAt = paramsAt + sizeof kNull;
  const DWORD need = static_cast<DWORD>(keyAt + rsaPublic.size());
  if (!pInfo) {
    *pcbInfo = need;
    return TRUE;
  }
  if (*pcbInfo < need) {
    *pcbInfo = need;
    return Fail(ERROR_MORE_DATA);
  }
  auto* base = reinterpret_cast<BYTE*>(pInfo);
  std::memcpy(base + oidAt, kOid, sizeof kOid);
  std::memcpy(base + paramsAt, kNull, sizeof kNull);
  std::memcpy(base + keyAt, rsaPublic.data(), rsaPublic.size());
  pInfo->Algorithm.pszObjId = reinterpret_cast<LPSTR>(base + oidAt);
  pInfo->Algorithm.Parameters = {sizeof kNull, base + paramsAt};
  pInfo->PublicKey = {static_cast<DWORD>(rsaPublic.size()), base + keyAt, 0};
  *pcbInfo = need;
  return TRUE;
}

// Encodes the request, signs those bytes and wraps both with the algorithm. A size query does the
// same work, signature included, since the length is known only at the end.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD /*dwCertEncodingType*/,
                                   LPCSTR lpszStructType, const void* pvStructInfo,
                                   PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, const void* /*pvHashAuxInfo*/,
                                   BYTE* pbEncoded, DWORD* pcbEncoded) {
  if (!pvStructInfo || !pSignatureAlgorithm || !pcbEncoded) return Fail(ERROR_INVALID_PARAMETER);
  if (lpszStructType != X509_CERT_REQUEST_TO_BE_SIGNED) return Fail(ERROR_FILE_NOT_FOUND);
  const std::string oid = pSignatureAlgorithm->pszObjId ? pSignatureAlgorithm->pszObjId : "";
  const EVP_MD* md = nullptr;
  if (oid == szOID_OIWSEC_sha1RSASign || oid == szOID_RSA_SHA1RSA)
    md = EVP_sha1();
  else if (oid == szOID_RSA_SHA256RSA)
    md = EVP_sha256();
  else
    return Fail(NTE_BAD_ALGID);
  std::lock_guard guard(Lock());
  auto prov = FindProv(hCryptProv);
  if (!prov) return FALSE;
  if (prov->verifyOnly) return Fail(NTE_NO_KEY);
  // Done before the key is loaded, so an input that cannot be encoded fails without opening the
  // container.
  auto info = encodeRequestInfo(static_cast<const CERT_REQUEST_INFO*>(pvStructInfo));
  if (!info) return Fail(CRYPT_E_BAD_ENCODE);
  auto key = LoadContainerKey(prov->container, dwKeySpec);
  if (!key) return FALSE;

  ByteVec sig;
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  size_t sigLen = 0;
  bool ok = EVP_DigestSignInit(mctx, nullptr, md, nullptr, key->pkey.get()) == 1 &&
            EVP_DigestSign(mctx, nullptr, &sigLen, info->data(), info->size()) == 1;
  if (ok) {
    sig.resize(sigLen);
    ok = EVP_DigestSign(mctx, sig.data(), &sigLen, info->data(), info->size()) == 1;
    sig.resize(sigLen);
  }
  EVP_MD_CTX_free(mctx);
  if (!ok) return Fail(NTE_FAIL);

  ByteVec body = *info;
  // The OID has been matched above, so algorithmId cannot come back empty for it. The caller's
  // parameters go out unchanged.
  Append(body, algorithmId(*pSignatureAlgorithm));
  // The braces make one byte of value 0, meaning no unused bits; parentheses would make an empty
  // vector.
  ByteVec bits{0};
  Append(bits, sig);
  Append(body, DerTlv(0x03, bits));
  // The order is signed part, algorithm, signature, the same three elements that
  // CryptVerifyCertificateSignature reads.
  ByteVec request = DerTlv(0x30, body);
  return PutBytes(request.data(), static_cast<DWORD>(request.size()), pbEncoded, pcbEncoded);
}
