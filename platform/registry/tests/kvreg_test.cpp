// The kvreg tool, run as a process on the test's device.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "plat/device.h"
#include "regtest.h"

// Runs the kvreg tool end to end: each test spawns it as a separate process on the fixture's
// device and judges it by exit status, standard output and standard error. The tests expect 0 for
// success, 1 when a key or value is not there and 2 when the arguments are refused. Runs within a
// test build on one another, because what one run stores on the device is there for the next, and
// for registry calls made directly from the test process.
extern char** environ;

namespace {

using namespace regtest;

// The status stays -1 if the tool could not be started, which no test expects as an exit status.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Kvreg : public RegistryTest {
 protected:
  // Runs kvreg with --device naming the test's device, and collects its output.
  ToolRun kvreg(std::vector<std::string> args) {
    // The program path goes first because it serves as both the file to spawn and argv[0]:
    // {"dump"} becomes {program, "--device", root, "dump"}.
    args.insert(args.begin(), {kvtest::BuiltProgram("kvreg").string(), "--device", device_.root().string()});
    std::vector<char*> argv;
    // These pointers refer to the strings inside args, so args must not change between here and
    // the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Output goes to files, not pipes, so the tool cannot block on a full pipe while the test
    // waits for it to exit. Each run truncates what the previous one left.
    auto outPath = device_.root() / "kvreg.out", errPath = device_.root() / "kvreg.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ToolRun r;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
      int st = 0;
      waitpid(pid, &st, 0);
      // Death by a signal becomes 128 plus its number, for example 139 for signal 11, so it cannot
      // pass for the statuses 0, 1 or 2.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
  }
};

TEST_F(Kvreg, SetThenGetEveryType) {
  // The set member holds TYPE and then the VALUE arguments; got is the line expected back, without
  // its newline. A single multi_sz argument is split at each bar, while several arguments are one
  // string each and keep their bars, as "c|d" shows.
  struct Case {
    std::vector<std::string> set;
    std::string got;
  } cases[] = {
      {{"sz", "Connection Timeout."}, "sz:\"Connection Timeout.\""},
      {{"expand_sz", "%Windows%\\x"}, "expand_sz:\"%Windows%\\\\x\""},
      {{"multi_sz", "0.0.0.0|10.0.0.1"}, "multi_sz:\"0.0.0.0\",\"10.0.0.1\""},
      {{"multi_sz", "a b", "c|d"}, "multi_sz:\"a b\",\"c|d\""},
      {{"multi_sz", ""}, "multi_sz:"},
      {{"dword", "35000"}, "dword:0x000088b8 (35000)"},
      {{"dword", "0xFFFFFFFF"}, "dword:0xffffffff (4294967295)"},
      {{"binary", "00ff10"}, "binary:00 ff 10"},
      {{"binary", "de ad,be:ef"}, "binary:de ad be ef"},
      {{"binary", ""}, "binary:"},
      {{"none", "01"}, "none:01"},
  };
  // Every case overwrites the same value, so a change of type is covered too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.got);
    std::vector<std::string> args{"set", "HKLM\\Software\\Tool", "Value"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    ToolRun set = kvreg(args);
    ASSERT_EQ(set.status, 0) << set.err;
    // The key and name are spelled in another case than when set, so this also checks that lookup
    // ignores case.
    ToolRun get = kvreg({"get", "hklm\\software\\tool", "VALUE"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, c.got + "\n");
  }
  // What the tool wrote is what the API reads.
  ASSERT_EQ(kvreg({"set", "HKLM\\Software\\Tool", "Timeout", "dword", "15000"}).status, 0);
  HKEY k;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Tool", &k), ERROR_SUCCESS);
  DWORD v = 0, cb = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"Timeout", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(v, 15000u);
  RegCloseKey(k);
}

TEST_F(Kvreg, DumpAndDelete) {
  // Creating Sub also creates Tool above it. The empty name addresses the key's unnamed value,
  // which the dump prints as "".
  ASSERT_EQ(kvreg({"set", "HKLM\\Software\\Tool\\Sub", "", "sz", "unnamed"}).status, 0);
  ASSERT_EQ(kvreg({"set", "HKLM\\Software\\Tool", "N", "dword", "1"}).status, 0);
  ToolRun dump = kvreg({"dump", "HKLM\\Software\\Tool"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // Tool comes before Sub although Sub was written first: a key's own values precede its subkeys.
  EXPECT_EQ(dump.out,
            "[HKEY_LOCAL_MACHINE\\Software\\Tool]\n"
            "\"N\"=dword:0x00000001 (1)\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Tool\\Sub]\n"
            "\"\"=sz:\"unnamed\"\n\n");
  ToolRun all = kvreg({"dump"});
  ASSERT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("[HKEY_LOCAL_MACHINE\\Software\\Tool\\Sub]"), std::string::npos);

  EXPECT_EQ(kvreg({"delete", "HKLM\\Software\\Tool", "N"}).status, 0);
  ToolRun gone = kvreg({"get", "HKLM\\Software\\Tool", "N"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("not found"), std::string::npos) << gone.err;
  // Without a NAME the key itself is deleted, together with Sub below it.
  EXPECT_EQ(kvreg({"delete", "HKLM\\Software\\Tool"}).status, 0);
  ToolRun missing = kvreg({"dump", "HKLM\\Software\\Tool"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("HKLM\\Software\\Tool: not found (error 2)"), std::string::npos) << missing.err;
  EXPECT_EQ(kvreg({"delete", "HKLM\\Software\\Tool"}).status, 1);
}

TEST_F(Kvreg, BadInputIsRefusedClearlyAndChangesNothing) {
  ASSERT_EQ(kvreg({"set", "HKLM\\Software\\Keep", "V", "dword", "7"}).status, 0);
  // Each message is a fragment to be found in standard error. Among the numbers, 0x100000000 is
  // the first that needs 33 bits.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"set", "HKLM\\Software\\Keep", "V", "text", "x"}, "unknown type 'text'"},
      {{"set", "HKLM\\Software\\Keep", "V", "dword", "12x"}, "'12x' is not a number"},
      {{"set", "HKLM\\Software\\Keep", "V", "dword", "-1"}, "'-1' is not a number"},
      {{"set", "HKLM\\Software\\Keep", "V", "dword", "0x100000000"}, "does not fit in 32 bits"},
      {{"set", "HKLM\\Software\\Keep", "V", "dword", "99999999999999999999999"}, "does not fit in 32 bits"},
      {{"set", "HKLM\\Software\\Keep", "V", "binary", "abc"}, "odd number of hex digits"},
      {{"set", "HKLM\\Software\\Keep", "V", "binary", "zz"}, "'z' is not a hex digit"},
      {{"set", "HKLM\\Software\\Keep", "V", "sz", "a", "b"}, "exactly one VALUE"},
      {{"set", "HKLM\\Software\\Keep", "V", "multi_sz", "a||b"}, "cannot be empty"},
      {{"set", "HKLM\\Software\\Keep", "V"}, "set takes KEY, NAME, TYPE and VALUE"},
      {{"set", "Software\\Keep", "V", "dword", "1"}, "is not a key path"},
      {{"get", "HKLM\\Software\\Keep"}, "get takes KEY and NAME"},
      {{"delete", "HKLM"}, "is a root key"},
      {{"dump", "HKXX\\A"}, "is not a key path"},
  };
  for (const auto& c : cases) {
    ToolRun r = kvreg(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The refused set commands on Keep all name this value, so finding 7 still there shows that none
  // of them wrote to it.
  ToolRun get = kvreg({"get", "HKLM\\Software\\Keep", "V"});
  EXPECT_EQ(get.out, "dword:0x00000007 (7)\n");
  ToolRun help = kvreg({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: kvreg"), std::string::npos);
}

}  // namespace
