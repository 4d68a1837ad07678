// The window system's costs, each beside a baseline measured in the same run:
//  - SendMessageW to an edit of the same thread beside a two-level virtual call chain ending in
//    the same answer (the chain looks up no handle and dispatches on no message list, so it
//    is the stricter side); target within 3x; the same round robin over 256 and 1024 edits,
//    beside the chain over as many objects, also within 3x;
//  - a posted message's trip through the thread's own queue;
//  - a message posted to another process's window and answered by a post back, beside a
//    round trip over the platform's point-to-point message queues between two processes;
//  - the sample dialog drawn (kvwin::Render) and written as PNG (kvwin::Snapshot) at 1x and
//    3x, beside writing a blank picture of the same size as PNG;
//  - a tree view of 99 items under 20 groups filled in sorted order (TVI_SORT) and read back
//    through the driver, beside a sorted list box filled with the same texts and read back;
//  - through the live windows under Xvfb (skipped without it): a key pressed in the X window
//    to its character in the focused edit, beside the key's messages posted to the edit
//    directly; a tap on a drop-down list's field to its list drawn, and a tap on a menu
//    bar's button to its menu drawn, each beside the tap's messages posted directly; target
//    within 2x.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/shell.h"
#include "kvwin/driver.h"
#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/kernel.h"
#include "plat/metrics.h"
#include "sample_dialog.h"
// X11/keysym.h only names the keys.
#include <X11/keysym.h>

namespace {

// The same work as the edit's EM_GETLIMITTEXT, answered through a control object.
struct Control {
  virtual ~Control() = default;
  virtual LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) = 0;
};
struct Edit : Control {
  size_t limit = 30000;
  LRESULT Handle(UINT msg, WPARAM, LPARAM) override { return msg == EM_GETLIMITTEXT ? static_cast<LRESULT>(limit) : 0; }
};
struct Wrapper : Control {
  Control* inner;
  explicit Wrapper(Control* c) : inner(c) {}
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override { return inner->Handle(msg, wp, lp); }
};

kvtest::TempDevice& Device() {
  static kvtest::TempDevice d;
  return d;
}

void BM_VirtualCallChain(benchmark::State& st) {
  Edit e;
  Wrapper w(&e);
  Control* c = &w;
  benchmark::DoNotOptimize(c);
  for (auto _ : st) benchmark::DoNotOptimize(c->Handle(EM_GETLIMITTEXT, 0, 0));
}
BENCHMARK(BM_VirtualCallChain);

void BM_SendMessageToEdit(benchmark::State& st) {
  Device();
  HWND edit = CreateWindowExW(0, u"EDIT", u"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : st) benchmark::DoNotOptimize(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  DestroyWindow(edit);
}
BENCHMARK(BM_SendMessageToEdit);

// Round robin over n windows: the same call chain over n control objects, beside SendMessageW
// to n edits of the thread, each taken in turn.
void BM_VirtualCallChainRoundRobin(benchmark::State& st) {
  const size_t n = static_cast<size_t>(st.range(0));
  std::vector<Edit> edits(n);
  std::vector<Wrapper> wrappers;
  wrappers.reserve(n);
  for (auto& e : edits) wrappers.emplace_back(&e);
  std::vector<Control*> controls;
  for (auto& w : wrappers) controls.push_back(&w);
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(controls[i]->Handle(EM_GETLIMITTEXT, 0, 0));
    i = i + 1 == n ? 0 : i + 1;
  }
}
BENCHMARK(BM_VirtualCallChainRoundRobin)->Arg(256)->Arg(1024);

void BM_SendMessageRoundRobin(benchmark::State& st) {
  Device();
  const size_t n = static_cast<size_t>(st.range(0));
  std::vector<HWND> edits;
  for (size_t k = 0; k < n; ++k)
    edits.push_back(CreateWindowExW(0, u"EDIT", u"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr));
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(SendMessageW(edits[i], EM_GETLIMITTEXT, 0, 0));
    i = i + 1 == n ? 0 : i + 1;
  }
  for (HWND e : edits) DestroyWindow(e);
}
BENCHMARK(BM_SendMessageRoundRobin)->Arg(256)->Arg(1024);

void BM_PostAndGetMessage(benchmark::State& st) {
  Device();
  HWND w = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  MSG m;
  for (auto _ : st) {
    PostMessageW(w, WM_USER, 1, 2);
    GetMessageW(&m, nullptr, 0, 0);
    benchmark::DoNotOptimize(m);
  }
  DestroyWindow(w);
}
BENCHMARK(BM_PostAndGetMessage);

// ---- Across processes ---------------------------------------------------------------------------

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;

// The echoing process: a window titled "Echo" that answers each ping with a pong posted to
// the window titled "Bench".
KV_CHILD(echo_window) {
  // Titled once it takes the pings from the bench's process.
  HWND w = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ChangeWindowMessageFilterEx(w, kPing, MSGFLT_ALLOW, nullptr);
  SetWindowTextW(w, u"Echo");
  HWND back = nullptr;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message != kPing) continue;
    if (!back) back = FindWindowW(nullptr, u"Bench");
    if (m.wParam == 0) break;
    PostMessageW(back, kPong, m.wParam, 0);
  }
  DestroyWindow(w);
  return 0;
}

// The echoing process for the baseline: reads "kvbench.ping", writes "kvbench.pong".
KV_CHILD(echo_queue) {
  MSGQUEUEOPTIONS in{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 16, 24, TRUE};
  MSGQUEUEOPTIONS out{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 16, 24, FALSE};
  HANDLE r = CreateMsgQueue(u"kvbench.ping", &in);
  HANDLE w = CreateMsgQueue(u"kvbench.pong", &out);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"kvbench.ready");
  SetEvent(ready);
  BYTE buf[24];
  DWORD got, flags;
  while (ReadMsgQueue(r, buf, sizeof buf, &got, INFINITE, &flags)) {
    if (buf[0] == 0) break;
    WriteMsgQueue(w, buf, got, INFINITE, 0);
  }
  return 0;
}

void BM_CrossProcessPostRoundTrip(benchmark::State& st) {
  Device();
  HWND me = CreateWindowExW(0, u"STATIC", u"Bench", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ChangeWindowMessageFilterEx(me, kPong, MSGFLT_ALLOW, nullptr);
  auto child = kvtest::StartChild("echo_window");
  HWND echo = nullptr;
  while (!(echo = FindWindowW(nullptr, u"Echo"))) Sleep(1);
  MSG m;
  for (auto _ : st) {
    PostMessageW(echo, kPing, 1, 0);
    GetMessageW(&m, nullptr, 0, 0);
    benchmark::DoNotOptimize(m);
  }
  PostMessageW(echo, kPing, 0, 0);
  child.wait();
  DestroyWindow(me);
}
BENCHMARK(BM_CrossProcessPostRoundTrip)->UseRealTime();

void BM_CrossProcessMsgQueueRoundTrip(benchmark::State& st) {
  Device();
  MSGQUEUEOPTIONS out{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 16, 24, FALSE};
  MSGQUEUEOPTIONS in{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 16, 24, TRUE};
  HANDLE w = CreateMsgQueue(u"kvbench.ping", &out);
  HANDLE r = CreateMsgQueue(u"kvbench.pong", &in);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"kvbench.ready");
  auto child = kvtest::StartChild("echo_queue");
  WaitForSingleObject(ready, INFINITE);
  BYTE buf[24] = {1};
  DWORD got, flags;
  for (auto _ : st) {
    buf[0] = 1;
    WriteMsgQueue(w, buf, sizeof buf, INFINITE, 0);
    ReadMsgQueue(r, buf, sizeof buf, &got, INFINITE, &flags);
  }
  buf[0] = 0;
  WriteMsgQueue(w, buf, sizeof buf, INFINITE, 0);
  child.wait();
  CloseMsgQueue(w);
  CloseMsgQueue(r);
  CloseHandle(ready);
}
BENCHMARK(BM_CrossProcessMsgQueueRoundTrip)->UseRealTime();

// ---- Drawing ------------------------------------------------------------------------------------

// The sample dialog running on its own thread for the benchmark's length.
struct RunningSample {
  sample::Program program;
  HWND dialog = nullptr;
  explicit RunningSample(int id = 101, const char16_t* title = u"Sample") : program(id) {
    Device();
    program.Start();
    // This process's own new dialog (the device's table may still list one that just ended).
    while (!(dialog = kvwin::FindTopLevel(title))) Sleep(1);
  }
  ~RunningSample() {
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    program.Join();
  }
};

void BM_SampleDialogRender(benchmark::State& st) {
  RunningSample s;
  int scale = static_cast<int>(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(kvwin::Render(s.dialog, scale).width);
}
BENCHMARK(BM_SampleDialogRender)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleDialogPng(benchmark::State& st) {
  RunningSample s;
  int scale = static_cast<int>(st.range(0));
  std::string path = (Device().root() / "sample.png").string();
  for (auto _ : st)
    if (!kvwin::Snapshot(s.dialog, scale, path, kvwin::SnapshotView::Window))
      st.SkipWithError("the snapshot was not written");
}
BENCHMARK(BM_SampleDialogPng)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: a white picture the size of the dialog's snapshot written as PNG.
void BM_BlankPng(benchmark::State& st) {
  int scale = static_cast<int>(st.range(0));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240 * scale, 326 * scale);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string path = (Device().root() / "blank.png").string();
  for (auto _ : st) benchmark::DoNotOptimize(cairo_surface_write_to_png(s, path.c_str()));
  cairo_surface_destroy(s);
}
BENCHMARK(BM_BlankPng)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Trees and lists ---------------------------------------------------------------------------

// The PAC view's shape: 20 groups, 99 items spread over them, in an order that sorting has to
// change. Groups first, then each item with its group.
struct Texts {
  std::vector<std::u16string> groups;
  std::vector<std::pair<int, std::u16string>> items;  // group, text
  Texts() {
    for (int g = 0; g < 20; ++g) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "Group %02d [%04X]", (g * 7) % 20, 0xA000 + g * 37);
      groups.emplace_back(buf, buf + std::strlen(buf));
    }
    for (int i = 0; i < 99; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "iid-%03d", (i * 53) % 99);
      items.emplace_back(i % 20, std::u16string(buf, buf + std::strlen(buf)));
    }
  }
};

const Texts& TheTexts() {
  static Texts t;
  return t;
}

HWND MakeHost() {
  return CreateWindowExW(0, u"STATIC", u"Host", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
}

HTREEITEM InsertSorted(HWND tree, HTREEITEM parent, const std::u16string& text) {
  TVINSERTSTRUCTW is{};
  is.hParent = parent;
  is.hInsertAfter = TVI_SORT;
  is.item.mask = TVIF_TEXT | TVIF_PARAM;
  is.item.pszText = const_cast<LPWSTR>(text.c_str());
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
}

void BM_TreeSortedFillAndRead(benchmark::State& st) {
  Device();
  const Texts& t = TheTexts();
  HWND host = MakeHost();
  size_t read = 0;
  for (auto _ : st) {
    HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES, 0, 0, 240,
                                320, host, nullptr, nullptr, nullptr);
    std::vector<HTREEITEM> groups;
    for (auto& g : t.groups) groups.push_back(InsertSorted(tree, TVI_ROOT, g));
    for (auto& [g, text] : t.items) InsertSorted(tree, groups[static_cast<size_t>(g)], text);
    for (HTREEITEM g : groups) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(g));
    read = kvwin::Read(tree).tree.size();
    DestroyWindow(tree);
  }
  if (read != 119) st.SkipWithError("the tree did not read back whole");
  DestroyWindow(host);
}
BENCHMARK(BM_TreeSortedFillAndRead)->Unit(benchmark::kMicrosecond);

// Baseline: a sorted list box with the same texts, read back through the driver.
void BM_ListBoxSortedFillAndRead(benchmark::State& st) {
  Device();
  const Texts& t = TheTexts();
  HWND host = MakeHost();
  size_t read = 0;
  for (auto _ : st) {
    HWND list = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | LBS_SORT, 0, 0, 240, 320, host, nullptr,
                                nullptr, nullptr);
    for (auto& g : t.groups) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g.c_str()));
    for (auto& item : t.items) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.second.c_str()));
    read = kvwin::Read(list).items.size();
    DestroyWindow(list);
  }
  if (read != 119) st.SkipWithError("the list did not read back whole");
  DestroyWindow(host);
}
BENCHMARK(BM_ListBoxSortedFillAndRead)->Unit(benchmark::kMicrosecond);

// ---- The live windows ---------------------------------------------------------------------------
// Each step waits, outside the timing, for the pictures to show the last one: a fixed number of
// steps keeps the run short.

// The sample dialog with its edit focused, and beside it a window of a thread of its own with a
// menu bar of menu 119, both shown in live windows on an Xvfb of the benchmark's own.
struct LiveSample {
  kvtest::Xvfb xvfb;
  kvtest::XClient x;
  std::unique_ptr<RunningSample> sample;
  HWND edit = nullptr, owner = nullptr, bar = nullptr;
  kvtest::XWindowId dialogX = 0, barX = 0;
  std::thread barThread;
  std::string error;

  LiveSample() {
    if (!kvtest::OnPath("Xvfb") || !xvfb.Start() || !x.Connect(xvfb)) {
      error = "no Xvfb";
      return;
    }
    sample = std::make_unique<RunningSample>();
    edit = GetDlgItem(sample->dialog, 1001);
    kvwin::Click(edit);
    std::atomic<HWND> made{nullptr};
    barThread = std::thread([&] {
      HWND w = CreateWindowExW(0, u"STATIC", u"Menus", WS_POPUP | WS_VISIBLE, 0, 26, 240, 268, nullptr, nullptr,
                               nullptr, nullptr);
      bar = kvwin::shell::CreateMenuBar(w, LoadMenuW(nullptr, MAKEINTRESOURCEW(119)), false, false);
      made = w;
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      DestroyWindow(w);
    });
    while (!made) Sleep(1);
    owner = made;
    if (!kvwin::StartLiveWindows(xvfb.display().c_str(), 1, xvfb.authority().c_str())) {
      error = "no live windows";
      return;
    }
    dialogX = x.WaitViewable([&] { return kvwin::LiveWindowOf(sample->dialog); });
    barX = x.WaitViewable([&] { return kvwin::LiveWindowOf(bar); });
    if (!dialogX || !barX) error = "the live windows did not show";
  }
  ~LiveSample() {
    kvwin::StopLiveWindows();
    if (barThread.joinable()) {
      PostThreadMessageW(GetWindowThreadProcessId(owner, nullptr), WM_QUIT, 0, 0);
      barThread.join();
    }
    sample.reset();
    x.Close();
    xvfb.Stop();
  }
  LRESULT Length() { return SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0); }
  void WaitLength(LRESULT n) {
    while (Length() != n) std::this_thread::yield();
  }
  // Between two keys, outside the timing: the live windows have drawn what the last one did
  // (a person types at a pace the pictures keep up with), and the edit is emptied now and
  // then, so it never fills.
  void Trim(benchmark::State& st) {
    st.PauseTiming();
    if (Length() >= 200) SetWindowTextW(edit, u"");
    kvwin::WaitLiveWindowsDrawn();
    st.ResumeTiming();
  }
  // The menu open and drawn, then closed outside the timing.
  void WaitMenuDrawn(benchmark::State& st) {
    HWND menu = nullptr;
    while (!(menu = kvwin::MenuWindow())) std::this_thread::yield();
    benchmark::DoNotOptimize(kvwin::Render(menu, 1).width);
    st.PauseTiming();
    PostMessageW(menu, WM_CANCELMODE, 0, 0);
    while (kvwin::MenuWindow()) std::this_thread::yield();
    kvwin::WaitIdle();
    kvwin::WaitLiveWindowsDrawn();
    st.ResumeTiming();
  }
};

void BM_LiveKeyToCharacter(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const LRESULT n = live.Length();
    live.x.Keys(live.dialogX, {XK_a});
    live.WaitLength(n + 1);
    live.Trim(st);
  }
}
BENCHMARK(BM_LiveKeyToCharacter)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

// Baseline: the key's messages posted to the edit.
void BM_PostedKeyToCharacter(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const LRESULT n = live.Length();
    PostMessageW(live.edit, WM_KEYDOWN, 'A', 1);
    PostMessageW(live.edit, WM_CHAR, u'a', 1);
    PostMessageW(live.edit, WM_KEYUP, 'A', static_cast<LPARAM>(0xC0000001u));
    live.WaitLength(n + 1);
    live.Trim(st);
  }
}
BENCHMARK(BM_PostedKeyToCharacter)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

void BM_LiveTapToMenuDrawn(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  RECT b{};
  kvwin::shell::MenuBarButtonRect(live.bar, 0, &b);
  for (auto _ : st) {
    live.x.Click(live.barX, (b.left + b.right) / 2, (b.top + b.bottom) / 2);
    live.WaitMenuDrawn(st);
  }
}
BENCHMARK(BM_LiveTapToMenuDrawn)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

// Baseline: the tap's messages posted to the bar.
void BM_PostedTapToMenuDrawn(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  RECT b{};
  kvwin::shell::MenuBarButtonRect(live.bar, 0, &b);
  const LPARAM at = MAKELPARAM((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  for (auto _ : st) {
    PostMessageW(live.bar, WM_LBUTTONDOWN, 1, at);
    PostMessageW(live.bar, WM_LBUTTONUP, 0, at);
    live.WaitMenuDrawn(st);
  }
}
BENCHMARK(BM_PostedTapToMenuDrawn)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

// The sample's lists dialog in a live window on an Xvfb of the benchmark's own, its drop-down
// list 1080 holding a dozen items.
struct LiveLists {
  kvtest::Xvfb xvfb;
  kvtest::XClient x;
  std::unique_ptr<RunningSample> sample;
  HWND combo = nullptr;
  kvtest::XWindowId dialogX = 0;
  POINT field{};  // the middle of the combo box's field in the X window
  std::string error;

  LiveLists() {
    if (!kvtest::OnPath("Xvfb") || !xvfb.Start() || !x.Connect(xvfb)) {
      error = "no Xvfb";
      return;
    }
    sample = std::make_unique<RunningSample>(104, u"Lists");
    combo = GetDlgItem(sample->dialog, 1080);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < 12; ++i) {
      const std::u16string item = u"Choice " + std::u16string(1, char16_t(u'A' + i));
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, 5, 0);
    if (!kvwin::StartLiveWindows(xvfb.display().c_str(), 1, xvfb.authority().c_str())) {
      error = "no live windows";
      return;
    }
    dialogX = x.WaitViewable([&] { return kvwin::LiveWindowOf(sample->dialog); });
    if (!dialogX) error = "the live window did not show";
    RECT c{}, d{};
    GetWindowRect(combo, &c);
    GetWindowRect(sample->dialog, &d);
    field = POINT{(c.left + c.right) / 2 - d.left - 20, (c.top + c.bottom) / 2 - d.top + GetSystemMetrics(SM_CYCAPTION)};
  }
  ~LiveLists() {
    kvwin::StopLiveWindows();
    sample.reset();
    x.Close();
    xvfb.Stop();
  }
  // The dropped list shown and drawn, then closed outside the timing.
  void WaitListDrawn(benchmark::State& st) {
    HWND list = nullptr;
    while (!(list = FindWindowW(u"ComboLBox", nullptr))) std::this_thread::yield();
    benchmark::DoNotOptimize(kvwin::Render(list, 1).width);
    st.PauseTiming();
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    kvwin::WaitIdle();
    kvwin::WaitLiveWindowsDrawn();
    st.ResumeTiming();
  }
};

void BM_LiveTapToDroppedList(benchmark::State& st) {
  LiveLists live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    live.x.Click(live.dialogX, live.field.x, live.field.y);
    live.WaitListDrawn(st);
  }
}
BENCHMARK(BM_LiveTapToDroppedList)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

// Baseline: the tap's messages posted to the combo box.
void BM_PostedTapToDroppedList(benchmark::State& st) {
  LiveLists live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    PostMessageW(live.combo, WM_LBUTTONDOWN, 1, MAKELPARAM(10, 10));
    PostMessageW(live.combo, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    live.WaitListDrawn(st);
  }
}
BENCHMARK(BM_PostedTapToDroppedList)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  int rc = kvtest::MaybeRunChild(argc, argv);
  if (rc >= 0) return rc;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
