// The network layer the system code inside the kit runs on: the port tick, CCX port
// controls through the installed handler, private OIDs to the adapter, and where callbacks
// run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kit_test_fixture.h"
#include "kvtest/wait.h"
#include "plat/ackit_system.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "plat/testmp.h"
#include "plat/time.h"

namespace {

using kittest::Bytes;
using kittest::KitAir;

class KitSystem : public KitAir {
 protected:
  void TearDown() override {
    plat::kit::SetSystemHooks({});
    KitAir::TearDown();
  }
  void bringOpen() {
    plat::air::AirState air;
    air.accessPoints = {airtest::Ap("02:00:00:00:00:01", "OPEN")};
    bring(air);
  }
};

// The port ticks five times a second of the device clock.
TEST_F(KitSystem, PortTicksFiveTimesASecond) {
  static std::atomic<int> ticks{0};
  ticks = 0;
  plat::kit::SystemHooks hooks;
  hooks.tick = [](AC_PORT) { ++ticks; };
  plat::kit::SetSystemHooks(hooks);
  bringOpen();
  ASSERT_TRUE(waitFor([&] { return ticks > 0; }));
  const int before = ticks;
  const ULONGLONG start = plat::clock::NowMs();
  ASSERT_TRUE(waitFor([&] { return plat::clock::NowMs() - start >= 2000; }));
  const int seen = ticks - before;
  EXPECT_GE(seen, 9);
  EXPECT_LE(seen, 11);
}

// A tick during which the clock moves on (a slow hook, a busy machine) keeps the port's rate:
// the next tick is due 200 ms after the last one was due, not 200 ms after it was handled.
// Once the port runs, the test alone moves the clock, from one wait's deadline to the next
// with everything due run in between, so each tick is seen at the very moment it was due.
TEST_F(KitSystem, ASlowTickDoesNotPushTheNextOneBack) {
  static std::mutex lock;
  static std::vector<ULONGLONG> times;
  static bool slowNext;
  {
    std::lock_guard<std::mutex> g(lock);
    times.clear();
    slowNext = false;
  }
  plat::kit::SystemHooks hooks;
  hooks.tick = [](AC_PORT) {
    bool slow;
    {
      std::lock_guard<std::mutex> g(lock);
      times.push_back(plat::clock::NowMs());
      slow = slowNext;
      slowNext = false;
    }
    if (slow) plat::clock::Advance(150);
  };
  plat::kit::SetSystemHooks(hooks);
  bringOpen();
  auto seen = [] {
    std::lock_guard<std::mutex> g(lock);
    return times;
  };
  ASSERT_TRUE(waitFor([&] { return !seen().empty(); }));
  // Steps of 200 ms until two in a row have each brought one tick: the port's thread then waits
  // on the clock, and each settled step runs what falls due in it (on a loaded machine the
  // thread may still be on its way from its first tick when the first steps are taken).
  for (int step = 0, inRhythm = 0; inRhythm < 2; ++step) {
    ASSERT_LT(step, 50) << "the port does not tick on the device clock";
    const size_t n = seen().size();
    ASSERT_TRUE(plat::clock::AdvanceSettled(200));
    inRhythm = seen().size() == n + 1 ? inRhythm + 1 : 0;
  }
  const size_t before = seen().size();
  {
    std::lock_guard<std::mutex> g(lock);
    slowNext = true;
  }
  // The slow tick comes 200 ms after the last one; pushed back by its 150 ms, the next would
  // come 350 ms after it, in place of 200.
  ASSERT_TRUE(plat::clock::AdvanceSettled(200));
  ASSERT_TRUE(plat::clock::AdvanceSettled(300));
  const auto t = seen();
  ASSERT_GE(t.size(), before + 2);
  EXPECT_EQ(t[before] - t[before - 1], 200u);
  EXPECT_EQ(t[before + 1] - t[before], 200u) << "the tick after the slow one was pushed back by its 150 ms";
}

// The system code asks the service from a hook on the port's thread (the rogue watch's
// question); from any other thread it may not.
TEST_F(KitSystem, SystemCodeAsksTheService) {
  static std::atomic<int> answered{-100};
  answered = -100;
  plat::kit::SystemHooks hooks;
  hooks.tick = [](AC_PORT port) {
    if (answered == -100) answered = plat::kit::PortRequest(port, AC_TOKEN_CCX_ROGUE_AP, 0, 0, 0);
  };
  plat::kit::SetSystemHooks(hooks);
  bringOpen();
  ASSERT_TRUE(waitFor([&] { return answered != -100; }));
  EXPECT_EQ(answered, AC_OK);
  EXPECT_TRUE(service_->sawRequest(AC_TOKEN_CCX_ROGUE_AP));
  EXPECT_EQ(plat::kit::PortRequest(service_->port(), AC_TOKEN_CCX_ROGUE_AP, 0, 0, 0), AC_ERR_BUSY);
}

// CCX: nothing before acCcxEnable; without a CCX layer every port control is unsupported;
// with one the operations reach it with their codes and data.
TEST_F(KitSystem, CcxOperationsReachTheInstalledHandler) {
  bringOpen();
  AC_PORT port = service_->port();
  uint32_t options = 25;
  EXPECT_EQ(acCcxSetOptions(port, &options), AC_ERR_NOT_SUPPORTED);
  static std::vector<std::pair<uint32_t, uint32_t>>* calls = new std::vector<std::pair<uint32_t, uint32_t>>;
  calls->clear();
  plat::kit::SystemHooks hooks;
  hooks.portControl = [](AC_PORT, uint32_t code, void* data, uint32_t size) {
    if (size < 4) return AC_ERR_BAD_ARGUMENT;
    uint32_t v;
    std::memcpy(&v, data, 4);
    calls->push_back({code, v});
    if (code == plat::kit::kCcxGetOptions) {
      uint32_t answer = 9;
      std::memcpy(data, &answer, 4);
    }
    return AC_OK;
  };
  plat::kit::SetSystemHooks(hooks);
  EXPECT_EQ(acCcxSetOptions(port, &options), AC_OK);
  EXPECT_EQ(acCcxSetPortEnable(port, 1), AC_OK);
  uint32_t read = 0;
  EXPECT_EQ(acCcxGetOptions(port, &read), AC_OK);
  EXPECT_EQ(read, 9u);
  ASSERT_EQ(calls->size(), 3u);
  EXPECT_EQ((*calls)[0], std::make_pair(plat::kit::kCcxSetOptions, 25u));
  EXPECT_EQ((*calls)[1], std::make_pair(plat::kit::kCcxSetPortEnable, 1u));
  EXPECT_EQ(acCcxSetOptions(0x77, &options), AC_ERR_NO_ITEM);
  uint32_t seconds = 0;
  EXPECT_EQ(acCcxGetDefaultRogueApTimeout(&seconds), AC_OK);
  EXPECT_EQ(seconds, 30u);
  EXPECT_EQ(acCcxSetRogueApTimeout(port, 12), AC_OK);
  EXPECT_EQ(acCcxGetRogueApTimeout(port, &seconds), AC_OK);
  EXPECT_EQ(seconds, 12u);
  uint8_t address[4] = {};
  EXPECT_EQ(acCcxGetIpAddress(port, address), AC_ERR_NO_ITEM);
  const uint8_t mine[4] = {192, 168, 10, 20};
  EXPECT_EQ(acCcxSetIpAddress(port, mine), AC_OK);
  EXPECT_EQ(acCcxGetIpAddress(port, address), AC_OK);
  EXPECT_EQ(std::memcmp(address, mine, 4), 0);
  // A private OID reaches the adapter; one it does not know fails.
  EXPECT_EQ(plat::kit::PortSetOid(port, OID_802_11_ADD_KEY, {}), AC_ERR_FAILURE);
  EXPECT_EQ(plat::kit::PortSetOid(0x77, OID_802_11_ADD_KEY, {}), AC_ERR_NO_ITEM);
}

// The opened event is the port's first work and acOpenPort returns after it: the system code
// reads the adapter there and records the radio's CCX version. A second close of the port
// answers -21, and the port's CCX version is gone with it.
TEST_F(KitSystem, OpenedEventFirstAndTheAdapterReachableUntilClosed) {
  struct Seen {
    std::mutex mu;
    std::vector<uint32_t> events;
    Bytes address;
    int queried = -100;
  };
  static Seen* seen = new Seen;
  {
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->events.clear();
    seen->address.clear();
    seen->queried = -100;
  }
  plat::kit::SystemHooks hooks;
  hooks.portEvent = [](AC_PORT port, uint32_t event) {
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->events.push_back(event);
    if (event == plat::kit::kPortEventOpened) {
      seen->queried = plat::kit::PortQueryOid(port, OID_802_3_CURRENT_ADDRESS, &seen->address, 6);
      plat::kit::SetPortCcxVersion(port, 2);
    }
  };
  plat::kit::SetSystemHooks(hooks);
  bringOpen();
  const AC_PORT port = service_->port();
  {
    std::lock_guard<std::mutex> lock(seen->mu);
    ASSERT_FALSE(seen->events.empty());
    EXPECT_EQ(seen->events.front(), plat::kit::kPortEventOpened);
    EXPECT_EQ(seen->queried, AC_OK);
    EXPECT_EQ(seen->address, Bytes(airtest::Station::kMac, airtest::Station::kMac + 6));
  }
  EXPECT_EQ(plat::kit::PortCcxVersion(port), 2u);
  Bytes nothing;
  EXPECT_EQ(plat::kit::PortQueryOid(0x77, OID_802_3_CURRENT_ADDRESS, &nothing, 6), AC_ERR_NO_ITEM);

  AC_PORT handle = port;
  EXPECT_EQ(acClosePort(&handle), AC_OK);
  EXPECT_EQ(handle, 0u);
  AC_PORT again = port;
  EXPECT_EQ(acClosePort(&again), AC_ERR_NO_ITEM);
  EXPECT_EQ(plat::kit::PortCcxVersion(port), 0u) << "forgotten with the port";
}

// An OID request through the kit's protocol, however the adapter answers it: at once, with
// the completion called inside its handler, later (completed from another thread while the
// kit waits, the device clock held), or never (the kit gives up after 5 s of the device clock
// and the adapter's late completion frees the request); the next request is answered as
// before.
TEST_F(KitSystem, OidRequestsTheAdapterPendsOrAnswers) {
  using plat::ndis::testmp::Reply;
  using plat::ndis::testmp::Request;
  constexpr uint32_t kOid = 0xFF00AA01;
  bringOpen();
  const AC_PORT port = service_->port();
  enum class Then { Nothing, Complete, GiveUp };
  struct Case {
    const char* name;
    Reply::Mode mode;
    Then then;
  };
  const Case cases[] = {
      {"at once", Reply::Now, Then::Nothing},
      {"completed inside the handler", Reply::CompleteInside, Then::Nothing},
      {"completed later", Reply::Pend, Then::Complete},
      {"never completed", Reply::Pend, Then::GiveUp},
  };
  const Bytes answer = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter_->miniport()->SetRequestHandler([&](const Request& r) -> std::optional<Reply> {
      Reply reply;
      if (r.oid != kOid || r.set) {
        reply.status = NDIS_STATUS_NOT_SUPPORTED;
        return reply;
      }
      reply.data = answer;
      reply.mode = c.mode;
      return reply;
    });
    const ULONGLONG start = plat::clock::NowMs();
    std::atomic<int> result{-100};
    Bytes got;
    std::thread asker([&] { result = plat::kit::PortQueryOid(port, kOid, &got, 16); });
    bool answered = false;
    if (c.then == Then::Complete) {
      // Held clock: the kit's 5 s never pass while the request waits for its completion.
      EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return adapter_->miniport()->Pending().has_value(); }));
      EXPECT_TRUE(adapter_->miniport()->CompletePending(NDIS_STATUS_SUCCESS, answer));
      answered = kvtest::WaitUntilHoldingClock([&] { return result != -100; });
    } else {
      answered = waitFor([&] { return result != -100; }, 10000);
    }
    asker.join();
    ASSERT_TRUE(answered);
    if (c.then == Then::GiveUp) {
      EXPECT_EQ(result, AC_ERR_FAILURE);
      EXPECT_GE(plat::clock::NowMs() - start, 5000u) << "the kit waits 5 s for a pended request";
      ASSERT_TRUE(adapter_->miniport()->Pending().has_value());
      EXPECT_TRUE(adapter_->miniport()->CompletePending(NDIS_STATUS_SUCCESS, answer));
    } else {
      EXPECT_EQ(result, AC_OK);
      EXPECT_EQ(got, answer);
    }
  }
  adapter_->miniport()->SetRequestHandler([&](const Request& r) -> std::optional<Reply> {
    Reply reply;
    reply.status = r.oid == kOid && !r.set ? NDIS_STATUS_SUCCESS : NDIS_STATUS_NOT_SUPPORTED;
    reply.data = {9};
    return reply;
  });
  Bytes got;
  EXPECT_EQ(plat::kit::PortQueryOid(port, kOid, &got, 16), AC_OK);
  EXPECT_EQ(got, Bytes{9});
}

TEST_F(KitSystem, CcxNeedsTheModule) {
  AC_INIT_BLOCK init{nullptr, nullptr, nullptr};
  ASSERT_EQ(acInitialize(&init), AC_OK);
  uint32_t seconds;
  EXPECT_EQ(acCcxGetDefaultRogueApTimeout(&seconds), AC_ERR_NOT_ENABLED);
  AC_NETWORK_INFO info;
  ASSERT_EQ(acGetNetworkInfo(&info), AC_OK);
  EXPECT_EQ(info.modules, 0u);
  EXPECT_EQ(acEnable8021x(), AC_OK);
  EXPECT_EQ(acCcxEnable(), AC_OK);
  ASSERT_EQ(acGetNetworkInfo(&info), AC_OK);
  EXPECT_EQ(info.modules, AC_MODULE_8021X | AC_MODULE_CCX);
  EXPECT_EQ(info.openPorts, 0u);
  EXPECT_EQ(acCcxGetDefaultRogueApTimeout(&seconds), AC_OK);
  EXPECT_EQ(acShutdown(), AC_OK);
}

// Callbacks run on the kit's threads, never on the thread of a call into the kit.
TEST_F(KitSystem, CallbacksRunOnKitThreads) {
  plat::air::AirState air;
  auto ap = airtest::Ap("02:00:00:00:00:01", "NET", plat::air::Security::Wpa2Psk);
  ap.passphrase = "threads pass phrase";
  ap.dhcp.enabled = false;
  air.accessPoints = {ap};
  bring(air);
  ASSERT_EQ(service_->startPsk("threads pass phrase", "NET"), AC_OK);
  join("NET", 9, 3);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  auto threads = service_->callbackThreads();
  ASSERT_FALSE(threads.empty());
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
