// Fuzzes the certificate services' readers of what lies on the device: a system store's file
// (<root>/crypto/stores/<NAME>.sst: the certificates and their properties), a key
// container's file (<root>/crypto/keys/<name>.key) and a key blob handed to CryptImportKey.
// Each is read through the functions programs call, as a program that finds the file there
// would: open the store, enumerate it, read every name and property, add a certificate (the
// store is read again and rewritten); acquire the container and use and export its keys.
//
// Input: byte 0 bits 0-1 choose the store ("ROOT", "MY", "CA", "MY"), bits 2-3 what the rest
// is: 0 the store's file, 1 the container's file, 2 a key blob, 3 the store's file with the
// container's file after it (a u16 length, big-endian, first).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvtest/fuzz_device.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/wincrypt.h"
#include "test_certs.h"

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kStores[] = {u"ROOT", u"MY", u"CA", u"MY"};
constexpr const char* kStoreFiles[] = {"ROOT", "MY", "CA", "MY"};
constexpr char16_t kContainer[] = u"fuzz";
constexpr char kContainerFile[] = "66757a7a.key";  // the name's UTF-8 as hexadecimal
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
}

// Everything a program reads of a certificate.
void ReadCertificate(PCCERT_CONTEXT c) {
  WCHAR name[256];
  CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  CertNameToStrW(kEncoding, &c->pCertInfo->Subject, CERT_X500_NAME_STR, name, 256);
  CertNameToStrW(kEncoding, &c->pCertInfo->Issuer, CERT_X500_NAME_STR, name, 256);
  for (DWORD id : {DWORD(CERT_SHA1_HASH_PROP_ID), DWORD(CERT_FRIENDLY_NAME_PROP_ID), DWORD(CERT_KEY_PROV_INFO_PROP_ID)}) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(c, id, nullptr, &size) || size > (1u << 20)) continue;
    std::vector<BYTE> value(size);
    CertGetCertificateContextProperty(c, id, value.data(), &size);
  }
  CryptVerifyCertificateSignature(0, kEncoding, c->pbCertEncoded, c->cbCertEncoded, &c->pCertInfo->SubjectPublicKeyInfo);
}

void ReadStore(int which) {
  HCERTSTORE store = CertOpenSystemStoreW(0, kStores[which]);
  if (!store) return;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
    ReadCertificate(c);
  // A change reads the file again before it writes the store whole.
  static const kvcerts::Chain chain = kvcerts::MakeChain();
  const kvcerts::Bytes& added = which == 0 ? chain.root : chain.leaf;
  CertAddEncodedCertificateToStore(store, kEncoding, added.data(), DWORD(added.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                   nullptr);
  CertCloseStore(store, 0);
}

void UseContainer() {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, kContainer, nullptr, PROV_RSA_FULL, 0)) return;
  for (DWORD pair : {DWORD(AT_KEYEXCHANGE), DWORD(AT_SIGNATURE)}) {
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(prov, pair, &key)) continue;
    for (DWORD type : {DWORD(PUBLICKEYBLOB), DWORD(PRIVATEKEYBLOB)}) {
      DWORD size = 0;
      if (!CryptExportKey(key, 0, type, 0, nullptr, &size) || size > (1u << 16)) continue;
      std::vector<BYTE> blob(size);
      CryptExportKey(key, 0, type, 0, blob.data(), &size);
    }
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
}

void ImportBlob(const uint8_t* data, size_t size) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) std::abort();
  HCRYPTKEY key = 0;
  if (CryptImportKey(prov, data, DWORD(size), 0, CRYPT_EXPORTABLE, &key)) {
    DWORD size2 = 0;
    CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size2);
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("crypt32");
  // A new root is confirmed, as a user who says yes.
  plat::crypt::SetRootConfirmation([](PCCERT_CONTEXT) { return true; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return -1;
  const int which = data[0] & 3;
  const int kind = (data[0] >> 2) & 3;
  const fs::path crypto = plat::DeviceRoot() / "crypto";
  const fs::path storeFile = crypto / "stores" / (std::string(kStoreFiles[which]) + ".sst");
  const fs::path containerFile = crypto / "keys" / kContainerFile;
  std::error_code ec;
  fs::remove_all(crypto, ec);
  const uint8_t* rest = data + 1;
  size_t restSize = size - 1;
  switch (kind) {
    case 0:
      WriteFile(storeFile, rest, restSize);
      ReadStore(which);
      break;
    case 1:
      WriteFile(containerFile, rest, restSize);
      UseContainer();
      break;
    case 2:
      ImportBlob(rest, restSize);
      break;
    case 3: {
      if (restSize < 2) return 0;
      const size_t first = std::min<size_t>(size_t(rest[0]) << 8 | rest[1], restSize - 2);
      WriteFile(storeFile, rest + 2, first);
      WriteFile(containerFile, rest + 2 + first, restSize - 2 - first);
      ReadStore(which);
      UseContainer();
      break;
    }
  }
  return 0;
}
