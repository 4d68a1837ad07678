// Key containers: acquiring, keys across processes, PRIVATEKEYBLOB layout against
// OpenSSL, import of bad blobs, and a PKCS#10 request that OpenSSL verifies.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

#include "crypt_fixture.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"

using namespace crypttest;

namespace {

// CryptGenKey reads the key length from the upper 16 bits of its flags: 1024 << 16 is 0x04000000,
// which leaves the low bits free for CRYPT_EXPORTABLE.
constexpr DWORD k1024 = 1024u << 16;

// Releases the provider at the end of the scope, also when an ASSERT leaves the test early. The
// handle is public so that tests can pass &p.h to the acquire call. Zero means nothing was
// acquired and is skipped.
struct Prov {
  HCRYPTPROV h = 0;
  ~Prov() {
    if (h) CryptReleaseContext(h, 0);
  }
};

// Asks for the size with a null buffer, then exports into a buffer of that size and trims it to
// what was written. A failure in either call gives empty bytes, so callers see it as a size or
// content mismatch.
Bytes ExportKey(HCRYPTKEY key, DWORD type) {
  DWORD size = 0;
  if (!CryptExportKey(key, 0, type, 0, nullptr, &size)) return {};
  Bytes blob(size);
  if (!CryptExportKey(key, 0, type, 0, blob.data(), &size)) return {};
  blob.resize(size);
  return blob;
}

// The blob's integers, read back with OpenSSL's little-endian reader.
BIGNUM* Le(const Bytes& blob, size_t at, size_t width) {
  // The caller frees the result and must make sure that at + width lies inside the blob, since
  // nothing here checks it.
  return BN_lebin2bn(blob.data() + at, static_cast<int>(width), nullptr);
}

// The OpenSSL key of a PRIVATEKEYBLOB, built from its fields.
EVP_PKEY* KeyOfBlob(const Bytes& blob) {
  // Reads the bit length at offset 12, the exponent at 16 and the modulus from 20. For 1024 bits
  // the modulus is 128 bytes, offsets 20 to 147. Just the public half is built, which is enough to
  // compare keys and verify signatures. The caller frees the key.
  const uint32_t bits = plat::LoadLe32(blob.data() + 12);
  const size_t full = bits / 8;
  BIGNUM* n = Le(blob, 20, full);
  BIGNUM* e = BN_new();
  BN_set_word(e, plat::LoadLe32(blob.data() + 16));
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  // The builder refers to n and e until this call, so they may be freed only after it.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return key;
}

// Runs in a process of its own: creates the container "enroll" with an exportable signature key
// and writes the public blob to the path in args[0]. Exit codes 2 and 3 tell a failed container
// from a failed key.
KV_CHILD(make_enroll_key) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) return 2;
  HCRYPTKEY key = 0;
  if (!CryptGenKey(prov, AT_SIGNATURE, CRYPT_EXPORTABLE | k1024, &key)) return 3;
  Bytes pub = ExportKey(key, PUBLICKEYBLOB);
  WriteFile(args.at(0), pub);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  return 0;
}

using KeysTest = CryptTest;

TEST_F(KeysTest, ContainersAreDeviceWide) {
  Prov p;
  // Without CRYPT_NEWKEYSET the call opens existing containers and creates none, so it must fail
  // on a new device.
  EXPECT_FALSE(CryptAcquireContextW(&p.h, u"enroll", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
  auto pubFile = device_.root() / "pub.blob";
  ASSERT_EQ(kvtest::RunChild("make_enroll_key", {pubFile.string()}), 0);

  // Another process made it: this one opens it and finds the same key.
  ASSERT_TRUE(CryptAcquireContextW(&p.h, u"enroll", nullptr, PROV_RSA_FULL, 0));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGetUserKey(p.h, AT_SIGNATURE, &key));
  // Equal public blobs show that this is the child's key and not one generated on opening.
  EXPECT_EQ(ExportKey(key, PUBLICKEYBLOB), ReadFile(pubFile));
  // The private export works because the child's CRYPT_EXPORTABLE was stored with the key.
  EXPECT_EQ(ExportKey(key, PRIVATEKEYBLOB).size(), KV_PRIVATEKEYBLOB_SIZE(1024));
  EXPECT_TRUE(CryptDestroyKey(key));
  HCRYPTKEY none = 0;
  // Signature and exchange keys have separate slots; the child filled just the first.
  EXPECT_FALSE(CryptGetUserKey(p.h, AT_KEYEXCHANGE, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));

  HCRYPTPROV again = 0;
  // Creating an existing container is an error, not a quiet open, so a caller can't replace a key
  // by accident.
  EXPECT_FALSE(CryptAcquireContextW(&again, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_EXISTS));
  // Deleting succeeds while p still has the container open. It yields no handle, so again stays 0
  // and there is nothing to release.
  EXPECT_TRUE(CryptAcquireContextW(&again, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_EQ(again, 0u);
  EXPECT_FALSE(CryptAcquireContextW(&again, u"enroll", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));

  // Containers are owner-only files whose names never come from the caller's text.
  HCRYPTPROV odd = 0;
  // Separators and parent steps in the name must not reach the file system. The loop below checks
  // that the file stems hold hex digits alone.
  ASSERT_TRUE(CryptAcquireContextW(&odd, u"..\\..\\x/y", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  CryptReleaseContext(odd, 0);
  for (auto& entry : std::filesystem::directory_iterator(device_.root() / "crypto" / "keys")) {
    std::string stem = entry.path().stem().string();
    EXPECT_EQ(stem.find_first_not_of("0123456789abcdef"), std::string::npos) << stem;
    // An exact match: a single group or other bit would fail it.
    EXPECT_EQ(static_cast<int>(entry.status().permissions() & std::filesystem::perms::mask), 0600);
  }
}

TEST_F(KeysTest, AcquireRefusesOtherProvidersAndFlags) {
  struct Case {
    const char16_t* provider;
    DWORD type;
    DWORD flags;
    HRESULT error;
  };
  const Case cases[] = {
      {nullptr, 24, CRYPT_NEWKEYSET, NTE_BAD_PROV_TYPE},
      {u"Some Other Provider", PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_KEYSET_NOT_DEF},
      {nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET | 0x4, NTE_BAD_FLAGS},
  };
  for (const Case& c : cases) {
    // Starts at 1 so that the check for 0 below proves the failed call cleared the handle.
    HCRYPTPROV h = 1;
    EXPECT_FALSE(CryptAcquireContextW(&h, u"c", c.provider, c.type, c.flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    EXPECT_EQ(h, 0u);
  }
  Prov p;
  // Besides accepting the default provider by name, this shows that the refused calls left no
  // container "c" behind; otherwise CRYPT_NEWKEYSET would give NTE_EXISTS.
  EXPECT_TRUE(CryptAcquireContextW(&p.h, u"c", MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
}

TEST_F(KeysTest, PrivateKeyBlobLayoutFieldByField) {
  Prov p;
  ASSERT_TRUE(CryptAcquireContextW(&p.h, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  // No length in the upper flag bits asks for the default.
  ASSERT_TRUE(CryptGenKey(p.h, AT_SIGNATURE, CRYPT_EXPORTABLE, &key));  // the default size
  Bytes blob = ExportKey(key, PRIVATEKEYBLOB);
  CryptDestroyKey(key);
  const DWORD bits = KV_RSA_DEFAULT_KEY_BITS;
  ASSERT_EQ(blob.size(), KV_PRIVATEKEYBLOB_SIZE(bits));
  EXPECT_LE(blob.size(), 2500u);

  EXPECT_EQ(blob[0], PRIVATEKEYBLOB);
  EXPECT_EQ(blob[1], CUR_BLOB_VERSION);
  EXPECT_EQ(plat::LoadLe16(blob.data() + 2), 0);
  EXPECT_EQ(plat::LoadLe32(blob.data() + 4), CALG_RSA_SIGN);
  // The magic is stored as text, so a little-endian load puts 'R' (0x52) in the lowest byte.
  EXPECT_EQ(plat::LoadLe32(blob.data() + 8), 0x32415352u);  // "RSA2"
  EXPECT_EQ(std::memcmp(blob.data() + 8, "RSA2", 4), 0);
  EXPECT_EQ(plat::LoadLe32(blob.data() + 12), bits);
  EXPECT_EQ(plat::LoadLe32(blob.data() + 16), 65537u);

  // Each integer is the OpenSSL key's component, little-endian at its offset.
  const size_t full = bits / 8, half = bits / 16;
  // The order is modulus, prime1, prime2, exponent1, exponent2, coefficient, private exponent.
  // With 1024 bits, full is 128 and half is 64, so they would start at 20, 148, 212, 276, 340, 404
  // and 468, and the blob would end at 596.
  BIGNUM* n = Le(blob, 20, full);
  BIGNUM* p1 = Le(blob, 20 + full, half);
  BIGNUM* p2 = Le(blob, 20 + full + half, half);
  BIGNUM* e1 = Le(blob, 20 + full + 2 * half, half);
  BIGNUM* e2 = Le(blob, 20 + full + 3 * half, half);
  BIGNUM* c = Le(blob, 20 + full + 4 * half, half);
  BIGNUM* d = Le(blob, 20 + full + 5 * half, full);
  EXPECT_EQ(20 + full + 5 * half + full, blob.size());
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* t = BN_new();
  BIGNUM* one = BN_new();
  BN_one(one);
  // t is scratch space for each of the following checks and is overwritten every time.
  BN_mul(t, p1, p2, ctx);
  EXPECT_EQ(BN_cmp(t, n), 0) << "modulus = prime1 * prime2";
  BIGNUM* pm1 = BN_new();
  BN_sub(pm1, p1, one);
  BN_mod(t, d, pm1, ctx);
  EXPECT_EQ(BN_cmp(t, e1), 0) << "exponent1 = d mod (p-1)";
  BN_sub(pm1, p2, one);
  BN_mod(t, d, pm1, ctx);
  EXPECT_EQ(BN_cmp(t, e2), 0) << "exponent2 = d mod (q-1)";
  // The product is reduced modulo prime1, so the order of the primes matters: swapped primes would
  // fail here although their product is still n.
  BN_mod_mul(t, c, p2, p1, ctx);
  EXPECT_TRUE(BN_is_one(t)) << "coefficient = q^-1 mod p";
  // d is the inverse of e modulo lcm(p-1, q-1): m^(e*d) = m.
  BIGNUM* m = BN_new();
  BN_set_word(m, 0xC0FFEE);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  // Encrypts with e and decrypts with d. The round trip holds for a d reduced by lcm(p-1, q-1) as
  // well as by (p-1)(q-1), so the test doesn't depend on which one the key generator uses.
  BN_mod_exp(t, m, e, n, ctx);
  BN_mod_exp(t, t, d, n, ctx);
  EXPECT_EQ(BN_cmp(t, m), 0);
  for (BIGNUM* b : {n, p1, p2, e1, e2, c, d, t, one, pm1, m, e}) BN_free(b);
  BN_CTX_free(ctx);

  // The container file holds exactly that blob.
  Bytes file;
  // The test made one container on a new device, so one key file is expected.
  for (auto& entry : std::filesystem::directory_iterator(device_.root() / "crypto" / "keys"))
    if (entry.path().extension() == ".key") file = ReadFile(entry.path());
  // At least 24 bytes come before the blob, which is compared as the file's tail. The size check
  // must stop the test first, or the subtraction below could point before the start of the file.
  ASSERT_GE(file.size(), 24 + blob.size());
  EXPECT_EQ(Bytes(file.end() - static_cast<long>(blob.size()), file.end()), blob);
}

TEST_F(KeysTest, ExportImportAndSignARequestOpenSslVerifies) {
  // Two containers, so the key in b can come from the import alone.
  Prov a, b;
  ASSERT_TRUE(CryptAcquireContextW(&a.h, u"first", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  ASSERT_TRUE(CryptAcquireContextW(&b.h, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(a.h, AT_SIGNATURE, CRYPT_EXPORTABLE | k1024, &key));
  Bytes blob = ExportKey(key, PRIVATEKEYBLOB);
  CryptDestroyKey(key);
  HCRYPTKEY imported = 0;
  ASSERT_TRUE(CryptImportKey(b.h, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &imported));
  // The import must lose nothing: the header and all integers come back byte for byte.
  EXPECT_EQ(ExportKey(imported, PRIVATEKEYBLOB), blob);
  CryptDestroyKey(imported);

  // The request: one name part with the printable common name, the key's public info.
  const char cn[] = "SubjectName-Should Be OverWritten by CA";
  // The value is counted and carries no terminator. The casts are needed because the structure's
  // pointers are not const.
  CERT_RDN_ATTR attr{const_cast<char*>(szOID_COMMON_NAME),
                     CERT_RDN_PRINTABLE_STRING,
                     {static_cast<DWORD>(std::strlen(cn)), reinterpret_cast<BYTE*>(const_cast<char*>(cn))}};
  CERT_RDN rdn{1, &attr};
  CERT_NAME_INFO name{1, &rdn};
  DWORD nameSize = 0;
  ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, KV_X509_NAME_TYPE, &name, nullptr, &nameSize));
  Bytes subject(nameSize);
  ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, KV_X509_NAME_TYPE, &name, subject.data(), &nameSize));
  DWORD infoSize = 0;
  ASSERT_TRUE(CryptExportPublicKeyInfo(b.h, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &infoSize));
  std::vector<BYTE> infoBuf(infoSize);
  // The structure sits at the start of the buffer, and its pointers lead to data further on in the
  // same buffer. That is why the size comes from the call and not from sizeof, and why infoBuf
  // must live as long as spki and req are used.
  auto* spki = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(infoBuf.data());
  ASSERT_TRUE(CryptExportPublicKeyInfo(b.h, AT_SIGNATURE, X509_ASN_ENCODING, spki, &infoSize));
  EXPECT_STREQ(spki->Algorithm.pszObjId, szOID_RSA_RSA);

  // Zeroed, so the request carries no attributes.
  CERT_REQUEST_INFO req{};
  req.dwVersion = CERT_REQUEST_V1;
  req.Subject = {nameSize, subject.data()};
  req.SubjectPublicKeyInfo = *spki;
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<char*>(szOID_OIWSEC_sha1RSASign), {0, nullptr}};
  DWORD size = 0;
  ASSERT_TRUE(CryptSignAndEncodeCertificate(b.h, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, &req,
                                            &alg, nullptr, nullptr, &size));
  Bytes der(size);
  ASSERT_TRUE(CryptSignAndEncodeCertificate(b.h, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, &req,
                                            &alg, nullptr, der.data(), &size));
  // The first call's size may be more than the encoding needs; the surplus would break the check
  // for trailing bytes below.
  der.resize(size);

  const unsigned char* p = der.data();
  X509_REQ* x = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(x, nullptr);
  // The decoder moves p past what it read, so equality means there are no bytes after the request.
  EXPECT_EQ(p, der.data() + der.size());
  // Built from the blob exported out of container a, so the request is checked against the
  // original key and not against the platform's own public key info.
  EVP_PKEY* expected = KeyOfBlob(blob);
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(x), expected), 1);
  EXPECT_EQ(X509_REQ_verify(x, expected), 1);
  char text[128] = {};
  X509_NAME_oneline(X509_REQ_get_subject_name(x), text, sizeof text);
  EXPECT_STREQ(text, "/CN=SubjectName-Should Be OverWritten by CA");
  // The string type asked for in attr must survive the encoding; the text comparison above
  // wouldn't notice another one.
  EXPECT_EQ(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(X509_REQ_get_subject_name(x), 0))->type,
            V_ASN1_PRINTABLESTRING);
  const X509_ALGOR* sigAlg = nullptr;
  X509_REQ_get0_signature(x, nullptr, &sigAlg);
  char oid[64];
  // The last argument asks for the dotted number instead of a name.
  OBJ_obj2txt(oid, sizeof oid, sigAlg->algorithm, 1);
  EXPECT_STREQ(oid, "1.3.14.3.2.29");
  // The empty parameters in alg are left out of the encoding, not written as an ASN.1 NULL.
  EXPECT_EQ(sigAlg->parameter, nullptr);
  // And the platform verifies it as well.
  EXPECT_TRUE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), spki));
  EVP_PKEY_free(expected);
  X509_REQ_free(x);
}

TEST_F(KeysTest, KeysWithoutExportableStayInside) {
  Prov p;
  ASSERT_TRUE(CryptAcquireContextW(&p.h, u"fixed", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(p.h, AT_KEYEXCHANGE, k1024, &key));
  DWORD size = 0;
  // Even the size query is refused, so a caller learns of the rule before it allocates a buffer.
  EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
  // The rule covers the private half; the public key can still be exported.
  EXPECT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size));
  EXPECT_EQ(size, KV_PUBLICKEYBLOB_SIZE(1024));
  CryptDestroyKey(key);
  // Reopened, the key keeps the rule.
  ASSERT_TRUE(CryptGetUserKey(p.h, AT_KEYEXCHANGE, &key));
  EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
  CryptDestroyKey(key);
  // The handle was destroyed one line earlier. A second call must report it as invalid, not
  // succeed quietly.
  EXPECT_FALSE(CryptDestroyKey(key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(KeysTest, BadBlobsAreRefusedAndChangeNothing) {
  Prov p;
  ASSERT_TRUE(CryptAcquireContextW(&p.h, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(p.h, AT_SIGNATURE, CRYPT_EXPORTABLE | k1024, &key));
  const Bytes good = ExportKey(key, PRIVATEKEYBLOB);
  CryptDestroyKey(key);
  // Each case writes value at offset at and then changes the length by resize, so one thing
  // differs from the good blob.
  struct Case {
    const char* what;
    size_t at;
    BYTE value;
    long resize;
    HRESULT error;
  };
  const Case cases[] = {
      {"type", 0, 0x09, 0, NTE_BAD_TYPE},
      {"version", 1, 0x01, 0, NTE_BAD_VER},
      {"algorithm", 5, 0x66, 0, NTE_BAD_ALGID},
      {"magic", 11, '1', 0, NTE_BAD_DATA},
      {"bit length", 13, 0x03, 0, NTE_BAD_DATA},
      {"short", 0, PRIVATEKEYBLOB, -1, NTE_BAD_DATA},
      {"prime", 20 + 128 + 3, 0x5A, 0, NTE_BAD_DATA},
  };
  // Some rows in numbers: offset 13 turns the bit length 1024 (0x0400) into 768 (0x0300), and
  // offset 11 turns "RSA2" into "RSA1". The "short" row writes byte 0 back unchanged, so just the
  // missing last byte counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy each time keeps the damage of one case out of the next.
    Bytes bad = good;
    bad[c.at] = c.value;
    // Offset 151 is the fourth byte of prime1, which starts at 148. Its value is random and could
    // already be 0x5A, so it is XORed to make certain that it changes.
    if (c.at == 20 + 128 + 3) bad[c.at] = good[c.at] ^ 0x5A;
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
    bad.resize(bad.size() + c.resize);
    KV_GCC_FALSE_POSITIVE_END
    HCRYPTKEY k = 0;
    EXPECT_FALSE(CryptImportKey(p.h, bad.data(), static_cast<DWORD>(bad.size()), 0, CRYPT_EXPORTABLE, &k));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    ASSERT_TRUE(CryptGetUserKey(p.h, AT_SIGNATURE, &k));
    // A refused import must leave the stored key as it was, which is checked after each case and
    // not just at the end.
    EXPECT_EQ(ExportKey(k, PRIVATEKEYBLOB), good);
    CryptDestroyKey(k);
  }
}

}  // namespace
