// The service in a device host: its connection manager runs the certificate bootstrap as it
// starts, once per cold boot, and starts all the same when a certificate file or the root
// store cannot be read.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host_fixture.h"
#include "kvcrypto/codec.h"
#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/wincrypt.h"
#include "test_certs.h"
#include "wys/service_codes.h"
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

// ---- Certificate files and stores that cannot be read ----

kvcerts::Bytes MakeRoot(const std::string& cn) {
  kvcerts::CertRecipe r;
  r.subject = {{{"CN", cn}}};
  r.key = kvcerts::TestKey(1);
  r.ca = true;
  return kvcerts::MakeCert(r);
}

bool PutRootFile(const char16_t* path, const kvcerts::Bytes& der) {
  for (const char16_t* folder : {WYS_APPLICATION_FOLDER, WYS_ROOT_CERTS_FOLDER}) CreateDirectoryW(folder, nullptr);
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, der.data(), DWORD(der.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == der.size();
}

// Starts the service (with the test radio, whose bind the connection manager takes in its
// event loop) in a device host that cannot write what its owner may only read: a device
// host of an owner who is not root (root's override of file modes is taken from the
// processes this one starts). Exit 0 when the bootstrap passed over the FIFO
// "pipe.cer", installed "start.cer" and the service took the bind, and the host stopped
// cleanly.
KV_CHILD(ServiceWithFifoRoot) {
  if (::geteuid() == 0 && ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) return 20;
  wystest::DeviceHost host;
  std::string error;
  if (!host.Start(wystest::HostOptions{}, &error)) return 21;
  int rc = 0;
  if (!kvtest::WaitUntil([&] {
        return HasLine(host.DebugLines(), "Root certificate not installed: \\Application\\RootCerts\\pipe.cer (error 5)");
      }))
    rc = 22;
  else if (!kvtest::WaitUntil([&] {
             return HasLine(host.DebugLines(), "Root certificate installed: \\Application\\RootCerts\\start.cer, ");
           }))
    rc = 23;
  else if (!host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND))
    rc = 24;
  if (rc) {
    ::kill(host.pid(), SIGKILL);  // stuck on the FIFO: it would not stop
    return rc;
  }
  return host.Stop() ? 0 : 25;
}

// A FIFO named like a root certificate (any process of the owner can make one) does not
// hold up the bootstrap: it is passed over with the reason, the next file is installed and
// the service reaches its event loop.
TEST(ServiceStart, AFifoNamedLikeARootIsPassedOver) {
  kvtest::TempDevice device;
  ASSERT_TRUE(PutRootFile(u"\\Application\\RootCerts\\start.cer", MakeRoot("Start")));
  // Read-only, so that an owner who is not root can open it for reading only.
  const auto fifo = plat::DeviceRoot() / "fs" / "Application" / "RootCerts" / "pipe.cer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0400), 0);
  kvtest::Child child = kvtest::StartChild("ServiceWithFifoRoot");
  int status = child.waitFor(180000);
  if (status < 0) child.kill();
  EXPECT_EQ(status, 0);
}

// A folder where the "ROOT" store's file should be: the store opens as a failure with its
// last error, the device host loads "WYS1:" and its service runs without the roots and
// says why, and nothing stored is rewritten.
TEST(ServiceStart, AnUnreadableRootStoreLeavesTheServiceRunning) {
  kvtest::TempDevice device;
  const kvcerts::Bytes der = MakeRoot("Start");
  ASSERT_TRUE(PutRootFile(u"\\Application\\RootCerts\\start.cer", der));
  const auto store = plat::DeviceRoot() / "crypto" / "stores" / "ROOT.sst";
  std::filesystem::create_directories(store);
  std::ofstream(store / "kept") << "kept";

  wystest::DeviceHost host;
  std::string error;
  ASSERT_TRUE(host.Start(wystest::HostOptions{}, &error)) << error;
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    return HasLine(host.DebugLines(), "Root certificate not installed: \\Application\\RootCerts\\start.cer (error 5)");
  }));
  EXPECT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
  SetLastError(0);
  EXPECT_EQ(CertOpenSystemStoreW(0, u"ROOT"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(host.Stop()) << host.HostLog();
  EXPECT_TRUE(std::filesystem::is_directory(store));
  std::ifstream kept(store / "kept");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
}

}  // namespace
