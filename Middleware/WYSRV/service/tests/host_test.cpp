// The service as the device host runs it: loaded from its registry entry as "WYS1:", bound
// to the test radio, and called by clients in other processes through the request shim.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devshim/devshim.h"
#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvtest/words.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/kernel_diag.h"
#include "plat/mapping.h"
#include "plat/modules.h"
#include "plat/msgqueue.h"
#include "plat/ndis.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "service_fixture.h"
#include "wys/service_codes.h"
#include "wyslog/log_reader.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_settings.h"

namespace {

using wystest::Control;
using wystest::OidRecord;
using wystest::Radio;

constexpr BYTE kMac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x01};  // the test miniport's address

using kvtest::Words;

std::vector<BYTE> Dword(DWORD v) { return Words({v}); }

// A frame of the service's EtherType with a payload that names it.
std::vector<BYTE> Frame(BYTE tag, BYTE typeLow = 0x80, size_t payload = 46) {
  std::vector<BYTE> f(14 + payload, tag);
  for (int i = 0; i < 6; ++i) f[i] = 0xFF;
  std::memcpy(f.data() + 6, kMac, 6);
  f[12] = 0x87;
  f[13] = typeLow;
  return f;
}

bool SetReply(bool set, DWORD oid, DWORD status, DWORD mode, const std::vector<BYTE>& data = {}) {
  auto in = Words({set ? 1u : 0u, oid, status, mode, 0}, data);
  return Radio(TRD_SET_REPLY, in.data(), DWORD(in.size()));
}

bool RadioPending() {
  BYTE out[64] = {};
  if (!Radio(TRD_PENDING, nullptr, 0, out, sizeof(out))) return false;
  DWORD present = 0;
  std::memcpy(&present, out, 4);
  return present != 0;
}

bool RadioComplete(DWORD status, const std::vector<BYTE>& data = {}) {
  auto in = Words({status}, data);
  return Radio(TRD_COMPLETE_PENDING, in.data(), DWORD(in.size()));
}

bool Indicate(DWORD status) { return Radio(TRD_INDICATE_STATUS, &status, 4); }

bool Receive(const std::vector<BYTE>& frame) { return Radio(TRD_INDICATE_RECEIVE, frame.data(), DWORD(frame.size())); }

HANDLE OpenPlain() {
  return CreateFileW(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// A raw read that the service pends.
struct PendedRead {
  wystest::ShimCall call;
  BYTE buffer[1514] = {};
  DWORD bytes = 0;
  bool Start(HANDLE h) {
    return !CEReadFile(h, buffer, sizeof(buffer), &bytes, &call.ov) && GetLastError() == ERROR_IO_PENDING;
  }
  // Collects with a wait of timeoutMs on its event; FALSE with the last error otherwise.
  BOOL Collect(HANDLE h, DWORD timeoutMs) {
    if (timeoutMs) WaitForSingleObject(call.event, timeoutMs);
    return CEGetOverlappedResult(h, &call.ov, &bytes, FALSE);
  }
};

// Takes the status frames already queued (a binding announced while some open existed left
// them) until a get-queued-frame request waits, and returns that request: the next status
// frame answers it into *frame. Null (with a failure added) when that does not happen.
std::unique_ptr<wystest::ShimCall> WaitingStatusFrameRequest(HANDLE h, std::vector<BYTE>* frame) {
  for (int queued = 0; queued <= 20; ++queued) {
    auto call = std::make_unique<wystest::ShimCall>();
    CEDeviceIoControl(h, IOCTL_WYS_GET_QUEUED_FRAME, nullptr, 0, frame->data(), DWORD(frame->size()), nullptr,
                      &call->ov);
    if (GetLastError() != ERROR_IO_PENDING) {
      ADD_FAILURE() << "get-queued-frame refused: " << GetLastError();
      return nullptr;
    }
    if (!CEGetOverlappedResult(h, &call->ov, nullptr, FALSE)) {
      if (GetLastError() == WAIT_TIMEOUT) return call;
      ADD_FAILURE() << "get-queued-frame failed: " << GetLastError();
      return nullptr;
    }
    const std::string text(reinterpret_cast<char*>(frame->data() + 20));
    EXPECT_TRUE(text == "BIND" || text == "POWERUP") << text;
  }
  ADD_FAILURE() << "more status frames queued than there are frame buffers";
  return nullptr;
}

class HostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that stopped at a failed assertion leaves its opens; the request shim would
    // refuse a later test's open that gets the same handle value.
    for (HANDLE h : opens_) CECloseHandle(h);
    opens_.clear();
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host_.HostLog().c_str());
    EXPECT_TRUE(host_.Stop()) << "the device host did not end cleanly:\n" << host_.HostLog();
    // Every list was empty when the service stopped.
    for (const std::string& line : host_.DebugLines()) EXPECT_EQ(line.find("Possible Mem Leak"), std::string::npos);
  }

  void Start(const wystest::HostOptions& options = {}) {
    std::string error;
    ASSERT_TRUE(host_.Start(options, &error)) << error;
    if (options.radio && options.postInit) {
      ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
    }
  }

  // A query of an OID through the service; the answer's data in *data.
  wystest::Outcome Query(HANDLE h, DWORD oid, DWORD length, std::vector<BYTE>* data = nullptr) {
    auto rec = OidRecord(oid, length);
    auto out = rec;
    auto o = Control(h, IOCTL_WYS_QUERY_OID, rec.data(), DWORD(rec.size()), out.data(), DWORD(out.size()));
    if (data) data->assign(out.begin() + 12, out.begin() + 12 + std::min<DWORD>(wystest::OidRecordLength(out), length));
    return o;
  }

  // Opens "WYS1:" through the request shim; TearDown closes what the test left open.
  HANDLE OpenService() {
    HANDLE h = wystest::OpenService();
    if (h != INVALID_HANDLE_VALUE) opens_.push_back(h);
    return h;
  }

  kvtest::TempDevice device_;
  wystest::DeviceHost host_;
  std::vector<HANDLE> opens_;
};

TEST_F(HostTest, LoadsAsWys1ResumesItsThreadsOnThePostInitCodeAndWritesItsVersion) {
  Start();
  plat::devices::HostStatus status;
  ASSERT_TRUE(plat::devices::QueryHostStatus(plat::devices::HostRole::Devices, &status));
  bool loaded = false;
  for (auto& e : status.entries) loaded = loaded || (e.name == "WYS1:" && e.loaded);
  EXPECT_TRUE(loaded);
  // The start-up status texts reach the IP-monitor thread once the threads run; it writes
  // them into the shared log that other programs read.
  // The bind applies the idle profile (no profile is stored) and says so.
  // A line the monitor takes may wait for the log's writer a moment longer: wait for the
  // lines themselves.
  EXPECT_TRUE(host_.WaitForMessage(WYS_QUEUE_LOG, WYS_LOG_MESSAGE_ENTRY, 4));
  std::vector<std::u16string> texts;
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    WysLogReader reader;
    std::vector<WysLogLine> lines;
    DWORD next = 0;
    texts.clear();
    if (!reader.Open() || !reader.ReadAll(&lines, &next)) return false;
    for (auto& l : lines) texts.push_back(l.text.substr(10));
    return texts.size() >= 5;
  }));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Log Initialized", u"Radio type: Talvex.", u"Binding Adapter",
                                                u"Match Country with AP mode is on.",
                                                u"No suitable profile to connect with."}));

  auto version = plat::FileVersionOf(plat::ModuleDir() / "WYSRV.so");
  ASSERT_TRUE(version.has_value());
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(WYS_KEY_VERSIONS) + u"\\WYSRV").c_str(), 0, KEY_READ, &key),
      ERROR_SUCCESS);
  WCHAR text[64] = {};
  DWORD size = sizeof(text) - 2;
  ASSERT_EQ(RegQueryValueExW(key, u"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(text), plat::FormatW(u"%d.%d.%d.%d", int((*version)[0]), int((*version)[1]),
                                                int((*version)[2]), int((*version)[3])));
}

TEST_F(HostTest, CodeFourFromAClientResumesNothing) {
  wystest::HostOptions options;
  options.postInit = false;
  Start(options);
  HANDLE h = OpenPlain();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE dummy[16] = {};
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_WYS_RESUME_THREADS, dummy, sizeof(dummy), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_WYS_RESUME_THREADS, nullptr, 0, nullptr, 0, nullptr, nullptr));
  CloseHandle(h);
  // The queued start-up messages are still waiting: no worker thread runs.
  plat::clock::Advance(500);
  EXPECT_TRUE(host_.ServiceMessages().empty());
  // The service itself answers.
  HANDLE s = OpenService();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  std::vector<BYTE> mac;
  EXPECT_TRUE(Query(s, OID_802_3_CURRENT_ADDRESS, 6, &mac).ok);
  EXPECT_EQ(mac, std::vector<BYTE>(kMac, kMac + 6));
  CECloseHandle(s);
}

TEST_F(HostTest, OidRequestsAnsweredAtOnceAndLater) {
  Start();
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  // At once: the station address, answered in place (data length 6, 18 bytes returned).
  std::vector<BYTE> mac;
  auto o = Query(h, OID_802_3_CURRENT_ADDRESS, 6, &mac);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.bytes, 18u);
  EXPECT_EQ(mac, std::vector<BYTE>(kMac, kMac + 6));

  // A set reaches the radio with its data (the radio's log emptied of the sets the bind's
  // profile made).
  ASSERT_TRUE(Radio(TRD_CLEAR_LOG));
  ASSERT_TRUE(SetReply(true, OID_802_11_INFRASTRUCTURE_MODE, NDIS_STATUS_SUCCESS, 0));
  DWORD one = 1;
  auto rec = OidRecord(OID_802_11_INFRASTRUCTURE_MODE, 4, &one);
  o = Control(h, IOCTL_WYS_SET_OID, rec.data(), DWORD(rec.size()), rec.data(), DWORD(rec.size()));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.bytes, 16u);
  BYTE sets[64] = {};
  ASSERT_TRUE(Radio(TRD_SETS, nullptr, 0, sets, sizeof(sets)));
  EXPECT_EQ(std::vector<BYTE>(sets, sets + 12), Words({1, OID_802_11_INFRASTRUCTURE_MODE, 4}));

  // Later: the radio pends the query and completes it while the caller waits.
  ASSERT_TRUE(SetReply(false, OID_802_11_RSSI, NDIS_STATUS_SUCCESS, 2));
  wystest::Outcome later;
  std::vector<BYTE> rssi;
  std::thread caller([&] { later = Query(h, OID_802_11_RSSI, 4, &rssi); });
  ASSERT_TRUE(kvtest::WaitUntil(RadioPending));
  ASSERT_TRUE(RadioComplete(NDIS_STATUS_SUCCESS, Dword(DWORD(-48))));
  caller.join();
  ASSERT_TRUE(later.ok) << later.error;
  EXPECT_EQ(rssi, Dword(DWORD(-48)));

  // An adapter that is not ready answers a query with "not associated".
  ASSERT_TRUE(SetReply(false, OID_802_11_BSSID, NDIS_STATUS_ADAPTER_NOT_READY, 0));
  o = Query(h, OID_802_11_BSSID, 6);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, WYS_ERROR_NOT_ASSOCIATED);
  // An OID the radio does not know comes back with the radio's status.
  o = Query(h, 0xFF0100AA, 4);
  EXPECT_EQ(o.error, DWORD(NDIS_STATUS_NOT_SUPPORTED));
  // A record whose data length runs past what was sent is refused.
  rec = OidRecord(OID_802_11_INFRASTRUCTURE_MODE, 4, &one);
  DWORD tooLong = 5000;
  std::memcpy(rec.data() + 8, &tooLong, 4);
  o = Control(h, IOCTL_WYS_SET_OID, rec.data(), DWORD(rec.size()), nullptr, 0);
  EXPECT_EQ(o.error, WYS_STATUS_INVALID_INPUT);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, AQueryTheRadioNeverAnswersFailsAfterFiveSeconds) {
  Start();
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetReply(false, OID_802_11_RSSI, NDIS_STATUS_SUCCESS, 2));
  plat::clock::SetVirtual(true);  // the service waits on the device clock
  // The caller waits for the answer without a time-out of its own: only the service's wait
  // depends on the clock this test moves.
  wystest::Outcome o;
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    auto rec = OidRecord(OID_802_11_RSSI, 4);
    wystest::ShimCall call;
    CEDeviceIoControl(h, IOCTL_WYS_QUERY_OID, rec.data(), DWORD(rec.size()), rec.data(), DWORD(rec.size()), nullptr,
                      &call.ov);
    o.error = GetLastError();
    if (o.error == ERROR_IO_PENDING) {
      o.ok = CEGetOverlappedResult(h, &call.ov, &o.bytes, TRUE) != FALSE;
      o.error = o.ok ? 0 : GetLastError();
    }
    finished = true;
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(RadioPending));
  // The service starts its five seconds once the radio holds the request, at a moment this
  // process cannot see: move the clock on until the call ends. It cannot end sooner than
  // five seconds of the device clock from here.
  const ULONGLONG held = plat::clock::NowMs();
  const bool ended = kvtest::WaitUntilHoldingClock([&] {
    if (finished) return true;
    plat::clock::Advance(100);
    return false;
  });
  const ULONGLONG waited = plat::clock::NowMs() - held;
  if (!ended) RadioComplete(NDIS_STATUS_SUCCESS, Dword(1));  // lets the caller go
  caller.join();
  ASSERT_TRUE(ended) << "the service never gave up on the request";
  EXPECT_GE(waited, 5000u);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, WYS_STATUS_FAILURE);
  plat::clock::SetVirtual(false);
  // The radio gives the request back late; the service goes on as before.
  ASSERT_TRUE(RadioComplete(NDIS_STATUS_SUCCESS, Dword(1)));
  std::vector<BYTE> mac;
  EXPECT_TRUE(Query(h, OID_802_3_CURRENT_ADDRESS, 6, &mac).ok);
  EXPECT_EQ(mac, std::vector<BYTE>(kMac, kMac + 6));
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, EightCallsInFlightTheNinthRefusedAndAZeroWaitCollect) {
  Start();
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::unique_ptr<PendedRead>> reads;
  for (int i = 0; i < 8; ++i) {
    reads.push_back(std::make_unique<PendedRead>());
    ASSERT_TRUE(reads.back()->Start(h)) << i << " " << GetLastError();
  }
  PendedRead ninth;
  EXPECT_FALSE(CEReadFile(h, ninth.buffer, sizeof(ninth.buffer), nullptr, &ninth.call.ov));
  EXPECT_EQ(GetLastError(), WYS_STATUS_NO_RESOURCES);

  // Collecting without waiting: not finished yet, and the call stays collectable.
  EXPECT_FALSE(reads[0]->Collect(h, 0));
  EXPECT_EQ(GetLastError(), DWORD(WAIT_TIMEOUT));

  for (BYTE i = 0; i < 8; ++i) ASSERT_TRUE(Receive(Frame(i)));
  for (BYTE i = 0; i < 8; ++i) {
    ASSERT_TRUE(reads[i]->Collect(h, 10000)) << int(i) << " " << GetLastError();
    EXPECT_EQ(reads[i]->bytes, 60u);
    EXPECT_EQ(reads[i]->buffer[20], i) << "reads are answered oldest first";
  }
  // Room again. A read the caller gives up is dropped: the next frame goes to the read
  // that still waits.
  ASSERT_TRUE(ninth.Start(h));
  EXPECT_TRUE(CECancelIo(h, &ninth.call.ov));
  PendedRead tenth;
  ASSERT_TRUE(tenth.Start(h));
  ASSERT_TRUE(Receive(Frame(0x77)));
  ASSERT_TRUE(tenth.Collect(h, 10000)) << GetLastError();
  EXPECT_EQ(tenth.buffer[20], 0x77);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, FramesQueuedForAClosedOpenAreFreedForOthers) {
  Start();
  HANDLE idle = OpenService();
  ASSERT_NE(idle, INVALID_HANDLE_VALUE);
  // Status frames of the binding may hold frame buffers; taken, they leave all 20 free.
  std::vector<BYTE> status(1514);
  auto waiting = WaitingStatusFrameRequest(idle, &status);
  ASSERT_TRUE(waiting);
  for (BYTE i = 0; i < 20; ++i) ASSERT_TRUE(Receive(Frame(i)));  // fills every frame buffer
  EXPECT_TRUE(CECloseHandle(idle));
  HANDLE reader = OpenService();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  for (BYTE i = 0; i < 20; ++i) ASSERT_TRUE(Receive(Frame(BYTE(100 + i))));
  // The radio indicates frames on its own schedule: a read may find its frame still on the
  // way and be answered when it arrives. Every one of the 20 frames must reach the reader.
  for (BYTE i = 0; i < 20; ++i) {
    BYTE buffer[1514] = {};
    DWORD n = 0;
    wystest::ShimCall call;
    if (!CEReadFile(reader, buffer, sizeof(buffer), &n, &call.ov)) {
      ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING)) << int(i);
      ASSERT_EQ(WaitForSingleObject(call.event, 10000), WAIT_OBJECT_0) << int(i);
      ASSERT_TRUE(CEGetOverlappedResult(reader, &call.ov, &n, FALSE)) << int(i) << " " << GetLastError();
    }
    EXPECT_EQ(buffer[20], 100 + i);
  }
  EXPECT_TRUE(CECloseHandle(reader));
}

TEST_F(HostTest, RawFramesReachEveryOpenAndRawSendsReachTheRadio) {
  Start();
  HANDLE a = OpenService();
  HANDLE b = OpenService();
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  PendedRead read;
  ASSERT_TRUE(read.Start(a));
  ASSERT_TRUE(Receive(Frame(0x11, 0x00)));  // EtherType 0x8700 is not for the service
  ASSERT_TRUE(Receive(Frame(0x22, 0x81)));
  ASSERT_TRUE(read.Collect(a, 10000)) << GetLastError();
  EXPECT_EQ(read.buffer[14], 0x22);
  // The other open had no read waiting: the frame waits for it.
  BYTE buffer[1514] = {};
  DWORD n = 0;
  wystest::ShimCall call;
  ASSERT_TRUE(CEReadFile(b, buffer, sizeof(buffer), &n, &call.ov)) << GetLastError();
  EXPECT_EQ(n, 60u);
  EXPECT_EQ(buffer[14], 0x22);

  // Raw sends: a write and the send control code.
  auto frame = Frame(0x33, 0x80, 100);
  wystest::ShimCall write;
  n = 0;
  ASSERT_TRUE(CEWriteFile(a, frame.data(), DWORD(frame.size()), &n, &write.ov)) << GetLastError();
  EXPECT_EQ(n, 114u);
  auto o = Control(a, IOCTL_WYS_SEND_FRAME, frame.data(), 60, nullptr, 0);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.bytes, 60u);
  std::vector<BYTE> sends(4096);
  ASSERT_TRUE(Radio(TRD_SENDS, nullptr, 0, sends.data(), DWORD(sends.size())));
  EXPECT_EQ(std::vector<BYTE>(sends.begin(), sends.begin() + 8), Words({2, 114}));
  EXPECT_EQ(std::vector<BYTE>(sends.begin() + 8, sends.begin() + 8 + 114), frame);
  // A frame longer than Ethernet allows is refused.
  std::vector<BYTE> huge(1515, 0);
  wystest::ShimCall big;
  EXPECT_FALSE(CEWriteFile(a, huge.data(), DWORD(huge.size()), &n, &big.ov));
  EXPECT_EQ(GetLastError(), WYS_STATUS_INVALID_INPUT);
  EXPECT_TRUE(CECloseHandle(a));
  EXPECT_TRUE(CECloseHandle(b));
}

TEST_F(HostTest, StatusFramesAnnounceUnbindAndBind) {
  Start();
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<BYTE> frame(1514);
  auto call = WaitingStatusFrameRequest(h, &frame);
  ASSERT_TRUE(call);
  wystest::ShimCall& waiting = *call;

  // Suspend and resume: the service's power flag makes the next binding announce "POWERUP".
  ASSERT_EQ(SetSystemPowerState(u"suspend", 0, 0), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetSystemPowerState(u"on", 0, 0), DWORD(ERROR_SUCCESS));
  ASSERT_TRUE(Radio(TRD_REMOVE));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND));
  DWORD n = 0;
  ASSERT_TRUE(CEGetOverlappedResult(h, &waiting.ov, &n, TRUE)) << GetLastError();
  EXPECT_EQ(n, 1514u);
  EXPECT_EQ(frame[12], 0x24);
  EXPECT_EQ(frame[13], 0xCE);
  EXPECT_EQ(frame[18], 0x06);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.data() + 20)), "UNBIND");

  ASSERT_TRUE(Radio(TRD_ADD));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND, 2));
  for (const char* expected : {"POWERUP", "BIND"}) {
    std::fill(frame.begin(), frame.end(), 0xEE);
    auto o = Control(h, IOCTL_WYS_GET_QUEUED_FRAME, nullptr, 0, frame.data(), DWORD(frame.size()));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.bytes, 1514u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.data() + 20)), expected);
    EXPECT_EQ(std::vector<BYTE>(frame.begin(), frame.begin() + 6), std::vector<BYTE>(kMac, kMac + 6));
    EXPECT_EQ(frame[1513], 0);
  }
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, StatusIndicationsBecomeServiceEvents) {
  Start();
  ASSERT_TRUE(Indicate(NDIS_STATUS_MEDIA_CONNECT));
  ASSERT_TRUE(Indicate(NDIS_STATUS_MEDIA_DISCONNECT));
  ASSERT_TRUE(Indicate(NDIS_STATUS_MEDIA_DISCONNECT));
  ASSERT_TRUE(Indicate(NDIS_STATUS_MEDIA_CONNECT));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, 2));
  std::vector<DWORD> cm;
  // The NDIS side's events (the manager adds its own, such as the authentication of the open
  // idle profile the bind applied).
  for (auto& m : host_.ServiceMessages())
    if (m.first == WYS_QUEUE_CM && m.second != WYS_EVENT_AUTH) cm.push_back(m.second);
  EXPECT_EQ(cm, (std::vector<DWORD>{WYS_EVENT_BIND, WYS_EVENT_MEDIA_CONNECT, WYS_EVENT_MEDIA_DISCONNECT,
                                    WYS_EVENT_MEDIA_CONNECT}));
}

TEST_F(HostTest, AResetFailsEveryRequestUntilItEnds) {
  Start();
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto pendReset = Words({1, 0});
  ASSERT_TRUE(Radio(TRD_SET_RESET_PENDS, pendReset.data(), DWORD(pendReset.size())));
  wystest::ShimCall reset;
  ASSERT_FALSE(CEDeviceIoControl(h, IOCTL_WYS_RESET_ADAPTER, nullptr, 0, nullptr, 0, nullptr, &reset.ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));

  EXPECT_EQ(Query(h, OID_802_3_CURRENT_ADDRESS, 6).error, WYS_STATUS_RESET_IN_PROGRESS);
  BYTE api[24] = {};
  EXPECT_EQ(Control(h, IOCTL_WYS_API_CALL, api, sizeof(api), api, sizeof(api)).error, WYS_STATUS_RESET_IN_PROGRESS);
  BYTE buffer[1514];
  wystest::ShimCall read;
  EXPECT_FALSE(CEReadFile(h, buffer, sizeof(buffer), nullptr, &read.ov));
  EXPECT_EQ(GetLastError(), WYS_STATUS_RESET_IN_PROGRESS);

  DWORD ok = 0;
  ASSERT_TRUE(Radio(TRD_COMPLETE_RESET, &ok, 4));
  ASSERT_TRUE(CEGetOverlappedResult(h, &reset.ov, nullptr, TRUE)) << GetLastError();
  // The end of the reset counts as a lost link.
  EXPECT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_DISCONNECT));
  EXPECT_TRUE(Query(h, OID_802_3_CURRENT_ADDRESS, 6).ok);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, UnknownCodesAndApiCallsAreNotSupportedAndNoAdapterIsReported) {
  wystest::HostOptions options;
  options.radio = false;
  Start(options);
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Query(h, OID_802_3_CURRENT_ADDRESS, 6).error, WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  BYTE info[198] = {};
  EXPECT_EQ(Control(h, IOCTL_WYS_GET_ADAPTER_INFO, nullptr, 0, info, sizeof(info)).error,
            WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  // Function 78 lies past the last function the service serves.
  BYTE api[24] = {};
  api[4] = 78;
  auto o = Control(h, IOCTL_WYS_API_CALL, api, sizeof(api), api, sizeof(api));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, WYS_STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, AdapterInformationAndUnknownCodesWithTheRadio) {
  Start();
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE info[198];
  std::memset(info, 0xEE, sizeof(info));
  auto o = Control(h, IOCTL_WYS_GET_ADAPTER_INFO, nullptr, 0, info, sizeof(info));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.bytes, 198u);
  EXPECT_EQ(std::vector<BYTE>(info, info + 6), std::vector<BYTE>(kMac, kMac + 6));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(info + 6), 11), u"PCI\\TALVEX1");
  EXPECT_EQ(info[6 + 22], 0);
  BYTE data[8] = {};
  o = Control(h, 0xAFAE2700, data, sizeof(data), data, sizeof(data));
  EXPECT_EQ(o.error, WYS_STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, ForgedReferencesAreRefusedWithoutHarm) {
  Start();
  HANDLE shim = OpenService();
  ASSERT_NE(shim, INVALID_HANDLE_VALUE);
  HANDLE plain = OpenPlain();
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  const DWORD plainId = HandleToUlong(plain), shimId = HandleToUlong(shim);

  struct Case {
    const char* what;
    SHIM_WIRE_REF ref;
    DWORD length;
  } cases[] = {
      {"short reference", {SHIM_WIRE_MAGIC, plainId, 0, 1, 0, 0}, 8},
      {"wrong magic", {0x12345678, plainId, 0, 1, 0, 0}, sizeof(SHIM_WIRE_REF)},
      {"index past the pool", {SHIM_WIRE_MAGIC, plainId, 9, 1, 0, 0}, sizeof(SHIM_WIRE_REF)},
      {"another open's record", {SHIM_WIRE_MAGIC, shimId, 0, 1, 0, 0}, sizeof(SHIM_WIRE_REF)},
      {"an open without pools", {SHIM_WIRE_MAGIC, plainId, 0, 1, 0, 0}, sizeof(SHIM_WIRE_REF)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(DeviceIoControl(plain, IOCTL_WYS_QUERY_OID, const_cast<SHIM_WIRE_REF*>(&c.ref), c.length, nullptr, 0,
                                 nullptr, nullptr))
        << c.what;
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS)) << c.what;
  }
  // A call without a reference says why, whatever the caller's last error was.
  SetLastError(0xDEAD);
  EXPECT_FALSE(DeviceIoControl(plain, IOCTL_WYS_QUERY_OID, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // A record in the client's own pool that claims more than a slot holds.
  WCHAR name[SHIM_POOL_NAME_UNITS];
  ULONGLONG tag = 0;
  ASSERT_TRUE(ShimGetPoolNames(shim, name, nullptr, &tag));
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
  ASSERT_TRUE(mapping);
  auto* pool = static_cast<SHIM_IRP*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, SHIM_IRP_POOL_SIZE));
  ASSERT_TRUE(pool);
  SHIM_IRP forged = {};
  forged.Magic = SHIM_IRP_MAGIC_IN_USE;
  forged.SystemBuffer = ShimSlotRef(7);
  forged.Status = SHIM_STATUS_PENDING;
  forged.StackLocation = ShimStackRef(7);
  forged.Stack.MajorFunction = SHIM_MJ_DEVICE_CONTROL;
  forged.Stack.IoControlCode = IOCTL_WYS_QUERY_OID;
  forged.Stack.InputLength = 50000;
  forged.Stack.Length = 50000;
  wsprintfW(forged.EventName, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0xF0u);
  std::memcpy(&pool[7], &forged, sizeof(forged));
  SHIM_WIRE_REF ref = {SHIM_WIRE_MAGIC, shimId, 7, 1, DWORD(tag), DWORD(tag >> 32)};
  EXPECT_FALSE(DeviceIoControl(shim, IOCTL_WYS_QUERY_OID, &ref, sizeof(ref), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // An event name of another process is not set for it.
  forged.Stack.InputLength = forged.Stack.Length = 18;
  wsprintfW(forged.EventName, u"IOCTLAPI%08X%08X", DWORD(::getpid()) + 1, 0xF0u);
  std::memcpy(&pool[7], &forged, sizeof(forged));
  EXPECT_FALSE(DeviceIoControl(shim, IOCTL_WYS_QUERY_OID, &ref, sizeof(ref), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  std::memset(&pool[7], 0, sizeof(SHIM_IRP));
  UnmapViewOfFile(pool);
  CloseHandle(mapping);

  // Nothing was harmed: the service answers as before.
  std::vector<BYTE> mac;
  EXPECT_TRUE(Query(shim, OID_802_3_CURRENT_ADDRESS, 6, &mac).ok);
  EXPECT_EQ(mac, std::vector<BYTE>(kMac, kMac + 6));
  CloseHandle(plain);
  EXPECT_TRUE(CECloseHandle(shim));
}

// A client that leaves calls in flight and never collects them: three pended reads, a
// pended status-frame request, and a query the radio holds. It signals "ready" and waits to
// be killed.
KV_CHILD(dying_client) {
  HANDLE h = wystest::OpenService();
  if (h == INVALID_HANDLE_VALUE) return 1;
  static PendedRead reads[3];
  for (auto& r : reads)
    if (!r.Start(h)) return 2;
  static wystest::ShimCall frameCall;
  static BYTE frame[1514];
  CEDeviceIoControl(h, IOCTL_WYS_GET_QUEUED_FRAME, nullptr, 0, frame, sizeof(frame), nullptr, &frameCall.ov);
  if (GetLastError() != ERROR_IO_PENDING) return 3;
  std::thread([h] {
    auto rec = OidRecord(OID_802_11_RSSI, 4);
    static wystest::ShimCall q;
    CEDeviceIoControl(h, IOCTL_WYS_QUERY_OID, rec.data(), DWORD(rec.size()), rec.data(), DWORD(rec.size()), nullptr,
                      &q.ov);
  }).detach();
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"WysTestClientReady");
  SetEvent(ready);
  for (;;) ::pause();
}

TEST_F(HostTest, AClientThatDiesWithCallsInFlight) {
  Start();
  ASSERT_TRUE(SetReply(false, OID_802_11_RSSI, NDIS_STATUS_SUCCESS, 2));
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"WysTestClientReady");
  kvtest::Child child = kvtest::StartChild("dying_client");
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(kvtest::WaitUntil(RadioPending));
  child.kill(SIGKILL);
  child.wait();
  // The host closes the client's open once the call the radio holds has returned.
  ASSERT_TRUE(RadioComplete(NDIS_STATUS_SUCCESS, Dword(7)));
  ASSERT_TRUE(kvtest::WaitUntil([] {
    plat::devices::HostStatus status;
    if (!plat::devices::QueryHostStatus(plat::devices::HostRole::Devices, &status)) return false;
    for (auto& e : status.entries)
      if (e.name == "WYS1:") return e.opens == 1;  // the connection manager's loop-back handle
    return false;
  }));
  CloseHandle(ready);
  // Frames and indications after the client is gone harm nothing; a new client is served.
  ASSERT_TRUE(Receive(Frame(0x44)));
  ASSERT_TRUE(Radio(TRD_REMOVE));
  ASSERT_TRUE(Radio(TRD_ADD));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND, 2));
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Query(h, OID_802_3_CURRENT_ADDRESS, 6).ok);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(HostTest, TheOpenTableHolds256) {
  // The service's table is the bound here, not the host's on one client's opens (64).
  plat::SetDeviceSetting("DeviceHostMaxOpensPerClient", "512");
  Start();
  // The connection manager's loop-back handle holds one entry: clients get the others.
  std::vector<HANDLE> opens;
  for (int i = 0; i < 255; ++i) {
    HANDLE h = OpenPlain();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << i << " " << GetLastError();
    opens.push_back(h);
  }
  EXPECT_EQ(OpenPlain(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), WYS_STATUS_NO_RESOURCES);
  CloseHandle(opens.back());
  opens.pop_back();
  HANDLE again = OpenPlain();
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  opens.push_back(again);
  for (HANDLE h : opens) CloseHandle(h);
}

void SetCradled(DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"Cradled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

// On a Pocket PC 5.1 device (the simulated device's default) the cradle watcher unbinds the
// protocol while the device sits in its cradle and binds it again when it leaves, unless the
// desktop pass-through network is in use.
TEST_F(HostTest, TheCradleWatcherUnbindsWhileCradled) {
  for (bool passThrough : {false, true}) {
    SCOPED_TRACE(passThrough ? "desktop pass-through" : "no pass-through");
    if (passThrough) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WYS_KEY_DTPT_NETWORK, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
                ERROR_SUCCESS);
      DWORD secure = 0;
      RegSetValueExW(key, u"Secure", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&secure), 4);
      RegCloseKey(key);
    }
    SetCradled(0);
    wystest::HostOptions options;
    options.program = "wysrv_test_host";
    options.instance = u"PCCARD\\TALVEX1";
    Start(options);
    // The watcher waits five seconds of the device clock before it looks at the platform,
    // from a moment this process cannot see: move the clock on until it waits on its
    // notification queue.
    plat::clock::SetVirtual(true);
    // The watcher's queue, with the sizes its reader and the registry's notifier agree on
    // (a queue of other sizes under its name would be refused to the watcher).
    MSGQUEUEOPTIONS queueOptions = {};
    queueOptions.dwSize = sizeof(queueOptions);
    queueOptions.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    queueOptions.cbMaxMessage = 4112;
    queueOptions.bReadAccess = FALSE;
    HANDLE watcherQueue = CreateMsgQueue(u"MyMsgQueue", &queueOptions);
    ASSERT_NE(watcherQueue, nullptr);
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      if (plat::kernel::WaitersOf(watcherQueue) > 0) return true;
      plat::clock::Advance(500);
      return false;
    }));
    CloseMsgQueue(watcherQueue);
    SetCradled(1);
    if (!passThrough) {
      ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND));
      SetCradled(0);
      ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND, 2));
    } else {
      plat::clock::Advance(500);
      EXPECT_FALSE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND, 1, 0));
    }
    TearDown();
  }
}

TEST_F(HostTest, StopsCleanlyWhileClientsHoldRequests) {
  Start();
  HANDLE h = OpenService();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PendedRead read;
  ASSERT_TRUE(read.Start(h));
  wystest::ShimCall frameCall;
  BYTE frame[1514];
  CEDeviceIoControl(h, IOCTL_WYS_GET_QUEUED_FRAME, nullptr, 0, frame, sizeof(frame), nullptr, &frameCall.ov);
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  ASSERT_TRUE(Indicate(NDIS_STATUS_MEDIA_CONNECT));
  EXPECT_TRUE(host_.Stop()) << host_.HostLog();
  CECloseHandle(h);
}

}  // namespace
