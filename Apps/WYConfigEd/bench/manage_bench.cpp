// Manage Profiles on 32 stored profiles, one of them current, on a device with the suite's own
// radio, beside the bare calls it makes in the same run.
//   - ManageProfilesOpen: the window run on the editor's window thread of this process (the
//     tests' EditorThread: the editor's state made once, as the start makes it) until its
//     list holds the 32 rows and the current profile's icon; closing it is not timed.
//   - ManageProfilesOpen_Baseline_BareCalls: WYS_GetProfileList's size query and fetch, and
//     WYS_GetCurrentProfile.
//   - ManageProfilesTick: one refresh tick of the open window with the defaults (every tick
//     marks the current profile, every second one refills the list first).
//   - ManageProfilesTick_Baseline_BareCalls: the same calls in the same rhythm.
// Times are real; the device clock is virtual and moves only for the ticks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "editor_fixture.h"
#include "editor_state.h"
#include "manage_profiles.h"
#include "plat/commctrl.h"
#include "radio_scenario.h"

namespace {

constexpr int kProfiles = 32;

// Manage Profiles run on the editor's window thread (its state made once, as the start makes
// it), one window at a time.
class WindowHost {
 public:
  bool ok() const { return thread_.ok(); }
  void Open() {
    open_ = true;
    thread_.Post([this] {
      delete new CManageProfilesDlg(nullptr);
      open_ = false;
    });
  }
  bool IsOpen() const { return open_; }

 private:
  std::atomic<bool> open_{false};
  edtest::EditorThread thread_;
};

struct Bench {
  kvtest::TempDevice device;
  ownradio::RadioScenario radio;
  std::unique_ptr<WindowHost> host;
};
Bench* g_bench = nullptr;

// The list once it shows every row and the current profile's icon (4: infrastructure, open).
// Asked of the list row by row until the icon shows (the first profile is the current one):
// the window's thread answers between its messages, so a count of 32 comes only after the
// opening's fill, and each question is one round trip (a full read of the list would be
// hundreds, timed as the opening's).
bool Shown(HWND list) {
  if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != kProfiles) return false;
  for (int i = 0; i < kProfiles; ++i) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = i;
    if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) && item.iImage == 4) return true;
  }
  return false;
}

// The window opened and shown. The looks yield between them: each takes the window system's
// locks or asks the window's thread, which would otherwise be the opening's own cost.
HWND OpenWindow() {
  g_bench->host->Open();
  HWND dlg = nullptr;
  while (!(dlg = kvwin::FindTopLevel(u"Manage Profiles"))) std::this_thread::yield();
  HWND list = GetDlgItem(dlg, 1016);
  while (!Shown(list)) std::this_thread::yield();
  return dlg;
}

void CloseWindow(HWND dlg) {
  PostMessageW(dlg, WM_CLOSE, 0, 0);
  while (g_bench->host->IsOpen()) std::this_thread::yield();
}

void ManageProfilesOpen(benchmark::State& state) {
  for (auto _ : state) {
    HWND dlg = OpenWindow();
    state.PauseTiming();
    CloseWindow(dlg);
    state.ResumeTiming();
  }
}

void ListCalls(wysapitest::WysApi& api, benchmark::State& state) {
  DWORD size = 0;
  if (api.GetProfileList(nullptr, &size) != 0xC0000023) state.SkipWithError("size query failed");
  std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
  if (api.GetProfileList(rows.data(), &size) != 0) state.SkipWithError("fetch failed");
  benchmark::DoNotOptimize(rows.data());
}

void CurrentCall(wysapitest::WysApi& api, benchmark::State& state) {
  WYS_Profile current{};
  current.dwVersion = WYS_PROFILE_VERSION;
  if (api.GetCurrentProfile(0, &current) != 0) state.SkipWithError("current profile failed");
  benchmark::DoNotOptimize(&current);
}

void ManageProfilesOpen_Baseline_BareCalls(benchmark::State& state) {
  wysapitest::WysApi& api = g_bench->radio.api();
  for (auto _ : state) {
    ListCalls(api, state);
    CurrentCall(api, state);
  }
}

void ManageProfilesTick(benchmark::State& state) {
  HWND dlg = OpenWindow();
  for (auto _ : state) kvwin::AdvanceClock(4000);
  CloseWindow(dlg);
}

void ManageProfilesTick_Baseline_BareCalls(benchmark::State& state) {
  wysapitest::WysApi& api = g_bench->radio.api();
  int tick = 0;
  for (auto _ : state) {
    if (++tick % 2 == 0) ListCalls(api, state);
    CurrentCall(api, state);
  }
}

BENCHMARK(ManageProfilesOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManageProfilesOpen_Baseline_BareCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManageProfilesTick)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManageProfilesTick_Baseline_BareCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

bool StoreProfiles(std::string* error) {
  WYS_ProfileId first{};
  for (int i = 0; i < kProfiles; ++i) {
    const WYS_ProfileId id = g_bench->radio.Store(ownradio::OpenProfile("Profile " + std::to_string(i), ownradio::kOpenSsid));
    if (!id.pszProfileID[0]) {
      *error = "a profile was not stored";
      return false;
    }
    if (i == 0) first = id;
  }
  if (g_bench->radio.Connect(first) != 0) {
    *error = "WYS_ChangeProfile failed";
    return false;
  }
  const std::u16string want(first.pszProfileID);
  if (!g_bench->radio.WaitFor([&] {
        WYS_Profile current{};
        current.dwVersion = WYS_PROFILE_VERSION;
        return g_bench->radio.api().GetCurrentProfile(0, &current) == 0 && want == current.pszProfileID;
      })) {
    *error = "the first profile did not become current";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_bench = new Bench();
  std::string error;
  int status = 0;
  if (g_bench->radio.Start(ownradio::ScenarioAir(), &error) && StoreProfiles(&error)) {
    g_bench->host = std::make_unique<WindowHost>();
    if (g_bench->host->ok()) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      std::fprintf(stderr, "the services API did not bind on the window thread\n");
      status = 1;
    }
    g_bench->host.reset();
  } else {
    std::fprintf(stderr, "the device did not start: %s\n", error.c_str());
    status = 1;
  }
  benchmark::Shutdown();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
