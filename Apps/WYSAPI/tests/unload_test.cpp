// Loading and freeing the services API from processes that link neither the device client
// library nor the request shim (wysapi_load_cycles), and pool names taken in advance by
// another process. One scripted device host serves every case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devshim/shim_records.h"
#include "export_calls.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "scripted_host.h"
#include "wys/api_request.h"
#include "wysapi_client.h"

extern char** environ;

namespace wysapitest {
namespace {

struct ClientRun {
  int status = -1;  // exit status, 128 + signal, or -1 when it did not end in time
  std::string out, err;
};

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs wysapi_load_cycles with `args`, leak detection on where the build has it, and waits
// at most `seconds` for it.
ClientRun RunClient(const std::vector<std::string>& args, int seconds) {
  const auto dir = plat::DeviceRoot();
  const auto outPath = dir / "load_cycles.out", errPath = dir / "load_cycles.err";
  std::vector<std::string> argv = {kvtest::BuiltProgram("wysapi_load_cycles").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  env.emplace_back("ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1");
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ClientRun r;
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      r.out = ReadAll(outPath);
      r.err = ReadAll(errPath) + "\n(killed: did not end within " + std::to_string(seconds) + " s)";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = ReadAll(outPath);
  r.err = ReadAll(errPath);
  return r;
}

class WysApiUnloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_ = new kvtest::TempDevice;
    host_ = new ScriptedHost;
    std::string error;
    started_ = host_->Start(&error);
    startError_ = error;
    // The service is enabled: the first byte of WYS_GetService's answer.
    if (started_) started_ = host_->ApiReply(WYS_API_GET_SERVICE, {1, 0, 0, 0});
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(host_->Stop()) << "the device host did not end cleanly";
    delete host_;
    delete device_;
  }
  void SetUp() override { ASSERT_TRUE(started_) << startError_; }

  static kvtest::TempDevice* device_;
  static ScriptedHost* host_;
  static bool started_;
  static std::string startError_;
};

kvtest::TempDevice* WysApiUnloadTest::device_ = nullptr;
ScriptedHost* WysApiUnloadTest::host_ = nullptr;
bool WysApiUnloadTest::started_ = false;
std::string WysApiUnloadTest::startError_;

// A process that loads, calls and frees the library again and again, opening the device
// itself between the rounds, ends cleanly: no crash in the device opener, no descriptor or
// host session lost per round (the host admits a process for at most 256 of them), no
// memory lost (leak detection at its exit); and so does a process that returns from main
// with the library still loaded.
TEST_F(WysApiUnloadTest, ClientProcessesThatLoadAndFreeTheLibraryEndCleanly) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"1000 rounds", {"cycles", "1000"}},
      {"one round", {"cycles", "1"}},
      {"returns from main with the library loaded", {"keep-loaded"}},
  };
  for (const Case& c : cases) {
    ClientRun r = RunClient(c.args, 420);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << c.what << "\n" << r.err;
    if (c.args[0] == "cycles") {
      int first = -1, last = -2;
      EXPECT_EQ(std::sscanf(r.out.c_str(), "fds %d %d", &first, &last), 2) << c.what << ": " << r.out;
      EXPECT_EQ(first, last) << c.what << ": descriptors lost over the rounds";
    }
  }
  // The host still serves a new client at once.
  WysApi api;
  std::string error;
  ASSERT_TRUE(api.Load(&error)) << error;
}

constexpr DWORD kIdStep = 4;

// Takes the names that the pools of the next opens would have had without a random part
// ("IRPS%08X", "BUFS%08X" of each open id from args[0], hex, for args[1] ids) and keeps
// them until the parent sets "squat_done".
KV_CHILD(wysapi_pool_squatter) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"squat_done");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"squat_ready");
  if (!done || !ready) return 3;
  DWORD id = DWORD(std::stoul(args.at(0), nullptr, 16));
  const int count = std::stoi(args.at(1));
  for (int i = 0; i < count; ++i, id += kIdStep) {
    for (const char16_t* format : {SHIM_IRP_POOL_FORMAT, SHIM_BUFFER_POOL_FORMAT}) {
      WCHAR name[64];
      wsprintfW(name, format, id);
      if (!CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name)) return 4;
    }
  }
  SetEvent(ready);
  WaitForSingleObject(done, INFINITE);
  return 0;
}

TEST_F(WysApiUnloadTest, PoolNamesTakenInAdvanceDoNotStopTheLibraryLoading) {
  for (int count : {16, 256}) {
    HANDLE plain = CreateFileW(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    const DWORD next = HandleToUlong(plain) + kIdStep;
    CloseHandle(plain);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"squat_done");
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"squat_ready");
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", unsigned(next));
    kvtest::Child squatter = kvtest::StartChild("wysapi_pool_squatter", {hex, std::to_string(count)});
    ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << count;

    for (int i = 0; i < 2; ++i) {
      WysApi api;
      std::string error;
      DWORD lastError = 0;
      EXPECT_TRUE(api.Load(&error, &lastError)) << count << " names taken: " << error;
      if (api.module) {
        ASSERT_EQ(api.InitAPI(ClientCode().c_str()), 0u);
        DWORD enabled = 0;
        EXPECT_EQ(api.GetService(&enabled), 0u) << count;
      }
    }
    SetEvent(done);
    EXPECT_EQ(squatter.wait(), 0);
    CloseHandle(done);
    CloseHandle(ready);
  }
}

}  // namespace
}  // namespace wysapitest
