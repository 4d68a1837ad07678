// PacVault in a real services host (kvhost), loaded from its registry entry as "PSS1:", and
// called from the test's process and from child processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cm/protect.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "pac_file_gen.h"
#include "pacvault/pac_store.h"
#include "pacvault/pss_service.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/hostcontrol.h"
#include "plat/registry.h"
#include "plat/service.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace {

using namespace pvtest;

struct Answer {
  BOOL ok;
  DWORD error;
  DWORD returned;
};

Answer Call(HANDLE h, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength) {
  DWORD returned = 0xEEEEEEEE;
  SetLastError(0xDEAD);
  const BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &returned, nullptr);
  return {ok, GetLastError(), returned};
}

HANDLE OpenStore() {
  return CreateFileW(PSS_DEVICE_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

DWORD Add(HANDLE h, const PSS_PacRecord& r) { return Call(h, IOCTL_PSS_ADD_PAC, &r, sizeof r, nullptr, 0).error; }

DWORD Read(HANDLE h, const PSS_PacRecord& key, PSS_PacRecord* out) {
  const PSS_PacDescriptor d = DescriptorOf(key);
  return Call(h, IOCTL_PSS_READ_PAC, &d, sizeof d, out, sizeof *out).error;
}

DWORD Delete(HANDLE h, const PSS_PacRecord& key) {
  const PSS_PacDescriptor d = DescriptorOf(key);
  return Call(h, IOCTL_PSS_DELETE_PAC, &d, sizeof d, nullptr, 0).error;
}

// The directory, asked twice as clients ask: the size, then the descriptors.
std::vector<PSS_PacDescriptor> Directory(HANDLE h) {
  const Answer size = Call(h, IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, nullptr, 0);
  EXPECT_EQ(size.error, PS_BUFFER_TOO_SHORT);
  std::vector<PSS_PacDescriptor> all(size.returned / sizeof(PSS_PacDescriptor));
  if (all.empty()) return all;
  const Answer fetch = Call(h, IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, all.data(), size.returned);
  EXPECT_TRUE(fetch.ok);
  EXPECT_EQ(fetch.returned, all.size());
  return all;
}

DWORD Status(HANDLE h) {
  DWORD state = 0xDEAD;
  EXPECT_TRUE(Call(h, IOCTL_SERVICE_STATUS, nullptr, 0, &state, sizeof state).ok);
  return state;
}

std::string Text(const BYTE* p, DWORD n) { return std::string(reinterpret_cast<const char*>(p), n); }

size_t StoreFileCount() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(plat::DeviceRoot() / "fs/Application/Pacstore", ec))
    n += e.path().extension() == ".pcp";
  return n;
}

// One services host with PacVault; Context absent (0) loads the store at start.
class StoreHost {
 public:
  // With writeEntry false the registry holds the entry already.
  bool Start(std::optional<DWORD> context = std::nullopt, bool writeEntry = true) {
    kvtest::ModuleEntry entry;
    entry.key = PSS_SERVICE_KEY;
    entry.dll = u"PacVault.dll";
    entry.prefix = u"PSS";
    entry.index = 1;
    if (context) entry.values.push_back({u"Context", *context});
    kvtest::HostOptions options;
    options.role = plat::devices::HostRole::Services;
    if (writeEntry) options.entries = {entry};
    std::string error;
    if (!host_.Start(options, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  bool Stop() { return host_.Stop(); }
  std::vector<std::string> DebugLines() const { return host_.DebugLines(); }

 private:
  kvtest::Host host_;
};

// Waits until the store answers its requests and the loading thread has turned the service
// on.
bool WaitLoaded(HANDLE h) {
  return kvtest::WaitUntil([&] {
    PSS_VersionInfo v{};
    DWORD state = SERVICE_STATE_OFF;
    return Call(h, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, sizeof v).error != PS_NOT_READY &&
           Call(h, IOCTL_SERVICE_STATUS, nullptr, 0, &state, sizeof state).ok && state != SERVICE_STATE_OFF;
  });
}

// A host for the whole suite; every test starts from an empty store.
class PacVaultService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_ = new kvtest::TempDevice;
    host_ = new StoreHost;
    ASSERT_TRUE(host_->Start());
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(host_->Stop());  // exit status 0: no sanitizer report in the host
    delete host_;
    delete device_;
  }
  void SetUp() override {
    h_ = OpenStore();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(WaitLoaded(h_));
    for (const PSS_PacDescriptor& d : Directory(h_))
      ASSERT_EQ(Call(h_, IOCTL_PSS_DELETE_PAC, &d, sizeof d, nullptr, 0).error, 0u);
  }
  void TearDown() override { CloseHandle(h_); }

  static kvtest::TempDevice* device_;
  static StoreHost* host_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};
kvtest::TempDevice* PacVaultService::device_ = nullptr;
StoreHost* PacVaultService::host_ = nullptr;

// A child process adds a PAC through its own open of "PSS1:".
KV_CHILD(add_pac) {
  HANDLE h = OpenStore();
  if (h == INVALID_HANDLE_VALUE) return 100;
  const DWORD e = Add(h, MakeRecord(args.at(0), args.at(1), 0x77));
  CloseHandle(h);
  return int(e);
}

// Client processes add at the same time; "PSS_MUTEX" serialises them and nothing is lost.
KV_CHILD(add_many) {
  HANDLE h = OpenStore();
  if (h == INVALID_HANDLE_VALUE) return 100;
  int failed = 0;
  for (int i = 0; i < 30; ++i) failed += Add(h, MakeRecord(args.at(0) + "-" + std::to_string(i), "user")) != 0;
  CloseHandle(h);
  return failed;
}

TEST_F(PacVaultService, ClientProcessesAddAtOnce) {
  std::vector<kvtest::Child> children;
  for (const char* name : {"north", "south", "east"}) children.push_back(kvtest::StartChild("add_many", {name}));
  for (kvtest::Child& c : children) EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(Directory(h_).size(), 90u);
  EXPECT_EQ(StoreFileCount(), 90u);
  PSS_PacRecord got{};
  EXPECT_EQ(Read(h_, MakeRecord("south-29", "user"), &got), 0u);
}

// A process of the device's owner takes "PSS_MUTEX" and keeps it until "PssTestRelease" is
// set (or until it is killed, which leaves the mutex abandoned).
KV_CHILD(hold_pss_mutex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, PSS_MUTEX_NAME);
  HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"PssTestHeld");
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, u"PssTestRelease");
  if (!mutex || !held || !release) return 10;
  if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 11;
  SetEvent(held);
  WaitForSingleObject(release, INFINITE);
  ReleaseMutex(mutex);
  return 0;
}

// Runs a request on a thread of its own while the device clock moves on: its answer and the
// device time it took, or nothing when it is still waiting after timeoutMs.
struct Timed {
  DWORD answer = 0;
  DWORD tookMs = 0;
};
std::optional<Timed> RunTimed(const std::function<DWORD()>& call, int timeoutMs) {
  struct State {
    std::atomic<bool> done{false};
    Timed timed;
  };
  auto state = std::make_shared<State>();
  const DWORD start = GetTickCount();
  std::thread([state, call, start] {
    state->timed.answer = call();
    state->timed.tookMs = GetTickCount() - start;
    state->done = true;
  }).detach();
  if (!kvtest::WaitUntil([&] { return state->done.load(); }, timeoutMs)) return std::nullopt;
  return state->timed;
}

// While another process holds "PSS_MUTEX", every request waits the bound on the device clock
// and answers busy with nothing done; the requests that do not take the mutex answer at once.
// Once the mutex is released, or abandoned by a holder that died, requests are served again.
TEST_F(PacVaultService, AHeldMutexMakesRequestsBusyAfterTheBoundOnly) {
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"PssTestHeld");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"PssTestRelease");
  ASSERT_TRUE(held && release);
  const PSS_PacRecord r = MakeRecord("while-held", "user");
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the holder dies" : "the holder releases");
    ResetEvent(held);
    ResetEvent(release);
    kvtest::Child holder = kvtest::StartChild("hold_pss_mutex");
    ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(held, 0) == WAIT_OBJECT_0; }));

    const HANDLE h = h_;
    const struct {
      const char* what;
      std::function<DWORD()> call;
    } requests[] = {
        {"version",
         [h] {
           PSS_VersionInfo v{};
           return Call(h, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, sizeof v).error;
         }},
        {"add", [h, r] { return Add(h, r); }},
        {"service start", [h] { return Call(h, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0).error; }},
    };
    for (const auto& q : requests) {
      SCOPED_TRACE(q.what);
      const std::optional<Timed> t = RunTimed(q.call, int(3 * PSS_MUTEX_WAIT_MS));
      if (!t) {
        holder.kill();  // lets the waiting request go
        FAIL() << "no answer while the mutex is held";
      }
      EXPECT_EQ(t->answer, PSS_ERROR_BUSY);
      EXPECT_GE(t->tookMs, PSS_MUTEX_WAIT_MS);
    }
    EXPECT_EQ(Status(h_), SERVICE_STATE_ON) << "the status takes no mutex";

    if (killed) {
      holder.kill();
    } else {
      SetEvent(release);
      EXPECT_EQ(holder.wait(), 0);
    }
    EXPECT_TRUE(Directory(h_).empty()) << "nothing was done while the mutex was held";
    const std::optional<Timed> served = RunTimed([h, r] { return Add(h, r); }, 1000);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->answer, 0u);
    EXPECT_EQ(Directory(h_).size(), 1u);
    ASSERT_EQ(Delete(h_, r), 0u);
  }
  CloseHandle(held);
  CloseHandle(release);
}

TEST_F(PacVaultService, VersionStatusAndVersionRecord) {
  PSS_VersionInfo v{};
  Answer a = Call(h_, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, sizeof v);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.returned, 8u);
  EXPECT_EQ(v.dwPacFileVersion, 1u);
  EXPECT_EQ(v.dwStoreVersion, 1u);
  BYTE sixteen[16];
  EXPECT_EQ(Call(h_, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, sixteen, sizeof sixteen).error,
            DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Status(h_), SERVICE_STATE_ON);

  WCHAR text[32] = {};
  DWORD size = sizeof text, type = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, PSS_VERSIONS_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(plat::ToUtf8(text), "1.0.0.1");
  EXPECT_EQ(size, DWORD((std::char_traits<char16_t>::length(text) + 1) * 2));
}

// Add, replace, directory, read and delete from other processes.
TEST_F(PacVaultService, AddReplaceDirectoryReadDelete) {
  const PSS_PacRecord a = MakeRecord("server-a", "alice", 0x01, "Server A");
  const PSS_PacRecord b = MakeRecord("server-b", "bob", 0x02);
  // An empty store answers the size query without a buffer: 14 with 0 bytes needed.
  Answer empty = Call(h_, IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, nullptr, 0);
  EXPECT_EQ(empty.error, PS_BUFFER_TOO_SHORT);
  EXPECT_EQ(empty.returned, 0u);
  ASSERT_EQ(Add(h_, a), 0u);
  ASSERT_EQ(Add(h_, b), 0u);
  ASSERT_EQ(kvtest::RunChild("add_pac", {"server-c", "carol"}), 0);

  // The size query: 3 x 236 bytes; a fetch into 1000 bytes zeroes the rest.
  Answer size = Call(h_, IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, nullptr, 0);
  EXPECT_EQ(size.error, PS_BUFFER_TOO_SHORT);
  EXPECT_EQ(size.returned, 708u);
  std::vector<BYTE> buffer(1000, 0xCC);
  Answer fetch = Call(h_, IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, buffer.data(), 1000);
  ASSERT_TRUE(fetch.ok);
  EXPECT_EQ(fetch.returned, 3u);
  EXPECT_EQ(std::vector<BYTE>(buffer.begin() + 708, buffer.end()), std::vector<BYTE>(292, 0));
  const auto* d = reinterpret_cast<const PSS_PacDescriptor*>(buffer.data());
  EXPECT_EQ(Text(d[0].AID, d[0].dwAIDlen), "server-a");
  EXPECT_EQ(Text(d[0].AIDInfo, d[0].dwFriendLen), "Server A");
  EXPECT_EQ(Text(d[2].IID, d[2].dwIIDlen), "carol");
  EXPECT_EQ(d[0].AID[8], 0);  // nothing beyond the length

  PSS_PacRecord got{};
  Answer read = Call(h_, IOCTL_PSS_READ_PAC, &d[2], sizeof d[2], &got, sizeof got);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.returned, 636u);
  EXPECT_EQ(got.dwMarker, UCS_PLAIN_MARKER);
  EXPECT_EQ(got.dwVersion, 1u);
  EXPECT_EQ(got.PacKey[31], 0x77);
  EXPECT_EQ(got.dwPACOpaqueLen, 200u);

  // Replacing keeps the count and the order.
  ASSERT_EQ(Add(h_, MakeRecord("server-a", "alice", 0x09)), 0u);
  ASSERT_EQ(Directory(h_).size(), 3u);
  ASSERT_EQ(Read(h_, a, &got), 0u);
  EXPECT_EQ(got.PacKey[0], 0x09);
  EXPECT_EQ(Text(Directory(h_)[0].AID, 8), "server-a");
  EXPECT_EQ(StoreFileCount(), 3u);

  ASSERT_EQ(Delete(h_, b), 0u);
  EXPECT_EQ(Delete(h_, b), PS_NOT_FOUND);
  PSS_PacDescriptor db = DescriptorOf(b);
  read = Call(h_, IOCTL_PSS_READ_PAC, &db, sizeof db, &got, sizeof got);
  EXPECT_EQ(read.error, PS_NOT_FOUND);
  EXPECT_EQ(read.returned, 0u);
  EXPECT_EQ(Directory(h_).size(), 2u);
  EXPECT_EQ(StoreFileCount(), 2u);
  // A descriptor as the core service builds it for a look-up: no A-ID-Info.
  PSS_PacDescriptor lookup = DescriptorOf(a);
  std::memset(lookup.AIDInfo, 0, sizeof lookup.AIDInfo);
  lookup.dwFriendLen = 0;
  EXPECT_TRUE(Call(h_, IOCTL_PSS_READ_PAC, &lookup, sizeof lookup, &got, sizeof got).ok);
}

// Every refusal answers its code and changes nothing.
TEST_F(PacVaultService, RefusalsAnswerTheirCodesAndChangeNothing) {
  const PSS_PacRecord held = MakeRecord("held", "user");
  ASSERT_EQ(Add(h_, held), 0u);
  const Bytes heldFile = ReadDeviceFile(GetPacFileName(&held, true));

  auto record = [&](auto change) {
    PSS_PacRecord r = MakeRecord("held", "user", 0x55);
    change(r);
    return r;
  };
  const PSS_PacRecord badAdds[] = {
      record([](PSS_PacRecord& r) { r.dwAIDlen = 33; }),
      record([](PSS_PacRecord& r) { r.dwIIDlen = 65; }),
      record([](PSS_PacRecord& r) { r.dwFriendLen = 129; }),
      record([](PSS_PacRecord& r) { r.dwPACOpaqueLen = 321; }),
      record([](PSS_PacRecord& r) { r.dwPACKeyLen = 33; }),
      record([](PSS_PacRecord& r) { r.dwMarker = UCS_PROTECTED_MARKER; }),
  };
  for (const PSS_PacRecord& r : badAdds) EXPECT_EQ(Add(h_, r), DWORD(ERROR_INVALID_PARAMETER));

  PSS_PacDescriptor d = DescriptorOf(held);
  PSS_PacDescriptor longAid = d;
  longAid.dwAIDlen = 33;
  PSS_PacDescriptor longIid = d;
  longIid.dwIIDlen = 0x10000;
  PSS_PacDescriptor unknown = DescriptorOf(MakeRecord("nobody", "user"));
  std::vector<BYTE> rec(636), big(4096);
  PSS_ImportRequest noNul = MakeImportRequest(u"\\x.pac");
  for (WCHAR& c : noNul.szPath) c = u'a';
  PSS_ImportRequest longPassword = MakeImportRequest(u"\\x.pac");
  std::memset(longPassword.szPassword, 'p', sizeof longPassword.szPassword);
  const struct {
    const char* name;
    DWORD code;
    const void* in;
    DWORD inLength;
    void* out;
    DWORD outLength;
    DWORD error;
  } cases[] = {
      {"add 635 bytes", IOCTL_PSS_ADD_PAC, big.data(), 635, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"add 637 bytes", IOCTL_PSS_ADD_PAC, big.data(), 637, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"add without input", IOCTL_PSS_ADD_PAC, nullptr, 636, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"read into 635", IOCTL_PSS_READ_PAC, &d, sizeof d, rec.data(), 635, ERROR_INVALID_PARAMETER},
      {"read 235-byte key", IOCTL_PSS_READ_PAC, &d, 235, rec.data(), 636, ERROR_INVALID_PARAMETER},
      {"read A-ID of 33", IOCTL_PSS_READ_PAC, &longAid, sizeof d, rec.data(), 636, ERROR_INVALID_PARAMETER},
      {"read I-ID of 65536", IOCTL_PSS_READ_PAC, &longIid, sizeof d, rec.data(), 636, ERROR_INVALID_PARAMETER},
      {"delete 235-byte key", IOCTL_PSS_DELETE_PAC, &d, 235, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"delete A-ID of 33", IOCTL_PSS_DELETE_PAC, &longAid, sizeof d, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"delete unknown", IOCTL_PSS_DELETE_PAC, &unknown, sizeof d, nullptr, 0, PS_NOT_FOUND},
      {"directory, length but no buffer", IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, nullptr, 1000, ERROR_INVALID_PARAMETER},
      {"import 2179 bytes", IOCTL_PSS_IMPORT_PAC, &noNul, 2179, big.data(), 236, ERROR_INVALID_PARAMETER},
      {"import without output", IOCTL_PSS_IMPORT_PAC, &noNul, 2180, nullptr, 236, ERROR_INVALID_PARAMETER},
      {"import path without NUL", IOCTL_PSS_IMPORT_PAC, &noNul, 2180, big.data(), 236, ERROR_INVALID_PARAMETER},
      {"import password without NUL", IOCTL_PSS_IMPORT_PAC, &longPassword, 2180, big.data(), 236,
       ERROR_INVALID_PARAMETER},
      {"unknown code", 0xAFBD3018, nullptr, 0, nullptr, 0, ERROR_CALL_NOT_IMPLEMENTED},
      {"refresh", IOCTL_SERVICE_REFRESH, nullptr, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = Call(h_, c.code, c.in, c.inLength, c.out, c.outLength);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  // An import answer buffer below 236 bytes: the bytes needed.
  const PSS_ImportRequest missing = MakeImportRequest(u"\\Application\\none.pac");
  Answer shortOut = Call(h_, IOCTL_PSS_IMPORT_PAC, &missing, sizeof missing, big.data(), 235);
  EXPECT_EQ(shortOut.error, PS_BUFFER_TOO_SHORT);
  EXPECT_EQ(shortOut.returned, 236u);
  EXPECT_EQ(Call(h_, IOCTL_PSS_IMPORT_PAC, &missing, sizeof missing, big.data(), 236).error, PS_COULD_NOT_OPEN_FILE);

  ASSERT_EQ(Directory(h_).size(), 1u);
  PSS_PacRecord got{};
  ASSERT_EQ(Read(h_, held, &got), 0u);
  EXPECT_EQ(got.PacKey[0], 0x11);
  EXPECT_EQ(ReadDeviceFile(GetPacFileName(&held, true)), heldFile);
}

// 99 PACs fit; a 100th new one does not; any of the 99 can still be replaced.
TEST_F(PacVaultService, HoldsAtMostNinetyNine) {
  for (int i = 0; i < 99; ++i) ASSERT_EQ(Add(h_, MakeRecord("aid-" + std::to_string(i), "user")), 0u) << i;
  EXPECT_EQ(Add(h_, MakeRecord("aid-99", "user")), PS_PAC_STORE_FULL);
  EXPECT_EQ(Add(h_, MakeRecord("aid-42", "user", 0x42)), 0u);
  const auto all = Directory(h_);
  ASSERT_EQ(all.size(), 99u);
  EXPECT_EQ(StoreFileCount(), 99u);
  PSS_PacRecord got{};
  ASSERT_EQ(Read(h_, MakeRecord("aid-42", "user"), &got), 0u);
  EXPECT_EQ(got.PacKey[0], 0x42);
  EXPECT_EQ(Read(h_, MakeRecord("aid-99", "user"), &got), PS_NOT_FOUND);
}

// Imports through the device: default and user passwords, a wrong one, malformed TLVs, a PAC
// already held (refused without overwrite, with its descriptor handed back; replaced with it).
TEST_F(PacVaultService, ImportPacFiles) {
  PacFields f;
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\default.pac", SealPacFile(PacTlv(f))));
  PacFields g = f;
  g.iid = FromText("bob");
  g.pacKey.assign(32, 0x66);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\user.pac", SealPacFile(PacTlv(g), UserPassword("pw"))));
  PacFields big = f;
  big.aid.assign(33, 'a');
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\oversized.pac", SealPacFile(PacTlv(big))));
  Bytes truncated = PacTlv(f);
  truncated[3] = uint8_t(truncated[3] + 20);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\truncated.pac", SealPacFile(truncated)));

  const struct {
    const char16_t* path;
    std::string password;
    bool overwrite;
    DWORD error;
  } cases[] = {
      {u"\\Application\\default.pac", "", false, 0},
      {u"\\Application\\user.pac", "wrong", false, PS_PAC_FILE_PASSWORD_PROTECTED},
      {u"\\Application\\user.pac", "", false, PS_PAC_FILE_PASSWORD_PROTECTED},
      {u"\\Application\\user.pac", "pw", false, 0},
      {u"\\Application\\oversized.pac", "", false, PS_FILE_CORRUPT},
      {u"\\Application\\truncated.pac", "", false, PS_FILE_CORRUPT},
      {u"\\Application\\default.pac", "", false, PS_PAC_ALREADY_EXISTS},
      {u"\\Application\\default.pac", "", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.path) + " " + c.password);
    const PSS_ImportRequest request = MakeImportRequest(c.path, c.password, c.overwrite);
    PSS_PacDescriptor out{};
    const Answer a = Call(h_, IOCTL_PSS_IMPORT_PAC, &request, sizeof request, &out, sizeof out);
    EXPECT_EQ(a.error, c.error);
    if (c.error == 0 || c.error == PS_PAC_ALREADY_EXISTS) {
      EXPECT_EQ(Text(out.AID, out.dwAIDlen), "kovane-aid-0001");
    }
  }
  const auto all = Directory(h_);
  ASSERT_EQ(all.size(), 2u);
  PSS_PacRecord got{};
  PSS_PacDescriptor bob = all[1];
  ASSERT_TRUE(Call(h_, IOCTL_PSS_READ_PAC, &bob, sizeof bob, &got, sizeof got).ok);
  EXPECT_EQ(Text(got.IID, got.dwIIDlen), "bob");
  EXPECT_EQ(got.PacKey[0], 0x66);
  EXPECT_EQ(got.PacType, 1u);
  EXPECT_EQ(got.dwPACOpaqueLen, f.opaque.size() + 4);
}

// The platform's service codes.
TEST_F(PacVaultService, ServiceControlCodes) {
  uint8_t small[3] = {7, 7, 7};
  EXPECT_EQ(Call(h_, IOCTL_SERVICE_STATUS, nullptr, 0, small, 3).error, DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(small[0], 7);
  DWORD can = 0;
  EXPECT_TRUE(Call(h_, IOCTL_SERVICE_QUERY_CAN_DEINIT, nullptr, 0, &can, 4).ok);
  EXPECT_EQ(can, 1u);
  EXPECT_TRUE(Call(h_, IOCTL_SERVICE_CONTROL, nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(Call(h_, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0).error, DWORD(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_TRUE(Call(h_, IOCTL_SERVICE_STOP, nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(Status(h_), SERVICE_STATE_SHUTTING_DOWN);
  EXPECT_EQ(Call(h_, IOCTL_SERVICE_STOP, nullptr, 0, nullptr, 0).error, DWORD(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(Call(h_, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0).error, DWORD(ERROR_SERVICE_ALREADY_RUNNING));
  // The state gates no PAC request.
  EXPECT_EQ(Add(h_, MakeRecord("still", "served")), 0u);

  // Installation values, then their removal.
  ASSERT_TRUE(Call(h_, IOCTL_SERVICE_INSTALL, nullptr, 0, nullptr, 0).ok);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, PSS_SERVICE_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  auto text = [&](LPCWSTR name) {
    WCHAR v[64] = {};
    DWORD size = sizeof v;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(v), &size), ERROR_SUCCESS);
    return plat::ToUtf8(v);
  };
  auto dword = [&](LPCWSTR name) {
    DWORD v = 0xDEAD, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    return v;
  };
  EXPECT_EQ(text(u"DLL"), "PacVault.dll");
  EXPECT_EQ(text(u"Prefix"), "PSS");
  EXPECT_EQ(dword(u"Index"), 1u);
  EXPECT_EQ(dword(u"Context"), 1u);
  EXPECT_EQ(text(u"DisplayName"), "PacVault");
  EXPECT_EQ(text(u"Description"), "PAC Store Manager");
  RegCloseKey(key);
  ASSERT_TRUE(Call(h_, IOCTL_SERVICE_UNINSTALL, nullptr, 0, nullptr, 0).ok);
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, PSS_SERVICE_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Call(h_, IOCTL_SERVICE_UNINSTALL, nullptr, 0, nullptr, 0).error, 0xFFFFFFFFu);
}

// Hosts started and stopped within a test: the store across restarts, and the starts that
// load no store.
class PacVaultRestart : public ::testing::Test {
 protected:
  void Open() {
    h_ = OpenStore();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void Restart() {
    CloseHandle(h_);
    ASSERT_TRUE(host_.Stop());
    ASSERT_TRUE(host_.Start());
    Open();
    ASSERT_TRUE(WaitLoaded(h_));
  }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    EXPECT_TRUE(host_.Stop());
  }

  kvtest::TempDevice device_;
  StoreHost host_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The table and its files after a restart; a damaged file is refused at load (and stays on
// disk); two PACs whose A-IDs differ only after byte 16 are both kept.
TEST_F(PacVaultRestart, StoreSurvivesRestartAndRefusesDamagedFiles) {
  ASSERT_TRUE(host_.Start());
  Open();
  ASSERT_TRUE(WaitLoaded(h_));
  const PSS_PacRecord one = MakeRecord("0123456789abcdef-east", "user", 0x01);
  const PSS_PacRecord two = MakeRecord("0123456789abcdef-west", "user", 0x02);
  const PSS_PacRecord victim = MakeRecord("victim", "user", 0x03);
  for (const auto* r : {&one, &two, &victim}) ASSERT_EQ(Add(h_, *r), 0u);
  Restart();
  EXPECT_EQ(Directory(h_).size(), 3u);
  PSS_PacRecord got{};
  ASSERT_EQ(Read(h_, one, &got), 0u);
  EXPECT_EQ(got.PacKey[0], 0x01);
  ASSERT_EQ(Read(h_, two, &got), 0u);
  EXPECT_EQ(got.PacKey[0], 0x02);
  EXPECT_EQ(std::memcmp(got.PacOpaque, two.PacOpaque, 200), 0);

  const std::u16string path = GetPacFileName(&victim, true);
  Bytes file = ReadDeviceFile(path);
  file[400] ^= 0x10;
  ASSERT_TRUE(WriteDeviceFile(path, file));
  Restart();
  EXPECT_EQ(Directory(h_).size(), 2u);
  EXPECT_EQ(Read(h_, victim, &got), PS_NOT_FOUND);
  EXPECT_EQ(ReadDeviceFile(path), file);
  // A new write of that PAC replaces the damaged file.
  ASSERT_EQ(Add(h_, victim), 0u);
  Restart();
  EXPECT_EQ(Read(h_, victim, &got), 0u);
}

// The device configuration that kvdevice writes into a new device's registry loads the
// store as "PSS1:" at start.
TEST_F(PacVaultRestart, RegisteredByItsDeviceConfiguration) {
  namespace control = plat::devices::control;
  control::Configuration config;
  std::string error;
  ASSERT_TRUE(control::LoadConfiguration(control::ConfigurationDir() / "PacVault.kvdev", &config, &error)) << error;
  ASSERT_TRUE(control::WriteConfiguration(config, true, nullptr, &error)) << error;
  ASSERT_TRUE(host_.Start(std::nullopt, false));
  Open();
  ASSERT_TRUE(WaitLoaded(h_));
  EXPECT_EQ(Status(h_), SERVICE_STATE_ON);
  EXPECT_EQ(Add(h_, MakeRecord("aid", "iid")), 0u);
}

// Loaded through its installation values (context 1) the service is off and loads nothing:
// every PAC request answers PS_NOT_READY, before its buffers are looked at. A start loads
// the store and turns it on.
TEST_F(PacVaultRestart, InstalledServiceLoadsOnStart) {
  ASSERT_TRUE(host_.Start(DWORD(1)));
  Open();
  EXPECT_EQ(Status(h_), SERVICE_STATE_OFF);
  for (DWORD code : {IOCTL_PSS_VERSION_REQUEST, IOCTL_PSS_ADD_PAC, IOCTL_PSS_READ_PAC, IOCTL_PSS_DELETE_PAC,
                     IOCTL_PSS_PAC_DIRECTORY, IOCTL_PSS_IMPORT_PAC})
    EXPECT_EQ(Call(h_, code, nullptr, 7, nullptr, 3).error, PS_NOT_READY) << std::hex << code;
  EXPECT_EQ(Call(h_, IOCTL_SERVICE_STOP, nullptr, 0, nullptr, 0).error, DWORD(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_TRUE(Call(h_, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(Status(h_), SERVICE_STATE_ON);
  EXPECT_EQ(Add(h_, MakeRecord("aid", "iid")), 0u);
  EXPECT_EQ(Directory(h_).size(), 1u);
}

// A store folder that cannot be used: the service reports off and refuses requests; once the
// folder is usable a start loads the store.
TEST_F(PacVaultRestart, StartRunsAFailedLoadAgain) {
  ASSERT_TRUE(WriteDeviceFile(PSS_STORE_FOLDER, {1}));
  ASSERT_TRUE(host_.Start());
  Open();
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (const std::string& line : host_.DebugLines())
      if (line.find("PAC Store is not writable") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(Status(h_), SERVICE_STATE_OFF);
  PSS_VersionInfo v{};
  EXPECT_EQ(Call(h_, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, sizeof v).error, PS_NOT_READY);
  EXPECT_EQ(Call(h_, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0).error, DWORD(ERROR_DIRECTORY));
  ASSERT_TRUE(DeleteFileW(PSS_STORE_FOLDER));
  EXPECT_TRUE(Call(h_, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(Status(h_), SERVICE_STATE_ON);
  EXPECT_TRUE(Call(h_, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, sizeof v).ok);
}

}  // namespace
