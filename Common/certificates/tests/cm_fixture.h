// Helpers of the certificate library's tests: a device kept for a whole suite (the library
// keeps "MY" open for its process), certificates in the device's stores, the user
// certificates folder, and calls that show message boxes answered through the window test
// driver.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/certificates.h"
#include "kvtest/kvtest.h"
#include "plat/wincrypt.h"
#include "test_certs.h"

namespace cmtest {

using kvcerts::Bytes;

// A message box the library showed.
struct BoxSeen {
  std::u16string caption, text;
};

// Runs call on a thread of its own and answers each message box it shows with the next of
// answers (IDOK once they run out); the boxes seen are recorded in order.
int RunAnsweringBoxes(const std::function<int()>& call, const std::vector<int>& answers, std::vector<BoxSeen>* seen);

// The certificates of a system store, as DER.
std::vector<Bytes> StoreCerts(const char16_t* store);
// Adds a DER certificate to a system store (CERT_STORE_ADD_ALWAYS); friendly name optional.
void AddToStore(const char16_t* store, const Bytes& der, const std::u16string& friendlyName = {});
// Empties "MY", "ROOT" and "CA", the user certificates folder and the enrolment container.
void ClearDevice();

// A self-issued certificate named cn (no basic constraints: a "personal" one unless ca).
Bytes SelfIssued(const std::string& cn, int key = 3, long serial = 1, bool ca = false);

// Platform files (as std::filesystem paths below the device root) of the user folder.
std::vector<std::string> UserCertFiles();
bool WriteDeviceFile(const std::u16string& path, const Bytes& bytes);
Bytes ReadDeviceFile(const std::u16string& path);

// The SHA-1 of a DER certificate as upper-case hexadecimal.
std::string HexSha1(const Bytes& der);

// A suite whose tests share one device (the library's "MY" handle stays valid); each test
// starts with empty stores.
class SharedDeviceTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  void TearDown() override;
  static std::unique_ptr<kvtest::TempDevice> device_;
};

}  // namespace cmtest
