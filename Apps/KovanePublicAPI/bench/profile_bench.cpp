// The profile conversion and the enumeration writer beside their baselines in the same run:
// a version-4 WPA profile through all three stages (no certificates) against copying the
// two records it reads and writes, and the public enumeration of 32 profiles written from a
// service answer against copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kapi/profiles.h"
#include "kvtest/bench.h"

namespace {

// The byte counts leave out the terminators: "Bench" is 5 units, 10 bytes, and the 21-unit
// passphrase takes 42. The zeroed record supplies the ending zeros, so the memset has to come
// first.
std::vector<BYTE> WpaProfile4() {
  auto p = std::make_unique<KAPI_PROFILE_4>();
  std::memset(p.get(), 0, sizeof *p);
  p->dwVersion = KAPI_PROFILE_4_VERSION;
  p->dwType = KAPI_PROFILE_TYPE;
  std::memcpy(p->pszName, u"Bench", 10);
  std::memcpy(p->pszSSID, u"bench-net", 18);
  p->dwIPAddressingMode = KAPI_ADDR_MODE_IPV4_DHCP;
  p->dwEncryption = KAPI_ENCRYPTION_TKIP;
  std::memcpy(p->EncryptionAlgorithm.TKIPType.pszTKIPPassphrase, u"correct horse battery", 42);
  p->dwOpMode = KAPI_NDIS802_11INFRASTRUCTURE;
  std::vector<BYTE> bytes(sizeof *p);
  std::memcpy(bytes.data(), p.get(), bytes.size());
  return bytes;
}

// The stages depend on each other's output: the version-6 record is converted, then validated,
// then turned into the service profile. Their results are OR-ed, so one test per round notices a
// failure in any stage.
void BM_ConvertProfile4(benchmark::State& state) {
  const std::vector<BYTE> record = WpaProfile4();
  auto six = std::make_unique<KAPI_PROFILE_6>();
  auto service = std::make_unique<WYS_Profile>();
  for (auto _ : state) {
    // The service record is cleared in every round here and in the copying baseline, so both
    // timings include the same cost.
    std::memset(service.get(), 0, sizeof(WYS_Profile));
    DWORD e = kapi::ConvertToProfile6(record.data(), DWORD(record.size()), six.get());
    e |= kapi::ValidateProfile6(*six);
    kapi::CertificateUndo undo;
    e |= kapi::FillServiceProfile(*six, service.get(), &undo);
    if (e) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(service.get());
  }
}
KV_BENCHMARK(BM_ConvertProfile4);

void BM_CopyProfileRecords(benchmark::State& state) {
  const std::vector<BYTE> record = WpaProfile4();
  auto six = std::make_unique<KAPI_PROFILE_6>();
  auto service = std::make_unique<WYS_Profile>();
  for (auto _ : state) {
    std::memset(service.get(), 0, sizeof(WYS_Profile));
    std::memcpy(six.get(), record.data(), record.size());
    // Copies the smaller of the two sizes, which keeps the read and the write inside their records
    // whichever is larger.
    std::memcpy(service.get(), six.get(), sizeof(WYS_Profile) < sizeof *six ? sizeof(WYS_Profile) : sizeof *six);
    benchmark::DoNotOptimize(service.get());
    benchmark::DoNotOptimize(six.get());
  }
}
KV_BENCHMARK(BM_CopyProfileRecords);

// A WORD because the answer's count field is filled straight from it with a 2-byte copy.
constexpr WORD kRows = 32;

// Row i starts at the header size plus i row sizes. The 38-unit profile ID takes 76 bytes and the
// 12-unit name 24; the zero-filled vector terminates both.
std::vector<BYTE> ServiceAnswer() {
  std::vector<BYTE> answer(kapi::kServiceEnumHeaderSize + kRows * kapi::kServiceEnumRowSize, 0);
  std::memcpy(answer.data() + kapi::kServiceEnumCountOffset, &kRows, 2);
  for (DWORD i = 0; i < kRows; ++i) {
    BYTE* row = answer.data() + kapi::kServiceEnumHeaderSize + i * kapi::kServiceEnumRowSize;
    std::memcpy(row + offsetof(KAPI_WLANProfile_1, pszProfileID), u"{01234567-89AB-CDEF-0123-456789ABCDEF}", 76);
    std::memcpy(row + offsetof(KAPI_WLANProfile_1, pszProfileName), u"Profile name", 24);
  }
  return answer;
}

// The output is sized once, outside the timed loop, so allocation is not measured. A nonzero
// result marks the run as failed.
void BM_WriteEnumeration32(benchmark::State& state) {
  const std::vector<BYTE> answer = ServiceAnswer();
  std::vector<BYTE> out(kapi::EnumerationSize(kRows));
  kapi::KAPI_Context ctx{};
  for (auto _ : state) {
    if (kapi::WriteEnumeration(answer.data(), DWORD(answer.size()), out.data(), DWORD(out.size()), &ctx))
      state.SkipWithError("enumeration failed");
    benchmark::DoNotOptimize(out.data());
  }
}
KV_BENCHMARK(BM_WriteEnumeration32);

void BM_CopyEnumeration32(benchmark::State& state) {
  const std::vector<BYTE> answer = ServiceAnswer();
  std::vector<BYTE> out(kapi::EnumerationSize(kRows));
  for (auto _ : state) {
    // Copies the answer's full length, so the buffer from EnumerationSize must be at least that
    // large.
    std::memcpy(out.data(), answer.data(), answer.size());
    benchmark::DoNotOptimize(out.data());
  }
}
KV_BENCHMARK(BM_CopyEnumeration32);

}  // namespace
