// PKCS#12: files made by OpenSSL with older and current algorithms imported with the right
// password and refused with a wrong one; an exported store read back by OpenSSL.
#include <openssl/pkcs12.h>

#include "crypt_fixture.h"

using namespace crypttest;

namespace {

// One way of protecting a file. what names the case in failure messages and legacy is passed on to
// MakePfx.
struct Pfx {
  const char* what;
  bool legacy;
};
const Pfx kKinds[] = {{"legacy RC2/3DES, SHA-1 MAC", true}, {"AES-256, SHA-256 MAC", false}};

// The blob points into b and copies nothing, so b must outlive it and must not be resized while it
// is in use.
CRYPT_DATA_BLOB BlobOf(Bytes& b) { return CRYPT_DATA_BLOB{static_cast<DWORD>(b.size()), b.data()}; }

using PfxTest = CryptTest;

TEST_F(PfxTest, ImportWithTheRightPasswordOnly) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  for (const Pfx& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    Bytes file = kvcerts::MakePfx(kvcerts::TestKey(2), {chain.leaf, chain.intermediate, chain.root}, "s3cret!",
                                  kind.legacy, "Handheld 7");
    ASSERT_FALSE(file.empty());
    CRYPT_DATA_BLOB blob = BlobOf(file);
    EXPECT_TRUE(PFXIsPFXBlob(&blob));
    EXPECT_TRUE(PFXVerifyPassword(&blob, u"s3cret!", 0));
    // A near miss, the empty password and a missing one are all refused. The cast gives the null
    // the same type as the two literals, which the list needs to compile.
    for (const char16_t* wrong : {u"s3cret", u"", static_cast<const char16_t*>(nullptr)}) {
      EXPECT_FALSE(PFXVerifyPassword(&blob, wrong, 0));
      EXPECT_EQ(PFXImportCertStore(&blob, wrong, CRYPT_EXPORTABLE), nullptr);
      // A wrong password has its own error, so a caller can ask again instead of reporting a
      // damaged file.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PASSWORD));
    }

    Store store(PFXImportCertStore(&blob, u"s3cret!", CRYPT_EXPORTABLE));
    ASSERT_NE(store.get(), nullptr);
    std::vector<std::u16string> names = Names(store);
    ASSERT_EQ(names.size(), 3u);
    // The key's certificate comes first in the enumeration, and the code below relies on that.
    EXPECT_EQ(names[0], u"handheld-7");
    // The key's certificate carries its friendly name and a link to a container holding
    // the same key, exportable.
    PCCERT_CONTEXT leaf = CertEnumCertificatesInStore(store, nullptr);
    EXPECT_EQ(SimpleName(leaf, CERT_NAME_FRIENDLY_DISPLAY_TYPE), u"Handheld 7");
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(leaf, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buf(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(leaf, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
    // The structure's strings lie in the same buffer, so buf must stay alive until the container
    // name has been used.
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
    HCRYPTPROV prov = 0;
    // Flags of 0 open an existing container, so success shows that the import really stored the
    // key.
    ASSERT_TRUE(CryptAcquireContextW(&prov, info->pwszContainerName, nullptr, PROV_RSA_FULL, 0));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, info->dwKeySpec, &key));
    DWORD blobSize = 0;
    // The private export is allowed because the import was given CRYPT_EXPORTABLE.
    EXPECT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize));
    EXPECT_EQ(blobSize, KV_PRIVATEKEYBLOB_SIZE(1024));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    // The enumeration was stopped after its first certificate, so the context has to be freed by
    // hand.
    CertFreeCertificateContext(leaf);
  }
}

TEST_F(PfxTest, EmptyAndMissingPasswordsAreDifferent) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  // An empty password still protects the file, so another one must fail against it.
  Bytes file = kvcerts::MakePfx(kvcerts::TestKey(2), {chain.leaf}, "", false);
  CRYPT_DATA_BLOB blob = BlobOf(file);
  EXPECT_TRUE(PFXVerifyPassword(&blob, u"", 0));
  EXPECT_FALSE(PFXVerifyPassword(&blob, u"x", 0));
  Store store(PFXImportCertStore(&blob, u"", 0));
  EXPECT_NE(store.get(), nullptr);
}

TEST_F(PfxTest, OtherBlobsAreNoPfx) {
  Bytes cert = LeafNamed("plain");
  Bytes empty;
  Bytes junk{0x30, 0x82, 0x01};
  // A real certificate, no bytes at all and a short fragment: the import must turn each down
  // without relying on the caller having asked PFXIsPFXBlob first.
  for (Bytes* b : {&cert, &empty, &junk}) {
    CRYPT_DATA_BLOB blob = BlobOf(*b);
    EXPECT_FALSE(PFXIsPFXBlob(&blob));
    EXPECT_EQ(PFXImportCertStore(&blob, u"x", 0), nullptr);
  }
}

TEST_F(PfxTest, ExportedStoreReadsBackInOpenSsl) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  Bytes file = kvcerts::MakePfx(kvcerts::TestKey(2), {chain.leaf, chain.intermediate}, "in", true, "Badge");
  CRYPT_DATA_BLOB in = BlobOf(file);
  // Without CRYPT_EXPORTABLE the key could not go out again in the export below.
  Store store(PFXImportCertStore(&in, u"in", CRYPT_EXPORTABLE));
  ASSERT_NE(store.get(), nullptr);

  CRYPT_DATA_BLOB out{0, nullptr};
  // With a null data pointer the call just reports the size. The second call fills the buffer, and
  // the result is trimmed to the final count.
  ASSERT_TRUE(PFXExportCertStoreEx(store, &out, u"QuanDrelo", nullptr, EXPORT_PRIVATE_KEYS));
  ASSERT_GT(out.cbData, 0u);
  Bytes exported(out.cbData);
  out.pbData = exported.data();
  ASSERT_TRUE(PFXExportCertStoreEx(store, &out, u"QuanDrelo", nullptr, EXPORT_PRIVATE_KEYS));
  exported.resize(out.cbData);

  const unsigned char* p = exported.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(exported.size()));
  ASSERT_NE(p12, nullptr);
  EXPECT_EQ(PKCS12_verify_mac(p12, "QuanDrelo", -1), 1);
  // Differs in case alone, so the password must keep its case on the way into the file.
  EXPECT_NE(PKCS12_verify_mac(p12, "quandrelo", -1), 1);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  // OpenSSL returns the certificate that matches the key in cert and the others in ca, so ca
  // should hold the intermediate alone.
  ASSERT_EQ(PKCS12_parse(p12, "QuanDrelo", &key, &cert, &ca), 1);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key, kvcerts::TestKey(2)), 1);
  ASSERT_NE(cert, nullptr);
  X509* leaf = kvcerts::Decode(chain.leaf);
  EXPECT_EQ(X509_cmp(cert, leaf), 0);
  int len = 0;
  const unsigned char* alias = X509_alias_get0(cert, &len);
  // The alias is where OpenSSL puts the friendly name. It belongs to cert, so it is read before
  // cert is freed, and its length is passed along with it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), len), "Badge");
  EXPECT_EQ(sk_X509_num(ca), 1);
  X509_free(leaf);
  X509_free(cert);
  EVP_PKEY_free(key);
  sk_X509_pop_free(ca, X509_free);
  PKCS12_free(p12);

  // The platform reads its own export back.
  CRYPT_DATA_BLOB again = BlobOf(exported);
  Store back(PFXImportCertStore(&again, u"QuanDrelo", 0));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(Names(back).size(), 2u);

  // A buffer too small is refused with the size needed.
  CRYPT_DATA_BLOB small{10, exported.data()};
  // The blob claims 10 bytes although the buffer behind it is larger, so the refusal rests on the
  // stated size.
  EXPECT_FALSE(PFXExportCertStoreEx(store, &small, u"QuanDrelo", nullptr, EXPORT_PRIVATE_KEYS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST_F(PfxTest, KeysImportedWithoutExportableAreReported) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  Bytes file = kvcerts::MakePfx(kvcerts::TestKey(2), {chain.leaf}, "pw", false);
  CRYPT_DATA_BLOB in = BlobOf(file);
  // Flags of 0 import the key as not exportable, which the export below runs into.
  Store store(PFXImportCertStore(&in, u"pw", 0));
  ASSERT_NE(store.get(), nullptr);
  CRYPT_DATA_BLOB out{0, nullptr};
  // The report flag turns a key that can't be exported into a failure of the whole call, even
  // though this is just a size query.
  EXPECT_FALSE(
      PFXExportCertStoreEx(store, &out, u"pw", nullptr, EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
  // Without the report flag the certificates go out alone.
  EXPECT_TRUE(PFXExportCertStoreEx(store, &out, u"pw", nullptr, EXPORT_PRIVATE_KEYS));
}

}  // namespace
