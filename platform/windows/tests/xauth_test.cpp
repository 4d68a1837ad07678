// X authority: Xauthority files as the X tools write and read them, the cookie a file holds
// for a display, and connections opened only with it, only to a server that admits nobody
// else.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/run.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/driver.h"
#include "kvwin/xauth.h"

namespace {

using kvwin::AuthorityEntry;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string HostName() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// A private folder of the test's own for authority files.
class Folder {
 public:
  Folder() {
    std::string t = std::filesystem::temp_directory_path().string() + "/kvxauth-test.XXXXXX";
    if (mkdtemp(t.data())) path_ = t;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file format is the X tools' own: an entry's bytes as laid out, read back as written, and
// the `xauth` program lists a file written here and writes one read here.
TEST(XAuthority, FilesHaveTheXToolsFormat) {
  const std::vector<AuthorityEntry> entries = {
      {kvwin::kFamilyLocal, "host", "7", "MIT-MAGIC-COOKIE-1", std::string("\x01\x00\xFF", 3)},
      {kvwin::kFamilyWild, "", "", "XDM-AUTHORIZATION-1", "k"},
  };
  const std::string bytes = kvwin::FormatAuthority(entries);
  const std::string expected = std::string("\x01\x00" "\x00\x04" "host" "\x00\x01" "7" "\x00\x12", 13) +
                               "MIT-MAGIC-COOKIE-1" + std::string("\x00\x03\x01\x00\xFF", 5) +
                               std::string("\xFF\xFF\x00\x00\x00\x00\x00\x13", 8) + "XDM-AUTHORIZATION-1" +
                               std::string("\x00\x01k", 3);
  EXPECT_EQ(bytes, expected);
  std::vector<AuthorityEntry> read;
  ASSERT_TRUE(kvwin::ParseAuthority(bytes, &read));
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].family, entries[i].family);
    EXPECT_EQ(read[i].address, entries[i].address);
    EXPECT_EQ(read[i].number, entries[i].number);
    EXPECT_EQ(read[i].name, entries[i].name);
    EXPECT_EQ(read[i].data, entries[i].data);
  }

  if (!kvtest::OnPath("xauth")) GTEST_SKIP() << "xauth is not installed (scripts/deps.sh installs the package xauth)";
  Folder folder;
  std::string error;
  ASSERT_TRUE(kvwin::WriteFreshAuthority((folder / "fresh").string(), &error)) << error;
  ASSERT_TRUE(kvwin::ParseAuthority(ReadFile(folder / "fresh"), &read));
  ASSERT_EQ(read.size(), 1u);
  // xauth's own messages go to the test's standard error; only what it lists is compared.
  const kvtest::ProgramRun listed =
      kvtest::RunProgram("xauth", {"-f", (folder / "fresh").string(), "list"}, kvtest::ErrorStream::Own);
  ASSERT_EQ(listed.code, 0);
  EXPECT_EQ(listed.output, "#ffff##:  MIT-MAGIC-COOKIE-1  " + Hex(read[0].data) + "\n");

  const std::string cookie = "00112233445566778899aabbccddeeff";
  ASSERT_EQ(kvtest::RunProgram("xauth", {"-q", "-f", (folder / "tool").string(), "add", HostName() + "/unix:12", ".", cookie},
                               kvtest::ErrorStream::Own)
                .code,
            0);
  ASSERT_TRUE(kvwin::ParseAuthority(ReadFile(folder / "tool"), &read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].family, kvwin::kFamilyLocal);
  EXPECT_EQ(read[0].address, HostName());
  EXPECT_EQ(read[0].number, "12");
  EXPECT_EQ(read[0].name, kvwin::kCookieProtocol);
  EXPECT_EQ(Hex(read[0].data), cookie);
}

// Bytes that are not a whole list of entries are refused, nothing of them kept.
TEST(XAuthority, ABrokenFileIsRefused) {
  const std::string whole = kvwin::FormatAuthority({{kvwin::kFamilyWild, "", "", kvwin::kCookieProtocol, "0123456789abcdef"}});
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"half a family", std::string("\x01", 1)},
      {"a family alone", std::string("\x01\x00", 2)},
      {"an address past the end", std::string("\x01\x00\x00\x05" "ab", 6)},
      {"the longest field past the end", std::string("\x01\x00\xFF\xFF", 4) + std::string(100, 'a')},
      {"a cookie cut short", whole.substr(0, whole.size() - 1)},
      {"a byte after the last entry", whole + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AuthorityEntry> entries(1);
    EXPECT_FALSE(kvwin::ParseAuthority(c.bytes, &entries));
    EXPECT_TRUE(entries.empty());
  }
  std::vector<AuthorityEntry> entries(1);
  EXPECT_TRUE(kvwin::ParseAuthority("", &entries));
  EXPECT_TRUE(entries.empty());
}

// The cookie for a display is the first MIT-MAGIC-COOKIE-1 entry whose address and number
// cover it, as X clients choose it.
TEST(XAuthority, TheCookieForADisplay) {
  const std::string me = HostName();
  const std::vector<AuthorityEntry> entries = {
      {kvwin::kFamilyLocal, "another-host", "3", kvwin::kCookieProtocol, "other"},
      {kvwin::kFamilyLocal, me, "4", "XDM-AUTHORIZATION-1", "xdm"},
      {kvwin::kFamilyLocal, me, "3", kvwin::kCookieProtocol, "three"},
      {kvwin::kFamilyLocal, me, "4", kvwin::kCookieProtocol, "four"},
      {kvwin::kFamilyInternet, std::string("\x0A\x01\x02\x03", 4), "5", kvwin::kCookieProtocol, "inet"},
      {kvwin::kFamilyInternet6, std::string(15, '\0') + "\x07", "", kvwin::kCookieProtocol, "inet6"},
      {kvwin::kFamilyLocal, me, "", kvwin::kCookieProtocol, ""},  // no cookie: not a way in
  };
  std::vector<AuthorityEntry> withWild = entries;
  withWild.push_back({kvwin::kFamilyWild, "", "", kvwin::kCookieProtocol, "wild"});
  const struct {
    const char* display;
    const char* cookie;      // from the entries; "" for none
    const char* wildCookie;  // with an entry for every address after them
  } cases[] = {
      {":3", "three", "three"},
      {":3.0", "three", "three"},
      {"unix:3", "three", "three"},
      {"unix/:3", "three", "three"},
      {"localhost:3.1", "three", "three"},
      {"127.0.0.1:3", "three", "three"},
      {"[::1]:3", "three", "three"},
      {":4", "four", "four"},
      {"10.1.2.3:5", "inet", "inet"},
      {"10.1.2.3:6", "", "wild"},
      {"[::7]:9", "inet6", "inet6"},
      {":9", "", "wild"},
      {"another-host:3", "", "wild"},
      {"", "", ""},
      {"3", "", ""},
      {":x", "", ""},
      {":3.", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    std::string cookie = "unchanged";
    EXPECT_EQ(kvwin::CookieFor(entries, c.display, &cookie), *c.cookie != '\0');
    EXPECT_EQ(cookie, *c.cookie ? c.cookie : "unchanged");
    cookie = "unchanged";
    EXPECT_EQ(kvwin::CookieFor(withWild, c.display, &cookie), *c.wildCookie != '\0');
    EXPECT_EQ(cookie, *c.wildCookie ? c.wildCookie : "unchanged");
  }
}

// A fresh file holds one new cookie for every display, is the owner's alone, replaces what lay
// at its path (a link there included, whose target stays as it was), and leaves nothing beside
// it; a file that cannot be written is reported.
TEST(XAuthority, AFreshFileIsTheOwnersAloneAndNewEachTime) {
  Folder folder;
  const std::string file = (folder / "Xauthority").string();
  std::string error;
  std::string cookies[2];
  for (std::string& cookie : cookies) {
    ASSERT_TRUE(kvwin::WriteFreshAuthority(file, &error)) << error;
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::vector<AuthorityEntry> entries;
    ASSERT_TRUE(kvwin::ParseAuthority(ReadFile(file), &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].family, kvwin::kFamilyWild);
    EXPECT_EQ(entries[0].number, "");
    EXPECT_EQ(entries[0].name, kvwin::kCookieProtocol);
    EXPECT_EQ(entries[0].data.size(), kvwin::kCookieBytes);
    cookie = entries[0].data;
  }
  EXPECT_NE(cookies[0], cookies[1]);

  WriteFile(folder / "target", "kept");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(folder / "target", file);
  ASSERT_TRUE(kvwin::WriteFreshAuthority(file, &error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(ReadFile(folder / "target"), "kept");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Xauthority", "target"}));

  const std::string missing = (folder / "no-such-folder" / "Xauthority").string();
  EXPECT_FALSE(kvwin::WriteFreshAuthority(missing, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(folder / "no-such-folder"));
}

#define SKIP_WITHOUT_XVFB()     \
  if (!kvtest::OnPath("Xvfb")) \
  GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): X authority is not tested"

// A display opens only with the cookie its server holds; every other file is refused with the
// reason, a file in the way of a regular one at once.
TEST(XAuthority, ADisplayOpensOnlyWithItsCookie) {
  SKIP_WITHOUT_XVFB();
  kvtest::Xvfb server;
  ASSERT_TRUE(server.Start()) << server.error();
  Folder folder;
  std::string error;
  ASSERT_TRUE(kvwin::WriteFreshAuthority((folder / "other").string(), &error)) << error;
  WriteFile(folder / "empty", "");
  WriteFile(folder / "broken", "\x01");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  const struct {
    std::string authority;
    std::string reason;  // empty: opened
  } cases[] = {
      {server.authority(), ""},
      {(folder / "other").string(), "does not admit this user with the cookie of " + (folder / "other").string()},
      {(folder / "empty").string(), "holds no MIT-MAGIC-COOKIE-1 for the display " + server.display()},
      {(folder / "broken").string(), "is not an Xauthority file"},
      {(folder / "missing").string(), "cannot be read"},
      {(folder / "fifo").string(), "is not a regular file"},
      {"", "there is no X authority file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    error.clear();
    _XDisplay* d = kvwin::OpenPrivateDisplay(server.display().c_str(), c.authority, &error);
    EXPECT_EQ(d != nullptr, c.reason.empty()) << error;
    if (d) kvtest::CloseDisplay(d);
    if (!c.reason.empty()) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

// The cookie goes to its own connection only: a plain client of the same process opened after
// it has none.
KV_CHILD(cookie_stays_with_its_connection) {
  if (args.size() != 2) return 2;
  setenv("XAUTHORITY", "", 1);
  std::string error;
  _XDisplay* d = kvwin::OpenPrivateDisplay(args[0].c_str(), args[1], &error);
  if (!d) return 3;
  const bool plainAdmitted = kvtest::PlainClientAdmitted(args[0]);
  kvtest::CloseDisplay(d);
  return plainAdmitted ? 4 : 0;
}

TEST(XAuthority, TheCookieGoesToItsOwnConnectionOnly) {
  SKIP_WITHOUT_XVFB();
  kvtest::Xvfb server;
  ASSERT_TRUE(server.Start()) << server.error();
  EXPECT_EQ(kvtest::RunChild("cookie_stays_with_its_connection", {server.display(), server.authority()}), 0);
}

// A server that lets more than this user in is refused: access control off, every local
// client, another user; the user's own entry keeps it private.
TEST(XAuthority, AServerThatLetsOthersInIsRefused) {
  SKIP_WITHOUT_XVFB();
  kvtest::Xvfb server;
  ASSERT_TRUE(server.Start()) << server.error();
  kvtest::XClient owner;  // held throughout: the server keeps its host list while a client stays
  ASSERT_TRUE(owner.Connect(server)) << owner.error();
  // This user and another user and a group of the host (the server takes only entries naming
  // users and groups it knows).
  const struct passwd* self = getpwuid(geteuid());
  ASSERT_NE(self, nullptr);
  const std::string me = self->pw_name;
  const struct passwd* other = getpwnam(geteuid() == 0 ? "nobody" : "root");
  ASSERT_NE(other, nullptr);
  const std::string otherName = other->pw_name;
  const struct group* group = getgrgid(other->pw_gid);
  ASSERT_NE(group, nullptr);
  const std::string otherGroup = group->gr_name;
  const struct {
    const char* what;
    std::string entry;  // granted for the case, then taken back; empty: access control off
    std::string reason;  // empty: opened
  } cases[] = {
      {"access control off", "", "lets every client in (its access control is off)"},
      {"every local client", "LOCAL:", "its host list grants LOCAL:"},
      {"another user", "SI:localuser:" + otherName, "its host list grants SI:localuser:" + otherName},
      {"a group", "SI:localgroup:" + otherGroup, "its host list grants SI:localgroup:" + otherGroup},
      {"this user", "SI:localuser:" + me, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.entry.empty() ? owner.SetAccessControl(false) : owner.GrantHost(c.entry, true));
    std::string error;
    _XDisplay* d = kvwin::OpenPrivateDisplay(server.display().c_str(), server.authority(), &error);
    EXPECT_EQ(d != nullptr, c.reason.empty()) << error;
    if (d) kvtest::CloseDisplay(d);
    if (!c.reason.empty()) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    ASSERT_TRUE(c.entry.empty() ? owner.SetAccessControl(true) : owner.GrantHost(c.entry, false));
    d = kvwin::OpenPrivateDisplay(server.display().c_str(), server.authority(), &error);
    EXPECT_NE(d, nullptr) << "private again: " << error;
    if (d) kvtest::CloseDisplay(d);
  }
}

// A server started without an X authority lets every local client in though its host list
// names nobody: refused, whatever cookie is brought.
TEST(XAuthority, AServerWithoutAnAuthorityIsRefused) {
  SKIP_WITHOUT_XVFB();
  kvtest::Xvfb server(kvtest::Xvfb::Access::Open);
  ASSERT_TRUE(server.Start()) << server.error();
  std::string error;
  EXPECT_EQ(kvwin::OpenPrivateDisplay(server.display().c_str(), server.authority(), &error), nullptr);
  EXPECT_NE(error.find("lets clients in without a cookie"), std::string::npos) << error;
}

// The live windows start only on a display they reach with the cookie given, and say why not.
TEST(XAuthority, TheLiveWindowsStartOnlyWithTheDisplaysCookie) {
  SKIP_WITHOUT_XVFB();
  kvtest::TempDevice device;
  kvtest::Xvfb server;
  ASSERT_TRUE(server.Start()) << server.error();
  Folder folder;
  std::string error;
  ASSERT_TRUE(kvwin::WriteFreshAuthority((folder / "other").string(), &error)) << error;
  EXPECT_FALSE(kvwin::StartLiveWindows(server.display().c_str(), 1, (folder / "other").c_str(), &error));
  EXPECT_NE(error.find("does not admit this user"), std::string::npos) << error;
  ASSERT_TRUE(kvwin::StartLiveWindows(server.display().c_str(), 1, server.authority().c_str(), &error)) << error;
  kvwin::StopLiveWindows();
}

}  // namespace
