// The device command, run as a real program.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/xauth.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/registry.h"
#include "plat/time.h"

extern char** environ;

namespace {

using namespace devtest;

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

// A device path that another user's symbolic link makes (in a shared sticky folder, pointing
// at a folder of the user's with files in it) is refused by the device command and the hosts,
// naming the link, and nothing is made where it leads. Only root can run this as another
// user's link: the link is made by "nobody".
TEST(KvDevice, AnotherUsersLinkAtTheDevicePathIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs another user to make the link";
  kvtest::TempDevice device;
  ASSERT_EQ(::chmod(device.root().c_str(), 0711), 0);  // "nobody" reaches the shared folder
  const auto shared = device.root() / "shared", mine = device.root() / "mine", link = shared / "dev";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::filesystem::create_directory(mine);
  ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
  std::ofstream(mine / "notes.txt") << "already here";
  const std::string to = mine.string(), at = link.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    ::_exit(::symlink(to.c_str(), at.c_str()) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string refusal = "the device root " + link.string() + " is refused: " + link.string() +
                              " is a symbolic link that belongs to user 65534";
  for (const auto& command : {std::vector<std::string>{"create"}, {"start"}}) {
    Result r = kvdeviceOn(link, command);
    EXPECT_EQ(r.code, 1) << command[0] << ": " << r.output;
    EXPECT_TRUE(contains(r.output, refusal)) << r.output;
  }
  Result host = runProgram("kvhost", {"--device", link.string(), "--role", "devices"});
  EXPECT_EQ(host.code, 1) << host.output;
  EXPECT_TRUE(contains(host.output, refusal)) << host.output;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(mine)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"}) << "something was made where the link leads";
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


std::string ReadHostFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The permission bits of a file or folder of the device root.
unsigned Mode(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFu;
}

// The configuration's folders and files reach the device's file system (case-insensitive
// paths, the folders above made too), owner-only; a second create keeps what is there, also a
// file the owner changed.
TEST(KvDevice, CreateMakesTheConfigurationsFoldersAndFilesAndKeepsThem) {
  kvtest::TempDevice device;
  TestConfiguration config(
      "folder \"\\My Documents\"\nfolder \\Deep\\Er\\Est\n"
      "file \\Windows\\Help\\page.htm pages/page.htm\nfile \\windows\\HELP\\other.htm other.htm\n");
  config.Add("pages/page.htm", "<p>help</p>");
  config.Add("other.htm", "");
  Result r = kvdevice({"create"});
  ASSERT_EQ(r.code, 0) << r.output;
  for (const char* line : {"made folder \\My Documents", "made folder \\Deep", "made folder \\Deep\\Er\\Est",
                           "made file \\Windows\\Help\\page.htm",
                           "made file \\windows\\HELP\\other.htm"})
    EXPECT_TRUE(contains(r.output, line)) << line << " in\n" << r.output;
  const auto fsRoot = plat::DeviceRoot() / "fs";
  EXPECT_EQ(ReadHostFile(fsRoot / "Windows" / "Help" / "page.htm"), "<p>help</p>");
  EXPECT_TRUE(std::filesystem::exists(fsRoot / "Windows" / "Help" / "other.htm"));  // one folder, any case
  EXPECT_EQ(GetFileAttributesW(u"\\my documents") & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  for (const auto& folder : {fsRoot / "My Documents", fsRoot / "Deep" / "Er" / "Est", fsRoot / "Windows" / "Help"})
    EXPECT_EQ(Mode(folder), 0700u) << folder;
  EXPECT_EQ(Mode(fsRoot / "Windows" / "Help" / "page.htm"), 0600u);

  std::ofstream(fsRoot / "Windows" / "Help" / "page.htm", std::ios::trunc) << "<p>mine</p>";
  r = kvdevice({"create"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(contains(r.output, "made ")) << r.output;
  EXPECT_EQ(ReadHostFile(fsRoot / "Windows" / "Help" / "page.htm"), "<p>mine</p>");
}

// Folder and file lines that would leave their places are refused with the file and line;
// nothing of that file is made.
TEST(KvDevice, FolderAndFileLinesStayInTheirPlaces) {
  struct Case {
    const char* line;
    const char* says;
  };
  const Case cases[] = {
      {"folder Relative", "is not a path from the device's root"},
      {"folder \\A\\..\\..\\B", "is not a path from the device's root"},
      {"folder /A/B", "is not a path from the device's root"},
      {"folder \\A extra", "expected \"folder PATH\""},
      {"file \\A\\x.htm", "expected \"folder PATH\" or \"file PATH SOURCE\""},
      {"file \\A\\x.htm ../outside.htm", "must be a path below the configuration's folder"},
      {"file \\A\\x.htm /etc/hostname", "must be a path below the configuration's folder"},
      {"file \\A\\x.htm missing.htm", "cannot read"},
  };
  for (const Case& c : cases) {
    kvtest::TempDevice device;
    TestConfiguration config(std::string("folder \\Before\n") + c.line + "\n");
    Result r = kvdevice({"create"});
    EXPECT_EQ(r.code, 1) << c.line << ": " << r.output;
    EXPECT_TRUE(contains(r.output, c.says)) << c.line << ": " << r.output;
    if (std::string(c.says) != "cannot read") {
      EXPECT_EQ(GetFileAttributesW(u"\\Before"), INVALID_FILE_ATTRIBUTES) << c.line;
    }
  }
}

// A new device's air: the four test networks of every kind, the 802.1X server's account and
// the device's own test authority (owner-only files: the server's chain verifies against the
// root, whose CRL it signed), the root where CertKeeper imports from; a second create keeps
// the air as it is.
TEST(KvDevice, CreateGivesANewDeviceTheTestNetworksAndItsAuthority) {
  kvtest::TempDevice device;
  TestConfiguration config("");
  Result r = kvdevice({"create"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "made the air: 4 test networks")) << r.output;
  plat::air::AirState air;
  std::string error;
  ASSERT_TRUE(plat::air::LoadDescription(&air, &error)) << error;
  std::vector<std::pair<std::string, plat::air::Security>> networks;
  for (const auto& ap : air.accessPoints) networks.push_back({ap.ssid, ap.security});
  EXPECT_EQ(networks, (std::vector<std::pair<std::string, plat::air::Security>>{
                          {"KOVANE-TEST", plat::air::Security::Open},
                          {"KOVANE-WPA2", plat::air::Security::Wpa2Psk},
                          {"KOVANE-CORP", plat::air::Security::Wpa2},
                          {"KOVANE-WEP", plat::air::Security::Wep}}));
  ASSERT_EQ(air.servers.size(), 1u);
  EXPECT_EQ(air.accessPoints[2].server, air.servers[0].name);
  ASSERT_EQ(air.servers[0].accounts.size(), 1u);
  EXPECT_EQ(air.servers[0].accounts[0].user, "alice");
  // kvair --help tells the people who try the networks their secrets.
  Result help = runProgram("kvair", {"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* said : {"demo-pass-phrase", "Demo-Secret-1", "0A0B0C0D0E", "KOVANE-CORP"})
    EXPECT_TRUE(contains(help.output, said)) << said << " in\n" << help.output;

  const auto dir = plat::DeviceRoot() / "air-authority";
  EXPECT_EQ(Mode(dir), 0700u);
  for (const char* name : {"root.pem", "root.cer", "server.pem", "server-key.pem"})
    EXPECT_EQ(Mode(dir / name), 0600u) << name;
  EXPECT_EQ(Mode(plat::air::DescriptionPath()), 0600u);

  // The chain: the server's certificate, then the root; the root's CRL beside it in root.pem.
  auto pemCerts = [](const std::filesystem::path& file) {
    std::vector<X509*> certs;
    BIO* bio = BIO_new_file(file.c_str(), "r");
    while (X509* c = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr) certs.push_back(c);
    ERR_clear_error();
    BIO_free(bio);
    return certs;
  };
  std::vector<X509*> roots = pemCerts(dir / "root.pem"), chain = pemCerts(dir / "server.pem");
  ASSERT_EQ(roots.size(), 1u);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(X509_cmp(chain[1], roots[0]), 0);
  BIO* crlBio = BIO_new_file((dir / "root.pem").c_str(), "r");
  X509_CRL* crl = nullptr;
  for (;;) {
    char *type = nullptr, *header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(crlBio, &type, &header, &data, &length) != 1) break;
    const unsigned char* p = data;
    if (std::string(type) == PEM_STRING_X509_CRL) crl = d2i_X509_CRL(nullptr, &p, length);
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  BIO_free(crlBio);
  ASSERT_NE(crl, nullptr) << "root.pem carries the root's CRL";
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, roots[0]);
  X509_STORE_add_crl(store, crl);
  X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, chain[0], nullptr);
  EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  EXPECT_EQ(X509_CRL_verify(crl, X509_get0_pubkey(roots[0])), 1);
  EXPECT_LE(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl)), 0) << "the CRL revokes nothing";
  X509_CRL_free(crl);
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(chain[0]), NID_commonName, name, sizeof name);
  EXPECT_STREQ(name, "radius.kovane.test");
  // The device's copy of the root is the authority's.
  std::string der(size_t(i2d_X509(roots[0], nullptr)), '\0');
  auto* w = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(roots[0], &w);
  EXPECT_EQ(ReadHostFile(plat::DeviceRoot() / "fs" / "Application" / "KovaneTestRoot.cer"), der);
  EXPECT_EQ(ReadHostFile(dir / "root.cer"), der);
  for (X509* c : roots) X509_free(c);
  for (X509* c : chain) X509_free(c);

  // Made again: the air and its authority are kept as they are.
  const std::string description = ReadHostFile(plat::air::DescriptionPath());
  const std::string key = ReadHostFile(dir / "server-key.pem");
  r = kvdevice({"create"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(contains(r.output, "made the air")) << r.output;
  EXPECT_EQ(ReadHostFile(plat::air::DescriptionPath()), description);
  EXPECT_EQ(ReadHostFile(dir / "server-key.pem"), key);
}

// An authority folder without the description that uses it is not made over: create says so
// and writes no air.
TEST(KvDevice, AnAuthorityWithoutItsDescriptionIsLeftAlone) {
  kvtest::TempDevice device;
  TestConfiguration config("");
  ASSERT_TRUE(plat::MakePrivateDir(plat::DeviceRoot() / "air-authority"));
  Result r = kvdevice({"create"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "air-authority is there already")) << r.output;
  EXPECT_FALSE(std::filesystem::exists(plat::air::DescriptionPath()));
  EXPECT_TRUE(std::filesystem::is_empty(plat::DeviceRoot() / "air-authority"));
}

// Whether the process runs and is an Xvfb.
bool IsXvfb(long pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "Xvfb" && !ec;
}

// Restores an environment variable when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A client of the display as any X program opens it, with XAUTHORITY set to args[1] (empty:
// no X authority at all): 0 when the server admits it, 3 when it does not.
KV_CHILD(x_client) {
  if (args.size() != 2) return 2;
  ::setenv("XAUTHORITY", args[1].c_str(), 1);
  return kvtest::PlainClientAdmitted(args[0]) ? 0 : 3;
}

// Runs a child of this test program as the user nobody (through setpriv): its exit status,
// or -1 when that cannot be done here (not root, no setpriv, no user nobody, or a test
// program that nobody may not run).
int RunChildAsNobody(const std::string& name, const std::vector<std::string>& args) {
  const struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody || !kvtest::OnPath("setpriv")) return -1;
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return -1;
  auto run = [&](const std::string& child, const std::vector<std::string>& childArgs) {
    std::vector<std::string> all = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                    "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--",
                                    exe, "--kv-child=" + child};
    all.insert(all.end(), childArgs.begin(), childArgs.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  // A program that nobody cannot run (a folder on its path closed to others) answers 126/127.
  if (run("as_nobody", {}) != 0) return -1;
  return run(name, args);
}

KV_CHILD(as_nobody) { return ::geteuid() == ::getpwnam("nobody")->pw_uid ? 0 : 1; }

// The cookie an Xauthority file holds (empty when it holds none).
std::string CookieIn(const std::filesystem::path& file) {
  std::vector<kvwin::AuthorityEntry> entries;
  std::string cookie;
  if (!kvwin::ParseAuthority(ReadHostFile(file), &entries) || !kvwin::CookieFor(entries, ":0", &cookie)) return "";
  return cookie;
}

std::string AuthorityPath() { return (plat::DeviceRoot() / "run" / "Xauthority").string(); }

// `start --live` on a machine without an X display: the device's settings make its windows
// live (the scale, the display of an Xvfb started for the device, the Xauthority file of its
// cookie), the Xvfb admits a client with the cookie and refuses one without it, another live
// start keeps it and its cookie, and stop turns the windows off, ends that Xvfb and removes its
// cookie; the next live start makes a new cookie, and the old one opens nothing. A scale out
// of range is refused.
TEST(KvDevice, ALiveStartWithoutADisplayRunsAnXvfbOfTheDevice) {
  kvtest::TempDevice device;
  ASSERT_EQ(kvdevice({"start", "--live=9"}).code, 2);
  if (!kvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  TestConfiguration config("");
  ASSERT_EQ(kvdevice({"create"}).code, 0);
  ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
  namespace control = plat::devices::control;
  ScopedEnv noDisplay("DISPLAY", nullptr);
  Result r = kvdevice({"start", "--live=3"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "live windows: scale 3 on Xvfb :")) << r.output;
  EXPECT_TRUE(contains(r.output, "kvsnap --out DIR")) << r.output;
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveWindowsSetting, ""), "3");
  const std::string display = plat::GetDeviceSetting(control::kLiveDisplaySetting, "");
  ASSERT_EQ(display.rfind(':', 0), 0u) << display;
  long xvfb = 0;
  ASSERT_EQ(std::sscanf(r.output.substr(r.output.find("(pid ")).c_str(), "(pid %ld", &xvfb), 1) << r.output;
  EXPECT_TRUE(IsXvfb(xvfb));

  // The cookie: in the private device root, the owner's alone, named to the device's programs
  // and to the person who starts X clients there.
  const std::string authority = AuthorityPath();
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveAuthoritySetting, ""), authority);
  EXPECT_TRUE(contains(r.output, "XAUTHORITY=" + authority + " DISPLAY=" + display)) << r.output;
  struct stat st {};
  ASSERT_EQ(::lstat(authority.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  const std::string cookie = CookieIn(authority);
  EXPECT_EQ(cookie.size(), kvwin::kCookieBytes);
  EXPECT_EQ(kvtest::RunChild("x_client", {display, ""}), 3) << "a client without the cookie is let in";
  EXPECT_EQ(kvtest::RunChild("x_client", {display, authority}), 0) << "the device's cookie does not open its display";

  // Live again while it runs: the same server, the same cookie.
  r = kvdevice({"start", "--live=3"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "on Xvfb " + display + ", started earlier")) << r.output;
  EXPECT_EQ(CookieIn(authority), cookie);
  EXPECT_EQ(kvtest::RunChild("x_client", {display, authority}), 0);

  r = kvdevice({"stop"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "live windows off")) << r.output;
  EXPECT_TRUE(contains(r.output, "Xvfb " + display + " stopped")) << r.output;
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveWindowsSetting, ""), control::kNotLive);
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveDisplaySetting, "unset"), "");
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveAuthoritySetting, "unset"), "");
  EXPECT_FALSE(IsXvfb(xvfb)) << "the device's Xvfb ends with the device";
  EXPECT_FALSE(std::filesystem::exists(authority)) << "the cookie outlives its server";
  // A plain stop afterwards says nothing of live windows.
  r = kvdevice({"stop"});
  EXPECT_FALSE(contains(r.output, "live windows")) << r.output;

  // The next live start: a new server with a new cookie; the old cookie opens nothing.
  const std::string old = (plat::DeviceRoot() / "old-cookie").string();
  std::ofstream(old, std::ios::binary) << kvwin::FormatAuthority({{kvwin::kFamilyWild, "", "", kvwin::kCookieProtocol, cookie}});
  r = kvdevice({"start", "--live"});
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string next = plat::GetDeviceSetting(control::kLiveDisplaySetting, "");
  EXPECT_NE(CookieIn(authority), cookie);
  EXPECT_EQ(CookieIn(authority).size(), kvwin::kCookieBytes);
  EXPECT_EQ(kvtest::RunChild("x_client", {next, old}), 3) << "the old cookie opens the new server";
  EXPECT_EQ(kvtest::RunChild("x_client", {next, authority}), 0);
  EXPECT_EQ(kvdevice({"stop"}).code, 0);
}

// Another user of the host, with no cookie or pointed at the device's (which they cannot
// read), is refused by the device's Xvfb. Needs root, to run a client as nobody.
TEST(KvDevice, TheDevicesXvfbRefusesOtherUsers) {
  if (!kvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  kvtest::TempDevice device;
  TestConfiguration config("");
  ASSERT_EQ(kvdevice({"create"}).code, 0);
  ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
  ScopedEnv noDisplay("DISPLAY", nullptr);
  Result r = kvdevice({"start", "--live"});
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string display = plat::GetDeviceSetting(plat::devices::control::kLiveDisplaySetting, "");
  if (RunChildAsNobody("x_client", {display, ""}) < 0) {
    kvdevice({"stop"});
    GTEST_SKIP() << "a client cannot be run as the user nobody here (the test runs as root with setpriv)";
  }
  EXPECT_EQ(RunChildAsNobody("x_client", {display, ""}), 3);
  EXPECT_EQ(RunChildAsNobody("x_client", {display, AuthorityPath()}), 3);
  EXPECT_EQ(kvtest::RunChild("x_client", {display, AuthorityPath()}), 0);
  EXPECT_EQ(kvdevice({"stop"}).code, 0);
}

// The device's programs open its display with its cookie: the task bar that a live start
// runs shows its window on the device's Xvfb.
TEST(KvDevice, TheProgramsOfALiveDeviceShowTheirWindowsOnItsXvfb) {
  if (!kvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  kvtest::TempDevice device;
  TestConfiguration config("");
  ASSERT_EQ(kvdevice({"create"}).code, 0);
  ScopedEnv noDisplay("DISPLAY", nullptr);
  Result r = kvdevice({"start", "--live=1"});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(contains(r.output, "task bar running")) << r.output;
  kvtest::XClient x;
  ASSERT_TRUE(x.Connect(plat::GetDeviceSetting(plat::devices::control::kLiveDisplaySetting, ""), AuthorityPath()))
      << x.error();
  EXPECT_NE(x.WaitViewable([&] { return x.FirstShown(); }), 0u) << "the task bar shows no live window";
  x.Close();
  EXPECT_EQ(kvdevice({"stop"}).code, 0);
}

// `start --live` with an X display that the user's own X authority opens, on a server that
// admits nobody else, uses it with that authority and starts no Xvfb.
TEST(KvDevice, ALiveStartUsesTheUsersDisplay) {
  if (!kvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  kvtest::Xvfb users;
  ASSERT_TRUE(users.Start()) << users.error();
  kvtest::TempDevice device;
  TestConfiguration config("");
  ASSERT_EQ(kvdevice({"create"}).code, 0);
  ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
  ScopedEnv display("DISPLAY", users.display().c_str());
  ScopedEnv authority("XAUTHORITY", users.authority().c_str());
  Result r = kvdevice({"start", "--live"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "live windows: scale 2 on the X display " + users.display())) << r.output;
  namespace control = plat::devices::control;
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveWindowsSetting, ""), "2");
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveDisplaySetting, ""), users.display());
  EXPECT_EQ(plat::GetDeviceSetting(control::kLiveAuthoritySetting, ""), users.authority());
  EXPECT_FALSE(std::filesystem::exists(AuthorityPath()));
  r = kvdevice({"stop"});
  EXPECT_TRUE(contains(r.output, "live windows off")) << r.output;
  EXPECT_FALSE(contains(r.output, "Xvfb")) << r.output;
}

// A user's display that the device cannot open with the user's X authority, or whose server
// lets others in, is refused with the reason: the device stays as it was, and no Xvfb stands
// in for the display the user named.
TEST(KvDevice, ALiveStartRefusesADisplayItCannotHaveToItself) {
  if (!kvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  kvtest::Xvfb users;
  ASSERT_TRUE(users.Start()) << users.error();
  kvtest::XClient owner;
  ASSERT_TRUE(owner.Connect(users)) << owner.error();
  kvtest::Xvfb open(kvtest::Xvfb::Access::Open);  // as `Xvfb :N &` starts one
  ASSERT_TRUE(open.Start()) << open.error();
  kvtest::TempDevice device;
  TestConfiguration config("");
  ASSERT_EQ(kvdevice({"create"}).code, 0);
  ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
  const std::string other = (plat::DeviceRoot() / "other-cookie").string();
  std::string error;
  ASSERT_TRUE(kvwin::WriteFreshAuthority(other, &error)) << error;
  struct Case {
    const char* what;
    std::string display, authority;
    bool openServer;  // the server's access control turned off
    std::string reason;
  } cases[] = {
      {"nothing answers", ":31999", users.authority(), false, "(or no X server answers there)"},
      {"no authority file", users.display(), other + ".missing", false, "cannot be read"},
      {"another cookie", users.display(), other, false, "does not admit this user with the cookie of " + other},
      {"access control off", users.display(), users.authority(), true, "access control is off"},
      {"a server without an X authority", open.display(), open.authority(), false, "lets clients in without a cookie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.openServer) owner.SetAccessControl(false);
    ScopedEnv display("DISPLAY", c.display.c_str());
    ScopedEnv authority("XAUTHORITY", c.authority.c_str());
    Result r = kvdevice({"start", "--live"});
    if (c.openServer) owner.SetAccessControl(true);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "kvdevice: no live windows on DISPLAY=" + c.display + ": ")) << r.output;
    EXPECT_TRUE(contains(r.output, c.reason)) << r.output;
    EXPECT_TRUE(contains(r.output, "unset DISPLAY to have the device start an X server of its own")) << r.output;
    EXPECT_FALSE(contains(r.output, "Xvfb")) << r.output;
    EXPECT_EQ(plat::GetDeviceSetting(plat::devices::control::kLiveWindowsSetting, "unset"), "unset");
    EXPECT_FALSE(std::filesystem::exists(AuthorityPath()));
    EXPECT_EQ(plat::devices::control::RunningHost(plat::devices::HostRole::Devices), 0);
  }
}

}  // namespace
