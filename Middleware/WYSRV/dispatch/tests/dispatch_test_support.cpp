#include "dispatch_test_support.h"

#include <cstring>

#include "devshim/devshim.h"
#include "service_fixture.h"
#include "wys/service_codes.h"

namespace dtest {

ApiResult ApiRaw(HANDLE h, const Bytes& request, DWORD inputLength, DWORD outputLength) {
  Bytes in = request;
  if (in.size() < inputLength) in.resize(inputLength, 0);
  ApiResult r;
  r.answer.assign(outputLength, 0xEE);
  auto o = wystest::Control(h, IOCTL_WYS_API_CALL, in.data(), inputLength, outputLength ? r.answer.data() : nullptr,
                            outputLength);
  r.status = o.ok ? 0 : o.error;
  r.bytes = o.bytes;
  return r;
}

ApiResult Api(HANDLE h, DWORD function, const Bytes& data, DWORD outputLength, DWORD session) {
  Bytes request = Words({session, function, 0, 0, DWORD(data.size())}, data);
  return ApiRaw(h, request, DWORD(data.size()) + WYS_API_REQUEST_OVERHEAD, outputLength);
}

Bytes SessionRecord(DWORD handle, DWORD mode, const std::u16string& name, DWORD processId) {
  Bytes r(sizeof(WYS_SessionOpen), 0);
  WYS_SessionOpen s{};
  s.dwVersion = 1;
  s.dwType = 1;
  s.dwSession = handle;
  s.dwProcessId = processId;
  s.dwMode = mode;
  for (size_t i = 0; i < name.size() && i < WYS_SESSION_NAME_CHARS; ++i) s.szFriendlyName[i] = name[i];
  std::memcpy(r.data(), &s, sizeof s);
  return r;
}

DWORD OpenSession(HANDLE h, DWORD mode, const std::u16string& name, DWORD* status) {
  ApiResult r = Api(h, WYS_API_OPEN_SESSION, SessionRecord(0, mode, name), 28);
  if (status) *status = r.status;
  return r.status == 0 ? r.DataWord(0) : 0;
}

DWORD CloseSession(HANDLE h, DWORD handle, DWORD mode, const std::u16string& name) {
  return Api(h, WYS_API_CLOSE_SESSION, SessionRecord(handle, mode, name)).status;
}

std::vector<std::u16string> AllLogTexts() {
  std::vector<std::u16string> out;
  for (auto& l : AllLogLines()) out.push_back(wyslogtest::WithoutTime(l));
  return out;
}

bool HasTimePrefix(const std::u16string& line) {
  if (line.size() < 10) return false;
  for (int i : {0, 1, 3, 4, 6, 7})
    if (line[i] < u'0' || line[i] > u'9') return false;
  return line[2] == u':' && line[5] == u':' && line[8] == u' ' && line[9] == u' ';
}

void ServiceTest::TearDown() {
  for (HANDLE h : opens_) CECloseHandle(h);
  opens_.clear();
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host_.HostLog().c_str());
  EXPECT_TRUE(host_.Stop()) << "the device host did not end cleanly:\n" << host_.HostLog();
  // Every list was empty when the service stopped.
  for (const std::string& line : host_.DebugLines()) EXPECT_EQ(line.find("Possible Mem Leak"), std::string::npos);
}

void ServiceTest::Start(const wystest::HostOptions& options, bool waitForStore) {
  std::string error;
  ASSERT_TRUE(host_.Start(options, &error)) << error;
  if (options.radio && options.postInit) {
    ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
  }
  if (options.postInit) {
    // The start-up status texts (radio type; with a radio the binding, the country mode and
    // the profile the bind applied) are in the log before a test watches it. The monitor
    // takes each from the log queue; one may still wait for the log's writer a moment longer,
    // so the lines themselves are waited for too ("Log Initialized" and the texts).
    const int texts = options.radio ? 4 : 1;
    ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_LOG, WYS_LOG_MESSAGE_ENTRY, texts));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return AllLogLines().size() >= size_t(texts) + 1; }));
  }
  if (waitForStore && options.postInit) {
    // The connection manager loads the profile store as it starts: until then a profile
    // call answers 0xC0000001.
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(kvtest::WaitUntil([&] { return Api(h, WYS_API_GET_PROFILE_LIST).status != WYS_STATUS_FAILURE; }));
  }
}

HANDLE ServiceTest::Open() {
  HANDLE h = wystest::OpenService();
  if (h != INVALID_HANDLE_VALUE) opens_.push_back(h);
  return h;
}

}  // namespace dtest
