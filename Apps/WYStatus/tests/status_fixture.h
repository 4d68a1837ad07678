// WYStatus run in the test's process: WinMain on a thread of its own, worked through the
// test driver on the device's virtual clock.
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
#include "plat/modules.h"
#include "wystatus/wystatus.h"

namespace statustest {

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}

// The page dialogs' templates and their lists.
struct PageInfo {
  int row;     // its row in the frame (0-based)
  int listId;  // its list
};
inline constexpr PageInfo kSignal{0, wystatus::IDC_SIGNAL_LIST};
inline constexpr PageInfo kProfile{1, wystatus::IDC_PROFILE_LIST};
inline constexpr PageInfo kIpv4{2, wystatus::IDC_IPV4_LIST};
inline constexpr PageInfo kLog{3, wystatus::IDC_LOG_LIST};
inline constexpr PageInfo kVersions{4, wystatus::IDC_VERSION_LIST};

class StatusProgram {
 public:
  ~StatusProgram() { Stop(); }

  // Starts WinMain; the main dialog once it is up (NULL when it did not come up).
  HWND Start() {
    done_ = false;
    thread_ = std::thread([this] {
      result_ = wystatus::WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 1);
      kvwin::EndThreadWindows();
      done_ = true;
    });
    if (!kvtest::WaitUntil([this] { return PageFrameMainWindow() != nullptr || done_.load(); }, 20000)) return nullptr;
    kvwin::WaitIdle();
    main_ = PageFrameMainWindow();
    return main_;
  }
  // Ends the program (as the policy watcher does) and answers its result.
  int Stop() {
    if (!thread_.joinable()) return result_;
    if (HWND m = PageFrameMainWindow()) PostMessageW(m, WM_PAGE_FRAME_CLOSE, 0, 0);
    thread_.join();
    return result_;
  }
  bool Done() const { return done_; }
  int Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

  HWND main() const { return main_; }
  HWND Page(const PageInfo& p) const {
    return GetPageWindow(p.row);
  }
  HWND List(const PageInfo& p) const { return GetDlgItem(Page(p), p.listId); }
  // Opens a page by its row's digit and lets it slide in.
  void Open(const PageInfo& p) {
    if (kvwin::Read(GetDlgItem(main_, IDC_PAGE_LIST)).visible == false) Back();
    kvwin::Type(std::u16string(1, static_cast<char16_t>(u'1' + p.row)));
    kvwin::AdvanceClock(100);
  }
  // Opens the IPv4 page and waits until its first refresh has written the rows (its refresher
  // runs on a thread of its own, which the driver's idle wait does not cover).
  void OpenIpv4() {
    SetText(kIpv4, 0, u"");
    Open(kIpv4);
    kvwin::AdvanceClock(60);
    kvtest::WaitUntil([&] { return !ValueAt(kIpv4, 0).empty(); }, 5000);
    kvwin::WaitIdle();
  }
  // Writes a value cell as a refresh would (a marker the test can look for).
  void SetText(const PageInfo& p, int row, const char16_t* text) {
    LVITEMW it{};
    it.iSubItem = 1;
    it.pszText = const_cast<LPWSTR>(text);
    SendMessageW(List(p), LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  }
  void Back() {
    kvwin::Key(VK_ESCAPE);
    kvwin::AdvanceClock(100);
  }
  // The value column of a two-column page list, by label (rows without a label by index).
  std::vector<std::pair<std::u16string, std::u16string>> Rows(const PageInfo& p) const {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    for (const auto& r : kvwin::Read(List(p)).rows)
      out.emplace_back(r.cells.size() > 0 ? r.cells[0] : u"", r.cells.size() > 1 ? r.cells[1] : u"");
    return out;
  }
  std::u16string Value(const PageInfo& p, const std::u16string& label) const {
    for (const auto& [l, v] : Rows(p))
      if (l == label) return v;
    return u"<no row>";
  }
  std::u16string ValueAt(const PageInfo& p, size_t row) const {
    auto rows = Rows(p);
    return row < rows.size() ? rows[row].second : u"<no row>";
  }
  // The log page's lines.
  std::vector<std::u16string> LogLines() const { return kvwin::Read(List(kLog)).items; }

  // Writes 1x and 3x snapshots of the main dialog when KV_SNAPSHOT_DIR is set.
  void Snap(const std::string& name) const {
    const char* dir = std::getenv("KV_SNAPSHOT_DIR");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    for (int scale : {1, 3})
      kvwin::Snapshot(main_, scale, (std::filesystem::path(dir) / (name + "@" + std::to_string(scale) + "x.png")).string());
  }

 private:
  static HWND GetPageWindow(int row);

  std::thread thread_;
  std::atomic<bool> done_{false};
  int result_ = -2;
  HWND main_ = nullptr;
};

// The page dialog of a row.
inline HWND StatusProgram::GetPageWindow(int row) {
  PAGE_FRAME* frame = wystatus::FrameHost().frame;
  if (!frame || row < 0 || row >= PAGE_FRAME_MAX_PAGES) return nullptr;
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(frame->pageWindows[row]));
}

}  // namespace statustest
