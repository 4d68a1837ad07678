// Certificate stores against OpenSSL over the same DER blobs: finding a certificate by its
// SHA-1 thumbprint in a store of 200, and opening the device's stores.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/wincrypt.h"
#include "test_certs.h"

namespace {

constexpr int kCount = 200;

struct Fixture {
  kvtest::TempDevice device;
  std::vector<kvcerts::Bytes> ders;
  std::vector<std::array<uint8_t, 20>> hashes;
  Fixture() {
    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    for (int i = 0; i < kCount; ++i) {
      kvcerts::CertRecipe recipe;
      recipe.subject = {{{"O", "Kovane Bench"}}, {{"CN", "device-" + std::to_string(i)}}};
      recipe.key = kvcerts::TestKey(0);
      recipe.serial = i + 1;
      ders.push_back(kvcerts::MakeCert(recipe));
      hashes.push_back(kvcerts::OpenSslSha1(ders.back()));
      CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, ders.back().data(),
                                       static_cast<DWORD>(ders.back().size()), CERT_STORE_ADD_NEW, nullptr);
    }
    CertCloseStore(my, 0);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The thumbprints looked for: every certificate in turn.
void FindByThumbprintInStore(benchmark::State& state) {
  Fixture& f = fixture();
  HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
  size_t i = 0;
  for (auto _ : state) {
    CRYPT_HASH_BLOB blob{20, f.hashes[i++ % kCount].data()};
    PCCERT_CONTEXT c = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    benchmark::DoNotOptimize(c);
    CertFreeCertificateContext(c);
  }
  CertCloseStore(my, 0);
}
KV_BENCHMARK(FindByThumbprintInStore);

void FindByThumbprintOpenSsl(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<X509*> certs;
  for (auto& der : f.ders) {
    certs.push_back(kvcerts::Decode(der));
    X509_check_purpose(certs.back(), -1, 0);  // OpenSSL caches the SHA-1 fingerprint here
  }
  size_t i = 0;
  for (auto _ : state) {
    const auto& want = f.hashes[i++ % kCount];
    X509* found = nullptr;
    for (X509* x : certs) {
      unsigned char md[20];
      unsigned int n = 0;
      X509_digest(x, EVP_sha1(), md, &n);
      if (std::memcmp(md, want.data(), 20) == 0) {
        found = x;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  for (X509* x : certs) X509_free(x);
}
KV_BENCHMARK(FindByThumbprintOpenSsl);

// The floor of any such lookup: a scan of 200 fingerprints computed beforehand.
void FindByThumbprintPrecomputed(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    const auto& want = f.hashes[i++ % kCount];
    const std::array<uint8_t, 20>* found = nullptr;
    for (const auto& h : f.hashes) {
      if (std::memcmp(h.data(), want.data(), 20) == 0) {
        found = &h;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
KV_BENCHMARK(FindByThumbprintPrecomputed);

// Opening "ROOT", "MY" and "CA" (200 certificates in "MY") and closing them again.
void OpenDeviceStores(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    for (const char16_t* name : {u"ROOT", u"MY", u"CA"}) {
      HCERTSTORE s = CertOpenSystemStoreW(0, name);
      benchmark::DoNotOptimize(s);
      CertCloseStore(s, 0);
    }
  }
}
KV_BENCHMARK(OpenDeviceStores);

// The same work done directly: read the store file and decode its 200 DER certificates.
void OpenDeviceStoresOpenSsl(benchmark::State& state) {
  Fixture& f = fixture();
  auto path = f.device.root() / "crypto" / "stores" / "MY.sst";
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes.data());
    std::vector<X509*> certs;
    for (auto& der : f.ders) certs.push_back(kvcerts::Decode(der));
    for (X509* x : certs) X509_free(x);
  }
}
KV_BENCHMARK(OpenDeviceStoresOpenSsl);

}  // namespace

BENCHMARK_MAIN();
