// The platform's certificate and key services: CRYPT32 (certificate stores, certificate
// contexts, names, encoding, PKCS#12) and the RSA key provider (key containers), with
// their records, constants and result conventions. Both live in the module "Crypt32.DLL"
// (build/lib/Crypt32.so), which programs link or load by name.
//
// Results follow the platform: BOOL (or a count) with the reason in the thread's last
// error; size queries take a NULL buffer and answer the size needed, a buffer too small
// fails with ERROR_MORE_DATA and the size needed. Only X.509/PKCS#7 ASN.1 encoding is
// known (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING or either alone).
//
// Stores. The system stores "ROOT", "MY" and "CA" (names without regard to case) are one
// set for the whole device, kept in owner-only files below <device root>/crypto/stores;
// every process of the device sees what another added. Memory stores live in the process.
// Enumeration follows the order in which certificates were added. A certificate new to the
// system store "ROOT" is added only once the root-store confirmation (plat/crypt32_hooks.h)
// agrees; declined adds fail with ERROR_CANCELLED (1223).
//
// Key containers. One RSA provider (PROV_RSA_FULL). Containers are named, persistent and
// device-wide (owner-only files below <device root>/crypto/keys), each holding at most one
// signature key (AT_SIGNATURE) and one exchange key (AT_KEYEXCHANGE). Keys are generated
// with KV_RSA_DEFAULT_KEY_BITS bits unless the upper 16 bits of CryptGenKey's flags ask
// for another size (512 to 4096, a multiple of 8). Private keys leave the provider only as
// PRIVATEKEYBLOB (layout below) and only when created or imported with CRYPT_EXPORTABLE.
#pragma once

#include <cstddef>

#include "plat/errors.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

// ---- Results --------------------------------------------------------------------------------

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif
#ifndef ERROR_INVALID_PASSWORD
#define ERROR_INVALID_PASSWORD 86L
#endif

#define CRYPT_E_MSG_ERROR ((HRESULT)0x80091001L)
#define CRYPT_E_UNKNOWN_ALGO ((HRESULT)0x80091002L)
#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004L)
#define CRYPT_E_EXISTS ((HRESULT)0x80092005L)
#define CRYPT_E_SELF_SIGNED ((HRESULT)0x80092007L)
#define CRYPT_E_NO_KEY_PROPERTY ((HRESULT)0x8009200BL)
#define CRYPT_E_BAD_ENCODE ((HRESULT)0x80092002L)
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)
#define CRYPT_E_ASN1_CORRUPT ((HRESULT)0x80093100L)
#define CRYPT_E_OSS_ERROR ((HRESULT)0x80093000L)
#define CRYPT_E_INVALID_PRINTABLE_STRING ((HRESULT)0x80092022L)
#define NTE_BAD_DATA ((HRESULT)0x80090005L)
#define NTE_BAD_SIGNATURE ((HRESULT)0x80090006L)
#define NTE_BAD_VER ((HRESULT)0x80090007L)
#define NTE_BAD_ALGID ((HRESULT)0x80090008L)
#define NTE_BAD_FLAGS ((HRESULT)0x80090009L)
#define NTE_BAD_TYPE ((HRESULT)0x8009000AL)
#define NTE_BAD_KEY_STATE ((HRESULT)0x8009000BL)
#define NTE_NO_KEY ((HRESULT)0x8009000DL)
#define NTE_EXISTS ((HRESULT)0x8009000FL)
#define NTE_BAD_KEY ((HRESULT)0x80090003L)
#define NTE_BAD_UID ((HRESULT)0x80090001L)
#define NTE_BAD_PROV_TYPE ((HRESULT)0x80090014L)
#define NTE_BAD_KEYSET ((HRESULT)0x80090016L)
#define NTE_KEYSET_NOT_DEF ((HRESULT)0x80090019L)
#define NTE_BAD_KEYSET_PARAM ((HRESULT)0x8009001FL)
#define NTE_FAIL ((HRESULT)0x80090020L)

// ---- Encodings, blobs and algorithm identifiers -------------------------------------------

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB,
    CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB, CERT_RDN_VALUE_BLOB,
    *PCERT_RDN_VALUE_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;  // DER of the parameters; empty when there are none
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;  // the DER inside the extension's OCTET STRING
} CERT_EXTENSION, *PCERT_EXTENSION;

#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

// The decoded fields of a certificate. Blobs point into the context's encoded certificate
// (names, serial number, key) or into memory the context owns.
typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;  // little-endian, as the platform presents it
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;   // the encoded issuer name
  FILETIME NotBefore;      // UTC
  FILETIME NotAfter;       // UTC
  CERT_NAME_BLOB Subject;  // the encoded subject name
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef void* HCERTSTORE;

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// Object identifiers the platform knows by name.
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_SUR_NAME "2.5.4.4"
#define szOID_DEVICE_SERIAL_NUMBER "2.5.4.5"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_STREET_ADDRESS "2.5.4.9"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_TITLE "2.5.4.12"
#define szOID_GIVEN_NAME "2.5.4.42"
#define szOID_INITIALS "2.5.4.43"
#define szOID_DOMAIN_COMPONENT "0.9.2342.19200300.100.1.25"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_MD5RSA "1.2.840.113549.1.1.4"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA "1.2.840.113549.1.1.11"
#define szOID_OIWSEC_sha1RSASign "1.3.14.3.2.29"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"

// ---- Names ----------------------------------------------------------------------------------

#define CERT_RDN_ANY_TYPE 0
#define CERT_RDN_ENCODED_BLOB 1
#define CERT_RDN_OCTET_STRING 2
#define CERT_RDN_NUMERIC_STRING 3
#define CERT_RDN_PRINTABLE_STRING 4
#define CERT_RDN_TELETEX_STRING 5
#define CERT_RDN_T61_STRING 5
#define CERT_RDN_IA5_STRING 7
#define CERT_RDN_UNICODE_STRING 12
#define CERT_RDN_UTF8_STRING 13

typedef struct _CERT_RDN_ATTR {
  LPSTR pszObjId;
  DWORD dwValueType;
  CERT_RDN_VALUE_BLOB Value;  // 8-bit characters for printable and IA5 strings
} CERT_RDN_ATTR, *PCERT_RDN_ATTR;

typedef struct _CERT_RDN {
  DWORD cRDNAttr;
  PCERT_RDN_ATTR rgRDNAttr;
} CERT_RDN, *PCERT_RDN;

typedef struct _CERT_NAME_INFO {
  DWORD cRDN;
  PCERT_RDN rgRDN;
} CERT_NAME_INFO, *PCERT_NAME_INFO;

// CertGetNameStringW types and flags.
#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_ISSUER_FLAG 0x1u

// CertNameToStrW forms and flags.
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_CRLF_FLAG 0x08000000u
#define CERT_NAME_STR_COMMA_FLAG 0x04000000u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u

// ---- Stores ---------------------------------------------------------------------------------

#define CERT_STORE_PROV_MEMORY ((LPCSTR)(ULONG_PTR)2)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)(ULONG_PTR)10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_CURRENT_USER (1u << CERT_SYSTEM_STORE_LOCATION_SHIFT)
#define CERT_SYSTEM_STORE_LOCAL_MACHINE (2u << CERT_SYSTEM_STORE_LOCATION_SHIFT)
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000u

#define CERT_CLOSE_STORE_FORCE_FLAG 0x1u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x2u

#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5
#define CERT_STORE_ADD_NEWER 6
#define CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES 7

#define CERT_FIND_ANY 0u
#define CERT_FIND_SHA1_HASH 0x00010000u
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_SUBJECT_NAME 0x00020007u
#define CERT_FIND_ISSUER_NAME 0x00020004u
#define CERT_FIND_EXISTING 0x000D0000u

// ---- Properties -----------------------------------------------------------------------------

#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_FRIENDLY_NAME_PROP_ID 11

typedef struct _CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

typedef struct _CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

// ---- Encoded structures (CryptEncodeObject, CryptDecodeObject) ------------------------------

#define X509_CERT_REQUEST_TO_BE_SIGNED ((LPCSTR)(ULONG_PTR)4)
#define KV_X509_NAME_TYPE ((LPCSTR)(ULONG_PTR)7)
// OpenSSL calls its name type X509_NAME as well: code that uses both defines
// KV_WINCRYPT_NO_X509_NAME before this header and says KV_X509_NAME_TYPE.
#ifndef KV_WINCRYPT_NO_X509_NAME
#define X509_NAME KV_X509_NAME_TYPE
#endif
#define X509_BASIC_CONSTRAINTS2 ((LPCSTR)(ULONG_PTR)15)

#define CRYPT_DECODE_NOCOPY_FLAG 0x1u

typedef struct _CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  PCRYPT_DATA_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

#define CERT_REQUEST_V1 0

typedef struct _CERT_REQUEST_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Subject;  // encoded, as CryptEncodeObject(X509_NAME) makes it
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  DWORD cAttribute;
  PCRYPT_ATTRIBUTE rgAttribute;
} CERT_REQUEST_INFO, *PCERT_REQUEST_INFO;

typedef struct _CERT_BASIC_CONSTRAINTS2_INFO {
  BOOL fCA;
  BOOL fPathLenConstraint;
  DWORD dwPathLenConstraint;
} CERT_BASIC_CONSTRAINTS2_INFO, *PCERT_BASIC_CONSTRAINTS2_INFO;

// ---- The key provider -----------------------------------------------------------------------

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1
#define MS_DEF_PROV_W u"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_W u"Microsoft Enhanced Cryptographic Provider v1.0"

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define CRYPT_SILENT 0x00000040u

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

#define CRYPT_EXPORTABLE 0x00000001u

#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000A400u

#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define CUR_BLOB_VERSION 2

// The size of a new key when CryptGenKey's flags name none.
#define KV_RSA_DEFAULT_KEY_BITS 2048

// The magic words of RSAPUBKEY: "RSA1" (public key) and "RSA2" (private key).
#define KV_RSA1_MAGIC 0x31415352u
#define KV_RSA2_MAGIC 0x32415352u

// The head of every key blob (8 bytes).
typedef struct _PUBLICKEYSTRUC {
  BYTE bType;       // PUBLICKEYBLOB or PRIVATEKEYBLOB
  BYTE bVersion;    // CUR_BLOB_VERSION
  WORD reserved;    // 0
  ALG_ID aiKeyAlg;  // CALG_RSA_SIGN or CALG_RSA_KEYX
} BLOBHEADER, PUBLICKEYSTRUC;
static_assert(sizeof(BLOBHEADER) == 8);
static_assert(offsetof(BLOBHEADER, bVersion) == 1);
static_assert(offsetof(BLOBHEADER, reserved) == 2);
static_assert(offsetof(BLOBHEADER, aiKeyAlg) == 4);

// Follows the head of an RSA key blob (12 bytes).
typedef struct _RSAPUBKEY {
  DWORD magic;   // KV_RSA1_MAGIC or KV_RSA2_MAGIC
  DWORD bitlen;  // the modulus size in bits
  DWORD pubexp;  // the public exponent
} RSAPUBKEY;
static_assert(sizeof(RSAPUBKEY) == 12);
static_assert(offsetof(RSAPUBKEY, bitlen) == 4);
static_assert(offsetof(RSAPUBKEY, pubexp) == 8);

// PRIVATEKEYBLOB for a modulus of n bits (all integers little-endian, each padded with
// zeros to its full width):
//   offset 0   BLOBHEADER (8 bytes)
//   offset 8   RSAPUBKEY (12 bytes, magic KV_RSA2_MAGIC)
//   offset 20  modulus            n/8 bytes
//   then       prime1             n/16 bytes
//              prime2             n/16 bytes
//              exponent1          n/16 bytes   (d mod (p-1))
//              exponent2          n/16 bytes   (d mod (q-1))
//              coefficient        n/16 bytes   (q^-1 mod p)
//              privateExponent    n/8 bytes
// 20 + 9n/16 bytes in all (1172 for 2048 bits). PUBLICKEYBLOB is the first 20 + n/8
// bytes with magic KV_RSA1_MAGIC.
#define KV_PRIVATEKEYBLOB_SIZE(bits) (20u + 9u * (bits) / 16u)
#define KV_PUBLICKEYBLOB_SIZE(bits) (20u + (bits) / 8u)
static_assert(KV_PRIVATEKEYBLOB_SIZE(2048) == 1172);

// ---- PKCS#12 --------------------------------------------------------------------------------

#define CRYPT_USER_KEYSET 0x00001000u
#define PKCS12_NO_PERSIST_KEY 0x00008000u
#define EXPORT_PRIVATE_KEYS 0x0004u
#define REPORT_NO_PRIVATE_KEY 0x0001u
#define REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY 0x0002u

// Every function is exported under its plain name, so modules can bind it by name.
extern "C" {

// ---- Functions: stores ----------------------------------------------------------------------

// Opens a memory store (CERT_STORE_PROV_MEMORY) or a system store
// (CERT_STORE_PROV_SYSTEM_W, pvPara the store's UTF-16 name; either location flag names the
// one device-wide set). Unknown system store names fail with ERROR_FILE_NOT_FOUND; unknown
// providers with ERROR_CALL_NOT_IMPLEMENTED.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv, DWORD dwFlags,
                         const void* pvPara);
// CertOpenStore of the system store named szSubsystemProtocol.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV hProv, LPCWSTR szSubsystemProtocol);
// Closes a store handle. Contexts taken from it stay valid until freed.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// The next certificate after pPrevCertContext (which is freed), the first for NULL; NULL
// with CRYPT_E_NOT_FOUND at the end. A new enumeration of a system store sees what other
// processes changed.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// Finds the next certificate after pPrevCertContext (freed) that matches: CERT_FIND_ANY,
// CERT_FIND_SHA1_HASH (pvFindPara a CRYPT_HASH_BLOB), CERT_FIND_SUBJECT_NAME /
// CERT_FIND_ISSUER_NAME (a CERT_NAME_BLOB, encoded bytes compared), CERT_FIND_EXISTING (a
// PCCERT_CONTEXT). NULL with CRYPT_E_NOT_FOUND when none is left.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);
// Decodes and adds a certificate; an equal certificate (same SHA-1 hash) already in the
// store is handled by the disposition (CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS,
// ADD_NEWER when not newer likewise). ppCertContext (optional) receives the store's context.
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
// Adds a copy of a context with its properties (see CertAddEncodedCertificateToStore).
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext);
// Deletes the certificate from its store and frees the context (also when it fails).
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

// ---- Functions: contexts --------------------------------------------------------------------

// A context of its own (in no store) from a DER certificate; NULL with CRYPT_E_ASN1_BADTAG
// (not a certificate) or ERROR_INVALID_PARAMETER.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// Reads a property (CERT_SHA1_HASH_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID as UTF-16 with its
// NUL, CERT_KEY_PROV_INFO_PROP_ID as CRYPT_KEY_PROV_INFO with its texts after it).
// Missing: CRYPT_E_NOT_FOUND.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData);
// Sets (or with pvData NULL removes) CERT_FRIENDLY_NAME_PROP_ID (pvData a CRYPT_DATA_BLOB
// of UTF-16) or CERT_KEY_PROV_INFO_PROP_ID (a CRYPT_KEY_PROV_INFO). A context of a system
// store changes the stored certificate.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData);

// Writes a name of the certificate (types and flags above) and a NUL; returns the number of
// units written with the NUL, or with a NULL buffer the number needed. A buffer too small
// receives the start of the text, NUL-terminated. An absent name gives the empty text (1).
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);
// Writes an encoded name as text: CERT_SIMPLE_NAME_STR (values only), CERT_OID_NAME_STR
// (dotted OIDs) or CERT_X500_NAME_STR (keywords CN, O, OU, ...), with the separator, order
// and quoting flags above. Returns as CertGetNameStringW does; 0 when the name is not valid.
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz);
// TRUE when the two encoded names are equal byte for byte; FALSE (last error 0) otherwise.
BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2);
// The extension with that OID among rgExtensions, or NULL.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]);
// Checks the signature of an encoded certificate (or request) against a public key.
// FALSE with NTE_BAD_SIGNATURE when it does not verify.
BOOL CryptVerifyCertificateSignature(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, const BYTE* pbEncoded,
                                     DWORD cbEncoded, PCERT_PUBLIC_KEY_INFO pPublicKey);

// ---- Functions: encoding --------------------------------------------------------------------

// Encodes X509_NAME (KV_X509_NAME_TYPE: a CERT_NAME_INFO of printable, IA5, numeric or T61 strings given as
// 8-bit characters).
BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded);
// Decodes X509_BASIC_CONSTRAINTS2 (the value of the basic-constraints extension).
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);
// The public key of the container's key dwKeySpec as CERT_PUBLIC_KEY_INFO (RSA, NULL
// parameters, the DER RSAPublicKey as bits), its blobs laid out after it.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo);
// Signs X509_CERT_REQUEST_TO_BE_SIGNED (a CERT_REQUEST_INFO) with the container's key and
// writes the PKCS#10 request (DER). Algorithms: SHA-1 with RSA (either OID) and SHA-256
// with RSA; the algorithm's parameters are written as given.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                                   LPCSTR lpszStructType, const void* pvStructInfo,
                                   PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, const void* pvHashAuxInfo,
                                   BYTE* pbEncoded, DWORD* pcbEncoded);

// ---- Functions: key containers --------------------------------------------------------------

// Opens the named container (NULL: the container "default"), creates it with
// CRYPT_NEWKEYSET (NTE_EXISTS when it exists), deletes it with CRYPT_DELETEKEYSET (*phProv
// is then 0), or gives a context without a container with CRYPT_VERIFYCONTEXT. A missing
// container fails with NTE_BAD_KEYSET; another provider type with NTE_BAD_PROV_TYPE; an
// unknown provider name with NTE_KEYSET_NOT_DEF.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType, DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
// The container's key in that slot (AT_SIGNATURE or AT_KEYEXCHANGE); NTE_NO_KEY when it has none.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
// Generates an RSA key pair (AT_SIGNATURE or AT_KEYEXCHANGE) into the container, replacing
// the key in that slot. Flags: CRYPT_EXPORTABLE, the size in the upper 16 bits.
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
// Writes the key as PRIVATEKEYBLOB (exportable keys only, else NTE_BAD_KEY_STATE) or
// PUBLICKEYBLOB. hExpKey must be 0 (no wrapping).
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen);
// Stores a PRIVATEKEYBLOB into the container in the slot its algorithm names (a
// PUBLICKEYBLOB gives a key handle only). Malformed blobs: NTE_BAD_TYPE, NTE_BAD_VER,
// NTE_BAD_ALGID or NTE_BAD_DATA; nothing stored is changed.
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);

// ---- Functions: PKCS#12 ---------------------------------------------------------------------

// TRUE when the blob decodes as PKCS#12.
BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX);
// TRUE when the password (NULL: no password, "": the empty password) opens the blob's MAC.
BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
// A memory store with the blob's certificates; each private key goes into a new key
// container, linked to its certificate by CERT_KEY_PROV_INFO_PROP_ID, exportable with
// CRYPT_EXPORTABLE. A wrong password fails with ERROR_INVALID_PASSWORD.
HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
// Writes the store's certificates (and with EXPORT_PRIVATE_KEYS their exportable private
// keys) as a PKCS#12 blob protected by the password (AES-256 and HMAC-SHA-256).
// pPFX->pbData NULL asks for the size.
BOOL PFXExportCertStoreEx(HCERTSTORE hStore, CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, void* pvReserved,
                          DWORD dwFlags);

}  // extern "C"

KV_EXPORTS_END
