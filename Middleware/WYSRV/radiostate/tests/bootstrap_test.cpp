// The certificate bootstrap: the warm-boot marker, the wait for the window system, the root
// and user certificates installed once after a cold boot with their thumbprints logged, and
// the confirmation UI's value put back on every path, a crash included.
//
// The certificate library keeps "MY" open for its process, so every bootstrap that reaches
// the library runs in a child process of its own on the test's device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "kvcrypto/codec.h"
#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/gcc_false_positive.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "plat/wincrypt.h"
#include "test_certs.h"
#include "wysrv/cert_bootstrap.h"
#include "wysrv/service_context.h"

namespace {

using kvcerts::Bytes;

constexpr char16_t kUiDll[] = u"cryptui-prompt.dll";

std::optional<DWORD> ServiceDword(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_SERVICE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, type = 0, size = sizeof(value);
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

std::optional<std::u16string> Text(const char16_t* keyPath, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char16_t buffer[300] = {};
  DWORD type = 0, size = sizeof(buffer) - sizeof(char16_t);
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

std::optional<std::u16string> UiValue() { return Text(WYS_CRYPTO_UI_KEY, WYS_CRYPTO_UI_VALUE); }
std::optional<std::u16string> UiCopy() { return Text(WYS_SERVICE_KEY, WYS_CRYPTO_UI_COPY_VALUE); }

bool WriteDeviceFile(const std::u16string& path, const Bytes& bytes) {
  for (const char16_t* folder : {WYS_APPLICATION_FOLDER, WYS_ROOT_CERTS_FOLDER, WYS_USER_CERTS_FOLDER})
    CreateDirectoryW(folder, nullptr);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == bytes.size();
}

Bytes Root(const std::string& cn, int key, long serial) {
  kvcerts::CertRecipe r;
  r.subject = {{{"CN", cn}}};
  r.key = kvcerts::TestKey(key);
  r.ca = true;
  r.serial = serial;
  return kvcerts::MakeCert(r);
}

std::string HexSha1(const Bytes& der) {
  const auto sha = kvcerts::OpenSslSha1(der);
  return kvcrypto::ToHex(sha.data(), sha.size());
}

bool StoreHolds(const char16_t* storeName, const Bytes& der) {
  HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
  if (!store) return false;
  auto sha = kvcerts::OpenSslSha1(der);
  CRYPT_HASH_BLOB hash{DWORD(sha.size()), sha.data()};
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  if (found) CertFreeCertificateContext(found);
  CertCloseStore(store, 0);
  return found != nullptr;
}

// The debug output of a (finished) process of this device.
std::string DebugOutputOf(pid_t pid) {
  const std::filesystem::path dir = plat::DebugLogPath().parent_path();
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
  const std::string suffix = "." + std::to_string(pid) + ".log";
  KV_GCC_FALSE_POSITIVE_END
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
  }
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The bootstrap as the connection manager runs it, in a process of its own. The confirmation
// hook stands in for the platform's confirmation UI: with "prompt", a new root is declined
// while the UI's value is there (nobody answers the prompt at start-up); with "crash", the
// process dies in the middle of the installation.
KV_CHILD(Bootstrap) {
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "prompt")
    plat::crypt::SetRootConfirmation([](PCCERT_CONTEXT) { return !UiValue().has_value(); });
  else if (mode == "crash")
    plat::crypt::SetRootConfirmation([](PCCERT_CONTEXT) -> bool { _exit(7); });
  CertificateBootstrap(nullptr);
  return 0;
}

struct BootstrapRun {
  int status = -1;
  std::string debug;
};
BootstrapRun RunBootstrap(const std::string& mode) {
  kvtest::Child child = kvtest::StartChild("Bootstrap", {mode});
  const pid_t pid = child.pid();
  BootstrapRun run;
  run.status = child.wait();
  run.debug = DebugOutputOf(pid);
  return run;
}

// The confirmation UI as a device has it.
void InstallUi() { ASSERT_TRUE(kvtest::SetText(WYS_CRYPTO_UI_KEY, WYS_CRYPTO_UI_VALUE, kUiDll)); }

TEST(CertificateBootstrap, ColdBootInstallsRootsAndUserCertificatesOnce) {
  kvtest::TempDevice device;
  InstallUi();
  const Bytes a = Root("Bootstrap Root A", 1, 11), b = Root("Bootstrap Root B", 2, 12);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\RootCerts\\a.cer", a));
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\b.cer", b));  // the relative "Application" folder
  // Only *.cer files are roots; a folder named like one is passed over.
  const Bytes der = Root("Not a .cer", 3, 13);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\RootCerts\\a.der", der));
  ASSERT_TRUE(CreateDirectoryW(u"\\Application\\RootCerts\\folder.cer", nullptr));
  // A user certificate kept as a .pfp copy under the PFX files' password.
  kvcerts::CertRecipe personal;
  personal.subject = {{{"CN", "Bootstrap User"}}};
  personal.key = kvcerts::TestKey(4);
  personal.basicConstraints = false;
  const Bytes user = kvcerts::MakeCert(personal);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\UserCerts\\user.pfp",
                              kvcerts::MakePfx(kvcerts::TestKey(4), {user}, "QuanDrelo", false)));

  const BootstrapRun cold = RunBootstrap("prompt");
  ASSERT_EQ(cold.status, 0);
  // Installed although the hook declines while the UI's value is there: it was away.
  EXPECT_TRUE(StoreHolds(u"ROOT", a));
  EXPECT_TRUE(StoreHolds(u"ROOT", b));
  EXPECT_FALSE(StoreHolds(u"ROOT", der));
  EXPECT_TRUE(StoreHolds(u"MY", user));
  EXPECT_EQ(
      Count(cold.debug, "Root certificate installed: \\Application\\RootCerts\\a.cer, SHA-1 thumbprint " + HexSha1(a)),
      1u)
      << cold.debug;
  EXPECT_EQ(Count(cold.debug, "Root certificate installed: \\Application\\b.cer, SHA-1 thumbprint " + HexSha1(b)), 1u)
      << cold.debug;
  EXPECT_EQ(ServiceDword(WYS_WARM_BOOT_VALUE), 1u);
  EXPECT_EQ(UiValue(), kUiDll);
  EXPECT_EQ(UiCopy(), std::nullopt);

  // The next start (no cold boot between) installs nothing: a root removed meanwhile stays
  // away.
  HCERTSTORE root = CertOpenSystemStoreW(0, u"ROOT");
  ASSERT_NE(root, nullptr);
  auto sha = kvcerts::OpenSslSha1(a);
  CRYPT_HASH_BLOB hash{DWORD(sha.size()), sha.data()};
  PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(CertDeleteCertificateFromStore(found));
  CertCloseStore(root, 0);
  const BootstrapRun warm = RunBootstrap("prompt");
  ASSERT_EQ(warm.status, 0);
  EXPECT_FALSE(StoreHolds(u"ROOT", a));
  EXPECT_EQ(Count(warm.debug, "Root certificate"), 0u) << warm.debug;
  EXPECT_EQ(UiValue(), kUiDll);
}

// A crash in the middle of the installation leaves the UI's value away and its copy in the
// service's key; the next start puts it back although the marker is set by then.
TEST(CertificateBootstrap, CrashInTheMiddleIsRepairedAtTheNextStart) {
  kvtest::TempDevice device;
  InstallUi();
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\RootCerts\\a.cer", Root("Crash Root", 1, 21)));

  EXPECT_EQ(RunBootstrap("crash").status, 7);
  EXPECT_EQ(UiValue(), std::nullopt);
  EXPECT_EQ(UiCopy(), kUiDll);
  EXPECT_EQ(ServiceDword(WYS_WARM_BOOT_VALUE), 1u);

  const BootstrapRun next = RunBootstrap("");
  ASSERT_EQ(next.status, 0);
  EXPECT_EQ(UiValue(), kUiDll);
  EXPECT_EQ(UiCopy(), std::nullopt);
  EXPECT_EQ(Count(next.debug, "Root certificate"), 0u);  // the marker holds
}

// The recovery by what the registry holds at a start.
TEST(CertificateBootstrap, RecoveryPutsTheValueBackOnlyWhenItIsMissing) {
  struct Case {
    const char* what;
    std::optional<std::u16string> copy, value;  // before
    BOOL found;
    std::optional<std::u16string> valueAfter;
  };
  const Case cases[] = {
      {"nothing kept", std::nullopt, std::nullopt, FALSE, std::nullopt},
      {"nothing kept, value there", std::nullopt, u"a.dll", FALSE, u"a.dll"},
      {"copy left, value away", u"a.dll", std::nullopt, TRUE, u"a.dll"},
      {"copy left, value set again since", u"a.dll", u"new.dll", TRUE, u"new.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::TempDevice device;
    ASSERT_TRUE(kvtest::SetDword(WYS_SERVICE_KEY, WYS_WARM_BOOT_VALUE, 1));
    if (c.copy) {
      ASSERT_TRUE(kvtest::SetText(WYS_SERVICE_KEY, WYS_CRYPTO_UI_COPY_VALUE, *c.copy));
    }
    if (c.value) {
      ASSERT_TRUE(kvtest::SetText(WYS_CRYPTO_UI_KEY, WYS_CRYPTO_UI_VALUE, *c.value));
    }
    EXPECT_EQ(RecoverCryptoUi(), c.found);
    EXPECT_EQ(UiValue(), c.valueAfter);
    EXPECT_EQ(UiCopy(), std::nullopt);
  }
}

// The paths that end before the certificate library is reached, in the test's own process
// on the virtual clock.
class BootstrapEarlyEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    ctx_ = std::make_unique<WYS_ServiceContext>();
    ctx_->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InstallUi();
  }
  void TearDown() override { CloseHandle(ctx_->StopEvent); }
  // The window manager becomes ready only after ms more of the device clock.
  void WindowManagerReadyIn(ULONGLONG ms) {
    ASSERT_TRUE(plat::SetDeviceSetting("ApiReadyDelayMs.17", std::to_string(plat::clock::NowMs() + ms)));
  }

  kvtest::TempDevice device_;
  std::unique_ptr<WYS_ServiceContext> ctx_;
};

TEST_F(BootstrapEarlyEnd, MarkerSetInstallsNothing) {
  ASSERT_TRUE(kvtest::SetDword(WYS_SERVICE_KEY, WYS_WARM_BOOT_VALUE, 1));
  const Bytes a = Root("Warm Root", 1, 31);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\RootCerts\\a.cer", a));
  WindowManagerReadyIn(1000000);  // a wait would never end by itself
  const ULONGLONG before = plat::clock::NowMs();
  CertificateBootstrap(ctx_.get());
  EXPECT_EQ(plat::clock::NowMs(), before);
  EXPECT_FALSE(StoreHolds(u"ROOT", a));
  EXPECT_EQ(UiValue(), kUiDll);
}

TEST_F(BootstrapEarlyEnd, NoFilesSetsTheMarkerWithoutWaiting) {
  WindowManagerReadyIn(1000000);
  const ULONGLONG before = plat::clock::NowMs();
  CertificateBootstrap(ctx_.get());
  EXPECT_EQ(plat::clock::NowMs(), before);
  EXPECT_EQ(ServiceDword(WYS_WARM_BOOT_VALUE), 1u);
  // The folders are there for the administrator to fill.
  EXPECT_NE(GetFileAttributesW(WYS_ROOT_CERTS_FOLDER), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(WYS_USER_CERTS_FOLDER), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(UiValue(), kUiDll);
}

// The window manager never ready: the wait ends after 300 s, nothing is installed, the
// marker stays 1, the UI's value is untouched.
TEST_F(BootstrapEarlyEnd, WindowManagerNotReadyInTime) {
  const Bytes a = Root("Late Root", 1, 41);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\RootCerts\\a.cer", a));
  WindowManagerReadyIn(1000000000);
  ASSERT_TRUE(plat::SetDeviceSetting("ApiReadyDelayMs.16", "0"));
  const ULONGLONG before = plat::clock::NowMs();
  kvtest::RunAdvancing(
      [&]() -> DWORD {
        InstallBootCertificates(ctx_.get());
        return 0;
      },
      5000);
  const ULONGLONG waited = plat::clock::NowMs() - before;
  EXPECT_GE(waited, WYS_WINDOW_MANAGER_WAIT_MS);
  EXPECT_FALSE(StoreHolds(u"ROOT", a));
  EXPECT_EQ(ServiceDword(WYS_WARM_BOOT_VALUE), 1u);
  EXPECT_EQ(UiValue(), kUiDll);
  EXPECT_EQ(UiCopy(), std::nullopt);
}

// The service stopping ends the wait at once.
TEST_F(BootstrapEarlyEnd, StopEndsTheWait) {
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\RootCerts\\a.cer", Root("Stopped Root", 1, 51)));
  WindowManagerReadyIn(1000000);
  ASSERT_TRUE(SetEvent(ctx_->StopEvent));
  const ULONGLONG before = plat::clock::NowMs();
  InstallBootCertificates(ctx_.get());
  EXPECT_EQ(plat::clock::NowMs(), before);
  EXPECT_EQ(ServiceDword(WYS_WARM_BOOT_VALUE), 1u);
  EXPECT_EQ(UiValue(), kUiDll);
}

}  // namespace
