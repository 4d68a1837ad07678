#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/settings_scope.h"
#include "plat/errors.h"
#include "plat/handles.h"

namespace {

struct Dummy : plat::HandleObject {
  int* closes;
  explicit Dummy(int* c) : closes(c) {}
  plat::HandleKind kind() const override { return plat::HandleKind::Other; }
  BOOL close() override {
    ++*closes;
    return TRUE;
  }
};

TEST(Handles, InsertLookupClose) {
  int closes = 0;
  size_t before = plat::HandleCount();
  HANDLE h = plat::InsertHandle(std::make_shared<Dummy>(&closes));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(HandleToUlong(h) % 4, 0u);
  EXPECT_LT(HandleToUlong(h), plat::kFirstDeviceHandle);
  EXPECT_NE(plat::LookupHandleAs<Dummy>(h), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(plat::HandleCount(), before);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(Handles, ValuesRoundTripThrough32Bits) {
  EXPECT_EQ(UlongToHandle(0xFFFFFFFFu), INVALID_HANDLE_VALUE);
  EXPECT_EQ(HandleToUlong(UlongToHandle(0x40000010u)), 0x40000010u);
  int closes = 0;
  HANDLE dev = UlongToHandle(0x40000123u);
  ASSERT_TRUE(plat::InsertHandleAt(dev, std::make_shared<Dummy>(&closes)));
  EXPECT_FALSE(plat::InsertHandleAt(dev, std::make_shared<Dummy>(&closes)));
  EXPECT_TRUE(CloseHandle(dev));
  EXPECT_EQ(closes, 1);
}

TEST(LastError, IsPerThread) {
  SetLastError(5);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(Device, RootIsPrivateAndHasItsFolders) {
  kvtest::TempDevice dev;
  struct stat st {};
  ASSERT_EQ(::stat(dev.root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(dev.root() / "fs"));
  EXPECT_TRUE(std::filesystem::is_directory(dev.root() / "run"));
  EXPECT_EQ(plat::DeviceRoot(), dev.root());
  EXPECT_EQ(plat::DeviceId().size(), 16u);
}

TEST(Device, DeviceArgumentIsTakenOut) {
  kvtest::TempDevice dev;
  auto other = dev.root() / "other";
  std::string a0 = "prog", a1 = "--device", a2 = other.string(), a3 = "x";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  int argc = plat::TakeDeviceArgument(4, argv);
  EXPECT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "x");
  EXPECT_EQ(plat::DeviceRoot(), other);
  plat::SetDeviceRoot(dev.root());
}

// ---- Device roots another user could change ----

constexpr uid_t kNobody = 65534;

void MakeFolder(const std::filesystem::path& dir, mode_t mode, uid_t owner = ::geteuid()) {
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
  ASSERT_EQ(::chown(dir.c_str(), owner, gid_t(-1)), 0) << dir;
}

KV_CHILD(root_refused) { return plat::DeviceRootProblem().empty() ? 0 : 3; }

// A root that another user owns, or that its group or others can write to (itself, a folder
// the suite makes in it, or a folder above it that is not sticky), is refused with the folder
// and the reason, and nothing is made in it; the process (and a child it starts) has no
// device. The tests run as root: a folder given to "nobody" stands for another user's.
TEST(Device, ARootAnotherUserCouldChangeIsRefused) {
  kvtest::TempDevice base;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const std::filesystem::path& dev)> make;
    const char* folder;  // below base, the one the problem names
    const char* reason;
  };
  const Case cases[] = {
      {"owned by another user", true, [](auto& d) { MakeFolder(d, 0700, kNobody); }, "a/dev",
       "belongs to user 65534"},
      {"writable by its group", false, [](auto& d) { MakeFolder(d, 0770); }, "a/dev", "can be written by its group"},
      {"writable by others", false, [](auto& d) { MakeFolder(d, 0703); }, "a/dev", "can be written by other users"},
      {"its run folder owned by another user", true,
       [](auto& d) {
         MakeFolder(d, 0700);
         MakeFolder(d / "run", 0700, kNobody);
       },
       "a/dev/run", "belongs to user 65534"},
      {"its kernel-object folder writable by others", false,
       [](auto& d) {
         MakeFolder(d, 0700);
         MakeFolder(d / "run" / "kobj", 0777);
       },
       "a/dev/run/kobj", "can be written by other users"},
      {"its file system a link", false,
       [](auto& d) {
         MakeFolder(d, 0700);
         MakeFolder(d.parent_path() / "elsewhere", 0700);
         std::filesystem::create_directory_symlink(d.parent_path() / "elsewhere", d / "fs");
       },
       "a/dev/fs", "is a symbolic link"},
      {"a folder above it writable by others, not sticky", false,
       [](auto& d) { MakeFolder(d.parent_path(), 0777); }, "a", "can be written by other users"},
      {"a folder above it owned by another user", true,
       [](auto& d) {
         MakeFolder(d, 0700);
         MakeFolder(d.parent_path(), 0755, kNobody);
       },
       "a", "belongs to user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    const auto dev = base.root() / "a" / "dev";
    c.make(dev);
    EXPECT_FALSE(plat::SetDeviceRoot(dev));
    const std::string problem = plat::DeviceRootProblem();
    // The folder named, then what is wrong with it.
    const std::string named = "refused: " + (base.root() / c.folder).string();
    const size_t at = problem.find(named);
    ASSERT_NE(at, std::string::npos) << problem;
    EXPECT_NE(std::string(" ,").find(problem[at + named.size()]), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    EXPECT_NE(plat::DeviceRoot(), dev);
    EXPECT_FALSE(plat::SetDeviceSetting("Mode", "1"));
    EXPECT_FALSE(std::filesystem::exists(dev / "settings.ini"));
    if (!std::filesystem::is_symlink(dev / "fs")) {
      EXPECT_FALSE(std::filesystem::exists(dev / "fs"));
    }
    EXPECT_EQ(kvtest::RunChild("root_refused"), 3);
    ASSERT_TRUE(plat::SetDeviceRoot(base.root()));
    std::filesystem::remove_all(base.root() / "a");
  }

  // The user's own folders: private, readable by others, or below a sticky folder anyone may
  // write to (as /tmp).
  const std::function<void(const std::filesystem::path&)> own[] = {
      [](auto& d) { MakeFolder(d, 0700); },
      [](auto& d) { MakeFolder(d, 0755); },
      [](auto& d) {
        MakeFolder(d.parent_path(), 01777);
        MakeFolder(d, 0700);
      },
  };
  for (const auto& make : own) {
    const auto dev = base.root() / "a" / "dev";
    make(dev);
    EXPECT_TRUE(plat::SetDeviceRoot(dev)) << plat::DeviceRootProblem();
    EXPECT_EQ(plat::DeviceRootProblem(), "");
    EXPECT_EQ(plat::DeviceRoot(), dev);
    EXPECT_TRUE(plat::SetDeviceSetting("Mode", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dev / "run"));
    EXPECT_EQ(kvtest::RunChild("root_refused"), 0);
    ASSERT_TRUE(plat::SetDeviceRoot(base.root()));
    std::filesystem::remove_all(base.root() / "a");
  }
}

// ---- Device roots reached through symbolic links ----

// Makes a symbolic link as another user does: in a process of that user's.
bool LinkAs(uid_t user, const std::filesystem::path& target, const std::filesystem::path& link) {
  const std::string to = target.string(), at = link.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(1);
    ::_exit(::symlink(to.c_str(), at.c_str()) == 0 ? 0 : 2);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A path to a device root that leads through a symbolic link another user could change is
// refused with the link and the reason, and nothing is made where it leads (a folder of the
// user's, with files in it already): another user's link, at the root or above it, in a
// shared sticky folder (made there by "nobody", as any user can); a link in a folder others
// may write to; links that lead into such a folder or round in a circle. The user's own link
// is followed, also in a shared sticky folder, where nobody else can replace it.
TEST(Device, ARootBehindALinkAnotherUserCouldChangeIsRefused) {
  kvtest::TempDevice base;
  const bool root = ::geteuid() == 0;
  // "nobody" reaches the shared folder through the test's own folder.
  ASSERT_EQ(::chmod(base.root().c_str(), 0711), 0);
  const auto target = base.root() / "target";
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const std::filesystem::path& b)> make;
    const char* given;   // below base: the device root asked for
    const char* named;   // below base: what the problem names
    const char* reason;  // empty: the root is taken, and is the target
  };
  const Case cases[] = {
      {"another user's link at the root, in a shared sticky folder", true,
       [&](auto& b) {
         MakeFolder(b / "shared", 01777);
         ASSERT_TRUE(LinkAs(kNobody, target, b / "shared" / "dev"));
       },
       "shared/dev", "shared/dev", "is a symbolic link that belongs to user 65534"},
      {"another user's link above the root, in a shared sticky folder", true,
       [&](auto& b) {
         MakeFolder(b / "shared", 01777);
         ASSERT_TRUE(LinkAs(kNobody, b, b / "shared" / "up"));
       },
       "shared/up/target", "shared/up", "is a symbolic link that belongs to user 65534"},
      {"the user's link in a folder others may write to, not sticky", false,
       [&](auto& b) {
         MakeFolder(b / "open", 0777);
         std::filesystem::create_directory_symlink(target, b / "open" / "dev");
       },
       "open/dev", "open", "can be written by other users"},
      {"the user's link that leads into a folder others may write to", false,
       [&](auto& b) {
         MakeFolder(b / "open", 0777);
         MakeFolder(b / "open" / "dev", 0700);
         std::filesystem::create_directory_symlink(b / "open" / "dev", b / "dev");
       },
       "dev", "open", "can be written by other users"},
      {"the user's links in a circle", false,
       [&](auto& b) {
         std::filesystem::create_directory_symlink(b / "two", b / "one");
         std::filesystem::create_directory_symlink(b / "one", b / "two");
       },
       "one/dev", "one", "too many symbolic links"},
      {"the user's own link in a shared sticky folder", false,
       [&](auto& b) {
         MakeFolder(b / "shared", 01777);
         std::filesystem::create_directory_symlink(target, b / "shared" / "dev");
       },
       "shared/dev", nullptr, nullptr},
      {"the user's own link at the root", false,
       [&](auto& b) { std::filesystem::create_directory_symlink(target, b / "dev"); }, "dev", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    MakeFolder(target, 0700);
    std::ofstream(target / "kept.txt") << "the user's own";
    c.make(base.root());
    const auto given = base.root() / c.given;
    const bool taken = plat::SetDeviceRoot(given);
    const std::string problem = plat::DeviceRootProblem();
    if (c.reason) {
      EXPECT_FALSE(taken);
      const std::string named = (base.root() / c.named).string();
      const size_t at = problem.find("refused: " + named);
      ASSERT_NE(at, std::string::npos) << problem;
      EXPECT_NE(std::string(" ,").find(problem[at + 9 + named.size()]), std::string::npos) << problem;
      EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
      EXPECT_FALSE(std::filesystem::exists(target / "fs")) << "something was made where the link leads";
      EXPECT_EQ(kvtest::RunChild("root_refused"), 3);
    } else {
      EXPECT_TRUE(taken) << problem;
      EXPECT_EQ(plat::DeviceRoot(), target);
      EXPECT_TRUE(plat::SetDeviceSetting("Mode", "1"));
      EXPECT_TRUE(std::filesystem::exists(target / "settings.ini"));
      EXPECT_EQ(kvtest::RunChild("root_refused"), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(target / "kept.txt"));
    ASSERT_TRUE(plat::SetDeviceRoot(base.root()));
    for (const auto& e : std::filesystem::directory_iterator(base.root()))
      if (e.path().filename() != "run" && e.path().filename() != "fs") std::filesystem::remove_all(e.path());
  }
}

KV_CHILD(read_setting) { return static_cast<int>(plat::GetDeviceSettingDword(args.at(0), 99)); }

TEST(Device, SettingsAreSharedAndPrivate) {
  kvtest::TempDevice dev;
  EXPECT_EQ(plat::GetDeviceSetting("Missing", "dflt"), "dflt");
  EXPECT_TRUE(plat::SetDeviceSetting("AccessCode", "0x2A"));
  EXPECT_TRUE(plat::SetDeviceSetting("Other", "text with = sign"));
  EXPECT_EQ(plat::GetDeviceSettingDword("AccessCode", 0), 42u);
  EXPECT_EQ(plat::GetDeviceSetting("Other", ""), "text with = sign");
  EXPECT_FALSE(plat::SetDeviceSetting("bad\nname", "v"));
  EXPECT_FALSE(plat::SetDeviceSetting("n", "two\nlines"));
  EXPECT_EQ(kvtest::RunChild("read_setting", {"AccessCode"}), 42);
  struct stat st {};
  ASSERT_EQ(::stat((dev.root() / "settings.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

KV_CHILD(write_setting) { return plat::SetDeviceSetting(args.at(0), args.at(1)) ? 0 : 1; }

// A process keeps the settings it read last while the file stays the same: a change of the
// same size, made by this process or another, a file removed, or another device is seen at the
// next read.
TEST(Device, SettingsReadAgainOnceChanged) {
  kvtest::TempDevice dev;
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* expected;
  } cases[] = {
      {"set here", [] { plat::SetDeviceSetting("Mode", "1"); }, "1"},
      {"set here to the same size", [] { plat::SetDeviceSetting("Mode", "2"); }, "2"},
      {"set by another process", [] { EXPECT_EQ(kvtest::RunChild("write_setting", {"Mode", "3"}), 0); }, "3"},
      {"the file removed", [&] { std::filesystem::remove(dev.root() / "settings.ini"); }, "none"},
      {"set again", [] { plat::SetDeviceSetting("Mode", "4"); }, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)plat::GetDeviceSetting("Mode", "none");  // read (and kept) first
    c.change();
    EXPECT_EQ(plat::GetDeviceSetting("Mode", "none"), c.expected);
  }
  {
    kvtest::TempDevice other;
    EXPECT_EQ(plat::GetDeviceSetting("Mode", "none"), "none");
  }
}

// A scope of reads looks at the settings file once: inside it, another process's change or a
// removed file is not seen yet (the scope answers from one state of the file), a change this
// process makes is seen at once; the next scope, a nested one's end left aside, and every
// read outside a scope see the file as it is.
TEST(Device, SettingsScopeLooksOnceAndTheNextScopeSeesChanges) {
  kvtest::TempDevice dev;
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* inside;  // read in the same scope after the change
    const char* after;   // read in the next scope and outside any
  } cases[] = {
      {"set by another process", [] { EXPECT_EQ(kvtest::RunChild("write_setting", {"Mode", "1"}), 0); }, "0", "1"},
      {"set by another process to the same size",
       [] { EXPECT_EQ(kvtest::RunChild("write_setting", {"Mode", "2"}), 0); }, "1", "2"},
      {"set here", [] { plat::SetDeviceSetting("Mode", "3"); }, "3", "3"},
      {"the file removed", [&] { std::filesystem::remove(dev.root() / "settings.ini"); }, "3", "none"},
      {"made again by another process", [] { EXPECT_EQ(kvtest::RunChild("write_setting", {"Mode", "4"}), 0); },
       "none", "4"},
  };
  ASSERT_TRUE(plat::SetDeviceSetting("Mode", "0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      plat::DeviceSettingsBatch scope;
      (void)plat::GetDeviceSetting("Mode", "none");  // the scope's look
      c.change();
      {
        plat::DeviceSettingsBatch nested;
        EXPECT_EQ(plat::GetDeviceSetting("Mode", "none"), c.inside);
      }
      EXPECT_EQ(plat::GetDeviceSetting("Mode", "none"), c.inside) << "a nested scope's end keeps the look";
    }
    {
      plat::DeviceSettingsBatch next;
      EXPECT_EQ(plat::GetDeviceSetting("Mode", "none"), c.after);
    }
    EXPECT_EQ(plat::GetDeviceSetting("Mode", "none"), c.after);
  }
}

TEST(Text, Utf8Utf16RoundTrip) {
  std::u16string s = u"Ab\u00e9\u20ac\U0001F600";
  EXPECT_EQ(plat::ToUtf16(plat::ToUtf8(s)), s);
  EXPECT_EQ(plat::ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(DebugOutput, LinesLandInTheProcessLog) {
  kvtest::TempDevice dev;
  OutputDebugStringW(u"hello \u00e9");
  OutputDebugStringA("second\n");
  std::ifstream in(plat::DebugLogPath());
  std::string l1, l2;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1, "hello \xC3\xA9");
  EXPECT_EQ(l2, "second");
}

// Wide lines of every length, short (converted on the stack) or long, arrive whole in UTF-8,
// one line each.
TEST(DebugOutput, WideLinesOfAnyLength) {
  kvtest::TempDevice dev;
  const std::pair<std::u16string, std::string> pieces[] = {
      {u"a", "a"}, {u"\u00e9", "\xC3\xA9"}, {u"\u20ac", "\xE2\x82\xAC"}, {u"\U0001F600", "\xF0\x9F\x98\x80"}};
  std::vector<std::string> expected;
  for (size_t units : {0, 1, 340, 341, 342, 343, 2000}) {
    std::u16string wide;
    std::string narrow;
    for (size_t i = 0; wide.size() < units; ++i) {
      const auto& [w, n] = pieces[i % 4];
      if (wide.size() + w.size() > units) break;
      wide += w;
      narrow += n;
    }
    while (wide.size() < units) {
      wide += u'\u20ac';
      narrow += "\xE2\x82\xAC";
    }
    OutputDebugStringW(wide.c_str());
    expected.push_back(narrow);
  }
  std::ifstream in(plat::DebugLogPath());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines, expected);
}

// The log stays open between lines; a line still lands in the log of the device in use and in
// a log file that was removed meanwhile is made again.
TEST(DebugOutput, LinesFollowTheDeviceAndARemovedLog) {
  auto lines = [] {
    std::ifstream in(plat::DebugLogPath());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  kvtest::TempDevice first;
  OutputDebugStringA("one");
  {
    kvtest::TempDevice second;
    OutputDebugStringA("two");
    EXPECT_EQ(lines(), std::vector<std::string>{"two"});
    std::filesystem::remove(plat::DebugLogPath());
    OutputDebugStringA("three");
    EXPECT_EQ(lines(), std::vector<std::string>{"three"});
  }
  plat::SetDeviceRoot(first.root());
  OutputDebugStringA("four");
  EXPECT_EQ(lines(), (std::vector<std::string>{"one", "four"}));
}

}  // namespace
