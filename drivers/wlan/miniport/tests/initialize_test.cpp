// Initialisation of the radio's adapter through the NDIS wrapper on the simulated card: the
// boot to ready, and the failure paths, each of which leaves nothing behind.
#include <thread>

#include "frame_fixture.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/registry.h"

namespace frametest {
namespace {

using Initialize = FrameTest;

// The names of the values under a key.
std::vector<std::u16string> valueNames(const std::u16string& key) {
  // An absent key and a key without values both give an empty list. Names come in enumeration
  // order, so a caller that compares the whole list sorts it first.
  std::vector<std::u16string> names;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // RegEnumValueW takes the buffer's room in characters here and hands back the name's length
    // without the terminator, so n has to be set to 256 again in each round; left alone, a short
    // name would shrink the room for the next one.
    DWORD n = 256;
    if (RegEnumValueW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, n);
  }
  RegCloseKey(k);
  return names;
}

// Gives 0xFFFFFFFF when the key or the value cannot be read, so a stored value of that number
// looks the same as none. A value longer than 4 bytes does not fit the given size and also ends up
// as 0xFFFFFFFF.
DWORD dword(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  DWORD value = 0, size = 4;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFF;
  if (RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    value = 0xFFFFFFFF;
  RegCloseKey(k);
  return value;
}

TEST_F(Initialize, BootsTheCardThroughTheDownloadAndTheStartAndIndicatesTheDisconnectOnce) {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS) << card_->lastError();
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
  // WithheldAcknowledgeOfAnyRecordFailsAndLeavesNothing loops over the same number of records, so
  // a change in that number has to be made in both tests.
  EXPECT_EQ(card_->counters().recordsAccepted, 6u);
  EXPECT_EQ(dword(kParms, u"DriverVersion"), 0x0300390Cu);
  ASSERT_NE(adapter(), nullptr);
  EXPECT_EQ(adapter()->Index, 1u);
  EXPECT_TRUE(RadioTimerArmed(&adapter()->Timer));
  EXPECT_TRUE(RadioTimerArmed(&card()->Tick));
  // Masking with both flags and comparing with both requires the two together; a plain test for
  // non-zero would pass with just one set.
  EXPECT_EQ(card()->Flags & (CARD_FLAG_TRANSPORT_RUNNING | CARD_FLAG_TRANSPORT_OPENED),
            CARD_FLAG_TRANSPORT_RUNNING | CARD_FLAG_TRANSPORT_OPENED);
  EXPECT_EQ(card()->Refusal & (kCardRefuseGets | kCardRefuseSets), 0u);

  // The radio answers through the driver's rings and interrupt path.
  std::vector<uint8_t> mac;
  ASSERT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, &mac, 6), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(mac, (std::vector<uint8_t>{0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01}));

  // The first adapter timer run, 1500 ms after initialisation, indicates the disconnect;
  // later runs indicate nothing.
  plat::ndis::AdvanceClock(1499);
  // No disconnect at 1499 ms and one at 1500 ms pin the run to that millisecond. The 5000 ms that
  // follow bring the total to 6500 ms, enough for the six one-second card ticks asked for below.
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 0u);
  plat::ndis::AdvanceClock(1);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  plat::ndis::AdvanceClock(5000);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  EXPECT_TRUE(RadioTimerArmed(&adapter()->Timer));
  EXPECT_GE(card()->Ticks, 6u);

  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Rom);
  expectNothingLeft();
}

TEST_F(Initialize, MediumListWithout8023FailsWithItsLogEntryAndWritesOnlyTheDriverVersion) {
  // Written beforehand so that the final list of names shows two things: the existing parameter
  // survives, and the failed initialisation adds DriverVersion but no defaults for other
  // parameters.
  ASSERT_TRUE(kvtest::SetDword(kParms, u"DSFreq", 2412000));
  EXPECT_EQ(add(nullptr, kAdapter, {NdisMedium802_5, NdisMediumWan}), NDIS_STATUS_UNSUPPORTED_MEDIA);
  auto log = plat::ndis::ErrorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
  EXPECT_EQ(log[0].values, (std::vector<ULONG>{2, TalvexTag("DRVR"), 546}));
  auto names = valueNames(kParms);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"DSFreq", u"DriverVersion"}));
  EXPECT_EQ(card_->counters().doorbells, 0u);  // the card was never touched
  expectNothingLeft();
}

TEST_F(Initialize, SeventeenthAdapterIsRefusedWithResources) {
  std::vector<std::shared_ptr<plat::card::RadioCard>> cards;
  for (int i = 1; i <= 16; ++i) {
    cards.push_back(std::make_shared<plat::card::RadioCard>());
    // The letters run from B for i = 1 to Q for i = 16. Slots fill in order, so TALVEXF, with F =
    // A + 5, is the adapter in slot 5 that is removed further down.
    std::u16string name = u"PCCARD\\TALVEX" + std::u16string(1, char16_t(u'A' + i));
    ASSERT_EQ(add(cards.back(), name), NDIS_STATUS_SUCCESS) << i;
  }
  EXPECT_EQ(DriverAdapterCount(), 16u);
  EXPECT_EQ(add(card_, u"PCCARD\\TALVEX17"), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(card_->counters().doorbells, 0u);
  // A slot freed is taken again.
  ASSERT_TRUE(plat::ndis::RemoveAdapter(u"PCCARD\\TALVEXF"));
  EXPECT_EQ(adapter(5), nullptr);
  EXPECT_EQ(add(card_, u"PCCARD\\TALVEX17"), NDIS_STATUS_SUCCESS);
  ASSERT_NE(adapter(5), nullptr);
  EXPECT_EQ(adapter(5)->Card->Transport != nullptr, true);
  // Sixteen adapters are still up here, and expectNothingLeft wants an empty table, so they have
  // to go first.
  plat::ndis::Shutdown();
  expectNothingLeft();
}

TEST_F(Initialize, WithheldAcknowledgeOfAnyRecordFailsAndLeavesNothing) {
  for (int record = 0; record < 6; ++record) {
    SCOPED_TRACE(record);
    auto card = std::make_shared<plat::card::RadioCard>();
    card->WithholdAck(record);
    EXPECT_EQ(add(card), NDIS_STATUS_ADAPTER_NOT_FOUND);
    EXPECT_FALSE(plat::ndis::AdapterExists(kAdapter));
    EXPECT_EQ(adapter(), nullptr);
    expectNothingLeft();
    // The halt of the failed initialisation refuses registration until the module detaches.
    DriverDllEntry(DLL_PROCESS_DETACH);
  }
}

TEST_F(Initialize, RefusedAllocationsFailOrAreBorneAndLeaveNothing) {
  struct Case {
    const char* tag;
    NDIS_STATUS expected;
    ULONG loggedValue;  // the error-log value of CardCreate's own entry, 0 for none
  } cases[] = {
      {"ADAP", NDIS_STATUS_RESOURCES, 0},
      {"CARD", NDIS_STATUS_RESOURCES, 0},
      {"PARM", NDIS_STATUS_FAILURE, 0},  // a registry string of the adapter table
      {"Bsss", NDIS_STATUS_RESOURCES, 0x1002},
      {"SMmm", NDIS_STATUS_RESOURCES, 0},  // no management block, no device request
      {"LMbu", NDIS_STATUS_RESOURCES, 0},  // the transport
      {"Coun", NDIS_STATUS_SUCCESS, 0},    // the country and tunnel buffers are optional
      {"Tunn", NDIS_STATUS_SUCCESS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    plat::ndis::ClearErrorLog();
    // The first character goes into the lowest byte: "ADAP" becomes 0x50414441.
    const ULONG tag = ULONG(uint8_t(c.tag[0])) | ULONG(uint8_t(c.tag[1])) << 8 | ULONG(uint8_t(c.tag[2])) << 16 |
                      ULONG(uint8_t(c.tag[3])) << 24;
    plat::ndis::SetAllocationFault([tag](ULONG t, ULONG) { return t == tag; });
    auto card = std::make_shared<plat::card::RadioCard>();
    NDIS_STATUS status = add(card);
    // The fault refuses every allocation with the tag, not just the first, so it is lifted before
    // the checks and the removal run.
    plat::ndis::SetAllocationFault({});
    EXPECT_EQ(status, c.expected);
    bool logged = false;
    for (const auto& e : plat::ndis::ErrorLog())
      if (e.code == NDIS_ERROR_CODE_OUT_OF_RESOURCES && e.values == std::vector<ULONG>{c.loggedValue}) logged = true;
    EXPECT_EQ(logged, c.loggedValue != 0);
    if (status == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(card->bootState(), plat::card::BootState::Running);
      EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
    }
    expectNothingLeft();
    DriverDllEntry(DLL_PROCESS_DETACH);
  }
}

TEST_F(Initialize, NoReadyWithin1200msFailsAndLeavesNothing) {
  card_->SetNeverReady(true);
  const ULONGLONG start = plat::clock::NowMs();
  EXPECT_EQ(addAdvancing(), NDIS_STATUS_ADAPTER_NOT_FOUND);
  // The wait runs on the virtual clock, which is why the adapter is added with addAdvancing. That
  // clock moves 100 ms at a time, so the test asks for a lower bound and not for an exact time.
  EXPECT_GE(plat::clock::NowMs() - start, 1200u);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Rom);  // reset by the stop
  EXPECT_EQ(adapter(), nullptr);
  expectNothingLeft();
}

TEST_F(Initialize, ConfigurationStatusDecidesAsTheChainSays) {
  struct Case {
    NDIS_STATUS configuration;
    NDIS_STATUS expected;
  } cases[] = {
      {NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS},
      {NDIS_STATUS_DEVICE_FAILED, NDIS_STATUS_SUCCESS},  // counts as success
      {NDIS_STATUS_FAILURE, NDIS_STATUS_ADAPTER_NOT_FOUND},
      {NDIS_STATUS_PENDING, NDIS_STATUS_ADAPTER_NOT_FOUND},  // still pending when the wait ends
  };
  static NDIS_STATUS g_result;
  static std::atomic<CardCompletion> g_parked;
  static void* g_parkedContext;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    g_result = c.configuration;
    g_parked = nullptr;
    // The replacement captures nothing, so the wanted result and the parked completion pass
    // through the statics.
    CardSetReconfigure([](CardContext* card, CardCompletion completion, void* context) {
      card->Configuring = 0;
      if (g_result == NDIS_STATUS_PENDING) {
        g_parked = completion;
        g_parkedContext = context;
        return;
      }
      completion(context, g_result);
    });
    auto card = std::make_shared<plat::card::RadioCard>();
    std::atomic<bool> done{false};
    NDIS_STATUS status = 0;
    // Initialisation blocks while the configuration is pending, so it runs on its own thread and
    // this one moves the clock. status is a plain variable: it is written before done is set and
    // read after the join.
    std::thread t([&] {
      status = add(card);
      done = true;
    });
    // A configuration still pending when its 1000 ms are over fails the initialisation; it
    // completes late, and the halt waits for it before the adapter's memory goes.
    ULONGLONG parkedAt = 0;
    while (!done) {
      if (g_parked) {
        // The added 1 keeps 0 free to mean not parked yet, even with the clock at 0, and cancels
        // out in the difference. Parked at 0, parkedAt is 1; at 1100 the difference is 1100 and
        // the clock moves once more; at 1200 it exceeds 1100 and the late completion runs.
        if (parkedAt == 0) parkedAt = plat::clock::NowMs() + 1;
        if (plat::clock::NowMs() + 1 - parkedAt > 1100) {
          // Taking the pointer out with exchange makes the late call happen once and keeps the
          // loop from moving the clock afterwards.
          CardCompletion late = g_parked.exchange(nullptr);
          late(g_parkedContext, NDIS_STATUS_FAILURE);
        } else {
          plat::ndis::AdvanceClock(100);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    EXPECT_EQ(g_parked.load(), nullptr);
    EXPECT_EQ(status, c.expected);
    if (status == NDIS_STATUS_SUCCESS) {
      EXPECT_TRUE(RadioTimerArmed(&adapter()->Timer));
      EXPECT_EQ(card->bootState(), plat::card::BootState::Running);
      EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
    }
    expectNothingLeft();
    DriverDllEntry(DLL_PROCESS_DETACH);
  }
}

}  // namespace
}  // namespace frametest
