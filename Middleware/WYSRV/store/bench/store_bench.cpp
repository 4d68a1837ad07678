// Loading 32 stored profiles from the registry at service start: when every record is
// already in the current form (a normal start) and when every record must be written
// again (the first start after an update).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "wys/options_store.h"
#include "wys/profile_store.h"
#include "wys/store_keys.h"
#include "wys/stored_record.h"

namespace {

constexpr int kProfiles = 32;

std::vector<WYS_Profile> g_profiles;

void SetText(WCHAR* field, size_t n, const std::u16string& text) {
  for (size_t i = 0; i < n; ++i) field[i] = i < text.size() ? text[i] : 0;
}

// Writes every profile straight into the registry in its stored form for `use`.
void WriteStored(DWORD use) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wys::kProfilesKey);
  for (int i = 0; i < kProfiles; ++i) {
    std::vector<BYTE> stored;
    wys::BuildStoredProfile(g_profiles[i], use, 0, &stored);
    std::u16string path = std::u16string(wys::kProfilesKey) + u"\\" + g_profiles[i].pszProfileID;
    HKEY key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (DWORD p = 0; p * 512 < stored.size(); ++p) {
      std::u16string name = wys::StoredPieceName(WYS_PROFILE_PIECE_PREFIX, p);
      DWORD n = DWORD(std::min<size_t>(512, stored.size() - p * 512));
      RegSetValueExW(key, name.c_str(), 0, REG_BINARY, stored.data() + p * 512, n);
    }
    RegCloseKey(key);
  }
}

void MakeProfiles() {
  for (int i = 0; i < kProfiles; ++i) {
    WYS_Profile p{};
    wys::FillDefaultProfile(&p, DWORD(i));
    std::u16string name = u"Network " + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i / 26);
    SetText(p.pszName, 64, name);
    SetText(p.pszSSID, 33, name);
    SetText(p.pszUserPwd, 64, u"password");
    p.dwAuthentication = WYS_AUTH_PEAP;
    p.dwInnerMethod = WYS_INNER_MSCHAPV2;
    g_profiles.push_back(p);
  }
}

void BM_LoadCurrentForms(benchmark::State& state) {
  WriteStored(WYS_STORED_USE_REGISTRY);
  {
    // One load writes the options, so that the timed loads only read.
    wys::OptionsStore options;
    wys::ProfileStore store(options);
    store.LoadProfileStore();
  }
  for (auto _ : state) {
    wys::OptionsStore options;
    wys::ProfileStore store(options);
    DWORD n = store.LoadProfileStore();
    if (n != kProfiles) state.SkipWithError("profiles missing");
    benchmark::DoNotOptimize(n);
  }
}
KV_BENCHMARK(BM_LoadCurrentForms)->Unit(benchmark::kMillisecond);

void BM_LoadRewritingEveryProfile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    WriteStored(WYS_STORED_USE_PROFILE_SET);  // another tag: every record is written again
    state.ResumeTiming();
    wys::OptionsStore options;
    wys::ProfileStore store(options);
    DWORD n = store.LoadProfileStore();
    if (n != kProfiles) state.SkipWithError("profiles missing");
  }
}
KV_BENCHMARK(BM_LoadRewritingEveryProfile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/wysrv-store-bench-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  plat::SetDeviceRoot(dir);
  MakeProfiles();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
