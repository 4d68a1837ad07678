// Helpers of the certificate services' tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"
#include "plat/wincrypt.h"
#include "test_certs.h"

namespace crypttest {

using kvcerts::Bytes;

// A store handle closed at the end of the scope.
class Store {
 public:
  // Takes ownership of h. A null handle may be wrapped, so a test can wrap a failed open and then
  // check get().
  explicit Store(HCERTSTORE h) : h_(h) {}
  static Store System(const char16_t* name) { return Store(CertOpenSystemStoreW(0, name)); }
  static Store Memory() { return Store(CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr)); }
  ~Store() {
    // A null handle, from a failed open or after a move, is skipped.
    if (h_) CertCloseStore(h_, 0);
  }
  Store(const Store&) = delete;
  // The source gives up its handle, so just one of the two objects closes it.
  Store(Store&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  HCERTSTORE get() const { return h_; }
  // Lets a Store go straight into the Cert calls. Ownership stays here, so the handle must not be
  // closed by the caller or used after the Store is gone.
  operator HCERTSTORE() const { return h_; }

 private:
  HCERTSTORE h_;
};

// When out is given, the caller owns the returned context and must free it.
inline BOOL Add(HCERTSTORE store, const Bytes& der, DWORD disposition, PCCERT_CONTEXT* out = nullptr) {
  return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          disposition, out);
}

inline std::u16string SimpleName(PCCERT_CONTEXT c, DWORD type = CERT_NAME_SIMPLE_DISPLAY_TYPE, DWORD flags = 0) {
  // Longer names are cut to 255 characters and a terminator.
  WCHAR buf[256] = {};
  CertGetNameStringW(c, type, flags, nullptr, buf, 256);
  return buf;
}

// The simple display names of a store's certificates in enumeration order.
inline std::vector<std::u16string> Names(HCERTSTORE store) {
  std::vector<std::u16string> out;
  // The enumeration frees the context passed back to it, so running the loop until null leaves
  // nothing to free.
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) out.push_back(SimpleName(c));
  return out;
}

inline std::string Utf8(const std::u16string& s) { return plat::ToUtf8(s); }

inline void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that can't be opened reads as empty bytes, not as an error.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A leaf certificate named cn, signed by its own key.
inline Bytes LeafNamed(const std::string& cn, long serial = 1, long notBeforeDays = 0) {
  kvcerts::CertRecipe recipe;
  recipe.subject = {{{"O", "Kovane Test"}}, {{"CN", cn}}};
  recipe.key = kvcerts::TestKey(3);
  recipe.serial = serial;
  recipe.notBeforeDays = notBeforeDays;
  return kvcerts::MakeCert(recipe);
}

class CryptTest : public ::testing::Test {
 protected:
  // The confirmation hook outlives the fixture object, so it is reset here to keep one test's hook
  // from reaching the next.
  void TearDown() override { plat::crypt::SetRootConfirmation(nullptr); }
  kvtest::TempDevice device_;
};

}  // namespace crypttest
