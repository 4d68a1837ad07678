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
//    within 2x. Their floor: the same X event sent to an X window of the benchmark's own
//    whose thread posts the same messages (the X server's trip without the live windows).
//    Pinned, the program runs on its processor and Xvfb on the others (the rows' labels).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sched.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/shell.h"
#include "kvwin/driver.h"
#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/kernel.h"
#include "plat/metrics.h"
#include "sample_dialog.h"
#include "x_relay.h"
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
KV_BENCHMARK(BM_VirtualCallChain);

void BM_SendMessageToEdit(benchmark::State& st) {
  Device();
  HWND edit = CreateWindowExW(0, u"EDIT", u"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : st) benchmark::DoNotOptimize(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  DestroyWindow(edit);
}
KV_BENCHMARK(BM_SendMessageToEdit);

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
KV_BENCHMARK(BM_VirtualCallChainRoundRobin)->Arg(256)->Arg(1024);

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
KV_BENCHMARK(BM_SendMessageRoundRobin)->Arg(256)->Arg(1024);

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
KV_BENCHMARK(BM_PostAndGetMessage);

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
KV_BENCHMARK(BM_CrossProcessPostRoundTrip)->UseRealTime();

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
KV_BENCHMARK(BM_CrossProcessMsgQueueRoundTrip)->UseRealTime();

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
KV_BENCHMARK(BM_SampleDialogRender)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleDialogPng(benchmark::State& st) {
  RunningSample s;
  int scale = static_cast<int>(st.range(0));
  std::string path = (Device().root() / "sample.png").string();
  for (auto _ : st)
    if (!kvwin::Snapshot(s.dialog, scale, path, kvwin::SnapshotView::Window))
      st.SkipWithError("the snapshot was not written");
}
KV_BENCHMARK(BM_SampleDialogPng)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
KV_BENCHMARK(BM_BlankPng)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
KV_BENCHMARK(BM_TreeSortedFillAndRead)->Unit(benchmark::kMicrosecond);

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
KV_BENCHMARK(BM_ListBoxSortedFillAndRead)->Unit(benchmark::kMicrosecond);

// ---- The live windows ---------------------------------------------------------------------------
// Each step waits, outside the timing, for the pictures to show the last one: a fixed number of
// steps keeps the run short. The timed waits block until the program's own thread says it has
// done the step (a subclass procedure or the menu's owner signals), never polling the program's
// thread. Where the row runs pinned, the benchmark's Xvfb runs on the other processors.

// A number a program's thread sets and the benchmark's thread waits for, blocked.
class Signal {
 public:
  void Set(long v) {
    {
      std::lock_guard<std::mutex> g(lock_);
      value_ = v;
    }
    changed_.notify_all();
  }
  void Add() {
    {
      std::lock_guard<std::mutex> g(lock_);
      ++value_;
    }
    changed_.notify_all();
  }
  long value() {
    std::lock_guard<std::mutex> g(lock_);
    return value_;
  }
  // Waits until the value is `want` or more, at most 10 s of real time; whether it is.
  bool WaitFor(long want) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(10), [&] { return value_ >= want; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  long value_ = 0;
};

// The processors as a list ("0-2,4-7").
std::string CpuList(const cpu_set_t& set) {
  std::string out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (!CPU_ISSET(i, &set) || (i > 0 && CPU_ISSET(i - 1, &set))) continue;
    int last = i;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!out.empty()) out += ',';
    out += std::to_string(i);
    if (last > i) {
      out += '-';
      out += std::to_string(last);
    }
  }
  return out;
}

// Where this process is pinned (its processors are fewer than the machine's), the X server gets
// every other processor, so the program and the server never wait for each other's processor;
// otherwise both run where the system puts them. Answers where the server runs, for the label.
std::string PlaceXvfb(pid_t server) {
  cpu_set_t mine, others;
  CPU_ZERO(&mine);
  CPU_ZERO(&others);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return "xvfb where the system puts it";
  for (int i = 0; i < get_nprocs() && i < CPU_SETSIZE; ++i)
    if (!CPU_ISSET(i, &mine)) CPU_SET(i, &others);
  if (CPU_COUNT(&others) == 0) return "xvfb unpinned";
  // Every thread of the server (threads it starts later take the affinity of their maker).
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task", ec))
    sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof others, &others);
  return "program on cpu " + CpuList(mine) + ", xvfb on cpus " + CpuList(others);
}

// The live sample's subclass of its edit: the text's length after each character or new text.
Signal* g_editLength = nullptr;
WNDPROC g_editProc = nullptr;
LRESULT CALLBACK EditWatch(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const LRESULT r = CallWindowProcW(g_editProc, h, msg, wp, lp);
  if (msg == WM_CHAR || msg == WM_SETTEXT) g_editLength->Set(GetWindowTextLengthW(h));
  return r;
}

// The owner of the live sample's menu bar: its menu opened and shown (a message it posts to
// itself when the menu is about to show is handled by the menu's own loop, once the menu
// window is up).
constexpr UINT kMenuShown = WM_APP + 0x41;
Signal* g_menusShown = nullptr;
LRESULT CALLBACK MenuOwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITMENUPOPUP) PostMessageW(h, kMenuShown, 0, 0);
  if (msg == kMenuShown) g_menusShown->Add();
  return DefWindowProcW(h, msg, wp, lp);
}

// The sample dialog with its edit focused, and beside it a window of a thread of its own with a
// menu bar of menu 119, both shown in live windows on an Xvfb of the benchmark's own; the
// relay's X window on the same server.
struct LiveSample {
  kvtest::Xvfb xvfb;
  kvtest::XClient x;
  windowsbench::XRelay relay;
  std::unique_ptr<RunningSample> sample;
  HWND edit = nullptr, owner = nullptr, bar = nullptr;
  kvtest::XWindowId dialogX = 0, barX = 0;
  std::thread barThread;
  std::string error, placement;
  Signal length, menus;

  LiveSample() {
    if (!kvtest::OnPath("Xvfb") || !xvfb.Start() || !x.Connect(xvfb)) {
      error = "no Xvfb";
      return;
    }
    placement = PlaceXvfb(xvfb.pid());
    sample = std::make_unique<RunningSample>();
    edit = GetDlgItem(sample->dialog, 1001);
    kvwin::Click(edit);
    g_editLength = &length;
    length.Set(GetWindowTextLengthW(edit));
    g_editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditWatch)));
    g_menusShown = &menus;
    std::atomic<HWND> made{nullptr};
    barThread = std::thread([&] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = MenuOwnerProc;
      wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      wc.lpszClassName = u"KvBenchMenuOwner";
      RegisterClassW(&wc);
      HWND w = CreateWindowExW(0, u"KvBenchMenuOwner", u"Menus", WS_POPUP | WS_VISIBLE, 0, 26, 240, 268, nullptr,
                               nullptr, nullptr, nullptr);
      bar = kvwin::shell::CreateMenuBar(w, LoadMenuW(nullptr, MAKEINTRESOURCEW(119)), false, false);
      made = w;
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      DestroyWindow(w);
    });
    while (!made) Sleep(1);
    owner = made;
    if (!relay.Start(xvfb.display(), xvfb.authority(), [this](windowsbench::XRelay::Kind kind) { Relayed(kind); },
                     &error))
      return;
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
    relay.Stop();
    if (barThread.joinable()) {
      PostThreadMessageW(GetWindowThreadProcessId(owner, nullptr), WM_QUIT, 0, 0);
      barThread.join();
    }
    sample.reset();
    g_editLength = nullptr;
    g_menusShown = nullptr;
    x.Close();
    xvfb.Stop();
  }
  // The key's messages, as the posted row posts them.
  void PostKey() {
    PostMessageW(edit, WM_KEYDOWN, 'A', 1);
    PostMessageW(edit, WM_CHAR, u'a', 1);
    PostMessageW(edit, WM_KEYUP, 'A', static_cast<LPARAM>(0xC0000001u));
  }
  // The tap's messages on the bar's first button, as the posted row posts them.
  void PostBarTap() {
    RECT b{};
    kvwin::shell::MenuBarButtonRect(bar, 0, &b);
    const LPARAM at = MAKELPARAM((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    PostMessageW(bar, WM_LBUTTONDOWN, 1, at);
    PostMessageW(bar, WM_LBUTTONUP, 0, at);
  }
  void Relayed(windowsbench::XRelay::Kind kind) {
    if (kind == windowsbench::XRelay::Kind::Key)
      PostKey();
    else
      PostBarTap();
  }
  // The character typed: the edit's thread has handled it.
  void WaitCharacter(benchmark::State& st, long want) {
    if (!length.WaitFor(want)) st.SkipWithError("the character did not come");
  }
  // Between two keys, outside the timing: the live windows have drawn what the last one did
  // (a person types at a pace the pictures keep up with), and the edit is emptied now and
  // then, so it never fills.
  void Trim(benchmark::State& st) {
    st.PauseTiming();
    if (length.value() >= 200) SetWindowTextW(edit, u"");
    kvwin::WaitLiveWindowsDrawn();
    st.ResumeTiming();
  }
  // The menu open and drawn, then closed outside the timing.
  void WaitMenuDrawn(benchmark::State& st, long want) {
    HWND menu = nullptr;
    if (!menus.WaitFor(want) || !(menu = kvwin::MenuWindow())) return st.SkipWithError("the menu did not open");
    benchmark::DoNotOptimize(kvwin::Render(menu, 1).width);
    st.PauseTiming();
    PostMessageW(menu, WM_CANCELMODE, 0, 0);
    for (int i = 0; i < 100 && kvwin::MenuWindow(); ++i) kvwin::WaitIdle();
    kvwin::WaitLiveWindowsDrawn();
    st.ResumeTiming();
  }
};

void BM_LiveKeyToCharacter(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const long n = live.length.value();
    live.x.Keys(live.dialogX, {XK_a});
    live.WaitCharacter(st, n + 1);
    live.Trim(st);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_LiveKeyToCharacter)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

// Baseline: the key's messages posted to the edit.
void BM_PostedKeyToCharacter(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const long n = live.length.value();
    live.PostKey();
    live.WaitCharacter(st, n + 1);
    live.Trim(st);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_PostedKeyToCharacter)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

// Floor: the same key sent the same way to the relay's X window, whose thread posts the key's
// messages to the edit: the X server's trip and the posted messages, without the live windows.
void BM_RelayedKeyToCharacter(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const long n = live.length.value();
    live.x.Keys(live.relay.window(), {XK_a});
    live.WaitCharacter(st, n + 1);
    live.Trim(st);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_RelayedKeyToCharacter)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

void BM_LiveTapToMenuDrawn(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  RECT b{};
  kvwin::shell::MenuBarButtonRect(live.bar, 0, &b);
  for (auto _ : st) {
    const long n = live.menus.value();
    live.x.Click(live.barX, (b.left + b.right) / 2, (b.top + b.bottom) / 2);
    live.WaitMenuDrawn(st, n + 1);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_LiveTapToMenuDrawn)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

// Baseline: the tap's messages posted to the bar.
void BM_PostedTapToMenuDrawn(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const long n = live.menus.value();
    live.PostBarTap();
    live.WaitMenuDrawn(st, n + 1);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_PostedTapToMenuDrawn)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

// Floor: the same click sent the same way to the relay's X window, whose thread posts the
// tap's messages to the bar.
void BM_RelayedTapToMenuDrawn(benchmark::State& st) {
  LiveSample live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  RECT b{};
  kvwin::shell::MenuBarButtonRect(live.bar, 0, &b);
  for (auto _ : st) {
    const long n = live.menus.value();
    live.x.Click(live.relay.window(), (b.left + b.right) / 2, (b.top + b.bottom) / 2);
    live.WaitMenuDrawn(st, n + 1);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_RelayedTapToMenuDrawn)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

// The live lists dialog's subclass of its drop-down list: the lists dropped so far.
Signal* g_listsDropped = nullptr;
WNDPROC g_comboProc = nullptr;
LRESULT CALLBACK ComboWatch(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const bool before = msg == WM_LBUTTONDOWN && CallWindowProcW(g_comboProc, h, CB_GETDROPPEDSTATE, 0, 0);
  const LRESULT r = CallWindowProcW(g_comboProc, h, msg, wp, lp);
  if (msg == WM_LBUTTONDOWN && !before && CallWindowProcW(g_comboProc, h, CB_GETDROPPEDSTATE, 0, 0))
    g_listsDropped->Add();
  return r;
}

// The sample's lists dialog in a live window on an Xvfb of the benchmark's own, its drop-down
// list 1080 holding a dozen items; the relay's X window on the same server.
struct LiveLists {
  kvtest::Xvfb xvfb;
  kvtest::XClient x;
  windowsbench::XRelay relay;
  std::unique_ptr<RunningSample> sample;
  HWND combo = nullptr;
  kvtest::XWindowId dialogX = 0;
  POINT field{};  // the middle of the combo box's field in the X window
  std::string error, placement;
  Signal dropped;

  LiveLists() {
    if (!kvtest::OnPath("Xvfb") || !xvfb.Start() || !x.Connect(xvfb)) {
      error = "no Xvfb";
      return;
    }
    placement = PlaceXvfb(xvfb.pid());
    sample = std::make_unique<RunningSample>(104, u"Lists");
    combo = GetDlgItem(sample->dialog, 1080);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < 12; ++i) {
      const std::u16string item = u"Choice " + std::u16string(1, char16_t(u'A' + i));
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, 5, 0);
    g_listsDropped = &dropped;
    g_comboProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(combo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ComboWatch)));
    if (!relay.Start(
            xvfb.display(), xvfb.authority(),
            [this](windowsbench::XRelay::Kind kind) {
              if (kind == windowsbench::XRelay::Kind::Button) PostTap();
            },
            &error))
      return;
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
    relay.Stop();
    sample.reset();
    g_listsDropped = nullptr;
    x.Close();
    xvfb.Stop();
  }
  // The tap's messages, as the posted row posts them.
  void PostTap() {
    PostMessageW(combo, WM_LBUTTONDOWN, 1, MAKELPARAM(10, 10));
    PostMessageW(combo, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  }
  // The dropped list shown and drawn, then closed outside the timing.
  void WaitListDrawn(benchmark::State& st, long want) {
    HWND list = nullptr;
    if (!dropped.WaitFor(want) || !(list = FindWindowW(u"ComboLBox", nullptr)))
      return st.SkipWithError("the list did not drop");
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
    const long n = live.dropped.value();
    live.x.Click(live.dialogX, live.field.x, live.field.y);
    live.WaitListDrawn(st, n + 1);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_LiveTapToDroppedList)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

// Baseline: the tap's messages posted to the combo box.
void BM_PostedTapToDroppedList(benchmark::State& st) {
  LiveLists live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const long n = live.dropped.value();
    live.PostTap();
    live.WaitListDrawn(st, n + 1);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_PostedTapToDroppedList)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

// Floor: the same click sent the same way to the relay's X window, whose thread posts the
// tap's messages to the combo box.
void BM_RelayedTapToDroppedList(benchmark::State& st) {
  LiveLists live;
  if (!live.error.empty()) return st.SkipWithError(live.error.c_str());
  for (auto _ : st) {
    const long n = live.dropped.value();
    live.x.Click(live.relay.window(), live.field.x, live.field.y);
    live.WaitListDrawn(st, n + 1);
  }
  st.SetLabel(live.placement);
}
KV_BENCHMARK(BM_RelayedTapToDroppedList)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  int rc = kvtest::MaybeRunChild(argc, argv);
  if (rc >= 0) return rc;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
