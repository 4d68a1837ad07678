// CM_GetListFromStore over "MY" holding N certificates, beside the bare walk of the same
// store (open, CertEnumCertificatesInStore to the end, close): the list's cost is the texts
// and thumbprints it fills for every node.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "cm/certificates.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "test_certs.h"

namespace {

// One device per store size, each "MY" filled with that many certificates.
struct Fixture {
  kvtest::TempDevice device;
  explicit Fixture(int count) {
    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    for (int i = 0; i < count; ++i) {
      kvcerts::CertRecipe recipe;
      recipe.subject = {{{"C", "US"}}, {{"O", "Kovane Bench"}}, {{"CN", "device-" + std::to_string(i)}}};
      recipe.key = kvcerts::TestKey(0);
      recipe.serial = i + 1;
      const kvcerts::Bytes der = kvcerts::MakeCert(recipe);
      CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), DWORD(der.size()), CERT_STORE_ADD_NEW,
                                       nullptr);
    }
    CertCloseStore(my, 0);
  }
};

void UseDevice(int count) {
  static std::map<int, std::unique_ptr<Fixture>> devices;
  static int current = -1;
  if (current == count) return;
  devices.clear();  // one device at a time: it is the process's device root
  devices[count] = std::make_unique<Fixture>(count);
  current = count;
}

void ListFromStore(benchmark::State& state) {
  UseDevice(int(state.range(0)));
  CM_CertNode* list = nullptr;
  for (auto _ : state) {
    CM_GetListFromStore(CM_LIST_USER, &list);
    benchmark::DoNotOptimize(list);
  }
  CM_FreeCertList(&list);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
KV_BENCHMARK(ListFromStore)->Arg(10)->Arg(100)->Arg(400);

void BareEnumeration(benchmark::State& state) {
  UseDevice(int(state.range(0)));
  for (auto _ : state) {
    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    PCCERT_CONTEXT c = nullptr;
    int n = 0;
    while ((c = CertEnumCertificatesInStore(my, c)) != nullptr) ++n;
    benchmark::DoNotOptimize(n);
    CertCloseStore(my, 0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
KV_BENCHMARK(BareEnumeration)->Arg(10)->Arg(100)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
