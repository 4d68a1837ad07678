// The test FreeRADIUS (kvtest/freeradius.h) and the demo's kvradius: the server runs as the
// user who starts it, another user can neither read nor change its folder, users file, key,
// secret or log, the folders above it keep their modes, and no process's command line holds
// the client secret or a password.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/freeradius.h"
#include "kvtest/kvtest.h"
#include "test_certs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What another user tries on the server's files, named in the attempts as "read:PATH",
// "write:PATH", "list:PATH" (open the folder to read its names) or "create:PATH" (a new file
// in the folder).
struct Attempt {
  std::string what;
  bool (*run)(const std::string& path);
};

bool TryRead(const std::string& p) {
  int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char c;
  const bool ok = read(fd, &c, 1) >= 0;
  close(fd);
  return ok;
}
bool TryWrite(const std::string& p) {
  int fd = open(p.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0;
}
bool TryList(const std::string& p) {
  int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0;
}
bool TryCreate(const std::string& p) {
  int fd = open((p + "/added").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

const Attempt kAttempts[] = {{"read", TryRead}, {"write", TryWrite}, {"list", TryList}, {"create", TryCreate}};

// Opens the file args[0] (made by the caller), becomes the user nobody and tries each
// "KIND:PATH" of the other args; writes the ones that worked into that file.
KV_CHILD(as_nobody) {
  const passwd* pw = getpwnam("nobody");
  if (!pw || args.empty()) return 2;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const int out = open(args[0].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 3;
  if (getuid() != uid || geteuid() != uid) return 4;
  std::string worked;
  for (size_t i = 1; i < args.size(); ++i) {
    const size_t colon = args[i].find(':');
    for (const Attempt& a : kAttempts)
      if (args[i].compare(0, colon, a.what) == 0 && a.run(args[i].substr(colon + 1))) worked += args[i] + "\n";
  }
  const bool written = write(out, worked.data(), worked.size()) == ssize_t(worked.size());
  close(out);
  return written ? 0 : 5;
}

// What the user nobody managed of the attempts ("KIND:PATH"): empty when every one failed.
std::string WhatNobodyCanDo(const fs::path& scratch, const std::vector<std::string>& attempts) {
  const fs::path report = scratch / "nobody-report";
  { std::ofstream(report).put('?'); }
  std::vector<std::string> args{report.string()};
  args.insert(args.end(), attempts.begin(), attempts.end());
  const int status = kvtest::RunChild("as_nobody", args);
  if (status != 0) return "the child as nobody ended with " + std::to_string(status);
  std::ifstream in(report);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file of /proc read whole; empty when it cannot be read (its process may end while it is
// read, and the read then fails with ESRCH).
std::string ReadProcFile(const fs::path& file) {
  std::string text;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      text.clear();
      break;
    }
    text.append(chunk, size_t(n));
  }
  close(fd);
  return text;
}

// The command lines of this machine's processes that hold any of the texts, as
// "PID: arguments" lines.
std::string CommandLinesHolding(const std::vector<std::string>& texts) {
  std::string found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ReadProcFile(e.path() / "cmdline");
    for (const std::string& t : texts)
      if (!t.empty() && line.find(t) != std::string::npos) {
        for (char& c : line)
          if (c == '\0') c = ' ';
        found += name + ": " + line + "\n";
        break;
      }
  }
  return found;
}

// The real, effective, saved and file-system user ids of a process ("Uid:" of its status).
std::vector<uid_t> UserIds(pid_t pid) {
  std::istringstream in(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::vector<uid_t> ids;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      for (uid_t id; fields >> id;) ids.push_back(id);
    }
  return ids;
}

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> kids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadProcFile(e.path() / "stat");
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid) kids.push_back(pid_t(std::stol(name)));
  }
  return kids;
}

// A text no other process of the machine holds by chance.
std::string Unique(const std::string& prefix) {
  std::random_device rd;
  std::ostringstream o;
  o << prefix << std::hex << rd() << rd();
  return o.str();
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The server's folder, key and authorities written as the tests write them (with the
// process's default modes), and the server's settings.
struct Server {
  fs::path dir;
  kvtest::FreeRadiusConfig config;
};
Server WriteServer(const fs::path& dir) {
  Server s;
  s.dir = dir;
  fs::create_directories(dir);
  const kvcerts::Chain chain = kvcerts::MakeChain();
  kvcerts::WritePem((dir / "server.pem").string(), {chain.leaf, chain.intermediate}, kvcerts::TestKey(2));
  kvcerts::WritePem((dir / "ca.pem").string(), {chain.root});
  s.config.secret = Unique("Radius-Secret-");
  s.config.accounts = {{"alice", Unique("Alice-Password-")}, {"bob", Unique("Bob-Password-")}};
  s.config.serverPem = (dir / "server.pem").string();
  s.config.caPem = (dir / "ca.pem").string();
  return s;
}

// The user nobody tries to read and change each file of the folder, list it and add to it.
std::vector<std::string> AttemptsOn(const fs::path& dir) {
  std::vector<std::string> attempts{"list:" + dir.string(), "create:" + dir.string()};
  for (const char* file : {"users", "radiusd.conf", "server.pem", "ca.pem", "radiusd.log", "openssl.cnf"}) {
    attempts.push_back("read:" + (dir / file).string());
    attempts.push_back("write:" + (dir / file).string());
  }
  return attempts;
}

TEST(FreeRadius, RunsAsItsStarterAndNoOtherUserReadsOrChangesItsFiles) {
  if (kvtest::FreeRadius::Program().empty()) GTEST_SKIP() << "FreeRADIUS is not installed (package freeradius)";
  kvtest::TempDevice device;
  const fs::path root = device.root();
  const mode_t rootMode = ModeOf(root);
  Server s = WriteServer(root / "freeradius");
  kvtest::FreeRadius radius;
  std::string error;
  ASSERT_TRUE(radius.Start(s.dir.string(), s.config, &error)) << error;

  // The folders above keep their modes; the folder and every file in it are the starter's
  // alone, and so is whatever the running server made there.
  EXPECT_EQ(ModeOf(root), rootMode);
  struct stat st {};
  ASSERT_EQ(lstat(s.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& e : fs::recursive_directory_iterator(s.dir)) {
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << e.path();
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " mode " << std::oct << (st.st_mode & 07777);
  }
  // The server runs as its starter: no change of user.
  const std::vector<uid_t> ids = UserIds(radius.pid());
  EXPECT_EQ(ids, std::vector<uid_t>(4, geteuid()));
  // Its command line names files only.
  std::vector<std::string> secrets{s.config.secret};
  for (const auto& [user, password] : s.config.accounts) secrets.push_back(password);
  EXPECT_EQ(CommandLinesHolding(secrets), "");

  if (geteuid() != 0) GTEST_SKIP() << "another user's attempts need root to become that user";
  // Even with the way down to the folder open to everyone, the folder's own modes keep
  // another user out of every file.
  ASSERT_EQ(chmod(root.c_str(), 0711), 0);
  const std::string done = WhatNobodyCanDo(root, AttemptsOn(s.dir));
  ASSERT_EQ(chmod(root.c_str(), rootMode), 0);
  EXPECT_EQ(done, "") << "what the user nobody did";
  EXPECT_FALSE(fs::exists(s.dir / "added"));
}

TEST(FreeRadius, RefusesFilesThatAnotherUserOwnsOrCanReachWithoutStarting) {
  if (kvtest::FreeRadius::Program().empty()) GTEST_SKIP() << "FreeRADIUS is not installed (package freeradius)";
  kvtest::TempDevice device;
  const fs::path root = device.root();
  const passwd* nobody = getpwnam("nobody");
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(Server&)> spoil;
    const char* said;
  };
  const Case cases[] = {
      {"a key outside the folder that others can read", false,
       [&](Server& s) {
         fs::copy_file(s.config.serverPem, root / "open-key.pem");
         chmod((root / "open-key.pem").c_str(), 0644);
         s.config.serverPem = (root / "open-key.pem").string();
       },
       "can be read or changed by other users"},
      {"authorities that others can change", false,
       [&](Server& s) {
         fs::copy_file(s.config.caPem, root / "open-ca.pem");
         chmod((root / "open-ca.pem").c_str(), 0666);
         s.config.caPem = (root / "open-ca.pem").string();
       },
       "can be changed by other users"},
      {"a key of another user", true,
       [&](Server& s) {
         fs::copy_file(s.config.serverPem, root / "their-key.pem");
         chmod((root / "their-key.pem").c_str(), 0600);
         ASSERT_EQ(chown((root / "their-key.pem").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         s.config.serverPem = (root / "their-key.pem").string();
       },
       "belongs to another user"},
      {"a folder of another user", true,
       [&](Server& s) { ASSERT_EQ(chown(s.dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0); },
       "belongs to another user"},
      {"a file of another user in the folder", true,
       [&](Server& s) {
         std::ofstream(s.dir / "users") << "\"mallory\" Cleartext-Password := \"x\"\n";
         ASSERT_EQ(chown((s.dir / "users").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       "belongs to another user"},
      {"a link in place of the folder", false,
       [&](Server& s) {
         fs::rename(s.dir, root / "real");
         fs::create_directory_symlink(root / "real", s.dir);
         s.config.serverPem = (root / "real" / "server.pem").string();
         s.config.caPem = (root / "real" / "ca.pem").string();
       },
       "is not a folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && (geteuid() != 0 || !nobody)) continue;
    Server s = WriteServer(root / ("radius-" + std::to_string(++n)));
    c.spoil(s);
    kvtest::FreeRadius radius;
    std::string error;
    EXPECT_FALSE(radius.Start(s.dir.string(), s.config, &error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(radius.pid(), -1);
  }
}

// kvradius started with its standard output to a pipe; "" as the answer while it is still
// running after timeoutMs (real time: it is a program of the host), else its first line.
struct Kvradius {
  pid_t pid = -1;
  int out = -1;
  ~Kvradius() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  bool Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const std::string program = kvtest::BuiltProgram("kvradius").string();
    std::vector<std::string> argvS{program};
    argvS.insert(argvS.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvS) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool ok = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fds[0];
    if (!ok) pid = -1;
    return ok;
  }
  // What it printed up to its first line end or its end, waiting at most timeoutMs.
  std::string FirstLine(int timeoutMs) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) break;
      char chunk[256];
      const ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, size_t(n));
    }
    return text;
  }
  // Its exit status once ended (at most timeoutMs), else -1.
  int Wait(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
  }
};

void WritePrivate(const fs::path& file, const std::string& text, mode_t mode = 0600) {
  std::ofstream(file) << text;
  chmod(file.c_str(), mode);
}

TEST(Kvradius, TakesItsSecretsFromTheOwnersFilesAndNoCommandLineHoldsThem) {
  if (kvtest::FreeRadius::Program().empty()) GTEST_SKIP() << "FreeRADIUS is not installed (package freeradius)";
  kvtest::TempDevice device;
  const fs::path root = device.root();
  Server s = WriteServer(root / "freeradius");
  const fs::path secretFile = root / "radius-secret";
  const fs::path accountsFile = root / "radius-accounts";
  WritePrivate(secretFile, s.config.secret + "\n");
  WritePrivate(accountsFile,
               "alice:" + s.config.accounts[0].second + "\r\n\nbob:" + s.config.accounts[1].second + "\n");

  Kvradius server;
  ASSERT_TRUE(server.Start({s.dir.string(), "--secret-file", secretFile.string(), "--server-pem", s.config.serverPem,
                            "--ca-pem", s.config.caPem, "--accounts-file", accountsFile.string()}));
  const std::string said = server.FirstLine(30000);
  ASSERT_EQ(said.rfind("port ", 0), 0u) << said;
  // The server, kvradius's child, runs as the starter; neither command line holds a secret.
  const std::vector<pid_t> kids = ChildrenOf(server.pid);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(UserIds(kids[0]), std::vector<uid_t>(4, geteuid()));
  EXPECT_EQ(UserIds(server.pid), std::vector<uid_t>(4, geteuid()));
  std::vector<std::string> secrets{s.config.secret};
  for (const auto& [user, password] : s.config.accounts) secrets.push_back(password);
  EXPECT_EQ(CommandLinesHolding(secrets), "");
  // The secret and both accounts reached the configuration as the files gave them.
  std::ifstream conf(s.dir / "radiusd.conf");
  const std::string confText((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
  EXPECT_NE(confText.find("secret = \"" + s.config.secret + "\"\n"), std::string::npos);
  std::ifstream users(s.dir / "users");
  const std::string usersText((std::istreambuf_iterator<char>(users)), std::istreambuf_iterator<char>());
  EXPECT_EQ(usersText, "\"alice\" Cleartext-Password := \"" + s.config.accounts[0].second +
                           "\"\n\"bob\" Cleartext-Password := \"" + s.config.accounts[1].second + "\"\n");
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Wait(30000), 0);
  EXPECT_EQ(kill(kids[0], 0), -1) << "the server outlived kvradius";
}

TEST(Kvradius, RefusesSecretsOnTheCommandLineAndInFilesOthersCanRead) {
  kvtest::TempDevice device;
  const fs::path root = device.root();
  Server s = WriteServer(root / "freeradius");
  WritePrivate(root / "secret", "Radius-1\n");
  WritePrivate(root / "open-secret", "Radius-1\n", 0644);
  WritePrivate(root / "open-accounts", "alice:Secret-1\n", 0640);
  WritePrivate(root / "empty-secret", "\nRadius-1\n");
  WritePrivate(root / "bad-accounts", "alice:Secret-1\nbob\n");
  const std::vector<std::string> pems{"--server-pem", s.config.serverPem, "--ca-pem", s.config.caPem};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {"the secret as an argument", {"--secret", "Radius-1"}, "--secret is not taken"},
      {"an account as an argument",
       {"--secret-file", (root / "secret").string(), "--account", "alice:Secret-1"},
       "--account is not taken"},
      {"a secret file others can read", {"--secret-file", (root / "open-secret").string()}, "other users"},
      {"an accounts file others can read",
       {"--secret-file", (root / "secret").string(), "--accounts-file", (root / "open-accounts").string()},
       "other users"},
      {"a secret file whose first line is empty", {"--secret-file", (root / "empty-secret").string()}, "no secret"},
      {"an account without a password",
       {"--secret-file", (root / "secret").string(), "--accounts-file", (root / "bad-accounts").string()},
       "line 2: USER:PASSWORD expected"},
      {"a folder in place of the secret file", {"--secret-file", root.string()}, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{s.dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), pems.begin(), pems.end());
    Kvradius run;
    ASSERT_TRUE(run.Start(args));
    const std::string said = run.FirstLine(10000);
    EXPECT_EQ(run.Wait(10000), 1);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

}  // namespace
