// WYDiag run in the test's process: its entry on a thread of its own, worked through the test
// driver on the device's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "pages.h"
#include "plat/kernel.h"
#include "plat/kernel_diag.h"
#include "plat/modules.h"
#include "wydiag/wydiag.h"

namespace diagtest {

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}

inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class DiagProgram {
 public:
  ~DiagProgram() { Stop(); }

  // Starts the program (with another page creator when given); the main dialog once it is up
  // (NULL when it did not come up).
  HWND Start(PAGE_CREATOR creator = nullptr) {
    done_ = false;
    thread_ = std::thread([this, creator] {
      result_ = creator ? wydiag::RunProgram(GetModuleHandleW(nullptr), creator)
                        : wydiag::WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 1);
      kvwin::EndThreadWindows();
      done_ = true;
    });
    if (!kvtest::WaitUntilHoldingClock([this] { return PageFrameMainWindow() != nullptr || done_.load(); }, 20000))
      return nullptr;
    kvwin::WaitIdle();
    main_ = PageFrameMainWindow();
    return main_;
  }
  // Ends the program as the policy watcher does; its result.
  int Stop() {
    if (!thread_.joinable()) return result_;
    if (HWND m = PageFrameMainWindow()) PostMessageW(m, WM_PAGE_FRAME_CLOSE, 0, 0);
    thread_.join();
    return result_;
  }
  bool Done() const { return done_; }

  HWND main() const { return main_; }
  HWND PageList() const { return GetDlgItem(main_, IDC_PAGE_LIST); }
  std::vector<std::u16string> Rows() const { return kvwin::Read(PageList()).items; }
  // The page dialog of a page id, or NULL when the list has no row for it.
  static HWND Page(int pageId) {
    PAGE_FRAME* frame = wydiag::FrameHost().frame;
    if (!frame || pageId < 0 || pageId >= PAGE_FRAME_MAX_PAGES || frame->rowOfPage[pageId] < 0) return nullptr;
    return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(frame->pageWindows[frame->rowOfPage[pageId]]));
  }
  template <class T>
  static T* Object(int pageId) {
    HWND page = Page(pageId);
    return page ? reinterpret_cast<T*>(GetWindowLongPtrW(page, DWLP_USER)) : nullptr;
  }
  static HWND Control(int pageId, int id) { return GetDlgItem(Page(pageId), id); }
  static LONG ShownRow() {
    PAGE_FRAME* frame = wydiag::FrameHost().frame;
    return frame ? frame->currentRow : -2;
  }
  // Opens a page through the frame (WM_PAGE_SHOW to the main dialog) and lets it slide in and
  // take its first refresh.
  void Open(int pageId, DWORD settle = 60) {
    SendMessageW(main_, WM_PAGE_SHOW, static_cast<WPARAM>(pageId), 0);
    kvwin::AdvanceClock(100);
    if (settle) kvwin::AdvanceClock(settle);
  }
  void Back() {
    SendMessageW(main_, WM_COMMAND, IDC_PAGE_BACK, 0);
    kvwin::AdvanceClock(100);
  }
  // A list view's value column by row.
  static std::vector<std::u16string> Values(HWND list, int column = 1) {
    std::vector<std::u16string> out;
    for (const auto& r : kvwin::Read(list).rows) out.push_back(column < static_cast<int>(r.cells.size()) ? r.cells[column] : u"");
    return out;
  }
  // Types a text into a combo box's edit (focused first) replacing what it held.
  static void TypeInto(HWND combo, const std::u16string& text) {
    SetWindowTextW(combo, u"");
    SetFocus(combo);
    kvwin::WaitIdle();
    kvwin::Type(text);
  }

  // Writes 1x and 3x snapshots of a top-level window when KV_SNAPSHOT_DIR is set.
  static void Snap(HWND top, const std::string& name) {
    const char* dir = std::getenv("KV_SNAPSHOT_DIR");
    if (!dir || !top) return;
    std::filesystem::create_directories(dir);
    for (int scale : {1, 3})
      kvwin::Snapshot(top, scale, (std::filesystem::path(dir) / (name + "@" + std::to_string(scale) + "x.png")).string());
  }
  void Snap(const std::string& name) const { Snap(main_, name); }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  int result_ = -2;
  HWND main_ = nullptr;
};

// The ICMP Ping page's test: its worker waits for the next pulse (so a tick of the go timer
// is never lost to a worker still busy with the last echo).
inline bool PingWorkerWaiting() {
  auto* page = DiagProgram::Object<wydiag::CIcmpPingPage>(wydiag::kPingPage);
  return page && page->goEvent() && plat::kernel::WaitersOf(page->goEvent()) == 1;
}

// Runs n echoes of a running ping test: each second of the device clock once the worker waits
// for it, then until Total Tx has moved on.
inline bool RunEchoes(int n) {
  HWND list = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_LIST);
  for (int i = 0; i < n; ++i) {
    if (!kvtest::WaitUntilHoldingClock(PingWorkerWaiting, 10000)) return false;
    const std::u16string before = DiagProgram::Values(list)[3];
    kvwin::AdvanceClock(1000);
    if (!kvtest::WaitUntilHoldingClock([&] { return DiagProgram::Values(list)[3] != before; }, 10000)) return false;
  }
  return kvtest::WaitUntilHoldingClock(PingWorkerWaiting, 10000);
}

}  // namespace diagtest
