// SendMessageW to a control beside a plain virtual call chain doing the same work, and a
// posted message's round trip through the thread's queue.
#include <benchmark/benchmark.h>

#include "kvtest/kvtest.h"
#include "plat/dialogs.h"

namespace {

// The same work as the edit's EM_GETLIMITTEXT answered through a control object.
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

}  // namespace

BENCHMARK_MAIN();
