// Every tool of the project, run as a real process: -h and --help print its usage (a line
// for each command or option) to standard output and exit 0; a wrong command line prints
// the usage to standard error and exits 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"

extern char** environ;

namespace {

struct ToolRun {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
};

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a built program with the arguments (on the test's device) and collects what it
// prints. A program that is still running after 30 s (it took the arguments for work) is
// killed.
ToolRun RunTool(const kvtest::TempDevice& device, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {kvtest::BuiltProgram(program).string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto outPath = device.root() / (program + ".out"), errPath = device.root() / (program + ".err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ToolRun r;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The usage's line for a command or option ("  create   make the device ...") and what it
// says about it: the rest of that line and of the indented lines that continue it.
bool Described(const std::vector<std::string>& lines, const std::string& item, std::string* what) {
  const std::string start = "  " + item;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, start.size(), start) != 0) continue;
    *what = lines[i].substr(start.size());
    for (size_t j = i + 1; j < lines.size() && lines[j].compare(0, 6, "      ") == 0; ++j) *what += lines[j];
    what->erase(0, what->find_first_not_of(' '));
    return true;
  }
  return false;
}

struct Tool {
  const char* program;
  std::vector<std::string> items;  // its commands and options, each with a line in the usage
  std::vector<std::string> wrong;  // a command line it refuses
};

const Tool kTools[] = {
    {"kvdevice",
     {"create", "start", "stop", "coldboot", "status", "suspend", "resume", "insert", "remove", "-h, --help"},
     {"frobnicate"}},
    {"kvhost", {"--role devices", "--role services", "-h, --help"}, {"--frobnicate"}},
    {"kvreg", {"dump", "get", "set", "delete", "help, -h, --help"}, {"frobnicate"}},
    {"kvair",
     {"list", "status", "add", "remove", "signal", "range", "radio", "refuse", "eap", "deauth", "drop-link",
      "mic-failure", "expire-lease", "rekey", "pmkid", "country", "-h, --help"},
     {"frobnicate"}},
    {"kvsnap", {"--out", "--scale", "--title", "--pid", "--all", "-h, --help"}, {"--frobnicate"}},
    {"kvtaskbar", {"--device", "-h, --help"}, {"--frobnicate"}},
    {"peghelp", {"TOPIC", "--device", "-h, --help"}, {"--frobnicate"}},
    {"kvrc", {"INPUT.kvrc", "OUTPUT.cpp", "DEPFILE", "-h, --help"}, {"--frobnicate", "a.kvrc", "b.cpp"}},
    {"kvradiofw", {"OUTDIR", "-h, --help"}, {"--frobnicate"}},
    {"wysrv_register", {"--remove", "--device", "-h, --help"}, {"--frobnicate"}},
    {"wysrv_probe", {"--device", "-h, --help"}, {"--frobnicate"}},
    {"wysapi_demo", {"FILE", "--device", "-h, --help"}, {"--frobnicate"}},
    {"wysapi_radio_demo", {"SSID", "--tour", "--login", "--device", "-h, --help"}, {"--frobnicate"}},
    {"wydiag_demo", {"--out", "ADDRESS", "--device", "-h, --help"}, {"--frobnicate"}},
};

TEST(Tools, HelpPrintsTheUsageWithALinePerCommandAndAWrongCommandLineIsRefused) {
  kvtest::TempDevice device;
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.program);
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(help);
      const ToolRun r = RunTool(device, tool.program, {help});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::vector<std::string> lines = Lines(r.out);
      if (lines.empty()) {
        ADD_FAILURE() << "no usage on standard output";
        continue;
      }
      EXPECT_EQ(lines[0].rfind(std::string("usage: ") + tool.program + " ", 0), 0u) << lines[0];
      for (const std::string& item : tool.items) {
        std::string what;
        EXPECT_TRUE(Described(lines, item, &what)) << "no line for " << item << " in\n" << r.out;
        EXPECT_GE(what.size(), 8u) << item << " is not described in\n" << r.out;
      }
    }
    const ToolRun wrong = RunTool(device, tool.program, tool.wrong);
    EXPECT_EQ(wrong.status, 2) << wrong.out << wrong.err;
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find(std::string("usage: ") + tool.program + " "), std::string::npos) << wrong.err;
  }
}

}  // namespace
