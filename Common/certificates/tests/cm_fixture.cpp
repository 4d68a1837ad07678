/*
 * Gives the tests a device in a known state and the means to look at it from outside the
 * certificate library. Stores are read and filled through the CryptoAPI calls, while record files
 * are written and listed directly on the host below the device root. SharedDeviceTest creates one
 * device and empties it before each test, so the tests do not depend on each other's certificates
 * or files. Calls that show message boxes run on a worker thread while the test thread answers the
 * boxes.
 */
#include "cm_fixture.h"

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"
#include "plat/files.h"

namespace cmtest {

namespace fs = std::filesystem;

// Created by the first suite that runs and not reset between suites.
std::unique_ptr<kvtest::TempDevice> SharedDeviceTest::device_;

int RunAnsweringBoxes(const std::function<int()>& call, const std::vector<int>& answers, std::vector<BoxSeen>* seen) {
  std::atomic<bool> done{false};
  int result = 0;
  std::thread worker([&] {
    result = call();
    // Runs on the worker because it ends the windows of the calling thread; done is set only
    // afterwards, so the test thread does not go on while they are still being ended.
    kvwin::EndThreadWindows();
    done = true;
  });
  size_t next = 0;
  for (;;) {
    const bool ok =
        kvtest::WaitUntilHoldingClock([&] { return done.load() || kvwin::MessageBoxWindow() != nullptr; }, 60000);
    if (!ok || done) break;
    // The box is looked up again after the wait, since it may have gone in the meantime; the loop
    // then simply waits for the next event.
    kvwin::WaitIdle();
    HWND box = kvwin::MessageBoxWindow();
    if (box == nullptr) continue;
    // Caption and text are read before the answer, as the answer closes the box.
    if (seen) seen->push_back({kvwin::Read(box).text, kvwin::MessageBoxText(box)});
    const int answer = next < answers.size() ? answers[next++] : IDOK;
    kvwin::AnswerMessageBox(answer);
  }
  worker.join();
  return result;
}

std::vector<Bytes> StoreCerts(const char16_t* store) {
  std::vector<Bytes> out;
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  PCCERT_CONTEXT c = nullptr;
  // The enumeration frees the context passed in and returns the next one, so the loop must not
  // free it, and nothing is left to free when it ends with null.
  while ((c = CertEnumCertificatesInStore(s, c)) != nullptr)
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  CertCloseStore(s, 0);
  return out;
}

void AddToStore(const char16_t* store, const Bytes& der, const std::u16string& friendlyName) {
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  ASSERT_NE(s, nullptr);
  PCCERT_CONTEXT c = nullptr;
  ASSERT_TRUE(
      CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), DWORD(der.size()), CERT_STORE_ADD_ALWAYS, &c));
  if (!friendlyName.empty()) {
    // The size is in bytes and includes the terminating null: "My Device" has 9 characters and
    // gives (9 + 1) * 2 = 20.
    CRYPT_DATA_BLOB name{DWORD((friendlyName.size() + 1) * 2),
                         reinterpret_cast<BYTE*>(const_cast<char16_t*>(friendlyName.c_str()))};
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &name));
  }
  CertFreeCertificateContext(c);
  CertCloseStore(s, 0);
}

void ClearDevice() {
  for (const char16_t* name : {u"MY", u"ROOT", u"CA"}) {
    HCERTSTORE s = CertOpenSystemStoreW(0, name);
    // Deleting a certificate also frees its context, which therefore cannot be passed on to
    // continue; each round starts again from the first one left.
    PCCERT_CONTEXT c;
    while ((c = CertEnumCertificatesInStore(s, nullptr)) != nullptr) CertDeleteCertificateFromStore(c);
    CertCloseStore(s, 0);
  }
  std::error_code ec;
  fs::remove_all(plat::FileSystemRoot() / "Application", ec);
  HCRYPTPROV prov = 0;
  // Deletes the key container and opens nothing, so there is no provider to release. The result is
  // ignored because the container may not exist.
  CryptAcquireContextW(&prov, CM_ENROLL_CONTAINER, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

Bytes SelfIssued(const std::string& cn, int key, long serial, bool ca) {
  kvcerts::CertRecipe recipe;
  recipe.subject = {{{"O", "Kovane Test"}}, {{"CN", cn}}};
  recipe.key = kvcerts::TestKey(key);
  recipe.serial = serial;
  recipe.ca = ca;
  recipe.basicConstraints = ca;
  return kvcerts::MakeCert(recipe);
}

std::vector<std::string> UserCertFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code given, a missing folder yields an empty list instead of an exception. The
  // names are sorted below because directory order is unspecified.
  for (const auto& e : fs::directory_iterator(plat::FileSystemRoot() / "Application" / "UserCerts", ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool WriteDeviceFile(const std::u16string& path, const Bytes& bytes) {
  std::string relative = plat::ToUtf8(path);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // The leading slash has to go: appending an absolute path to the root would replace the root.
  // "\Application\a.ucs" becomes "Application/a.ucs" below it.
  const fs::path host = plat::FileSystemRoot() / relative.substr(relative.find_first_not_of('/'));
  std::error_code ec;
  fs::create_directories(host.parent_path(), ec);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

Bytes ReadDeviceFile(const std::u16string& path) {
  auto host = plat::ResolvePlatformPath(path.c_str(), false);
  // A path that cannot be resolved gives the same empty result as an empty file.
  if (!host) return {};
  std::ifstream in(*host, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string HexSha1(const Bytes& der) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(der.data(), der.size(), md);
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : md) {
    // The high half comes first: 0xA7 gives "A7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One device for the whole test program: the library keeps its "MY" handle for the process.
void SharedDeviceTest::SetUpTestSuite() {
  if (!device_) device_ = std::make_unique<kvtest::TempDevice>();
  kvtest::UseClock(kvtest::ClockMode::Virtual);
}

void SharedDeviceTest::TearDownTestSuite() { CM_FreeCertList(nullptr); }

void SharedDeviceTest::SetUp() {
  // The parent window and the login data are held by the library across tests, so they are reset
  // along with the stores.
  ClearDevice();
  CM_RegisterParentWindow(nullptr);
  CM_SetUserLoginInfo(nullptr, nullptr, nullptr);
}

void SharedDeviceTest::TearDown() {
  plat::crypt::SetRootConfirmation(nullptr);
  CM_FreeCertList(nullptr);
  kvwin::EndThreadWindows();
}

}  // namespace cmtest
