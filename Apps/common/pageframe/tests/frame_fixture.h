// The frame tests' program: the page frame run on a thread of its own with dummy pages
// (dialog 201 of the tests' resources), recording what the pages and the help launcher see.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "pageframe/pageframe.h"

namespace frametest {

inline std::mutex g_lock;
inline std::vector<std::string> g_seen;  // "show A 0", "hide A", "help 2"
inline std::vector<std::u16string> g_titles;
inline std::vector<int> g_dialogs;  // per title: the dialog to create (201, or a missing one)

inline void Record(const std::string& s) {
  std::lock_guard<std::mutex> g(g_lock);
  g_seen.push_back(s);
}
inline std::vector<std::string> Seen() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_seen;
}
inline void ClearSeen() {
  std::lock_guard<std::mutex> g(g_lock);
  g_seen.clear();
}

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}

// Posted to a page: the page calls PageFrameReset on the frame's thread (as the diagnostics
// program's mode watcher does).
inline constexpr UINT kResetMessage = WM_APP + 7;
inline PAGE_FRAME_HOST* g_host = nullptr;

inline INT_PTR CALLBACK DummyPageProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      g_host = reinterpret_cast<PAGE_FRAME_HOST*>(lp);
      return TRUE;
    case kResetMessage:
      PageFrameReset(g_host);
      return TRUE;
    case WM_PAGE_SHOW: {
      // A page with a list (dialog 202) lays it out down to its bottom edge, as the programs'
      // pages do when they are shown.
      if (HWND list = GetDlgItem(h, 2003)) {
        RECT rc{};
        GetClientRect(h, &rc);
        MoveWindow(list, 0, 24, rc.right, rc.bottom - 24, TRUE);
      }
      WCHAR t[64] = {};
      GetDlgItemTextW(h, 2001, t, 64);
      Record("show " + Narrow(t) + " " + std::to_string(lp));
      return TRUE;
    }
    case WM_PAGE_HIDE: {
      WCHAR t[64] = {};
      GetDlgItemTextW(h, 2001, t, 64);
      Record("hide " + Narrow(t));
      return TRUE;
    }
    default:
      (void)wp;
      return FALSE;
  }
}

inline void CreateDummyPages(HWND main, HWND list, PAGE_FRAME_HOST* host) {
  for (size_t i = 0; i < g_titles.size(); ++i) {
    const int dialog = i < g_dialogs.size() ? g_dialogs[i] : 201;
    if (PageFrameAddPage(nullptr, dialog, main, DummyPageProc, host, static_cast<int>(i), g_titles[i].c_str(), list)) {
      HWND page = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(host->frame->pageWindows[host->frame->rowCount - 1]));
      SetDlgItemTextW(page, 2001, g_titles[i].substr(0, 40).c_str());
    }
  }
}

inline void RecordHelp(int pageId) { Record("help " + std::to_string(pageId)); }

// The frame on a thread of its own over a fresh device on the virtual clock.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    ClearSeen();
    g_titles = {u"Alpha", u"Bravo", u"Charlie", u"Delta", u"Echo"};
    g_dialogs.clear();
    program_.instance = nullptr;
    program_.titleString = 6;
    program_.quitString = 7;
    program_.backBitmaps[0] = 125;
    program_.backBitmaps[1] = 126;
    program_.backBitmaps[2] = 127;
    program_.sipState = SIP_FORCEDOWN;
    program_.shellCallsAtInit = TRUE;
    program_.shell = &shell_;
    program_.createPages = CreateDummyPages;
    program_.launchHelp = RecordHelp;
    host_.services = &services_;
    host_.adapterInfo = &adapter_;
    host_.program = &program_;
  }
  void TearDown() override {
    if (thread_.joinable()) {
      if (HWND m = PageFrameMainWindow()) PostMessageW(m, WM_PAGE_FRAME_CLOSE, 0, 0);
      thread_.join();
    }
    if (shell_.aygshell) FreeLibrary(shell_.aygshell);
    kvwin::EndThreadWindows();
  }

  // Starts the frame; the main dialog once it is up.
  HWND Start() {
    done_ = false;
    thread_ = std::thread([this] {
      result_ = PageFrameRun(&host_);
      kvwin::EndThreadWindows();
      done_ = true;
    });
    EXPECT_TRUE(kvtest::WaitUntil([] { return PageFrameMainWindow() != nullptr; }, 5000));
    kvwin::WaitIdle();
    main_ = PageFrameMainWindow();
    return main_;
  }
  // Waits for the frame to end; its result.
  INT_PTR Join() {
    thread_.join();
    return result_;
  }
  bool Ended() {
    kvwin::WaitIdle();
    return kvtest::WaitUntil([this] { return done_.load(); }, 2000);
  }
  // Lets a slide run to its end (five frames of 15 ms).
  void Settle() { kvwin::AdvanceClock(100); }

  HWND List() { return GetDlgItem(main_, IDC_PAGE_LIST); }
  HWND Back() { return GetDlgItem(main_, IDC_PAGE_BACK); }
  std::u16string Title() { return kvwin::Read(GetDlgItem(main_, IDC_PAGE_TITLE)).text; }
  std::vector<std::u16string> Rows() { return kvwin::Read(List()).items; }
  PAGE_FRAME* Frame() { return host_.frame; }
  HWND PageOfRow(int row) {
    return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(Frame()->pageWindows[row]));
  }
  // Selects a row as the program would (no tap).
  void SetItemStateForTest(int item) {
    LVITEMW it{};
    it.state = it.stateMask = LVIS_SELECTED;
    SendMessageW(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
  }
  // Moves the focus to a control of the main dialog (on its own thread).
  void SetFocusForTest(HWND control) {
    SendMessageW(main_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    kvwin::WaitIdle();
  }
  // The row of the page shown (-1 for the list).
  LONG Current() { return Frame()->currentRow; }

  kvtest::TempDevice device_;
  SHELL_RECORD shell_{};
  SERVICES_API_TABLE services_{};
  WYS_AdapterInfo adapter_{};
  PAGE_FRAME_PROGRAM program_{};
  PAGE_FRAME_HOST host_{};
  std::thread thread_;
  std::atomic<bool> done_{false};
  INT_PTR result_ = -2;
  HWND main_ = nullptr;
};

}  // namespace frametest
