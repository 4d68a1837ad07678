// User-certificate records: writing one, and restoring the folder's records into "MY" with
// the enrolment key, each record checked whole before it is used.
#include <cstring>

#include "cm/protect.h"
#include "cm_fixture.h"
#include "plat/device.h"
#include "plat/dialogs.h"

namespace {

using namespace cmtest;

// A fresh 1024-bit signature key in the enrolment container; its private blob.
Bytes NewEnrollKey() {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, CM_ENROLL_CONTAINER, nullptr, PROV_RSA_FULL, 0) &&
      !CryptAcquireContextW(&prov, CM_ENROLL_CONTAINER, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET))
    return {};
  HCRYPTKEY key = 0;
  Bytes blob;
  if (CryptGenKey(prov, AT_SIGNATURE, CRYPT_EXPORTABLE | (1024u << 16), &key)) {
    DWORD size = 0;
    CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
    blob.resize(size);
    CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size);
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
  return blob;
}

Bytes EnrollPublicKey() {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, CM_ENROLL_CONTAINER, nullptr, PROV_RSA_FULL, 0)) return {};
  HCRYPTKEY key = 0;
  Bytes out;
  if (CryptGetUserKey(prov, AT_SIGNATURE, &key)) {
    DWORD size = 0;
    CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size);
    out.resize(size);
    CryptExportKey(key, 0, PUBLICKEYBLOB, 0, out.data(), &size);
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
  return out;
}

// A certificate for the key the enrolment container holds now, issued by a test authority:
// the pair a record keeps.
Bytes CertForEnrollKey(const std::string& cn, long serial) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, CM_ENROLL_CONTAINER, nullptr, PROV_RSA_FULL, 0)) return {};
  DWORD size = 0;
  CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size);
  std::vector<BYTE> buffer(size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
  const bool exported = CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, info, &size);
  CryptReleaseContext(prov, 0);
  if (!exported) return {};
  const unsigned char* p = info->PublicKey.pbData;
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(info->PublicKey.cbData));
  if (key == nullptr) return {};
  kvcerts::CertRecipe recipe;
  recipe.subject = {{{"CN", cn}}};
  recipe.issuer = {{{"CN", "Kovane Test Enrolment Authority"}}};
  recipe.key = key;
  recipe.issuerKey = kvcerts::TestKey(9);
  recipe.basicConstraints = false;
  recipe.serial = serial;
  Bytes der = kvcerts::MakeCert(recipe);
  EVP_PKEY_free(key);
  return der;
}

// Whether the "MY" copy of the certificate is linked to a key container.
bool LinkedToAKey(const Bytes& der) {
  HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
  PCCERT_CONTEXT probe = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
  PCCERT_CONTEXT c =
      probe ? CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr) : nullptr;
  DWORD size = 0;
  const bool linked = c != nullptr && CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
  if (c) CertFreeCertificateContext(c);
  if (probe) CertFreeCertificateContext(probe);
  CertCloseStore(my, 0);
  return linked;
}

// A plain record of the certificate and key blob.
CM_UserCertRecord PlainRecord(const Bytes& cert, const Bytes& key) {
  CM_UserCertRecord r{};
  r.dwVersion = 1;
  r.dwMarker = UCS_PLAIN_MARKER;
  const auto sha1 = kvcerts::OpenSslSha1(cert);
  std::memcpy(r.Thumbprint, sha1.data(), 20);
  r.dwThumbprintLen = 20;
  r.dwCertLen = DWORD(cert.size());
  std::memcpy(r.Cert, cert.data(), cert.size());
  r.KeyProvInfo.dwProvType = PROV_RSA_FULL;
  r.KeyProvInfo.dwKeySpec = AT_SIGNATURE;
  r.dwKeyBlobLen = DWORD(key.size());
  if (!key.empty()) std::memcpy(r.KeyBlob, key.data(), key.size());
  return r;
}

// The file bytes of a record: protected from offset 16 over 6700 bytes, CRC over all.
Bytes FileOf(CM_UserCertRecord r) {
  if (r.dwMarker != UCS_PROTECTED_MARKER) {
    EXPECT_EQ(ProtectRecord(reinterpret_cast<BYTE*>(&r) + 16, 6700), 0u);
    r.dwMarker = UCS_PROTECTED_MARKER;
  }
  SetRecordCrc(&r, sizeof r);
  const auto* p = reinterpret_cast<const BYTE*>(&r);
  return Bytes(p, p + sizeof r);
}

std::u16string UcsOf(const Bytes& cert) {
  return u"\\Application\\UserCerts\\" + plat::ToUtf16(HexSha1(cert)) + u".ucs";
}

class UserCertsTest : public SharedDeviceTest {};

TEST_F(UserCertsTest, SavedRecordIsProtectedAndNamedByItsThumbprint) {
  const Bytes cert = SelfIssued("User One", 3, 41);
  const Bytes key = NewEnrollKey();
  CM_UserCertRecord plain = PlainRecord(cert, key);
  CM_UserCertRecord record = plain;
  ASSERT_EQ(SaveUserCertRecord(&record), 0u);
  EXPECT_EQ(record.dwMarker, UCS_PROTECTED_MARKER) << "the record in memory stays protected";
  const Bytes file = ReadDeviceFile(UcsOf(cert));
  ASSERT_EQ(file.size(), 6732u);
  EXPECT_EQ(UserCertFiles(), (std::vector<std::string>{HexSha1(cert) + ".ucs"}));
  const auto* plainBytes = reinterpret_cast<const BYTE*>(&plain);
  int same = 0;
  for (size_t i = 16; i < 6720; i += 16) same += std::memcmp(&file[i], plainBytes + i, 16) == 0;
  EXPECT_EQ(same, 0) << "every block of bytes 16 to 6719 is encrypted";
  CM_UserCertRecord back;
  std::memcpy(&back, file.data(), sizeof back);
  EXPECT_TRUE(CheckRecordCrc(&back, sizeof back));
  EXPECT_EQ(FileOf(plain), file) << "the same bytes as protection and CRC give";

  // Written again, the new file replaces the old whole.
  record = plain;
  ASSERT_EQ(SaveUserCertRecord(&record), 0u);
  EXPECT_EQ(ReadDeviceFile(UcsOf(cert)), file);
  record = plain;
  record.dwThumbprintLen = 65;
  EXPECT_EQ(SaveUserCertRecord(&record), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(UserCertFiles().size(), 1u);
}

TEST_F(UserCertsTest, RestoreTakesOnlyWholeRecordsOfKnownVersions) {
  EXPECT_EQ(CM_PersistUserCerts(), -1) << "no record at all";
  const Bytes key = NewEnrollKey();
  const Bytes cert = CertForEnrollKey("User Two", 42);
  const Bytes keyPublic = EnrollPublicKey();
  const CM_UserCertRecord plain = PlainRecord(cert, key);
  const Bytes good = FileOf(plain);
  auto withVersion = [&](DWORD version) {
    CM_UserCertRecord r = plain;
    r.dwVersion = version;
    return FileOf(r);
  };
  auto changed = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 1;
    return b;
  };
  auto plainFile = [&] {
    CM_UserCertRecord r = plain;
    SetRecordCrc(&r, sizeof r);
    const auto* p = reinterpret_cast<const BYTE*>(&r);
    return Bytes(p, p + sizeof r);
  };
  auto certTooLong = [&] {
    CM_UserCertRecord r = plain;
    r.dwCertLen = 4097;
    return FileOf(r);
  };
  const struct {
    const char* what;
    Bytes file;
    bool restored;
  } cases[] = {
      {"a whole record", good, true},
      {"version 0", withVersion(0), true},
      {"version 2", withVersion(2), false},
      {"6731 bytes", Bytes(good.begin(), good.end() - 1), false},
      {"6733 bytes",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }(),
       false},
      {"a CRC that does not match", changed(100), false},
      {"a plain record", plainFile(), false},
      {"a certificate length beyond its field", certTooLong(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDevice();
    ASSERT_TRUE(WriteDeviceFile(UcsOf(cert), c.file));
    std::vector<BoxSeen> boxes;
    EXPECT_NE(RunAnsweringBoxes([] { return CM_PersistUserCerts(); }, {}, &boxes), -1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(StoreCerts(u"MY").size(), c.restored ? 1u : 0u);
    if (c.restored) {
      EXPECT_EQ(EnrollPublicKey(), keyPublic) << "the record's key is imported";
    }
  }
}

// A certificate is linked only to its own key. The container holding that key already: it
// is linked to it. Holding another key, or a record whose key blob is another's: nothing is
// installed or linked, the box says why and the container keeps its key.
TEST_F(UserCertsTest, RestoreLinksACertificateOnlyToItsOwnKey) {
  const Bytes recordKey = NewEnrollKey();
  const Bytes cert = CertForEnrollKey("User Three", 43);
  const Bytes file = FileOf(PlainRecord(cert, recordKey));
  const std::u16string mismatch = u"Error 80090015 user cert does not match its key";
  auto restore = [](std::vector<BoxSeen>* boxes) {
    boxes->clear();
    RunAnsweringBoxes([] { return CM_PersistUserCerts(); }, {}, boxes);
  };

  // The container holds the certificate's key already (made for it above).
  const Bytes held = EnrollPublicKey();
  ASSERT_TRUE(WriteDeviceFile(UcsOf(cert), file));
  std::vector<BoxSeen> boxes;
  restore(&boxes);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{cert}));
  EXPECT_TRUE(LinkedToAKey(cert));
  EXPECT_EQ(EnrollPublicKey(), held);

  // Another key in the container: with "MY" empty, and with the certificate in "MY" already
  // (a cold boot keeps the store), where it stays without a key link.
  for (bool inMy : {false, true}) {
    SCOPED_TRACE(inMy ? "the certificate in \"MY\" already" : "\"MY\" empty");
    ClearDevice();
    NewEnrollKey();
    const Bytes other = EnrollPublicKey();
    if (inMy) AddToStore(u"MY", cert);
    ASSERT_TRUE(WriteDeviceFile(UcsOf(cert), file));
    restore(&boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Error") << "no caption";
    EXPECT_EQ(boxes[0].text, mismatch);
    EXPECT_EQ(StoreCerts(u"MY"), inMy ? std::vector<Bytes>{cert} : std::vector<Bytes>{});
    EXPECT_FALSE(LinkedToAKey(cert));
    EXPECT_EQ(EnrollPublicKey(), other);
  }

  // An empty container and a record that carries another key than its certificate's.
  ClearDevice();
  const Bytes strangerKey = NewEnrollKey();
  ClearDevice();
  ASSERT_TRUE(WriteDeviceFile(UcsOf(cert), FileOf(PlainRecord(cert, strangerKey))));
  restore(&boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, mismatch);
  EXPECT_TRUE(StoreCerts(u"MY").empty());

  // An empty container and a record without a key blob: the key cannot be had.
  ClearDevice();
  const Bytes keyless = FileOf(PlainRecord(cert, {}));
  ASSERT_TRUE(WriteDeviceFile(UcsOf(cert), keyless));
  restore(&boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Error") << "no caption";
  EXPECT_EQ(boxes[0].text.substr(0, 6), u"Error ");
  EXPECT_EQ(boxes[0].text.substr(boxes[0].text.size() - 12), u" get context");
  EXPECT_TRUE(StoreCerts(u"MY").empty());
}

TEST_F(UserCertsTest, AtMostAHundredRecordsARun) {
  const Bytes key = NewEnrollKey();
  for (int i = 0; i < 101; ++i) {
    const Bytes cert = CertForEnrollKey("Many " + std::to_string(i), 100 + i);
    ASSERT_TRUE(WriteDeviceFile(UcsOf(cert), FileOf(PlainRecord(cert, key))));
  }
  EXPECT_NE(CM_PersistUserCerts(), -1);
  EXPECT_EQ(StoreCerts(u"MY").size(), 100u);
}

}  // namespace
