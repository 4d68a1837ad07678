// The device command, run as a real program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/registry.h"
#include "plat/time.h"

extern char** environ;

namespace {

using namespace devtest;

struct Result {
  int code = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program of the build with the arguments; its status and output.
Result runProgram(const std::string& program, const std::vector<std::string>& args) {
  std::string exe = kvtest::BuiltProgram(program).string();
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  Result r;
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  ::close(fds[0]);
  return r;
}

// kvdevice on the device root `root`.
Result kvdeviceOn(const std::filesystem::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), {"--device", root.string()});
  return runProgram("kvdevice", args);
}

Result kvdevice(std::vector<std::string> args) { return kvdeviceOn(plat::DeviceRoot(), std::move(args)); }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A configuration folder of the test's own (beside the device root) that kvdevice reads
// through KV_DEVICE_CONFIG while the object lives.
class TestConfiguration {
 public:
  explicit TestConfiguration(const std::string& text) : dir_(plat::DeviceRoot().string() + "-config") {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "test.kvdev") << text;
    ::setenv("KV_DEVICE_CONFIG", dir_.c_str(), 1);
  }
  ~TestConfiguration() {
    ::unsetenv("KV_DEVICE_CONFIG");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

DWORD ReadDword(const char16_t* key, const char16_t* name) {
  HKEY k = nullptr;
  DWORD v = 0, size = sizeof v, type = 0;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xDEAD;
  LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? v : 0xDEAD;
}

TEST(KvDevice, CreateStartStatusSuspendStop) {
  kvtest::TempDevice device;
  TestConfiguration config(
      "# a comment\nset \"HKLM\\Software\\Kv Test\" Count dword 0x2A\n"
      "set \"HKLM\\Software\\Kv Test\" Route multi_sz ONE \"T W O\"\n");
  Result r = kvdevice({"create"});
  ASSERT_EQ(r.code, 0) << r.output;
  {
    // A multi-string: each word a string with its NUL, and the NUL that ends the list.
    HKEY k = nullptr;
    char16_t data[32] = {};
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kv Test", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(k, u"Route", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    EXPECT_EQ(std::u16string(data, size / 2), std::u16string(u"ONE\0T W O\0\0", 11));
  }
  EXPECT_TRUE(contains(r.output, "added Drivers\\BuiltIn\\WLAN\\Dll")) << r.output;
  EXPECT_TRUE(contains(r.output, "added Software\\Kv Test\\Count")) << r.output;
  EXPECT_EQ(ReadDword(u"Software\\Kv Test", u"Count"), 42u);
  r = kvdevice({"create"});  // again: nothing lost, nothing added
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.output, "already holds")) << r.output;

  r = kvdevice({"status"});
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_TRUE(contains(r.output, "devices host: not running")) << r.output;

  r = kvdevice({"start"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "task bar running")) << r.output;  // the shell's task bar beside the hosts
  EXPECT_NE(plat::devices::control::RunningTaskBar(), 0);
  r = kvdevice({"status"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "WLP1:")) << r.output;
  EXPECT_TRUE(contains(r.output, "services host: running")) << r.output;
  EXPECT_TRUE(contains(r.output, "power: on")) << r.output;

  r = kvdevice({"suspend"});
  EXPECT_EQ(r.code, 0) << r.output;
  r = kvdevice({"status"});
  EXPECT_TRUE(contains(r.output, "power: suspend")) << r.output;
  r = kvdevice({"resume"});
  EXPECT_EQ(r.code, 0) << r.output;

  r = kvdevice({"stop"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "devices host stopped")) << r.output;
  EXPECT_TRUE(contains(r.output, "task bar stopped")) << r.output;
  EXPECT_EQ(plat::devices::control::RunningHost(plat::devices::HostRole::Devices), 0);
  EXPECT_EQ(plat::devices::control::RunningTaskBar(), 0);
  r = kvdevice({"suspend"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.output, "does not run")) << r.output;
}

TEST(KvDevice, ColdBootClearsRunFolderAndTheConfiguredValues) {
  kvtest::TempDevice device;
  TestConfiguration config("coldboot \"HKLM\\Software\\Kv Test\" WarmBoot\n");
  ASSERT_EQ(kvdevice({"create"}).code, 0);
  ASSERT_TRUE(kvtest::SetDword(u"Software\\Kv Test", u"WarmBoot", 1));
  ASSERT_TRUE(kvtest::SetDword(u"Software\\Kv Test", u"Other", 5));
  ASSERT_EQ(kvdevice({"start"}).code, 0);
  Result r = kvdevice({"coldboot", "--no-start"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(plat::devices::control::RunningHost(plat::devices::HostRole::Devices), 0);
  EXPECT_TRUE(std::filesystem::is_empty(plat::DeviceRoot() / "run"));
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kv Test", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD v = 0, size = sizeof v, type = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"WarmBoot", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_FILE_NOT_FOUND);
  size = sizeof v;
  EXPECT_EQ(RegQueryValueExW(k, u"Other", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  RegCloseKey(k);

  r = kvdevice({"coldboot"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(plat::devices::control::RunningHost(plat::devices::HostRole::Devices), 0);
  EXPECT_EQ(kvdevice({"stop"}).code, 0);
}

// A configuration line kvdevice cannot read fails the command, names the file and line, and
// writes nothing of that file.
TEST(KvDevice, ABadConfigurationLineFailsCreateAndWritesNothing) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"set \"HKLM\\Software\\Kv Test\" A dword 1\nset HKLM\\Software\\X B dword 0x100000000\n",
       ":2: not a 32-bit number"},
      {"set \"HKLM\\Software\\Kv Test\" A dword 1\nset HKCU\\Software B dword 1\n", ":2: expected a key below HKLM"},
      {"set \"HKLM\\Software\\Kv Test\" A dword 1\nset \"HKLM\\Software B dword 1\n", ":2: unterminated quote"},
      {"set \"HKLM\\Software\\Kv Test\" A dword 1\nset HKLM\\Software\\X B qword 1\n", ":2: expected"},
      {"set \"HKLM\\Software\\Kv Test\" A dword 1\nremove HKLM\\Software\\X B\n", ":2: expected"},
      {"set \"HKLM\\Software\\Kv Test\" A dword 1\nset HKLM\\Software\\X B multi_sz\n", ":2: expected"},
      {"set \"HKLM\\Software\\Kv Test\" A dword 1\nset HKLM\\Software\\X B multi_sz a \"\"\n", ":2: a multi-string"},
  };
  for (const Case& c : cases) {
    kvtest::TempDevice device;
    TestConfiguration config(c.text);
    Result r = kvdevice({"create"});
    EXPECT_EQ(r.code, 1) << c.text;
    EXPECT_TRUE(contains(r.output, std::string("test.kvdev") + c.message)) << r.output;
    EXPECT_EQ(ReadDword(u"Software\\Kv Test", u"A"), 0xDEADu) << c.text;
  }
}

// A device root that another user made first, or that others can write to, is refused by
// the device command and by the hosts, with the folder and the reason, and nothing is made in
// it. The tests run as root: a folder given to "nobody" stands for another user's.
TEST(KvDevice, ARootAnotherUserCouldChangeIsRefused) {
  kvtest::TempDevice device;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    const char* reason;
  };
  const Case cases[] = {
      {"foreign", 0755, 65534, "belongs to user 65534"},
      {"shared", 0777, ::geteuid(), "can be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can give a folder away
    const auto root = device.root() / c.name;
    std::filesystem::create_directory(root);
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(root.c_str(), c.owner, gid_t(-1)), 0);
    const std::string refusal = "the device root " + root.string() + " is refused: " + root.string() + " " + c.reason;
    for (const auto& command : {std::vector<std::string>{"create"}, {"create", "--virtual-clock"}, {"start"}}) {
      Result r = kvdeviceOn(root, command);
      EXPECT_EQ(r.code, 1) << command[0] << ": " << r.output;
      EXPECT_TRUE(contains(r.output, refusal)) << r.output;
    }
    Result host = runProgram("kvhost", {"--device", root.string(), "--role", "devices"});
    EXPECT_EQ(host.code, 1) << host.output;
    EXPECT_TRUE(contains(host.output, refusal)) << host.output;
    EXPECT_TRUE(std::filesystem::is_empty(root)) << "something was made in " << root;
  }
  // The user's own private folder is taken.
  const auto mine = device.root() / "mine";
  std::filesystem::create_directory(mine);
  ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
  Result r = kvdeviceOn(mine, {"create"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(mine / "registry.db"));
}

TEST(KvDevice, BadInputIsRefusedWithUsage) {
  kvtest::TempDevice device;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command"},
      {{"start", "now"}, "unexpected argument"},
      {{"coldboot", "--later"}, "only --no-start"},
  };
  for (const auto& c : cases) {
    Result r = kvdevice(c.args);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_TRUE(contains(r.output, c.says)) << r.output;
    EXPECT_TRUE(contains(r.output, "usage:")) << r.output;
  }
}

// An outside program drives a device made with --virtual-clock: the hosts start on it,
// "clock" prints it, and "clock advance" moves it by exactly the asked time and returns once
// the device is at rest again. A device on the real clock refuses to be moved.
TEST(KvDevice, AnOutsideProgramDrivesTheVirtualClock) {
  kvtest::TempDevice device;
  Result r = kvdevice({"create", "--virtual-clock"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "the device runs on the virtual clock")) << r.output;
  ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
  r = kvdevice({"start"});
  ASSERT_EQ(r.code, 0) << r.output;
  r = kvdevice({"clock"});
  ASSERT_EQ(r.code, 0) << r.output;
  unsigned long long before = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str(), "virtual clock: %llu ms", &before), 1) << r.output;
  r = kvdevice({"clock", "advance", "10000"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "virtual clock: " + std::to_string(before + 10000) + " ms\n");
  EXPECT_EQ(plat::clock::NowMs(), before + 10000);  // this process sees the same clock
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"clock", "advance", "-5"}, {"clock", "advance", "1x"}, {"clock", "later"},
        {"clock", "advance", "99999999999"}}) {
    r = kvdevice(bad);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_TRUE(contains(r.output, "usage:")) << r.output;
  }
  EXPECT_EQ(plat::clock::NowMs(), before + 10000);
  EXPECT_EQ(kvdevice({"stop"}).code, 0);
}

// The last line of a host's log (run/<role>.log, where kvdevice start sends its output).
std::string LastLogLine(const char* role) {
  std::ifstream in(plat::DeviceRoot() / "run" / (std::string(role) + ".log"));
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// A script starts a device on the virtual clock, moves it a second on in four steps and stops
// it while the core service still waits for the supplicant kit to list its adapter: the stop
// ends that wait, so both hosts run their clean shutdown (a host killed at the end of the
// stop's bound never logs "stopped").
TEST(KvDevice, AVirtualClockDeviceStoppedEarlyShutsDownCleanly) {
  kvtest::TempDevice device;
  ASSERT_EQ(kvdevice({"create", "--virtual-clock"}).code, 0);
  ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
  Result r = kvdevice({"start"});
  ASSERT_EQ(r.code, 0) << r.output;
  for (int step = 0; step < 4; ++step) {
    r = kvdevice({"clock", "advance", "250"});
    ASSERT_EQ(r.code, 0) << r.output;
  }
  r = kvdevice({"stop"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "devices host stopped")) << r.output;
  EXPECT_EQ(LastLogLine("services"), "kvhost[services]: stopped");
  EXPECT_EQ(LastLogLine("devices"), "kvhost[devices]: stopped");
}

TEST(KvDevice, ADeviceOnTheRealClockRefusesToBeMoved) {
  kvtest::TempDevice device;
  ASSERT_EQ(kvdevice({"create"}).code, 0);
  Result r = kvdevice({"clock"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "real clock: ")) << r.output;
  r = kvdevice({"clock", "advance", "1000"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "runs on the real clock")) << r.output;
  EXPECT_TRUE(contains(r.output, "create --virtual-clock")) << r.output;
}

}  // namespace
