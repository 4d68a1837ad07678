// The service in a device host: its connection manager runs the certificate bootstrap as it
// starts, once per cold boot.
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"
#include "kvcrypto/codec.h"
#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/wincrypt.h"
#include "test_certs.h"
#include "wysrv/cert_bootstrap.h"

namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& what) {
  for (const std::string& l : lines)
    if (l.find(what) != std::string::npos) return true;
  return false;
}

TEST(ServiceStart, BootstrapInstallsTheRootsOfAColdBoot) {
  kvtest::TempDevice device;
  kvcerts::CertRecipe r;
  r.subject = {{{"CN", "Service Start Root"}}};
  r.key = kvcerts::TestKey(1);
  r.ca = true;
  const kvcerts::Bytes der = kvcerts::MakeCert(r);
  for (const char16_t* folder : {WYS_APPLICATION_FOLDER, WYS_ROOT_CERTS_FOLDER}) CreateDirectoryW(folder, nullptr);
  HANDLE f = CreateFileW(u"\\Application\\RootCerts\\start.cer", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f, der.data(), DWORD(der.size()), &written, nullptr));
  CloseHandle(f);
  ASSERT_TRUE(kvtest::SetText(WYS_CRYPTO_UI_KEY, WYS_CRYPTO_UI_VALUE, u"prompt.dll"));

  wystest::DeviceHost host;
  wystest::HostOptions options;
  options.radio = false;
  std::string error;
  ASSERT_TRUE(host.Start(options, &error)) << error;
  const auto sha = kvcerts::OpenSslSha1(der);
  const std::string line = "Root certificate installed: \\Application\\RootCerts\\start.cer, SHA-1 thumbprint " +
                           kvcrypto::ToHex(sha.data(), sha.size());
  EXPECT_TRUE(kvtest::WaitUntil([&] { return HasLine(host.DebugLines(), line); }));
  EXPECT_TRUE(host.Stop());

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_SERVICE_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD marker = 0, size = sizeof(marker);
  EXPECT_EQ(RegQueryValueExW(key, WYS_WARM_BOOT_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&marker), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, WYS_CRYPTO_UI_COPY_VALUE, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_EQ(marker, 1u);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_CRYPTO_UI_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, WYS_CRYPTO_UI_VALUE, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);

  HCERTSTORE root = CertOpenSystemStoreW(0, u"ROOT");
  ASSERT_NE(root, nullptr);
  CRYPT_HASH_BLOB hash{DWORD(sha.size()), const_cast<BYTE*>(sha.data())};
  PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  EXPECT_NE(found, nullptr);
  if (found) CertFreeCertificateContext(found);
  CertCloseStore(root, 0);
}

}  // namespace
