// wydiag_demo: the diagnostics program's ICMP Ping page as a person works it, for the demo.
//
//   wydiag_demo [--device DIR] --out DIR [ADDRESS]
//
// Runs WYDiag (its own code, on a thread of this process) on the running device, opens the
// ICMP Ping page, types ADDRESS (default 127.0.0.1: echoes go to loopback addresses only)
// and taps Start Test, waits until three echoes were answered, and writes pictures of the
// program's window at 1x and 3x into DIR ("WYDiag-ICMP_Ping@<scale>x.png", printed as they are
// written). Then it stops the test and ends the program. Waits are bounded (60 s of real time
// for the page to be ready, 30 s for the echoes). Exit status: 0 pictures written, 1 a step
// failed (said on standard error), 2 bad command line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvwin/driver.h"
#include "pageframe/pageframe.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "wydiag/wydiag.h"

namespace {

const char kUsageText[] =
    "usage: wydiag_demo [--device DIR] --out DIR [ADDRESS]\n"
    "  --out DIR     where the pictures of the ICMP Ping page go\n"
    "  ADDRESS       the address pinged (default 127.0.0.1; loopback addresses only)\n"
    "  --device DIR  the running device (default: $KOVANE_DEVICE)\n"
    "  -h, --help    print this text\n"
    "Exit status: 0 pictures written, 1 a step failed, 2 bad command line.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "wydiag_demo: %s\n%s", problem, kUsageText);
  return 2;
}

// Polls done every 50 ms of real time until it holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

HWND PingControl(int id) {
  PAGE_FRAME* frame = wydiag::FrameHost().frame;
  if (!frame || frame->rowOfPage[wydiag::kPingPage] < 0) return nullptr;
  auto page = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(frame->pageWindows[frame->rowOfPage[wydiag::kPingPage]]));
  return GetDlgItem(page, id);
}

// The ping list's value of a row ("" when there is none).
std::u16string Value(size_t row) {
  const auto rows = kvwin::Read(PingControl(wydiag::IDC_PING_LIST)).rows;
  return row < rows.size() && rows[row].cells.size() > 1 ? rows[row].cells[1] : u"";
}

int Fail(const char* step) {
  std::fprintf(stderr, "wydiag_demo: %s\n", step);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  std::filesystem::path out;
  std::u16string address = u"127.0.0.1";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsageText, stdout);
      return 0;
    }
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      address = plat::ToUtf16(a);
    } else {
      return Usage(("unknown option '" + a + "'").c_str());
    }
  }
  if (out.empty()) return Usage("--out DIR is needed");
  std::error_code ec;
  std::filesystem::create_directories(out, ec);

  std::atomic<bool> ended{false};
  std::thread program([&] {
    wydiag::WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 1);
    kvwin::EndThreadWindows();
    ended = true;
  });
  int result = 0;
  HWND main = nullptr;
  HWND start = nullptr;
  if (!WaitFor([&] { return (main = PageFrameMainWindow()) != nullptr || ended; }, 60) || !main) {
    result = Fail("WYDiag's window did not come up");
  } else {
    kvwin::WaitIdle();
    SendMessageW(main, WM_PAGE_SHOW, static_cast<WPARAM>(wydiag::kPingPage), 0);
    kvwin::WaitIdle();
    start = PingControl(wydiag::IDC_PING_START);
    // Start Test is enabled once the page has found the radio associated.
    if (!start || !WaitFor([&] { return kvwin::WaitIdle() && kvwin::Read(start).enabled; }, 60)) {
      result = Fail("the ICMP Ping page did not become ready (is the device connected to a network?)");
    } else {
      // The address typed where the page takes it: the combo box's edit, once the page has
      // slid in and the edit has the focus.
      HWND combo = PingControl(wydiag::IDC_PING_ADDRESS);
      const bool focused = WaitFor(
          [&] {
            if (!kvwin::WaitIdle() || !kvwin::Read(combo).visible) return false;
            HWND focus = kvwin::Focus();
            if (focus == combo || (focus && GetParent(focus) == combo)) return true;
            SetFocus(combo);
            return false;
          },
          30);
      SetWindowTextW(combo, u"");
      kvwin::WaitIdle();
      kvwin::Type(address);
      if (!focused || !WaitFor([&] { return kvwin::WaitIdle() && kvwin::Read(combo).text == address; }, 10)) {
        result = Fail("the address could not be typed into the ICMP Ping page");
      } else {
        kvwin::Click(start);
      }
    }
    if (result == 0) {
      // Total Rx (row 4) counts the echoes answered.
      if (!WaitFor([&] { return kvwin::WaitIdle() && std::atoi(plat::ToUtf8(Value(4)).c_str()) >= 3; }, 30)) {
        result = Fail(("no echo of " + plat::ToUtf8(address) + " was answered (Total Rx " + plat::ToUtf8(Value(4)) +
                       ", Lost " + plat::ToUtf8(Value(5)) + ")")
                          .c_str());
      } else {
        for (int scale : {1, 3}) {
          const auto file = out / ("WYDiag-ICMP_Ping@" + std::to_string(scale) + "x.png");
          if (!kvwin::Snapshot(main, scale, file.string())) {
            result = Fail(("cannot write " + file.string()).c_str());
            break;
          }
          std::printf("%s\n", file.c_str());
        }
      }
      if (kvwin::Read(start).text.find(u"Stop") != std::u16string::npos) kvwin::Click(start);
    }
  }
  // The program ends as its policy watcher ends it; a box it shows (the suite disabled, no
  // services) is answered first. A program that does not end in 10 s ends with this process.
  for (int i = 0; i < 200 && !ended; ++i) {
    if (kvwin::MessageBoxWindow()) kvwin::AnswerMessageBox(IDOK);
    if (HWND m = PageFrameMainWindow()) PostMessageW(m, WM_PAGE_FRAME_CLOSE, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    std::fprintf(stderr, "wydiag_demo: WYDiag did not end\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  program.join();
  return result;
}
