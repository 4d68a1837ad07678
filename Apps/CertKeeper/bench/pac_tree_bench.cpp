// The PAC tree filled from 99 PACs in PacVault (20 A-ID groups): the directory through "PSS1:",
// the grouping and the sorted inserts, beside the bare directory walk of the PAC-store client
// in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

#include "certkeeper/app_state.h"
#include "cm/pss_client.h"
#include "kvtest/bench.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "pacvault/pss_service.h"
#include "plat/dialogs.h"
#include "plat/modules.h"

namespace {

// AddPacs deals the PACs out by i % kGroups, so A-IDs 00 to 18 get five PACs each and A-ID 19 gets
// four (i = 19, 39, 59, 79): 19 * 5 + 4 = 99.
constexpr int kPacs = 99;
constexpr int kGroups = 20;

// Set by main before the benchmarks run; BM_FillPacTree finds the tree control through it.
HWND g_view = nullptr;

bool AddPacs() {
  for (int i = 0; i < kPacs; ++i) {
    PSS_Pac p{};
    p.PacType = PSS_PAC_TYPE_TUNNEL;
    char aid[32], iid[32];
    std::snprintf(aid, sizeof aid, "bench-aid-%02d", i % kGroups);
    std::snprintf(iid, sizeof iid, "user-%03d@example.net", i);
    // The texts are copied without their terminator, and the length fields carry their sizes. For
    // i = 27 the A-ID is "bench-aid-07", shared with i = 7, while the I-ID begins "user-027" and
    // is unique.
    std::memcpy(p.AID, aid, std::strlen(aid));
    p.dwAIDlen = static_cast<DWORD>(std::strlen(aid));
    std::memcpy(p.IID, iid, std::strlen(iid));
    p.dwIIDlen = static_cast<DWORD>(std::strlen(iid));
    std::memcpy(p.AIDInfo, "Bench server", 12);
    p.dwFriendLen = 12;
    std::memset(p.PacOpaque, 0xA7, 64);
    p.dwPACOpaqueLen = 64;
    std::memset(p.PacKey, 0x11, 32);
    p.dwPACKeyLen = 32;
    if (PssAddPac(&p) != PS_NO_ERROR) return false;
  }
  return true;
}

void BM_FillPacTree(benchmark::State& state) {
  HWND tree = GetDlgItem(g_view, IDC_PAC_TREE);
  for (auto _ : state) {
    FillPacTree();
    benchmark::DoNotOptimize(SendMessageW(tree, TVM_GETCOUNT, 0, 0));
  }
  // The tree holds one item per PAC and one per group, 99 + 20 = 119. The check stands outside the
  // timed loop and sees the tree after the last fill, so it also fails if repeated fills pile
  // items up.
  if (SendMessageW(tree, TVM_GETCOUNT, 0, 0) != kPacs + kGroups) state.SkipWithError("the tree is not whole");
}
KV_BENCHMARK(BM_FillPacTree)->Unit(benchmark::kMicrosecond);

void BM_BareDirectoryWalk(benchmark::State& state) {
  int seen = 0;
  for (auto _ : state) {
    DWORD slot = 0;
    // Starts from zero in each pass, so that the check after the loop compares the count of one
    // walk and not a running total.
    seen = 0;
    if (PssOpenDirectory(PSS_SORT_NONE, &slot) != PS_NO_ERROR) {
      state.SkipWithError("no directory");
      break;
    }
    PSS_PacDescriptor d{};
    while (PssNextDirectoryEntry(slot, &d) == PS_NO_ERROR) ++seen;
    benchmark::DoNotOptimize(seen);
  }
  if (seen != kPacs) state.SkipWithError("the directory is not whole");
}
KV_BENCHMARK(BM_BareDirectoryWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Run from the build tree (build/bench): the hosts are the build's programs.
  if (!std::getenv("KV_BUILD_DIR")) {
    // Going up twice from the program's path leaves the build directory: build/bench/program gives
    // build/bench, then build.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    setenv("KV_BUILD_DIR", self.parent_path().parent_path().c_str(), 1);
  }
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  kvtest::Host services;
  kvtest::ModuleEntry entry;
  entry.key = PSS_SERVICE_KEY;
  entry.dll = u"PacVault.dll";
  entry.prefix = u"PSS";
  kvtest::HostOptions options;
  options.role = plat::devices::HostRole::Services;
  options.entries = {entry};
  std::string error;
  if (!services.Start(options, &error)) {
    std::fprintf(stderr, "the services host did not start: %s\n", error.c_str());
    return 1;
  }
  // The open is retried until the store answers. The || makes AddPacs run only once the store is
  // open.
  if (!kvtest::WaitUntil([] { return PssOpenStore() == PS_NO_ERROR; }) || !AddPacs()) {
    std::fprintf(stderr, "the PAC store did not take the PACs\n");
    return 1;
  }
  // The PAC view of the program, on this thread.
  App().instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"PacTreeBench";
  RegisterClassW(&wc);
  HWND frame = CreateWindowExW(0, u"PacTreeBench", u"Bench", WS_POPUP, 0, 0, 240, 268, nullptr, nullptr, nullptr,
                               nullptr);
  // The view is created under the frame, so destroying the frame at the end takes the view and its
  // tree with it.
  g_view = CreateDialogParamW(App().instance, MAKEINTRESOURCEW(IDD_PAC_VIEW), frame, PACView, 0);
  if (!g_view) {
    std::fprintf(stderr, "the PAC view was not made\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DestroyWindow(frame);
  // The exit code also reports whether the services host stopped properly.
  return services.Stop() ? 0 : 1;
}
