// The frame every export shares, in a client process beside a device host whose "WYS1:" is
// the scripted stand-in: loading and unloading, the exports' names, the gates of every
// export at every access level, the access codes, the per-call events, concurrent callers
// in threads and in processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "export_calls.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "scripted_fixture.h"
#include "wysapi/access_codes.h"

namespace {

using namespace wysapitest;

bool DebugOutputHas(const std::string& text) {
  std::ifstream in(plat::DebugLogPath());
  std::string line;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

size_t RequestCount() { return Requests().size(); }

TEST(Loading, FailsWhileTheServiceIsAbsentAndSucceedsOnceItRuns) {
  kvtest::TempDevice device;
  WysApi api;
  std::string error;
  DWORD lastError = 0;
  EXPECT_FALSE(api.Load(&error, &lastError));
  EXPECT_EQ(lastError, DWORD(ERROR_DLL_INIT_FAILED));
  EXPECT_TRUE(DebugOutputHas("WYSAPI: WYS1: cannot be opened"));

  ScriptedHost host;
  ASSERT_TRUE(host.Start(&error)) << error;
  ASSERT_TRUE(api.Load(&error)) << error;
  // The library opened the device once, when it was loaded (the host's plain open aside).
  EXPECT_EQ(host.Stats().liveOpens, 2u);
}

using Frame = ScriptedTest;

TEST_F(Frame, TheTableCoversEveryExportOnce) {
  auto calls = GatedExportCalls();
  std::set<std::string> names{"WYS_InitAPI"};
  for (auto& c : calls) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  std::set<std::string> expected(std::begin(kExportNames), std::end(kExportNames));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), size_t(WYSAPI_EXPORT_COUNT));
}

TEST_F(Frame, GatesAtEveryLevelRefuseWithoutServiceTraffic) {
  const std::u16string code2 = plat::ToUtf16(WYSAPI_ACCESS_CODE_2_DEFAULT);
  const std::u16string code3 = plat::ToUtf16(WYSAPI_ACCESS_CODE_3_DEFAULT);
  const std::u16string code4 = ClientCode();
  struct Level {
    const char* what;
    bool init;
    const char16_t* code;
    int level;
  };
  const Level levels[] = {
      {"before WYS_InitAPI", false, nullptr, 0}, {"NULL code", true, nullptr, 1}, {"level-2 code", true, code2.c_str(), 2},
      {"level-3 code", true, code3.c_str(), 3},  {"level-4 code", true, code4.c_str(), 4},
  };
  for (const Level& l : levels) {
    if (l.init) {
      ASSERT_EQ(api.InitAPI(l.code), 0u);
    }
    for (auto& c : GatedExportCalls()) {
      bool allowed = c.gate == GateKind::kNone || (c.gate == GateKind::kInit && l.init) ||
                     (c.gate == GateKind::kLevel3 && l.level >= 3) || (c.gate == GateKind::kLevel4 && l.level >= 4);
      // The stand-in's count of requests taken (the recorded list keeps only the latest).
      const DWORD before = host.Stats().requests;
      DWORD status = c.call(api);
      const DWORD sent = host.Stats().requests - before;
      if (allowed) {
        EXPECT_NE(status, WYS_ERROR_ACCESS) << c.name << " " << l.what;
        if (c.reachesService) {
          EXPECT_GT(sent, 0u) << c.name << " " << l.what;
        }
      } else {
        EXPECT_EQ(status, WYS_ERROR_ACCESS) << c.name << " " << l.what;
        EXPECT_EQ(sent, 0u) << c.name << " " << l.what;
      }
    }
  }
}

// A gate is checked before any argument: a refused call with NULL arguments is refused,
// not reported as a missing argument.
TEST_F(Frame, GateComesBeforeTheArguments) {
  EXPECT_EQ(api.GetProfile(nullptr), WYS_ERROR_ACCESS);
  EXPECT_EQ(api.GetProfileList(nullptr, nullptr), WYS_ERROR_ACCESS);
  EXPECT_EQ(api.GetRSSI(0, nullptr), WYS_ERROR_ACCESS);
  EXPECT_EQ(api.ExportOptions(0, nullptr), WYS_ERROR_ACCESS);
  // The ungated ones look at their arguments at once.
  EXPECT_EQ(api.Oid80211(1, 0, nullptr, 4, nullptr), WYSAPI_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api.IsKovaneDisabled(0, nullptr), WYSAPI_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api.GetAPIVersion(nullptr), WYSAPI_STATUS_INVALID_PARAMETER);
}

TEST_F(Frame, AccessCodesAreDeviceSettingsAndCanBeChangedAgain) {
  // Level 4 through a configured code; the default no longer counts.
  const char* code = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  ASSERT_TRUE(plat::SetDeviceSetting(WYSAPI_ACCESS_CODE_4_SETTING, code));
  DWORD size = 0;
  ASSERT_EQ(api.InitAPI(plat::ToUtf16(WYSAPI_ACCESS_CODE_4_DEFAULT).c_str()), 0u);
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_ERROR_ACCESS);
  ASSERT_EQ(api.InitAPI(plat::ToUtf16(code).c_str()), 0u);
  EXPECT_EQ(ClientCode(), plat::ToUtf16(code));
  EXPECT_NE(api.GetProfileList(nullptr, &size), WYS_ERROR_ACCESS);
  // Level 3 opens the level-3 exports only.
  ASSERT_EQ(api.InitAPI(plat::ToUtf16(WYSAPI_ACCESS_CODE_3_DEFAULT).c_str()), 0u);
  WYS_RadioCaps caps;
  EXPECT_NE(api.GetRadioCaps(0, &caps), WYS_ERROR_ACCESS);
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_ERROR_ACCESS);
  // NULL goes back to level 1: the init-gated exports stay open.
  ASSERT_EQ(api.InitAPI(nullptr), 0u);
  EXPECT_EQ(api.GetRadioCaps(0, &caps), WYS_ERROR_ACCESS);
  LONG rssi = 0;
  EXPECT_NE(api.GetRSSI(0, &rssi), WYS_ERROR_ACCESS);
  // A malformed configured code matches nothing, not even itself.
  ASSERT_TRUE(plat::SetDeviceSetting(WYSAPI_ACCESS_CODE_4_SETTING, "short"));
  ASSERT_EQ(api.InitAPI(u"short"), 0u);
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_ERROR_ACCESS);
}

TEST_F(Frame, EachCallHasItsOwnEventNamedAfterTheProcessAndTheCallNumber) {
  BYTE out[4];
  for (int i = 0; i < 3; ++i) api.PropOID(0, 100 + DWORD(i), nullptr, 0, out, sizeof out);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    WCHAR expected[32];
    wsprintfW(expected, u"IOCTLAPI%08X%08X", DWORD(::getpid()), DWORD(i));
    EXPECT_EQ(requests[i].eventName, std::u16string(expected));
    EXPECT_EQ(requests[i].eventName.size(), 24u);
    EXPECT_EQ(requests[i].processId, DWORD(::getpid()));
    EXPECT_EQ(requests[i].code, IOCTL_WYS_API_CALL);
  }
}

// The per-call event cannot be made (its name is held by an object of another kind): the
// call fails with WYS_ERROR_EVENT and sends nothing; the next call has its own name.
TEST_F(Frame, ACallWhoseEventCannotBeMadeFails) {
  WCHAR name[32];
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0u);
  HANDLE squatter = CreateMutexW(nullptr, FALSE, name);
  ASSERT_NE(squatter, nullptr);
  BYTE out[4];
  EXPECT_EQ(api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, out, sizeof out), WYS_ERROR_EVENT);
  EXPECT_EQ(RequestCount(), 0u);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {0, 0, 1, 0}));
  EXPECT_EQ(api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, out, sizeof out), 0u);
  CloseHandle(squatter);
}

TEST_F(Frame, UnloadClosesTheDeviceAndAReloadStartsAfresh) {
  InitLevel4();
  ASSERT_EQ(host.Stats().liveOpens, 2u);
  api.Unload();
  EXPECT_EQ(host.Stats().liveOpens, 1u);
  std::string error;
  ASSERT_TRUE(api.Load(&error)) << error;
  EXPECT_EQ(host.Stats().liveOpens, 2u);
  // The level is the library's process state: back to 0 after the reload.
  DWORD size = 0;
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_ERROR_ACCESS);
  // And the call numbers start again at 0.
  host.Reset();
  BYTE out[4];
  api.PropOID(0, 100, nullptr, 0, out, sizeof out);
  WCHAR expected[32];
  wsprintfW(expected, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0u);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].eventName, std::u16string(expected));
}

// Threads of one process call at once, each answered later by the service: every call gets
// its own answer.
TEST_F(Frame, ConcurrentCallsOfThreadsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 20;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<BYTE> data(16, BYTE(0xA0 + t));
    ASSERT_TRUE(host.ApiReply(200 + DWORD(t), data, TAD_MODE_LATER, 1));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        BYTE out[16] = {};
        DWORD status = api.PropOID(0, 200 + DWORD(t), nullptr, 0, out, sizeof out);
        if (status != 0 || out[0] != BYTE(0xA0 + t) || out[15] != BYTE(0xA0 + t)) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  std::set<std::u16string> names;
  for (auto& r : Requests()) names.insert(r.eventName);
  EXPECT_EQ(names.size(), size_t(kThreads * kCalls));
}

size_t DebugOutputCount(const std::string& text) {
  std::ifstream in(plat::DebugLogPath());
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find(text) != std::string::npos;
  return n;
}

// The device host stopped under a loaded library: calls answer at once that the service is
// absent; once the host is back, the calls of every thread go through one new open of
// "WYS1:", at the access level chosen before, without loading the library again.
TEST_F(Frame, CallsGoOnThroughANewOpenOnceTheDeviceHostIsBack) {
  InitLevel4();
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_LOG_SIZE, {1, 0, 0, 0}));
  BYTE out[4] = {};
  ASSERT_EQ(api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, out, sizeof out), 0u);

  ASSERT_TRUE(host.Stop());
  DWORD size = 0;
  EXPECT_EQ(api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, out, sizeof out), WYS_ERROR_SERVICE_OPEN);
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_ERROR_SERVICE_OPEN) << "again while the host is away";
  EXPECT_EQ(DebugOutputCount("opened anew, its device host had gone"), 0u);

  std::string error;
  ASSERT_TRUE(host.Start(&error)) << error;
  constexpr int kThreads = 8;
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(host.ApiReply(400 + DWORD(t), std::vector<BYTE>(4, BYTE(t + 1))));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      BYTE got[4] = {};
      if (api.PropOID(0, 400 + DWORD(t), nullptr, 0, got, sizeof got) != 0 || got[3] != BYTE(t + 1)) ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(DebugOutputCount("opened anew, its device host had gone"), 1u) << "one new open for all the threads";
  EXPECT_EQ(host.Stats().liveOpens, 2u) << "the host's plain open and the library's new one";
  // The level chosen before the restart holds: a level-4 export reaches the new host.
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_PROFILE_LIST, WYS_STATUS_BUFFER_TOO_SMALL, 24 + 212));
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 212u);
}

// A client process: loads the library, calls function `fn` 30 times and checks each answer
// (16 bytes of the value `tag`). Exits 0 when all were right.
KV_CHILD(concurrent_client) {
  DWORD fn = DWORD(std::stoul(args.at(0)));
  BYTE tag = BYTE(std::stoul(args.at(1)));
  WysApi api;
  std::string error;
  if (!api.Load(&error)) return 10;
  for (int i = 0; i < 30; ++i) {
    BYTE out[16] = {};
    if (api.PropOID(0, fn, nullptr, 0, out, sizeof out) != 0) return 11;
    if (out[0] != tag || out[15] != tag) return 12;
  }
  return 0;
}

TEST_F(Frame, TwoClientProcessesCallAtOnceWithoutSharingEvents) {
  ASSERT_TRUE(host.ApiReply(301, std::vector<BYTE>(16, 0x31), TAD_MODE_LATER, 1));
  ASSERT_TRUE(host.ApiReply(302, std::vector<BYTE>(16, 0x32), TAD_MODE_LATER, 1));
  kvtest::Child a = kvtest::StartChild("concurrent_client", {"301", "49"});
  kvtest::Child b = kvtest::StartChild("concurrent_client", {"302", "50"});
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  // Each process numbers its calls from 0 with its own process id in the names.
  std::set<DWORD> pids;
  for (auto& r : Requests()) {
    WCHAR prefix[32];
    wsprintfW(prefix, u"IOCTLAPI%08X", r.processId);
    EXPECT_EQ(r.eventName.substr(0, 16), std::u16string(prefix));
    pids.insert(r.processId);
  }
  EXPECT_EQ(pids.size(), 2u);
}

}  // namespace
