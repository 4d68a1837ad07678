// The service's NDIS side in one process: the service is started with WYS_Init against the
// NDIS wrapper with the test miniport as its radio (the device clock runs virtual, so the
// start-up pause and the request time-out take no real time).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/kernel_diag.h"
#include "plat/ndis_host.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/testmp.h"
#include "plat/text.h"
#include "plat/time.h"
#include "service_fixture.h"
#include "wys/options_store.h"
#include "wysrv/connection_manager.h"
#include "wyslog/log_reader.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_context.h"
#include "wysrv/service_settings.h"
#include "wysrv/stream_entries.h"
#include "wysrv/worker_threads.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WYS_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WYS_TEST_LSAN 1
#endif
#ifdef WYS_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using plat::ndis::testmp::Dword;
using plat::ndis::testmp::Reply;
using plat::ndis::testmp::TestMiniport;

constexpr BYTE kMac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x01};  // the test miniport's default

std::u16string LogText(const wystest::SinkEntry& e) {
  if (e.data.size() < WYS_LOG_ENTRY_SIZE) return {};
  const char16_t* text = reinterpret_cast<const char16_t*>(e.data.data() + 4);
  std::u16string line(text, wcsnlen(text, 128));
  return line.size() > 10 ? line.substr(10) : std::u16string();  // after "hh:mm:ss  "
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_unique<kvtest::TempDevice>();
    plat::clock::SetVirtual(true);
    // Profile roaming off: a bind applies the idle profile at once instead of scanning for
    // 4 s of the device clock, which these tests hold.
    {
      wys::OptionsStore options;
      options.LoadOptions();
      WYS_Options o;
      options.GetOptions(&o);
      o.dwProfileRoaming = 0;
      ASSERT_TRUE(options.SetOptions(o));
    }
    ASSERT_EQ(plat::ndis::testmp::LoadDriver(), NDIS_STATUS_SUCCESS);
    sink_.Clear();
    WysSetMessageSink(&sink_);
  }

  void TearDown() override {
    StopService();
    plat::ndis::Shutdown();
    WysSetMessageSink(nullptr);
    radios_.clear();
    device_.reset();
  }

  // Adds a radio adapter whose physical medium answers `medium`.
  std::shared_ptr<TestMiniport> AddRadio(const std::u16string& name, ULONG medium = 1) {
    auto mp = std::make_shared<TestMiniport>(name);
    mp->SetQueryAnswer(OID_GEN_PHYSICAL_MEDIUM, Dword(medium));
    EXPECT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
    radios_.push_back(mp);
    return mp;
  }

  // WYS_Init, with the device clock moved along while it pauses; then the worker threads run
  // and the wrapper has made its bindings.
  void StartService() {
    std::atomic<bool> done{false};
    DWORD_PTR context = 0;
    kvtest::RunAdvancing(
        [&] {
          context = WYS_Init(0);
          return 0u;
        },
        50);
    ASSERT_EQ(context, reinterpret_cast<DWORD_PTR>(&g_ServiceContext));
    ctx_ = &g_ServiceContext;
    ResumeWorkerThreads(ctx_);
    ASSERT_TRUE(plat::ndis::WaitIdle());
  }

  void StopService() {
    if (!ctx_) return;
    WYS_Deinit(reinterpret_cast<DWORD_PTR>(ctx_));
    ctx_ = nullptr;
  }

  // Waits until the connection manager has taken the given codes (in this order).
  bool WaitForCmCodes(const std::vector<DWORD>& codes) {
    return kvtest::WaitUntilHoldingClock([&] { return sink_.Codes(WYS_QUEUE_CM) == codes; }, 10000);
  }

  // Waits until the connection manager has handled all that was posted to it: its thread waits
  // on its queue again (nothing pending) and no profile switch is under way, so the flag that a
  // media connect reads stays as it is until something is indicated.
  bool WaitForCmIdle() {
    return kvtest::WaitUntilHoldingClock(
        [&] { return plat::kernel::WaitersOf(ctx_->Queues[WYS_QUEUE_CM].Semaphore) > 0 && !IsProfileSwitching(); },
        10000);
  }

  std::vector<std::u16string> LogTexts() {
    std::vector<std::u16string> out;
    for (auto& e : sink_.OfKind(WYS_QUEUE_LOG)) out.push_back(LogText(e));
    return out;
  }

  DWORD FreeRequests() { return QueueCount(&ctx_->FreeRequests); }

  // Whether the request engine waits on one of its request buffers. Its time-out counts from
  // the start of that wait, so a test moves the device clock only once this holds.
  bool EngineWaits() {
    for (WYS_RequestBuffer& b : ctx_->RequestBuffers)
      if (plat::kernel::WaitersOf(b.Event.Event) > 0) return true;
    return false;
  }

  std::unique_ptr<kvtest::TempDevice> device_;
  std::vector<std::shared_ptr<TestMiniport>> radios_;
  wystest::RecordingSink sink_;
  WYS_ServiceContext* ctx_ = nullptr;
};

TEST_F(ProtocolTest, BindsToTheRadioAndAnnouncesIt) {
  AddRadio(u"PCI\\TALVEX1");
  StartService();
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  EXPECT_EQ(ctx_->NoAdapter, 0u);
  EXPECT_EQ(ctx_->OpenFailed, 0u);
  EXPECT_EQ(std::u16string(ctx_->AdapterName), u"PCI\\TALVEX1");
  EXPECT_EQ(std::memcmp(ctx_->AdapterAddress, kMac, 6), 0);
  EXPECT_TRUE(plat::ndis::IsProtocolBound(u"PCI\\TALVEX1", WYS_PROTOCOL_NAME));
  // The bind announces the options (802.11d is on by default) and applies the idle profile:
  // no profile is stored.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return LogTexts().size() >= 4; }));
  EXPECT_EQ(LogTexts(), (std::vector<std::u16string>{u"Radio type: Talvex.", u"Binding Adapter",
                                                     u"Match Country with AP mode is on.",
                                                     u"No suitable profile to connect with."}));
  // The IP-monitor thread wrote them into the shared log.
  WysLogReader reader;
  ASSERT_TRUE(reader.Open());
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  ASSERT_TRUE(reader.ReadAll(&lines, &next));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text.substr(10), u"Log Initialized");
  EXPECT_EQ(lines[1].text.substr(10), u"Radio type: Talvex.");
  EXPECT_EQ(lines[2].text.substr(10), u"Binding Adapter");
  EXPECT_EQ(lines[3].text.substr(10), u"Match Country with AP mode is on.");
  EXPECT_EQ(lines[4].text.substr(10), u"No suitable profile to connect with.");
}

TEST_F(ProtocolTest, BindsOnlyAnAcceptedAdapterOfAUsableMedium) {
  struct Case {
    const char16_t* name;
    const char16_t* bindTo;
    ULONG medium;
    bool bound;
  } cases[] = {
      {u"NE20001", nullptr, 1, false},         // not a radio
      {u"NE20001", u"NE20001", 0, true},       // named by "BindTo"
      {u"PCCARD\\TALVEX2", nullptr, 0, true},  // unspecified medium is kept
      {u"PCI\\TALVEX1", nullptr, 3, false},    // a phone line is not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.name));
    if (c.bindTo) {
      HKEY key = nullptr;
      ASSERT_EQ(
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, WYS_KEY_SERVICE, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          ERROR_SUCCESS);
      std::u16string v(c.bindTo);
      RegSetValueExW(key, WYS_VALUE_BIND_TO, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                     DWORD((v.size() + 1) * 2));
      RegCloseKey(key);
    }
    AddRadio(c.name, c.medium);
    StartService();
    if (c.bound) {
      ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
    }
    EXPECT_EQ(ctx_->NoAdapter, c.bound ? 0u : 1u);
    EXPECT_EQ(plat::ndis::IsProtocolBound(c.name, WYS_PROTOCOL_NAME), c.bound);
    EXPECT_EQ(std::u16string(ctx_->AdapterName), c.bound ? std::u16string(c.name) : u"NICNACK");
    if (!c.bound) {
      EXPECT_TRUE(sink_.Codes(WYS_QUEUE_CM).empty()) << ::testing::PrintToString(sink_.Codes(WYS_QUEUE_CM));
    }
    TearDown();
    SetUp();
  }
}

TEST_F(ProtocolTest, OneAdapterAtATime) {
  AddRadio(u"PCI\\TALVEX1");
  StartService();
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  AddRadio(u"PCI\\TALVEX2");
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_FALSE(plat::ndis::IsProtocolBound(u"PCI\\TALVEX2", WYS_PROTOCOL_NAME));
  EXPECT_EQ(std::u16string(ctx_->AdapterName), u"PCI\\TALVEX1");
  EXPECT_EQ(sink_.Codes(WYS_QUEUE_CM), std::vector<DWORD>{WYS_EVENT_BIND});
}

TEST_F(ProtocolTest, StatusIndicationsBecomeServiceEvents) {
  auto mp = AddRadio(u"PCI\\TALVEX1");
  StartService();
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  // Each indication once the connection manager is done with the last one: a manager still
  // applying a profile holds the profile-switch flag, under which a connect is not posted.
  auto indicate = [&](NDIS_STATUS status) {
    ASSERT_TRUE(WaitForCmIdle()) << ::testing::PrintToString(sink_.Codes(WYS_QUEUE_CM));
    mp->IndicateStatus(status);
  };
  indicate(NDIS_STATUS_MEDIA_CONNECT);
  EXPECT_EQ(g_MediaIndicator, 1);
  indicate(NDIS_STATUS_MEDIA_DISCONNECT);
  indicate(NDIS_STATUS_MEDIA_DISCONNECT);  // reported once per connection
  EXPECT_EQ(g_MediaIndicator, 0);
  indicate(NDIS_STATUS_MEDIA_CONNECT);
  indicate(NDIS_STATUS_MEDIA_DISCONNECT);
  indicate(NDIS_STATUS_RESET_START);
  EXPECT_EQ(ctx_->Resetting, 1u);
  indicate(NDIS_STATUS_RESET_END);
  EXPECT_EQ(ctx_->Resetting, 0u);
  // While a profile switch is under way a connect only updates the indicator.
  ASSERT_TRUE(WaitForCmIdle());
  g_GlobalLocks.ProfileSwitching = 1;
  mp->IndicateStatus(NDIS_STATUS_MEDIA_CONNECT);
  g_GlobalLocks.ProfileSwitching = 0;
  EXPECT_EQ(g_MediaIndicator, 1);
  mp->IndicateStatus(0x40010012);  // any other status changes nothing
  // The NDIS side's events, in order (the manager adds its own, such as the authentication
  // of the idle profile the bind applied).
  auto ndisCodes = [&] {
    std::vector<DWORD> out;
    for (DWORD c : sink_.Codes(WYS_QUEUE_CM))
      if (c == WYS_EVENT_BIND || c == WYS_EVENT_MEDIA_CONNECT || c == WYS_EVENT_MEDIA_DISCONNECT) out.push_back(c);
    return out;
  };
  const std::vector<DWORD> expected = {WYS_EVENT_BIND,          WYS_EVENT_MEDIA_CONNECT,    WYS_EVENT_MEDIA_DISCONNECT,
                                       WYS_EVENT_MEDIA_CONNECT, WYS_EVENT_MEDIA_DISCONNECT, WYS_EVENT_MEDIA_DISCONNECT};
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return ndisCodes() == expected; }, 10000))
      << ::testing::PrintToString(sink_.Codes(WYS_QUEUE_CM));
}

TEST_F(ProtocolTest, RequestEngineGivesUpAfterFiveSecondsAndKeepsTheBufferUntilNdisReturnsIt) {
  auto mp = AddRadio(u"PCI\\TALVEX1");
  StartService();
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  ASSERT_EQ(FreeRequests(), WYS_REQUEST_BUFFERS);
  Reply pend;
  pend.mode = Reply::Pend;
  mp->SetReply(false, OID_802_11_RSSI, pend);

  // Answered within the wait.
  std::atomic<NDIS_STATUS> result{NDIS_STATUS_PENDING};
  LONG rssi = 0;
  std::thread first([&] {
    WysServiceLockGuard guard(ctx_);
    result = IssueNdisRequest(ctx_, nullptr, 0, OID_802_11_RSSI, &rssi, sizeof(rssi));
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return EngineWaits(); }));
  plat::clock::Advance(4000);
  ASSERT_TRUE(mp->CompletePending(NDIS_STATUS_SUCCESS, Dword(ULONG(-52))));
  first.join();
  EXPECT_EQ(result, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(rssi, -52);
  EXPECT_EQ(FreeRequests(), WYS_REQUEST_BUFFERS);

  // Not answered: at 5000 ms the engine gives up; NDIS keeps the buffer until it completes.
  LONG late = 7;
  std::atomic<bool> done{false};
  std::thread second([&] {
    WysServiceLockGuard guard(ctx_);
    result = IssueNdisRequest(ctx_, nullptr, 0, OID_802_11_RSSI, &late, sizeof(late));
    done = true;
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return EngineWaits(); }));
  ASSERT_TRUE(mp->Pending().has_value());
  // An advance ends every wait it passes before it returns: at 4999 ms the engine still waits.
  plat::clock::Advance(4999);
  EXPECT_TRUE(EngineWaits());
  EXPECT_FALSE(done);
  plat::clock::Advance(1);
  second.join();
  EXPECT_EQ(result, NDIS_STATUS_FAILURE);
  EXPECT_EQ(FreeRequests(), WYS_REQUEST_BUFFERS - 1);
  ASSERT_TRUE(mp->CompletePending(NDIS_STATUS_SUCCESS, Dword(ULONG(-60))));
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(late, 7) << "a late answer never reaches the caller that gave up";
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return FreeRequests() == WYS_REQUEST_BUFFERS; }));
}

TEST_F(ProtocolTest, EngineRefusals) {
  AddRadio(u"PCI\\TALVEX1");
  StartService();
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  WysServiceLockGuard guard(ctx_);
  DWORD v = 0;
  EXPECT_EQ(IssueNdisRequest(ctx_, nullptr, 2, OID_802_11_RSSI, &v, 4), NDIS_STATUS_FAILURE);
  EXPECT_EQ(IssueNdisRequest(ctx_, nullptr, 0, OID_802_11_RSSI, &v, WYS_REQUEST_DATA_SIZE + 1),
            WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(FreeRequests(), WYS_REQUEST_BUFFERS);
}

TEST_F(ProtocolTest, UnbindForgetsTheAdapterAndABindComesBack) {
  auto mp = AddRadio(u"PCI\\TALVEX1");
  StartService();
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  ASSERT_TRUE(mp->Remove());
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND, WYS_EVENT_UNBIND}));
  EXPECT_EQ(ctx_->NoAdapter, 1u);
  EXPECT_EQ(ctx_->AdapterOpened, 0u);
  EXPECT_EQ(ctx_->Rebind, 1u);
  EXPECT_EQ(std::u16string(ctx_->AdapterName), u"NICNACK");
  BYTE zeros[6] = {};
  EXPECT_EQ(std::memcmp(ctx_->AdapterAddress, zeros, 6), 0);
  {
    WysServiceLockGuard guard(ctx_);
    DWORD v = 0;
    EXPECT_EQ(IssueNdisRequest(ctx_, nullptr, 0, OID_802_11_RSSI, &v, 4), NDIS_STATUS_FAILURE);
  }
  // After the bind's own texts (the idle profile it applied among them).
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    const auto texts = LogTexts();
    return !texts.empty() && texts.back() == u"UnBinding Adapter";
  })) << ::testing::PrintToString(LogTexts().size());

  AddRadio(u"PCI\\TALVEX3");
  EXPECT_TRUE(WaitForCmCodes({WYS_EVENT_BIND, WYS_EVENT_UNBIND, WYS_EVENT_BIND}));
  EXPECT_EQ(std::u16string(ctx_->AdapterName), u"PCI\\TALVEX3");
}

VOID NoBind(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING, PVOID, PVOID) { *status = NDIS_STATUS_NOT_ACCEPTED; }
VOID NoUnbind(PNDIS_STATUS status, NDIS_HANDLE, NDIS_HANDLE) { *status = NDIS_STATUS_SUCCESS; }
VOID NoOpen(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID NoClose(NDIS_HANDLE, NDIS_STATUS) {}
VOID NoSend(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS) {}
VOID NoTransfer(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID NoReset(NDIS_HANDLE, NDIS_STATUS) {}
VOID NoRequest(NDIS_HANDLE, PNDIS_REQUEST, NDIS_STATUS) {}
NDIS_STATUS NoReceive(NDIS_HANDLE, NDIS_HANDLE, PVOID, UINT, PVOID, UINT, UINT) { return NDIS_STATUS_NOT_ACCEPTED; }
VOID NoComplete(NDIS_HANDLE) {}
VOID NoStatus(NDIS_HANDLE, NDIS_STATUS, PVOID, UINT) {}
NDIS_STATUS NoPnP(NDIS_HANDLE, PNET_PNP_EVENT) { return NDIS_STATUS_SUCCESS; }

// Another protocol already registered under the service's name.
NDIS_HANDLE RegisterImpostor() {
  NDIS_PROTOCOL_CHARACTERISTICS pc;
  std::memset(&pc, 0, sizeof(pc));
  pc.MajorNdisVersion = 5;
  pc.OpenAdapterCompleteHandler = NoOpen;
  pc.CloseAdapterCompleteHandler = NoClose;
  pc.SendCompleteHandler = NoSend;
  pc.TransferDataCompleteHandler = NoTransfer;
  pc.ResetCompleteHandler = NoReset;
  pc.RequestCompleteHandler = NoRequest;
  pc.ReceiveHandler = NoReceive;
  pc.ReceiveCompleteHandler = NoComplete;
  pc.StatusHandler = NoStatus;
  pc.StatusCompleteHandler = NoComplete;
  pc.BindAdapterHandler = NoBind;
  pc.UnbindAdapterHandler = NoUnbind;
  pc.PnPEventHandler = NoPnP;
  NdisInitUnicodeString(&pc.Name, WYS_PROTOCOL_NAME);
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NDIS_HANDLE handle = nullptr;
  NdisRegisterProtocol(&status, &handle, &pc, sizeof(pc));
  return status == NDIS_STATUS_SUCCESS ? handle : nullptr;
}

TEST_F(ProtocolTest, AStartThatFailsUndoesEverything) {
  AddRadio(u"PCI\\TALVEX1");
  int poolCalls = 0;
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"packet pool refused",
       [&] { plat::ndis::SetAllocationFault([](ULONG tag, ULONG length) { return tag == 0 && length == 20; }); }},
      {"buffer pool refused",
       [&] {
         poolCalls = 0;
         plat::ndis::SetAllocationFault(
             [&](ULONG tag, ULONG length) { return tag == 0 && length == 20 && ++poolCalls == 2; });
       }},
      {"protocol name taken", [] {}},
  };
  NDIS_HANDLE impostor = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    if (std::string(c.what) == "protocol name taken") {
      impostor = RegisterImpostor();
      ASSERT_TRUE(impostor);
    }
    std::atomic<bool> done{false};
    DWORD_PTR context = 1;
    std::thread init([&] {
      context = WYS_Init(0);
      done = true;
    });
    while (!done) {
      plat::clock::Advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    init.join();
    plat::ndis::SetAllocationFault({});
    EXPECT_EQ(context, 0u);
    EXPECT_EQ(g_ServiceContext.Tag, 0u);
    EXPECT_EQ(g_ServiceContext.CmThread, nullptr);
    // The named objects it made are gone with it.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"IPPAGERENEW"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  }
  NDIS_STATUS status;
  NdisDeregisterProtocol(&status, impostor);
  // Nothing is left in the way of a start that succeeds.
  StartService();
  EXPECT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
}

TEST_F(ProtocolTest, StopWaitsForNdisAndFreesEverythingOnce) {
  auto mp = AddRadio(u"PCI\\TALVEX1");
  StartService();
  ASSERT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  // A request the engine gave up on is still at the adapter when the service stops.
  Reply pend;
  pend.mode = Reply::Pend;
  mp->SetReply(false, OID_802_11_RSSI, pend);
  std::thread asker([&] {
    WysServiceLockGuard guard(ctx_);
    DWORD v = 0;
    IssueNdisRequest(ctx_, nullptr, 0, OID_802_11_RSSI, &v, 4);
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return EngineWaits(); }));
  ASSERT_TRUE(mp->Pending().has_value());
  plat::clock::Advance(5000);
  asker.join();

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopService();
    stopped = true;
  });
  // The stop waits for the close of the binding, which NDIS pends while the adapter holds
  // the request.
  HANDLE closeDone = g_ServiceContext.CloseDone.Event;
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitersOf(closeDone) > 0; }));
  EXPECT_FALSE(stopped) << "the binding closes only once the adapter gave its request back";
  ASSERT_TRUE(mp->CompletePending(NDIS_STATUS_SUCCESS, Dword(1)));
  stopper.join();
  EXPECT_EQ(g_ServiceContext.Tag, 0u);
  EXPECT_FALSE(plat::ndis::IsProtocolBound(u"PCI\\TALVEX1", WYS_PROTOCOL_NAME));

  // The service starts and stops again in the same process.
  sink_.Clear();
  StartService();
  EXPECT_TRUE(WaitForCmCodes({WYS_EVENT_BIND}));
  StopService();
#ifdef WYS_TEST_LSAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
