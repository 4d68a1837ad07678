// The window system's costs, each beside a baseline measured in the same run:
//  - SendMessageW to a control beside a plain virtual call chain doing the same work;
//  - a posted message's trip through the thread's own queue;
//  - a message posted to another process's window and answered by a post back, beside a
//    round trip over the platform's point-to-point message queues between two processes.
#include <benchmark/benchmark.h>

#include <string>

#include "kvtest/kvtest.h"
#include "plat/dialogs.h"
#include "plat/kernel.h"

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
  HWND w = CreateWindowExW(0, u"STATIC", u"Echo", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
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

}  // namespace

int main(int argc, char** argv) {
  int rc = kvtest::MaybeRunChild(argc, argv);
  if (rc >= 0) return rc;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
