// Every control code of "WYS1:" from a client process: what each one does with an adapter,
// during an adapter reset, and without an adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "devshim/devshim.h"
#include "dispatch_test_support.h"
#include "plat/errors.h"
#include "plat/ndis.h"
#include "service_fixture.h"
#include "wys/service_codes.h"

namespace {

using dtest::Bytes;
using dtest::Words;
using wystest::Control;
using wystest::Radio;

constexpr BYTE kMac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x01};  // the test miniport's address
constexpr DWORD kUnknownQueryCode = 0xAFAE2700;
constexpr DWORD kUnknownSetCode = 0xAFAE2704;

bool SetReply(bool set, DWORD oid, DWORD status, const Bytes& data = {}) {
  auto in = Words({set ? 1u : 0u, oid, status, 0, 0}, data);
  return Radio(TRD_SET_REPLY, in.data(), DWORD(in.size()));
}

Bytes Frame(BYTE tag, size_t payload = 46) {
  Bytes f(14 + payload, tag);
  for (int i = 0; i < 6; ++i) f[i] = 0xFF;
  std::memcpy(f.data() + 6, kMac, 6);
  f[12] = 0x87;
  f[13] = 0x80;
  return f;
}

// The radio's record of the sets it took: (oid, data length) pairs.
std::vector<std::pair<DWORD, DWORD>> RadioSets() {
  Bytes out(4096);
  std::vector<std::pair<DWORD, DWORD>> sets;
  if (!Radio(TRD_SETS, nullptr, 0, out.data(), DWORD(out.size()))) return sets;
  DWORD n = dtest::WordAt(out, 0);
  for (DWORD i = 0; i < n; ++i) sets.emplace_back(dtest::WordAt(out, 4 + 8 * i), dtest::WordAt(out, 8 + 8 * i));
  return sets;
}

struct CodeCase {
  const char* what;
  DWORD code;
  Bytes input;
  DWORD outputLength;
  DWORD status;  // expected
  DWORD bytes;   // expected information word
};

std::vector<CodeCase> AnsweredCodes() {
  DWORD one = 1;
  Bytes setRecord = wystest::OidRecord(OID_802_11_INFRASTRUCTURE_MODE, 4, &one);
  Bytes queryRecord = wystest::OidRecord(OID_802_3_CURRENT_ADDRESS, 6);
  Bytes api = Words({0, WYS_API_GET_LOG_SIZE, 0, 0, 0}, Bytes(4, 0));
  return {
      {"NDIS set OID", IOCTL_WYS_NDIS_SET_OID, setRecord, 16, 0, 16},
      {"NDIS query OID", IOCTL_WYS_NDIS_QUERY_OID, queryRecord, 18, 0, 18},
      {"set OID", IOCTL_WYS_SET_OID, setRecord, 16, 0, 16},
      {"query OID", IOCTL_WYS_QUERY_OID, queryRecord, 18, 0, 18},
      {"send frame", IOCTL_WYS_SEND_FRAME, Frame(0x31), 0, 0, 60},
      {"adapter information", IOCTL_WYS_GET_ADAPTER_INFO, {}, 198, 0, 198},
      {"adapter reset", IOCTL_WYS_RESET_ADAPTER, {}, 0, 0, 0},
      {"API call", IOCTL_WYS_API_CALL, api, 28, 0, 52},
      {"other code with output: a query of that OID", kUnknownQueryCode, {}, 4, 0, 4},
      {"other code without output: a set of that OID", kUnknownSetCode, Bytes(8, 0x5A), 0, 0, 8},
  };
}

// Every code a client can send, for the gates that refuse them all.
std::vector<DWORD> AllCodes() {
  return {IOCTL_WYS_NDIS_SET_OID, IOCTL_WYS_NDIS_QUERY_OID, IOCTL_WYS_SEND_FRAME,  IOCTL_WYS_RECEIVE_FRAME,
          IOCTL_WYS_GET_QUEUED_FRAME, IOCTL_WYS_GET_ADAPTER_INFO, IOCTL_WYS_RESET_ADAPTER, IOCTL_WYS_SET_OID,
          IOCTL_WYS_QUERY_OID, IOCTL_WYS_API_CALL, kUnknownQueryCode};
}

// A request of each code that would be served if no gate stood in the way.
Bytes InputFor(DWORD code) {
  if (code == IOCTL_WYS_SEND_FRAME) return Frame(0x32);
  if (code == IOCTL_WYS_API_CALL) return Words({0, WYS_API_GET_LOG_SIZE, 0, 0, 0}, Bytes(4, 0));
  return wystest::OidRecord(OID_802_3_CURRENT_ADDRESS, 6);
}

DWORD OutputFor(DWORD code) {
  if (code == IOCTL_WYS_SEND_FRAME) return 0;
  if (code == IOCTL_WYS_RECEIVE_FRAME || code == IOCTL_WYS_GET_QUEUED_FRAME) return 1514;
  if (code == IOCTL_WYS_GET_ADAPTER_INFO) return 198;
  return 28;
}

wystest::Outcome Send(HANDLE h, DWORD code) {
  Bytes in = InputFor(code);
  Bytes out(OutputFor(code));
  return Control(h, code, in.empty() ? nullptr : in.data(), DWORD(in.size()), out.empty() ? nullptr : out.data(),
                 DWORD(out.size()));
}

class ControlCodeTest : public dtest::ServiceTest {};

// Which codes the device answers itself and which go to the adapter as OIDs: the one
// classification the dispatcher and the connection manager's own OID channel share. A code
// of the device's types that has no route is an OID like any other.
TEST(ControlCodeClassification, OnlyTheDevicesOwnCodesAreAnsweredByIt) {
  const struct {
    DWORD code;
    bool answered;
  } cases[] = {
      {IOCTL_WYS_NDIS_SET_OID, true},   {IOCTL_WYS_NDIS_QUERY_OID, true}, {IOCTL_WYS_SEND_FRAME, true},
      {IOCTL_WYS_RECEIVE_FRAME, true},  {IOCTL_WYS_GET_QUEUED_FRAME, true}, {IOCTL_WYS_GET_ADAPTER_INFO, true},
      {IOCTL_WYS_RESET_ADAPTER, true},  {IOCTL_WYS_SET_OID, true},        {IOCTL_WYS_QUERY_OID, true},
      {IOCTL_WYS_API_CALL, true},       {IOCTL_WYS_RESUME_THREADS, true}, {IOCTL_PSL_NOTIFY, true},
      {IOCTL_SHIM_CANCEL, true},        {kUnknownQueryCode, false},       {kUnknownSetCode, false},
      {0xAFAD2500, false},              {0xAFAF2404, false},              {0xAFA00000, false},
      {OID_802_11_SSID, false},         {OID_GEN_MEDIA_CONNECT_STATUS, false}, {0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(WysDeviceAnswersCode(c.code), c.answered);
  }
}

TEST_F(ControlCodeTest, EveryCodeIsServedByItsRoute) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetReply(true, OID_802_11_INFRASTRUCTURE_MODE, NDIS_STATUS_SUCCESS));
  ASSERT_TRUE(SetReply(false, kUnknownQueryCode, NDIS_STATUS_SUCCESS, {1, 2, 3, 4}));
  ASSERT_TRUE(SetReply(true, kUnknownSetCode, NDIS_STATUS_SUCCESS));

  for (const CodeCase& c : AnsweredCodes()) {
    SCOPED_TRACE(c.what);
    Bytes out(c.outputLength, 0xEE);
    auto o = Control(h, c.code, c.input.empty() ? nullptr : c.input.data(), DWORD(c.input.size()),
                     out.empty() ? nullptr : out.data(), DWORD(out.size()));
    EXPECT_EQ(o.ok ? 0u : o.error, c.status);
    EXPECT_EQ(o.bytes, c.bytes);
    if (c.code == IOCTL_WYS_NDIS_QUERY_OID || c.code == IOCTL_WYS_QUERY_OID) {
      EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 18), Bytes(kMac, kMac + 6));
    }
    if (c.code == IOCTL_WYS_GET_ADAPTER_INFO) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), Bytes(kMac, kMac + 6));
      EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out.data() + 6), 11), u"PCI\\TALVEX1");
    }
    if (c.code == IOCTL_WYS_API_CALL) {
      EXPECT_EQ(dtest::WordAt(out, 4), WYS_API_GET_LOG_SIZE);
      EXPECT_EQ(dtest::WordAt(out, 20), 65536u);
    }
    if (c.code == kUnknownQueryCode) {
      EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
    }
  }
  // The other code without output went to the radio as a set of its input (the connection
  // manager's own sets at the bind may come before or after it).
  auto sets = RadioSets();
  EXPECT_NE(std::find(sets.begin(), sets.end(), std::make_pair(kUnknownSetCode, 8u)), sets.end());

  // The frame reads wait for their frame and the status-frame request for a status frame.
  BYTE frame[1514] = {};
  wystest::ShimCall read;
  ASSERT_FALSE(CEDeviceIoControl(h, IOCTL_WYS_RECEIVE_FRAME, nullptr, 0, frame, sizeof frame, nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  wystest::ShimCall queued;
  BYTE status[1514] = {};
  ASSERT_FALSE(
      CEDeviceIoControl(h, IOCTL_WYS_GET_QUEUED_FRAME, nullptr, 0, status, sizeof status, nullptr, &queued.ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  Bytes f = Frame(0x44);
  ASSERT_TRUE(Radio(TRD_INDICATE_RECEIVE, f.data(), DWORD(f.size())));
  DWORD n = 0;
  ASSERT_TRUE(CEGetOverlappedResult(h, &read.ov, &n, TRUE)) << GetLastError();
  EXPECT_EQ(n, 60u);
  EXPECT_EQ(frame[20], 0x44);
  EXPECT_FALSE(CEGetOverlappedResult(h, &queued.ov, &n, FALSE));
  EXPECT_TRUE(CECancelIo(h, &queued.ov));
}

TEST_F(ControlCodeTest, DuringAnAdapterResetEveryCodeAnswersResetInProgress) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE session = Open();
  DWORD handle = dtest::OpenSession(session, WYS_SESSION_MODE_STAT, u"Resetting");
  ASSERT_NE(handle, 0u);
  auto pend = Words({1, 0});
  ASSERT_TRUE(Radio(TRD_SET_RESET_PENDS, pend.data(), DWORD(pend.size())));
  wystest::ShimCall reset;
  ASSERT_FALSE(CEDeviceIoControl(h, IOCTL_WYS_RESET_ADAPTER, nullptr, 0, nullptr, 0, nullptr, &reset.ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  dtest::LogWatch log;
  for (DWORD code : AllCodes()) {
    SCOPED_TRACE(code);
    auto o = Send(h, code);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, WYS_STATUS_RESET_IN_PROGRESS);
    EXPECT_EQ(o.bytes, 0u);
  }
  // Not even a caller with a session gets a log line for it.
  EXPECT_EQ(dtest::Api(session, WYS_API_GET_PROFILE, Bytes(212), 2288, handle).status, WYS_STATUS_RESET_IN_PROGRESS);
  EXPECT_TRUE(log.Take().empty());
  DWORD ok = 0;
  ASSERT_TRUE(Radio(TRD_COMPLETE_RESET, &ok, 4));
  ASSERT_TRUE(CEGetOverlappedResult(h, &reset.ov, nullptr, TRUE)) << GetLastError();
}

TEST_F(ControlCodeTest, WithoutAnAdapterOnlyApiCallsAreServed) {
  wystest::HostOptions options;
  options.radio = false;
  Start(options);
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE info[198];
  std::memset(info, 0xEE, sizeof info);
  for (DWORD code : AllCodes()) {
    if (code == IOCTL_WYS_API_CALL) continue;
    SCOPED_TRACE(code);
    auto o = Send(h, code);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  }
  // The adapter information wrote nothing.
  auto o = Control(h, IOCTL_WYS_GET_ADAPTER_INFO, nullptr, 0, info, sizeof info);
  EXPECT_EQ(o.error, WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  EXPECT_EQ(info[0], 0xEE);
  EXPECT_EQ(info[197], 0xEE);
  // API calls reach the function table: one without gates answers, one with the adapter
  // gate is refused there, and a number past the table is not supported.
  auto size = dtest::Api(h, WYS_API_GET_LOG_SIZE, {}, 28);
  EXPECT_EQ(size.status, 0u);
  EXPECT_EQ(size.DataWord(0), 65536u);
  EXPECT_EQ(dtest::Api(h, WYS_API_SET_VOICE_MODE).status, WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  auto past = dtest::Api(h, WYS_API_GET_VERSION_EX);
  EXPECT_EQ(past.status, WYS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(past.bytes, 0u);
}

}  // namespace
