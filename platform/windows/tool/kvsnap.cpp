// kvsnap: snapshots of the top-level windows of the programs running on a device, as PNG.
//
//   kvsnap [--device DIR] [--out DIR] [--scale N]... [--title TEXT] [--pid N] [--all] [--window]
//
// Each visible top-level window (every one with --all; only those titled TEXT or of
// process N when given) is asked to draw itself at each scale (default 1 and 3): the screen
// as a person sees it around the window (the task bar, the program's windows with their
// caption bars, its menu bar and input panel), or with --window the window alone with its
// caption bar. Its program's own loop writes the picture, which lands in the out folder (default: the
// current folder) as <title>-<window>@<scale>x.png. Prints the files written.
// Exit status: 0 every snapshot written, 1 some window did not answer in time (its
// program is busy or stopped) or nothing matched, 2 bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/kernel.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: kvsnap [--device DIR] [--out DIR] [--scale N]... [--title TEXT] [--pid N] [--all] [--window]\n"
    "  --out DIR     where the PNG files go (default: the current folder)\n"
    "  --scale N     image pixels per device pixel, 1 to 8 (repeatable; default 1 and 3)\n"
    "  --title TEXT  only windows with this title\n"
    "  --pid N       only windows of this process\n"
    "  --all         hidden windows too\n"
    "  --window      the window alone with its caption bar (default: the screen around it,\n"
    "                with the task bar, the program's menu bar and input panel)\n"
    "  -h, --help    print this text\n"
    "--device DIR names the device (default: $KOVANE_DEVICE). Exit status: 0 every snapshot\n"
    "written, 1 a window did not answer in time or nothing matched, 2 bad command line.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "kvsnap: %s\n%s", problem, kUsageText);
  return kUsage;
}

// A file name part from a window title: letters, digits, '-' and '_' kept, the rest '_'.
std::string Safe(const std::u16string& title) {
  std::string out;
  for (char16_t c : title) {
    bool keep =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    out.push_back(keep ? static_cast<char>(c) : '_');
    if (out.size() >= 40) break;
  }
  return out.empty() ? "window" : out;
}

bool Number(const char* s, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  std::filesystem::path out = ".";
  std::vector<int> scales;
  std::u16string title;
  bool byTitle = false, all = false;
  kvwin::SnapshotView view = kvwin::SnapshotView::Screen;
  long pid = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return kOk;
    }
    if (a == "--out") {
      const char* v = value();
      if (!v) return Usage("--out needs a folder");
      out = v;
    } else if (a == "--scale") {
      const char* v = value();
      long s = 0;
      if (!v || !Number(v, 1, 8, &s)) return Usage("--scale needs a number from 1 to 8");
      scales.push_back(static_cast<int>(s));
    } else if (a == "--title") {
      const char* v = value();
      if (!v) return Usage("--title needs a text");
      title = plat::ToUtf16(v);
      byTitle = true;
    } else if (a == "--pid") {
      const char* v = value();
      if (!v || !Number(v, 1, 0x7FFFFFFF, &pid)) return Usage("--pid needs a process id");
    } else if (a == "--all") {
      all = true;
    } else if (a == "--window") {
      view = kvwin::SnapshotView::Window;
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (scales.empty()) scales = {1, 3};
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (!std::filesystem::is_directory(out)) {
    std::fprintf(stderr, "kvsnap: cannot make the folder %s\n", out.string().c_str());
    return kFailed;
  }

  struct Pending {
    std::string from;
    std::filesystem::path to;
  };
  std::vector<Pending> pending;
  long request = (static_cast<long>(GetCurrentProcessId()) & 0xFFFFF) << 8;
  for (const auto& w : kvwin::DeviceWindows()) {
    if ((!all && !w.visible) || (byTitle && w.title != title) || (pid && w.pid != static_cast<DWORD>(pid))) continue;
    for (int s : scales) {
      std::string from = kvwin::RequestSnapshot(w.hwnd, s, ++request, view);
      char name[32];
      std::snprintf(name, sizeof name, "-%08x@%dx.png", static_cast<unsigned>(reinterpret_cast<uintptr_t>(w.hwnd)), s);
      if (from.empty()) {
        std::fprintf(stderr, "kvsnap: the window %s is gone\n", plat::ToUtf8(w.title).c_str());
        continue;
      }
      pending.push_back({from, out / (Safe(w.title) + name)});
    }
  }
  if (pending.empty()) {
    std::fprintf(stderr, "kvsnap: no window to snapshot\n");
    return kFailed;
  }
  // The programs answer from their own loops: wait a while for each file (a loaded machine
  // draws a large window at 3x under the sanitizers in seconds).
  int status = kOk;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const auto& p : pending) {
    while (!std::filesystem::exists(p.from) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::filesystem::rename(p.from, p.to, ec);
    if (ec) {
      std::filesystem::copy_file(p.from, p.to, std::filesystem::copy_options::overwrite_existing, ec);
      std::filesystem::remove(p.from);
    }
    if (ec) {
      std::fprintf(stderr, "kvsnap: no snapshot for %s\n", p.to.string().c_str());
      status = kFailed;
      continue;
    }
    std::printf("%s\n", p.to.string().c_str());
  }
  return status;
}
