// peghelp: the device's help viewer. Programs start it ("peghelp.exe") with a help topic as
// its command line: "file:\Windows\Help\Program.htm#Section" or a path relative to
// \Windows ("Help\Program.htm#Section").
//
// Every start is recorded: one line in <device root>/run/help/requests.log, the topic as
// given, a tab, then what became of it: "shown <host file>" when the file exists on the
// device and the browser was started with it, "found <host file>" when it exists but no
// browser could be started, or "missing" when there is no such file. The browser is the
// device setting "HelpBrowser" (default "xdg-open"; empty: none), started directly (no
// shell) with the file's address as its one argument.
//
// The topic's path stays inside the device's file system: ".." components, and files whose
// real place lies outside it (through links), count as missing.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "plat/device.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kUsageText[] =
    "usage: peghelp [--device DIR] TOPIC\n"
    "  TOPIC         \"file:\\Windows\\Help\\Program.htm#Section\", or a path relative to \\Windows\n"
    "                (\"Help\\Program.htm#Section\"); the file is shown in the browser of the device\n"
    "                setting HelpBrowser and the request is recorded in run/help/requests.log\n"
    "  --device DIR  the device (default: $KOVANE_DEVICE)\n"
    "  -h, --help    print this text\n";

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The host file of a device path (components compared without regard to ASCII case), or
// an empty path.
fs::path Resolve(const std::string& devicePath) {
  fs::path root = plat::DeviceRoot() / "fs";
  fs::path at = root;
  std::string part;
  std::vector<std::string> parts;
  for (char c : devicePath + "\\") {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  std::error_code ec;
  for (const auto& p : parts) {
    if (p == "." || p == "..") return {};
    fs::path next;
    for (const auto& e : fs::directory_iterator(at, ec))
      if (Lower(e.path().filename().string()) == Lower(p)) {
        next = e.path();
        if (e.path().filename().string() == p) break;
      }
    if (ec || next.empty()) return {};
    at = next;
  }
  fs::path real = fs::canonical(at, ec);
  fs::path realRoot = fs::canonical(root, ec);
  if (ec || !fs::is_regular_file(real)) return {};
  auto rel = real.lexically_relative(realRoot);
  if (rel.empty() || *rel.begin() == "..") return {};
  return real;
}

bool StartBrowser(const std::string& browser, const std::string& address) {
  std::vector<char*> argv = {const_cast<char*>(browser.c_str()), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, browser.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Openers such as xdg-open hand the file on and end; a browser started directly keeps
  // running on its own.
  waitpid(pid, &status, WNOHANG);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  // A topic is a path: an argument that starts with '-' is an option.
  if (argc > 1 && argv[1][0] == '-') {
    const std::string option = argv[1];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsageText, stdout);
      return 0;
    }
    std::fprintf(stderr, "peghelp: unknown option '%s'\n%s", option.c_str(), kUsageText);
    return 2;
  }
  std::string topic;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) topic += ' ';
    topic += argv[i];
  }

  std::string path = topic;
  if (Lower(path.substr(0, 5)) == "file:") path = path.substr(5);
  std::string anchor;
  if (auto hash = path.find('#'); hash != std::string::npos) {
    anchor = path.substr(hash);
    path = path.substr(0, hash);
  }
  if (!path.empty() && path[0] != '\\' && path[0] != '/') path = "\\Windows\\" + path;

  std::string outcome = "missing";
  fs::path file = path.empty() ? fs::path() : Resolve(path);
  if (!file.empty()) {
    std::string browser = plat::GetDeviceSetting("HelpBrowser", "xdg-open");
    bool shown = !browser.empty() && StartBrowser(browser, "file://" + file.string() + anchor);
    outcome = (shown ? "shown " : "found ") + file.string();
  }
  fs::path log = plat::DeviceRoot() / "run" / "help";
  plat::MakePrivateDir(log);
  std::ofstream(log / "requests.log", std::ios::app) << topic << '\t' << outcome << '\n';
  return 0;
}
