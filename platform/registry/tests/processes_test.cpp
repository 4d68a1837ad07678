// The registry across processes and threads: visibility, deletion seen by another process,
// concurrent creation of a fresh store, and concurrent writers and readers that must never
// see a torn value.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/wait.h"
#include "plat/device.h"
#include "regtest.h"

namespace {

using namespace regtest;

const std::u16string kStress = u"Software\\Stress";
const std::u16string kControl = u"Software\\StressControl";

// A name made of a prefix and a number ("W1", "Shared2").
std::u16string Named(std::u16string prefix, DWORD n) {
  prefix.append(plat::ToUtf16(std::to_string(n)));
  return prefix;
}

// Checks every "V" value in a subtree (by query and by enumeration) and counts the whole
// ones; false on a torn value or an unexpected error. Keys may vanish meanwhile.
bool CheckTree(HKEY k, size_t* verified) {
  std::vector<BYTE> data(600);
  DWORD size = static_cast<DWORD>(data.size()), type = 0;
  LONG e = RegQueryValueExW(k, u"V", nullptr, &type, data.data(), &size);
  if (e == ERROR_SUCCESS) {
    data.resize(size);
    if (type != REG_BINARY || !PayloadIsWhole(data)) return false;
    ++*verified;
  } else if (e != ERROR_FILE_NOT_FOUND && e != ERROR_KEY_DELETED) {
    return false;
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    DWORD cch = 32;
    std::vector<BYTE> d(600);
    size = static_cast<DWORD>(d.size());
    e = RegEnumValueW(k, i, name, &cch, nullptr, &type, d.data(), &size);
    if (e == ERROR_NO_MORE_ITEMS || e == ERROR_KEY_DELETED) break;
    if (e != ERROR_SUCCESS) return false;
    if (std::u16string(name) == u"V") {
      d.resize(size);
      if (!PayloadIsWhole(d)) return false;
      ++*verified;
    }
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    DWORD cch = 32;
    e = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS || e == ERROR_KEY_DELETED) break;
    if (e != ERROR_SUCCESS) return false;
    HKEY child;
    e = RegOpenKeyExW(k, name, 0, KEY_READ, &child);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_KEY_DELETED) continue;
    if (e != ERROR_SUCCESS) return false;
    bool ok = CheckTree(child, verified);
    RegCloseKey(child);
    if (!ok) return false;
  }
  return true;
}

// A writer: writes self-describing values into keys shared with the other writers and into
// its own keys, deletes keys of both kinds now and then, and records its progress.
KV_CHILD(reg_writer) {
  DWORD id = std::stoul(args.at(0)), rounds = std::stoul(args.at(1));
  HKEY stress;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStress.c_str(), 0, nullptr, 0, 0, nullptr, &stress, nullptr)) return 10;
  HKEY own;
  if (RegCreateKeyExW(stress, Named(u"W", id).c_str(), 0, nullptr, 0, 0, nullptr, &own, nullptr)) return 10;
  for (DWORD r = 0; r < rounds; ++r) {
    std::u16string shared = Named(u"Shared", r % 3);
    HKEY k;
    if (RegCreateKeyExW(stress, shared.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr)) return 11;
    LONG e = SetBytes(k, u"V", REG_BINARY, Payload(id, r));
    RegCloseKey(k);
    if (e != ERROR_SUCCESS && e != ERROR_KEY_DELETED) return 12;  // another writer may delete it

    std::u16string mine = Named(u"Sub", r % 4) + u"\\Deeper";
    if (RegCreateKeyExW(own, mine.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr)) return 13;
    e = SetBytes(k, u"V", REG_BINARY, Payload(id, r));
    RegCloseKey(k);
    if (e != ERROR_SUCCESS) return 14;

    if (r % 5 == 4) {
      e = RegDeleteKeyW(own, Named(u"Sub", (r + 2) % 4).c_str());
      if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return 15;
    }
    if (r % 7 == 6) {
      e = RegDeleteKeyW(stress, shared.c_str());
      if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return 16;
    }
    if (SetDword(own, u"Last", r) != ERROR_SUCCESS) return 17;
  }
  RegCloseKey(own);
  RegCloseKey(stress);
  return 0;
}

// A reader: walks the shared tree and checks every value until told to stop.
KV_CHILD(reg_reader) {
  HKEY stress, control;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStress.c_str(), 0, nullptr, 0, 0, nullptr, &stress, nullptr)) return 10;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kControl.c_str(), 0, nullptr, 0, 0, nullptr, &control, nullptr)) return 10;
  size_t verified = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    DWORD stop = 0, cb = 4;
    bool last = RegQueryValueExW(control, u"Stop", nullptr, nullptr, reinterpret_cast<BYTE*>(&stop), &cb) ==
                ERROR_SUCCESS;
    if (!CheckTree(stress, &verified)) return 3;
    if (last || std::chrono::steady_clock::now() > deadline) break;
  }
  return verified > 0 ? 0 : 4;
}

TEST_F(RegistryTest, ConcurrentWritersAndReadersNeverSeeTornValues) {
  constexpr int kWriters = 3, kReaders = 2;
  constexpr DWORD kRounds = 60;
  uint64_t before = plat::RegistryChangeCounter();
  std::vector<kvtest::Child> writers, readers;
  for (int i = 0; i < kReaders; ++i) readers.push_back(kvtest::StartChild("reg_reader"));
  for (int i = 0; i < kWriters; ++i)
    writers.push_back(kvtest::StartChild("reg_writer", {std::to_string(i + 1), std::to_string(kRounds)}));
  for (auto& w : writers) EXPECT_EQ(w.waitFor(180000), 0) << "writer failed";
  HKEY control = Create(HKEY_LOCAL_MACHINE, kControl);
  EXPECT_EQ(SetDword(control, u"Stop", 1), ERROR_SUCCESS);
  RegCloseKey(control);
  for (auto& r : readers) EXPECT_EQ(r.waitFor(180000), 0) << "reader saw a torn value (3) or nothing (4)";

  // Every writer's last record is there, and everything left is whole.
  HKEY stress;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kStress, &stress), ERROR_SUCCESS);
  for (int i = 0; i < kWriters; ++i) {
    HKEY own;
    ASSERT_EQ(Open(stress, Named(u"W", i + 1), &own), ERROR_SUCCESS);
    DWORD last = 0, cb = 4;
    EXPECT_EQ(RegQueryValueExW(own, u"Last", nullptr, nullptr, reinterpret_cast<BYTE*>(&last), &cb), ERROR_SUCCESS);
    EXPECT_EQ(last, kRounds - 1);
    RegCloseKey(own);
  }
  size_t verified = 0;
  EXPECT_TRUE(CheckTree(stress, &verified));
  EXPECT_GT(verified, 0u);
  RegCloseKey(stress);
  EXPECT_GE(plat::RegistryChangeCounter(), before + kWriters * kRounds * 3);
}

KV_CHILD(reg_read_and_answer) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Talk", 0, KEY_READ, &k) != ERROR_SUCCESS) return 1;
  std::vector<BYTE> data;
  DWORD type = 0;
  if (Get(k, u"FromParent", &data, &type) != ERROR_SUCCESS || type != REG_SZ || data != Sz(u"hello")) return 2;
  if (SetBytes(k, u"FromChild", REG_BINARY, Payload(2, 3)) != ERROR_SUCCESS) return 3;
  RegCloseKey(k);
  return 0;
}

TEST_F(RegistryTest, ProcessesSeeEachOthersWrites) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Talk");
  ASSERT_EQ(SetBytes(k, u"FromParent", REG_SZ, Sz(u"hello")), ERROR_SUCCESS);
  uint64_t before = plat::RegistryChangeCounter();
  ASSERT_EQ(kvtest::RunChild("reg_read_and_answer"), 0);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(k, u"FromChild", &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Payload(2, 3));
  EXPECT_GT(plat::RegistryChangeCounter(), before) << "the counter counts other processes' changes";
  RegCloseKey(k);
}

KV_CHILD(reg_delete_key) { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, plat::ToUtf16(args.at(0)).c_str()); }

TEST_F(RegistryTest, KeyDeletedByAnotherProcess) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Victim\\Inner");
  ASSERT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
  ASSERT_EQ(kvtest::RunChild("reg_delete_key", {"Software\\Victim"}), ERROR_SUCCESS);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(k, u"v", &data), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(k, u"v", 2), ERROR_KEY_DELETED);
  HKEY gone;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Victim", &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(kvtest::RunChild("reg_delete_key", {"Software\\Victim"}), ERROR_FILE_NOT_FOUND);
}

// Deletes a key (with its subtree) if it is there and, when asked, makes its path again with
// "v" set to a number: reg_remake_key PATH [NUMBER].
KV_CHILD(reg_remake_key) {
  const std::u16string path = plat::ToUtf16(args.at(0));
  const LONG deleted = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return 101;
  if (args.size() < 2) return 0;
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return 102;
  const LONG e = SetDword(k, u"v", DWORD(std::stoul(args.at(1))));
  RegCloseKey(k);
  return int(e);
}

// A path opened once (and so known to the process) names what the store holds at the next
// open: a key deleted meanwhile, here or by another process, is not found, and a key made
// again under the same path is the new key with its own values, whether the path starts at a
// root or at an open key, and whether it is opened or created. A path looked up in vain is
// found once its key is made, here or by another process.
TEST_F(RegistryTest, AnOpenedPathNamesTheKeyThatIsThereNow) {
  struct Case {
    const char* what;
    std::function<void()> change;  // deletes Leaf or Mid above it, maybe makes Leaf again
    DWORD expected;                // "v" of Leaf then; 0: no Leaf
  } cases[] = {
      {"deleted here", [] { ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid"), ERROR_SUCCESS); },
       0},
      {"deleted and made again here",
       [] {
         ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid"), ERROR_SUCCESS);
         HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid\\Leaf");
         ASSERT_EQ(SetDword(k, u"v", 2), ERROR_SUCCESS);
         RegCloseKey(k);
       },
       2},
      {"deleted by another process",
       [] { ASSERT_EQ(kvtest::RunChild("reg_remake_key", {"Software\\Cached\\Mid"}), 0); }, 0},
      {"deleted and made again by another process",
       [] { ASSERT_EQ(kvtest::RunChild("reg_remake_key", {"Software\\Cached\\Mid\\Leaf", "3"}), 0); }, 3},
      {"deleted and made again inside a write group",
       [] {
         plat::RegWriteGroup group;
         ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid"), ERROR_SUCCESS);
         HKEY gone = nullptr;
         EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid\\Leaf", &gone), ERROR_FILE_NOT_FOUND)
             << "the group sees its own deletion";
         HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid\\Leaf");
         ASSERT_EQ(SetDword(k, u"v", 4), ERROR_SUCCESS);
         RegCloseKey(k);
         ASSERT_EQ(group.End(), ERROR_SUCCESS);
       },
       4},
  };
  HKEY cached = Create(HKEY_LOCAL_MACHINE, u"Software\\Cached");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY leaf = Create(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid\\Leaf");
    ASSERT_EQ(SetDword(leaf, u"v", 1), ERROR_SUCCESS);
    RegCloseKey(leaf);
    // Each way of reaching Leaf, used once before the change.
    auto value = [&](int way, LONG* e) {
      HKEY k = nullptr;
      DWORD disposition = 0;
      if (way == 0) *e = Open(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid\\Leaf", &k);
      if (way == 1) *e = Open(cached, u"Mid\\Leaf", &k);
      if (way == 2) {
        *e = RegCreateKeyExW(cached, u"Mid\\Leaf", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition);
        if (*e == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) {
          RegCloseKey(k);
          *e = RegDeleteKeyW(cached, u"Mid\\Leaf") == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : ERROR_BADDB;
          return DWORD(0);
        }
      }
      if (*e != ERROR_SUCCESS) return DWORD(0);
      std::vector<BYTE> data;
      DWORD v = 0;
      if (Get(k, u"v", &data) == ERROR_SUCCESS && data.size() == sizeof v) std::memcpy(&v, data.data(), sizeof v);
      RegCloseKey(k);
      return v;
    };
    for (int way = 0; way < 3; ++way) {
      LONG e = ERROR_BADDB;
      EXPECT_EQ(value(way, &e), 1u) << "way " << way;
      EXPECT_EQ(e, ERROR_SUCCESS) << "way " << way;
    }
    c.change();
    for (int way = 0; way < 3; ++way) {
      LONG e = ERROR_BADDB;
      EXPECT_EQ(value(way, &e), c.expected) << "way " << way;
      EXPECT_EQ(e, c.expected ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) << "way " << way;
    }
  }
  const std::pair<const char*, std::function<void()>> makers[] = {
      {"made here",
       [] {
         HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid\\Leaf");
         ASSERT_EQ(SetDword(k, u"v", 5), ERROR_SUCCESS);
         RegCloseKey(k);
       }},
      {"made by another process",
       [] { ASSERT_EQ(kvtest::RunChild("reg_remake_key", {"Software\\Cached\\Mid\\Leaf", "5"}), 0); }},
  };
  for (const auto& [what, make] : makers) {
    SCOPED_TRACE(what);
    ASSERT_EQ(RegDeleteKeyW(cached, u"Mid"), ERROR_SUCCESS);
    HKEY k = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Mid\\Leaf", &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(cached, u"Mid\\Leaf", &k), ERROR_FILE_NOT_FOUND);
    make();
    for (HKEY from : {HKEY_LOCAL_MACHINE, cached}) {
      ASSERT_EQ(Open(from, from == cached ? u"Mid\\Leaf" : u"Software\\Cached\\Mid\\Leaf", &k), ERROR_SUCCESS);
      std::vector<BYTE> data;
      EXPECT_EQ(Get(k, u"v", &data), ERROR_SUCCESS);
      EXPECT_EQ(data, std::vector<BYTE>({5, 0, 0, 0}));
      RegCloseKey(k);
    }
  }
  RegCloseKey(cached);
}

KV_CHILD(reg_fresh_writer) {
  HKEY k;
  std::u16string path = u"Software\\Fresh\\C";
  path += plat::ToUtf16(args.at(0));
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr)) return 1;
  if (SetBytes(k, u"V", REG_BINARY, Payload(std::stoul(args.at(0)), 1)) != ERROR_SUCCESS) return 2;
  RegCloseKey(k);
  return 0;
}

// Several processes meet a device whose registry does not exist yet: all of them use the
// one store that the first creates.
TEST_F(RegistryTest, ProcessesCreateAFreshStoreTogether) {
  std::vector<kvtest::Child> children;
  for (int i = 0; i < 4; ++i) children.push_back(kvtest::StartChild("reg_fresh_writer", {std::to_string(i)}));
  for (auto& c : children) EXPECT_EQ(c.waitFor(60000), 0);
  HKEY fresh;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Fresh", &fresh), ERROR_SUCCESS);
  DWORD subkeys = 0;
  EXPECT_EQ(RegQueryInfoKeyW(fresh, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  size_t verified = 0;
  EXPECT_TRUE(CheckTree(fresh, &verified));
  EXPECT_EQ(verified, 8u);  // each value found by query and by enumeration
  RegCloseKey(fresh);
}

// A child made by fork() (without exec) must not use its parent's connection; it opens its
// own and both go on working.
TEST_F(RegistryTest, ForkedChildUsesAConnectionOfItsOwn) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Forked");
  ASSERT_EQ(SetDword(k, u"parent", 1), ERROR_SUCCESS);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HKEY c;
    int rc = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Forked", 0, KEY_ALL_ACCESS, &c) != ERROR_SUCCESS) rc = 1;
    std::vector<BYTE> data;
    if (!rc && Get(c, u"parent", &data) != ERROR_SUCCESS) rc = 2;
    if (!rc && SetDword(c, u"child", 2) != ERROR_SUCCESS) rc = 3;
    _exit(rc);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(k, u"child", &data), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k, u"parent", 3), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(RegistryTest, ThreadsShareTheStoreSafely) {
  constexpr int kThreads = 4, kRounds = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      HKEY k;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Threads", 0, nullptr, 0, 0, nullptr, &k, nullptr)) {
        ++failures;
        return;
      }
      for (int r = 0; r < kRounds; ++r) {
        if (SetBytes(k, u"V", REG_BINARY, Payload(t, r)) != ERROR_SUCCESS) ++failures;
        std::vector<BYTE> data;
        if (Get(k, u"V", &data) != ERROR_SUCCESS || !PayloadIsWhole(data)) ++failures;
        std::u16string sub = Named(u"T", t);
        HKEY s;
        if (RegCreateKeyExW(k, sub.c_str(), 0, nullptr, 0, 0, nullptr, &s, nullptr) != ERROR_SUCCESS) ++failures;
        RegCloseKey(s);
        if (RegDeleteKeyW(k, sub.c_str()) != ERROR_SUCCESS) ++failures;
      }
      RegCloseKey(k);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// The child's side of a write-group case: opens the store, says it is ready (a file in the
// device folder), waits for the word to look, and answers how many values Software\Group
// holds (100 + a step when something failed).
KV_CHILD(reg_count_when_told) {
  const std::filesystem::path root = plat::DeviceRoot();
  if (plat::RegistryChangeCounter() == 0) return 101;  // the store is open
  if (!std::ofstream(root / "ready")) return 102;
  if (!kvtest::WaitUntil([&] { return std::filesystem::exists(root / "go"); }, 20000)) return 103;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Group", 0, KEY_READ, &k) != ERROR_SUCCESS) return 104;
  DWORD values = 0;
  const LONG e = RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                                  nullptr, nullptr);
  RegCloseKey(k);
  return e == ERROR_SUCCESS ? int(values) : 105;
}

// Another process's view of Software\Group while `during` runs in this one: the child is
// started and ready first, then told to look once `during` has returned.
int ValuesSeenByAnotherProcess(const std::filesystem::path& root, const std::function<void()>& during) {
  std::filesystem::remove(root / "ready");
  std::filesystem::remove(root / "go");
  kvtest::Child child = kvtest::StartChild("reg_count_when_told");
  if (!kvtest::WaitUntil([&] { return std::filesystem::exists(root / "ready"); }, 20000)) return -1;
  during();
  std::ofstream(root / "go").put('1');
  return child.waitFor(30000);
}

// Sets Software\Group\a to the number given.
KV_CHILD(reg_set_a) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Group", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 101;
  const LONG e = SetDword(k, u"a", DWORD(std::stoul(args.at(0))));
  RegCloseKey(k);
  return int(e);
}

// A write group's reads before its first write share one snapshot: another process's write
// meanwhile is seen only from the group's first write on (its write lock starts a fresh view).
TEST_F(RegistryTest, WriteGroupReadsShareOneSnapshotUntilItsFirstWrite) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Group");
  ASSERT_EQ(SetDword(k, u"a", 1), ERROR_SUCCESS);
  auto a = [&] {
    std::vector<BYTE> data;
    DWORD value = 0;
    if (Get(k, u"a", &data) == ERROR_SUCCESS && data.size() == sizeof value) std::memcpy(&value, data.data(), 4);
    return value;
  };
  {
    plat::RegWriteGroup group;
    EXPECT_EQ(a(), 1u);
    ASSERT_EQ(kvtest::RunChild("reg_set_a", {"2"}), ERROR_SUCCESS);
    EXPECT_EQ(a(), 1u);  // the group's snapshot
    EXPECT_EQ(SetDword(k, u"b", 1), ERROR_SUCCESS);
    EXPECT_EQ(a(), 2u);  // after the first write: the other process's value
    EXPECT_EQ(group.End(), ERROR_SUCCESS);
  }
  ASSERT_EQ(kvtest::RunChild("reg_set_a", {"3"}), ERROR_SUCCESS);
  // A group of reads only commits nothing: the change counter stays.
  const uint64_t before = plat::RegistryChangeCounter();
  {
    plat::RegWriteGroup group;
    EXPECT_EQ(a(), 3u);
  }
  EXPECT_EQ(plat::RegistryChangeCounter(), before);
  RegCloseKey(k);
}

// A write group: the thread's writes share one transaction, which another process sees all of
// or none of; its own calls see them at once; a failing call inside leaves the rest; a flush
// inside commits what came before it; only the outermost group commits.
TEST_F(RegistryTest, WriteGroupIsSeenWholeByOtherProcesses) {
  const std::filesystem::path root = device_.root();
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Group");
  struct Case {
    const char* what;
    int seenInside;  // values the other process sees before the group ends
    int seenAfter;
    std::function<void(plat::RegWriteGroup&)> writes;
  } cases[] = {
      {"three writes", 0, 3,
       [&](plat::RegWriteGroup&) {
         for (const char16_t* name : {u"a", u"b", u"c"}) EXPECT_EQ(SetDword(k, name, 1), ERROR_SUCCESS);
       }},
      {"a failing call between writes", 0, 2,
       [&](plat::RegWriteGroup&) {
         EXPECT_EQ(SetDword(k, u"a", 1), ERROR_SUCCESS);
         EXPECT_EQ(RegDeleteValueW(k, u"missing"), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(SetDword(k, u"b", 1), ERROR_SUCCESS);
       }},
      {"a flush inside", 2, 3,
       [&](plat::RegWriteGroup&) {
         EXPECT_EQ(SetDword(k, u"a", 1), ERROR_SUCCESS);
         EXPECT_EQ(SetDword(k, u"b", 1), ERROR_SUCCESS);
         EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
         EXPECT_EQ(SetDword(k, u"c", 1), ERROR_SUCCESS);
       }},
      {"a nested group", 0, 2,
       [&](plat::RegWriteGroup&) {
         EXPECT_EQ(SetDword(k, u"a", 1), ERROR_SUCCESS);
         plat::RegWriteGroup inner;
         EXPECT_EQ(SetDword(k, u"b", 1), ERROR_SUCCESS);
         EXPECT_EQ(inner.End(), ERROR_SUCCESS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char16_t* name : {u"a", u"b", u"c"}) RegDeleteValueW(k, name);
    const uint64_t before = plat::RegistryChangeCounter();
    auto group = std::make_unique<plat::RegWriteGroup>();
    EXPECT_EQ(ValuesSeenByAnotherProcess(root, [&] { c.writes(*group); }), c.seenInside);
    // The thread's own calls see the group's changes.
    std::vector<BYTE> data;
    EXPECT_EQ(Get(k, u"a", &data), ERROR_SUCCESS);
    EXPECT_GT(plat::RegistryChangeCounter(), before);
    EXPECT_EQ(group->End(), ERROR_SUCCESS);
    group.reset();
    EXPECT_EQ(ValuesSeenByAnotherProcess(root, [] {}), c.seenAfter);
  }
  RegCloseKey(k);
}

}  // namespace

namespace {

// The waiter count of the write sequence's file (after the 8-byte sequence).
uint32_t SequenceWaiters(const std::filesystem::path& root) {
  std::ifstream in(root / "registry.seq", std::ios::binary);
  char words[16] = {};
  in.read(words, sizeof words);
  uint32_t waiters = 0;
  std::memcpy(&waiters, words + 8, sizeof waiters);
  return in ? waiters : 0xFFFFFFFFu;
}

}  // namespace

// Changes a key as another process would: "set PATH" sets its value v (making the key),
// "make PATH" makes the key, "delete PATH" deletes it.
KV_CHILD(reg_change) {
  const std::u16string path = plat::ToUtf16(args.at(1));
  if (args.at(0) == "delete") return RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  HKEY k = nullptr;
  DWORD disposition = 0;
  LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition);
  if (e != ERROR_SUCCESS) return int(e);
  if (args.at(0) == "set") e = SetDword(k, u"v", 7);
  RegCloseKey(k);
  return int(e);
}

// A watch of a key moves when another process changes the key's values, makes a key below it
// or deletes one of its ancestors, and not when it changes a key of another slot; a thread
// waiting on the watch wakes at such a change and at RegistryWakeWriteWaiters, long before
// its time-out.
TEST_F(RegistryTest, KeyWatchMovesForTheKeyAndItsAncestorsOnly) {
  const std::filesystem::path root = device_.root();
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Watch\\Here");
  plat::RegKeyWatch watch;
  ASSERT_EQ(plat::RegKeyWatchAdd(k, &watch), ERROR_SUCCESS);
  // The key, Software\Watch, Software and the root.
  EXPECT_GE(watch.slots.size(), 2u);
  // A key whose own slot the watch does not hold.
  std::string other;
  for (int n = 0; other.empty() && n < 64; ++n) {
    const std::u16string path = u"Software\\Other" + plat::ToUtf16(std::to_string(n));
    HKEY o = Create(HKEY_LOCAL_MACHINE, path);
    plat::RegKeyWatch own;
    ASSERT_EQ(plat::RegKeyWatchAdd(o, &own), ERROR_SUCCESS);
    RegCloseKey(o);
    if (std::find(watch.slots.begin(), watch.slots.end(), own.slots.front()) == watch.slots.end())
      other = plat::ToUtf8(path);
  }
  ASSERT_FALSE(other.empty());

  struct Case {
    const char* what;
    std::vector<std::string> change;  // the child's arguments; none: RegistryWakeWriteWaiters
    bool moves;
  } cases[] = {
      {"a value of a key of another slot", {"set", other}, false},
      {"a value of the key", {"set", "Software\\Watch\\Here"}, true},
      {"a key made below it", {"make", "Software\\Watch\\Here\\Below"}, true},
      {"a wake-up", {}, true},
      {"an ancestor deleted", {"delete", "Software\\Watch"}, true},
  };
  constexpr DWORD kTimeoutMs = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t seen = 0, now = 0;
    ASSERT_TRUE(plat::RegistryKeyChanges(watch, &seen));
    if (!c.moves) {
      ASSERT_EQ(kvtest::RunChild("reg_change", c.change), ERROR_SUCCESS);
      ASSERT_TRUE(plat::RegistryWaitForKeyChange(watch, seen, 0, &now));
      EXPECT_EQ(now, seen);
      continue;
    }
    std::atomic<bool> done{false};
    bool waited = false;
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
      const auto start = std::chrono::steady_clock::now();
      waited = plat::RegistryWaitForKeyChange(watch, seen, kTimeoutMs, &now);
      took = std::chrono::steady_clock::now() - start;
      done = true;
    });
    // Change it only once the waiter sleeps.
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return SequenceWaiters(root) == 1 || done; }, 20000));
    if (c.change.empty())
      plat::RegistryWakeWriteWaiters();
    else
      EXPECT_EQ(kvtest::RunChild("reg_change", c.change), ERROR_SUCCESS);
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_NE(now, seen);
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_EQ(SequenceWaiters(root), 0u);
  }
  // The key is gone: it can no longer be watched.
  plat::RegKeyWatch gone;
  EXPECT_EQ(plat::RegKeyWatchAdd(k, &gone), ERROR_KEY_DELETED);
  RegCloseKey(k);
}

// A thread waiting for the write sequence wakes when another process commits a write and at
// RegistryWakeWriteWaiters, long before its time-out; once no thread waits, the count that
// makes writers wake waiters is back to zero.
TEST_F(RegistryTest, WaitForWriteEndsAtACommitOfAnyProcess) {
  const std::filesystem::path root = device_.root();
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Group");
  uint64_t seen = 0, now = 0;
  ASSERT_TRUE(plat::RegistryWriteSequence(&seen));
  // Moved already: no wait at all.
  ASSERT_EQ(SetDword(k, u"a", 1), ERROR_SUCCESS);
  ASSERT_TRUE(plat::RegistryWaitForWrite(seen, 0, &now));
  EXPECT_GT(now, seen);
  // Reads commit nothing: the sequence stays.
  ASSERT_TRUE(plat::RegistryWriteSequence(&seen));
  std::vector<BYTE> data;
  EXPECT_EQ(Get(k, u"a", &data), ERROR_SUCCESS);
  ASSERT_TRUE(plat::RegistryWaitForWrite(seen, 0, &now));
  EXPECT_EQ(now, seen);

  struct Case {
    const char* what;
    std::function<void()> wake;
  } cases[] = {
      {"a write of another process", [] { EXPECT_EQ(kvtest::RunChild("reg_set_a", {"2"}), ERROR_SUCCESS); }},
      {"a wake-up", [] { plat::RegistryWakeWriteWaiters(); }},
  };
  constexpr DWORD kTimeoutMs = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat::RegistryWriteSequence(&seen));
    std::atomic<bool> done{false};
    bool waited = false;
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
      const auto start = std::chrono::steady_clock::now();
      waited = plat::RegistryWaitForWrite(seen, kTimeoutMs, &now);
      took = std::chrono::steady_clock::now() - start;
      done = true;
    });
    // Wake it only once it sleeps.
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return SequenceWaiters(root) == 1 || done; }, 20000));
    c.wake();
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_NE(now, seen);
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_EQ(SequenceWaiters(root), 0u);
  }
  RegCloseKey(k);
}
