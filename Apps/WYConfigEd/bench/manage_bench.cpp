// Manage Profiles on 32 stored profiles, one of them current, on a device with the suite's own
// radio, beside the services-API calls it makes for the same work, in the same run and
// measured the same way: every case runs on the editor's window thread of this process (the
// tests' EditorThread: the editor's state made once, as the start makes it), handed over by a
// post or by the device clock, and the benchmark waits with the test driver's WaitIdle (a
// blocking wait) until that thread waits again with nothing to do.
//   - ManageProfilesOpen: the window opened until its thread is idle in the window's loop:
//     the list filled with the 32 rows, the current profile's icon set, the window painted.
//     Closing it is not timed; the rows and the icon are checked then.
//   - ManageProfilesOpen_Baseline_BareCalls: what the opening asks of the services API, as the
//     window asks it: WYS_GetProfileList's size query and fetch into a buffer of the size
//     answered, and WYS_GetCurrentProfile into a new record.
//   - ManageProfilesOpen_Floor_DialogWithRows: the window system's part of the same opening,
//     for comparison: dialog 102 with as little as shows the same list (its column and
//     pictures, the same calls, the 32 rows and the current profile's icon, painted).
//   - ManageProfilesTick: one refresh tick of the open window with the defaults (every tick
//     marks the current profile, every second one refills the list first), the device clock
//     moved 4 s by the test driver, which delivers the thread timer and waits for the thread.
//   - ManageProfilesTick_Baseline_BareCalls: a thread timer of the same period on the same
//     thread making the same calls in the same rhythm, the clock moved the same way.
// Times are real; the device clock is virtual and moves only for the ticks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "editor_fixture.h"
#include "editor_state.h"
#include "kvtest/bench.h"
#include "manage_profiles.h"
#include "plat/commctrl.h"
#include "plat/gdi.h"
#include "plat/resources.h"
#include "radio_scenario.h"
#include "resource_ids.h"

namespace {

constexpr int kProfiles = 32;
constexpr DWORD kRefreshMs = 4000;   // the window's default RefreshTime
constexpr DWORD kRefreshFactor = 2;  // and RefreshFactor

// The editor's window thread with a hidden window of its own: the test driver's WaitIdle
// waits for the threads that own windows, so the thread is seen between the cases too (the
// baselines open no window).
class WindowThread {
 public:
  WindowThread() {
    std::promise<void> made;
    auto done = made.get_future();
    thread_.Post([this, &made] {
      anchor_ = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      made.set_value();
    });
    done.wait();
  }
  ~WindowThread() {
    Run([this] { DestroyWindow(anchor_); });
  }
  bool ok() const { return thread_.ok() && anchor_; }
  // Posts the call to the thread and returns at once.
  void Post(std::function<void()> call) { thread_.Post(std::move(call)); }
  // Posts the call and waits until the thread is idle again.
  void Run(std::function<void()> call) {
    Post(std::move(call));
    kvwin::WaitIdle();
  }

 private:
  edtest::EditorThread thread_;
  HWND anchor_ = nullptr;
};

struct Bench {
  kvtest::TempDevice device;
  ownradio::RadioScenario radio;
  std::unique_ptr<WindowThread> thread;
  std::atomic<bool> open{false};
  std::atomic<bool> failed{false};  // a baseline call failed on the window thread
};
Bench* g_bench = nullptr;

// ---- The window -----------------------------------------------------------------------------

// Opens the window on the thread; returns at once.
void PostOpen() {
  g_bench->open = true;
  g_bench->thread->Post([] {
    delete new CManageProfilesDlg(nullptr);
    g_bench->open = false;
  });
}

// The open window's list once it shows every row and the current profile's icon (4:
// infrastructure, open, on the first row), else NULL.
HWND ShownList() {
  HWND dlg = kvwin::FindTopLevel(u"Manage Profiles");
  HWND list = dlg ? GetDlgItem(dlg, 1016) : nullptr;
  if (!list || SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != kProfiles) return nullptr;
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = 0;
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || item.iImage != 4) return nullptr;
  return list;
}

bool CloseWindow() {
  HWND dlg = kvwin::FindTopLevel(u"Manage Profiles");
  if (dlg) PostMessageW(dlg, WM_CLOSE, 0, 0);
  kvwin::WaitIdle();
  return !g_bench->open;
}

void ManageProfilesOpen(benchmark::State& state) {
  for (auto _ : state) {
    PostOpen();
    kvwin::WaitIdle();
    state.PauseTiming();
    const bool shown = ShownList() != nullptr;
    const bool closed = CloseWindow();
    state.ResumeTiming();
    if (!shown || !closed) {
      state.SkipWithError(shown ? "the window did not close" : "the window did not show 32 rows and the icon");
      break;
    }
  }
}

void ManageProfilesTick(benchmark::State& state) {
  PostOpen();
  kvwin::WaitIdle();
  if (!ShownList()) state.SkipWithError("the window did not show 32 rows and the icon");
  for (auto _ : state) kvwin::AdvanceClock(kRefreshMs);
  if (!ShownList()) state.SkipWithError("the ticks lost the rows or the icon");
  if (!CloseWindow()) state.SkipWithError("the window did not close");
}

// ---- The same calls, as the window makes them -------------------------------------------------

void Fail() { g_bench->failed = true; }

// The list's size query and its fetch into a new buffer of the size answered.
void ListCalls() {
  PFN_WYS_GetProfileList getList = wyconfiged::Editor().getProfileList;
  DWORD size = 0;
  if (getList(nullptr, &size) != 0xC0000023) return Fail();
  const size_t count = size / sizeof(WYS_ProfileId);
  WYS_ProfileId* buffer = new (std::nothrow) WYS_ProfileId[count ? count : 1]();
  DWORD answered = size;
  if (!buffer || getList(buffer, &answered) != 0 || answered / sizeof(WYS_ProfileId) != kProfiles) Fail();
  benchmark::DoNotOptimize(buffer);
  if (buffer) std::memset(static_cast<void*>(buffer), 0, count * sizeof(WYS_ProfileId));
  delete[] buffer;
}

// The current profile into a new record.
void CurrentCall() {
  WYS_Profile* record = new (std::nothrow) WYS_Profile();
  if (!record) return Fail();
  record->dwVersion = WYS_PROFILE_VERSION;
  if (wyconfiged::Editor().getCurrentProfile(0, record) != 0) Fail();
  benchmark::DoNotOptimize(record);
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  delete record;
}

// ---- The window system's floor of the opening ------------------------------------------------

// Dialog 102 with as little as shows the same list: maximized, the list over the client area
// with its column and the rows' pictures, the same calls, the 32 rows inserted with their
// icons, the column sized and the current profile's icon set. What the window costs beyond
// this is its own work; what this costs beyond the calls is the window system's.
HIMAGELIST g_floorImages = nullptr;

INT_PTR FloorProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) {
    EndDialog(dlg, 1);
    return TRUE;
  }
  if (msg != WM_INITDIALOG) return FALSE;
  ShowWindow(dlg, SW_SHOWMAXIMIZED);
  HWND list = GetDlgItem(dlg, 1016);
  LVCOLUMNW column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.cx = 160;
  column.pszText = const_cast<LPWSTR>(u"Profile Name");
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  RECT client{};
  GetClientRect(dlg, &client);
  MoveWindow(list, 0, 0, client.right, client.bottom, TRUE);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(g_floorImages));
  DWORD size = 0;
  if (wyconfiged::Editor().getProfileList(nullptr, &size) != 0xC0000023) Fail();
  std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
  if (wyconfiged::Editor().getProfileList(rows.data(), &size) != 0) Fail();
  for (size_t i = 0; i < rows.size(); ++i) {
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_IMAGE;
    it.iItem = static_cast<int>(i);
    it.pszText = rows[i].pszName;
    it.iImage = wyconfiged::RowIcon(rows[i].dwFlags);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
  WYS_Profile current{};
  current.dwVersion = WYS_PROFILE_VERSION;
  if (wyconfiged::Editor().getCurrentProfile(0, &current) != 0) Fail();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::u16string(rows[i].pszProfileID) != current.pszProfileID) continue;
    LVITEMW it{};
    it.mask = LVIF_IMAGE;
    it.iItem = static_cast<int>(i);
    it.iImage = wyconfiged::CurrentIcon(current.dwFlags, current.dwOpMode, current.dwEncryption);
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    break;
  }
  return FALSE;
}

void ManageProfilesOpen_Floor_DialogWithRows(benchmark::State& state) {
  g_bench->failed = false;
  g_bench->thread->Run([] {
    HINSTANCE instance = wyconfiged::Editor().instance;
    g_floorImages = ImageList_Create(16, 16, ILC_MASK, 7, 0);
    for (UINT id : wyconfiged::kProfileIcons) {
      HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(id));
      ImageList_AddIcon(g_floorImages, icon);
      if (icon) DestroyIcon(icon);
    }
  });
  for (auto _ : state) {
    g_bench->open = true;
    g_bench->thread->Post([] {
      DialogBoxParamW(wyconfiged::Editor().instance, MAKEINTRESOURCEW(wyconfiged::IDD_MANAGE_PROFILES), nullptr,
                      FloorProc, 0);
      g_bench->open = false;
    });
    kvwin::WaitIdle();
    state.PauseTiming();
    const bool shown = ShownList() != nullptr;
    const bool closed = CloseWindow();
    state.ResumeTiming();
    if (!shown || !closed) {
      state.SkipWithError(shown ? "the dialog did not close" : "the dialog did not show 32 rows and the icon");
      break;
    }
  }
  g_bench->thread->Run([] { ImageList_Destroy(g_floorImages); });
  if (g_bench->failed) state.SkipWithError("a call failed");
}

void ManageProfilesOpen_Baseline_BareCalls(benchmark::State& state) {
  g_bench->failed = false;
  for (auto _ : state) {
    g_bench->thread->Post([] {
      ListCalls();
      CurrentCall();
    });
    kvwin::WaitIdle();
  }
  if (g_bench->failed) state.SkipWithError("a call failed");
}

DWORD g_baselineTicks = 0;
UINT_PTR g_baselineTimer = 0;

void CALLBACK BaselineTick(HWND, UINT, UINT_PTR, DWORD) {
  if (++g_baselineTicks % kRefreshFactor == 0) {
    g_baselineTicks = 0;
    ListCalls();
  }
  CurrentCall();
}

void ManageProfilesTick_Baseline_BareCalls(benchmark::State& state) {
  g_bench->failed = false;
  g_baselineTicks = 0;
  g_bench->thread->Run([] { g_baselineTimer = SetTimer(nullptr, 0, kRefreshMs, BaselineTick); });
  if (!g_baselineTimer) state.SkipWithError("no timer");
  for (auto _ : state) kvwin::AdvanceClock(kRefreshMs);
  g_bench->thread->Run([] { KillTimer(nullptr, g_baselineTimer); });
  if (g_bench->failed) state.SkipWithError("a call failed");
}

KV_BENCHMARK(ManageProfilesOpen)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(ManageProfilesOpen_Baseline_BareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(ManageProfilesOpen_Floor_DialogWithRows)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(ManageProfilesTick)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(ManageProfilesTick_Baseline_BareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

bool StoreProfiles(std::string* error) {
  WYS_ProfileId first{};
  for (int i = 0; i < kProfiles; ++i) {
    const WYS_ProfileId id =
        g_bench->radio.Store(ownradio::OpenProfile("Profile " + std::to_string(i), ownradio::kOpenSsid));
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
    g_bench->thread = std::make_unique<WindowThread>();
    if (g_bench->thread->ok()) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      std::fprintf(stderr, "the services API did not bind on the window thread\n");
      status = 1;
    }
    g_bench->thread.reset();
  } else {
    std::fprintf(stderr, "the device did not start: %s\n", error.c_str());
    status = 1;
  }
  benchmark::Shutdown();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
