// Shared pieces of the window system's tests: a temporary device on the virtual clock, and
// a thread that runs a message loop and runs calls on it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/gdi.h"
#include "plat/kernel.h"
#include "plat/msgqueue.h"
#include "plat/resources.h"

namespace wtest {

class WinTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  void TearDown() override { kvwin::EndThreadWindows(); }
  kvtest::TempDevice device_;
};

// A thread with a message loop (GetMessageW, DispatchMessageW) that ends on WM_QUIT. Run
// calls a function on it (posted to its queue) and waits for its result.
class LoopThread {
 public:
  static constexpr UINT kRun = WM_APP + 0x3FF;
  LoopThread() {
    std::promise<DWORD> id;
    auto f = id.get_future();
    thread_ = std::thread([this, &id] {
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
      id.set_value(GetCurrentThreadId());
      while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (!m.hwnd && m.message == kRun) {
          (*reinterpret_cast<std::function<void()>*>(m.lParam))();
          continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    });
    threadId_ = f.get();
  }
  ~LoopThread() { Quit(); }
  template <class F>
  auto Run(F f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> p;
    auto fut = p.get_future();
    std::function<void()> call = [&] {
      if constexpr (std::is_void_v<R>) {
        f();
        p.set_value();
      } else {
        p.set_value(f());
      }
    };
    PostThreadMessageW(threadId_, kRun, 0, reinterpret_cast<LPARAM>(&call));
    return fut.get();
  }
  void Quit() {
    if (!thread_.joinable()) return;
    Run([] { PostQuitMessage(0); });
    thread_.join();
  }
  DWORD id() const { return threadId_; }

 private:
  std::thread thread_;
  DWORD threadId_ = 0;
};

// A top-level window on a loop thread whose WM_PAINT draws what `paint` says; its other
// messages go to `proc` first (0 answers: the default).
struct Drawn {
  static inline std::function<void(HDC)> paint;
  static inline std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*)> proc;
  static LRESULT Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT && paint) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      paint(dc);
      EndPaint(h, &ps);
      return 0;
    }
    bool handled = false;
    if (proc) {
      LRESULT r = proc(h, m, wp, lp, &handled);
      if (handled) return r;
    }
    return DefWindowProcW(h, m, wp, lp);
  }
};

class DrawnWindowTest : public WinTest {
 protected:
  void TearDown() override {
    if (window_) loop_.Run([&] { DestroyWindow(window_); });
    loop_.Quit();
    Drawn::paint = nullptr;
    Drawn::proc = nullptr;
    WinTest::TearDown();
  }
  HWND Make(int w, int h) {
    window_ = loop_.Run([&] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Drawn::Proc;
      wc.lpszClassName = u"Drawn";
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      RegisterClassW(&wc);
      return CreateWindowExW(0, u"Drawn", u"Drawn", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr,
                             nullptr);
    });
    return window_;
  }
  LoopThread loop_;
  HWND window_ = nullptr;
};

// A message as it travels to another process's inbox.
struct PostedRecord {
  DWORD hwnd;
  UINT msg;
  unsigned long long wParam;
  long long lParam;
};
static_assert(sizeof(PostedRecord) == 24);

// The start time of a process as its message inbox is named after it.
inline unsigned long long StartTimeOf(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(s.substr(s.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i) {
  }
  return std::stoull(field);
}

// Another process's inbox opened for writing, as any process of the device's owner can: what
// is written there bypasses every check of the posting side.
class ForeignInbox {
 public:
  explicit ForeignInbox(int pid) {
    const std::string name = "kvwin.inbox." + std::to_string(pid) + "." + std::to_string(StartTimeOf(pid));
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 1024, sizeof(PostedRecord), FALSE};
    queue_ = CreateMsgQueue(plat::ToUtf16(name).c_str(), &o);
  }
  ~ForeignInbox() {
    if (queue_) CloseMsgQueue(queue_);
  }
  ForeignInbox(const ForeignInbox&) = delete;
  ForeignInbox& operator=(const ForeignInbox&) = delete;
  bool ok() const { return queue_ != nullptr; }
  // Writes a record, or any bytes; a full inbox is waited for (the reader drains it).
  bool Write(const PostedRecord& r) { return Write(&r, sizeof r); }
  bool Write(const void* bytes, DWORD size) {
    return WriteMsgQueue(queue_, const_cast<void*>(bytes), size, INFINITE, 0) != FALSE;
  }

 private:
  HANDLE queue_ = nullptr;
};

inline DWORD HandleValue(HWND h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace wtest
