// The gates of the API function table, from a client process: adapter and store gates of
// every number, the caller's session, record versions, sizes and the two-call size
// protocol, reserved and unsupported numbers, and their log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dispatch_test_support.h"
#include "plat/device.h"
#include "plat/wformat.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wysrv/api_table.h"

namespace {

using dtest::Api;
using dtest::Bytes;
using dtest::Words;

// The gates each function number has (A adapter, D service, S store), as the service's
// documentation of the API lists them; numbers 78 and up have none.
const char* const kGates[WYS_API_FUNCTION_COUNT] = {
    "S",  "S",  "S",  "S",  "S",  "S",  "S",  "ADS", "AD", "AD",  // 0-9
    "AD", "AD", "AD", "ADS", "AD", "AD", "AD", "AD", "AD", "AD",  // 10-19
    "AD", "AD", "AD", "AD", "AD", "AD", "A",  "A",  "AD", "ADS",  // 20-29
    "AD", "AD", "AD", "AD", "AD", "AD", "AD", "AD", "S",  "S",    // 30-39
    "S",  "S",  "",   "S",  "S",  "S",  "",   "",   "",   "",     // 40-49
    "",   "",   "",   "",   "",   "",   "",   "",   "S",  "S",    // 50-59
    "S",  "S",  "AD", "AD", "",   "AD", "AD", "AD", "AD", "AD",   // 60-69
    "AD", "AD", "AD", "AD", "AD", "AD", "AD", "AD",               // 70-77
};

std::u16string Pid() { return plat::FormatW(u"API Process ID = 0x%x", unsigned(::getpid())); }

// The lines LogApiError writes for a failure of the caller's session.
std::vector<std::u16string> RefusalLines(const std::u16string& text, DWORD handle, const std::u16string& name) {
  return {text, u"Errant API Params Are:", plat::FormatW(u"API Handle = %u", handle), Pid(),
          u"Friendly Name = " + name};
}

// The lines of the API's refusals: the options some cases store are applied to the radio by
// the connection manager, whose texts ("Country code is set to: .") come at their own time.
std::vector<std::u16string> ApiLines(std::vector<std::u16string> lines) {
  std::erase_if(lines, [](const std::u16string& l) {
    return l.starts_with(u"Country code is set to: ") || l.starts_with(u"Match Country with AP mode is ");
  });
  return lines;
}

// A request every gate of its row lets through.
constexpr DWORD kPassed = 0xFFFFFFFF;

class ApiGateTest : public dtest::ServiceTest {};

TEST_F(ApiGateTest, AdapterAndStoreGatesOfEveryNumber) {
  // No adapter, and no worker thread ever runs, so the profile store is never loaded.
  wystest::HostOptions options;
  options.radio = false;
  options.postInit = false;
  Start(options);
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (DWORD n = 0; n < WYS_API_FUNCTION_COUNT; ++n) {
    SCOPED_TRACE(n);
    const std::string gates = kGates[n];
    // Enough data and answer room for every function: only a gate can refuse it early.
    auto r = Api(h, n, Bytes(2264), 2288);
    if (gates.find('A') != std::string::npos) {
      EXPECT_EQ(r.status, WYS_ERROR_ADAPTER_NOT_AVAILABLE);
    } else if (gates == "S") {
      EXPECT_EQ(r.status, WYS_STATUS_FAILURE);
    } else if (n != 55 && n != 56 && n != 57 && n != 64) {
      // No gate refused it (55 to 57 and 64 ask the adapter themselves).
      EXPECT_NE(r.status, WYS_STATUS_FAILURE);
      EXPECT_NE(r.status, WYS_ERROR_ADAPTER_NOT_AVAILABLE);
    }
    if (r.status != 0 && r.status != WYS_STATUS_BUFFER_TOO_SMALL) {
      EXPECT_EQ(r.bytes, 0u);
    }
  }
  for (DWORD n : {78u, 79u, 80u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    auto r = Api(h, n, {}, 64);
    EXPECT_EQ(r.status, WYS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(r.bytes, 0u);
  }
}

TEST_F(ApiGateTest, StoreNotLoadedIsLoggedForTheCallersSession) {
  wystest::HostOptions options;
  options.postInit = false;  // the store is never loaded
  Start(options);
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD handle = dtest::OpenSession(h, WYS_SESSION_MODE_STAT, u"Gatekeeper");
  ASSERT_EQ(handle, 1u);
  dtest::LogWatch log;
  // Without a session: refused, nothing logged.
  EXPECT_EQ(Api(h, WYS_API_GET_PROFILE, Bytes(212), 2288).status, WYS_STATUS_FAILURE);
  EXPECT_TRUE(log.Take().empty());
  // With it: the status text and the caller's lines.
  auto r = Api(h, WYS_API_GET_PROFILE, Bytes(212), 2288, handle);
  EXPECT_EQ(r.status, WYS_STATUS_FAILURE);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(log.Take(), RefusalLines(u"Memory Allocation Failed", handle, u"Gatekeeper"));
  // A number past the table is logged as not supported.
  EXPECT_EQ(Api(h, WYS_API_GET_VERSION_EX_SIZE, {}, 28, handle).status, WYS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(log.Take(), RefusalLines(u"OID Not Supported", handle, u"Gatekeeper"));
  // Every line carries the time.
  for (auto& line : dtest::AllLogLines()) EXPECT_TRUE(dtest::HasTimePrefix(line)) << plat::ToUtf8(line);
}

TEST_F(ApiGateTest, SessionVersionAndSizeGates) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD stat = dtest::OpenSession(h, WYS_SESSION_MODE_STAT, u"Stats");
  DWORD command = dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Commander");
  ASSERT_NE(stat, 0u);
  ASSERT_NE(command, 0u);
  dtest::LogWatch log;

  struct Case {
    const char* what;
    DWORD function;
    Bytes data;
    DWORD output;
    DWORD session;
    DWORD status;
    DWORD bytes;
  };
  Bytes profile7 = Words({7}, Bytes(WYS_PROFILE_SIZE - 4));
  Bytes profile8 = Words({WYS_PROFILE_VERSION}, Bytes(WYS_PROFILE_SIZE - 4));
  Bytes shortProfile8 = Words({WYS_PROFILE_VERSION}, Bytes(WYS_PROFILE_SIZE - 5));
  Bytes options1 = Words({1}, Bytes(WYS_OPTIONS_SIZE - 4));
  Bytes options2 = Words({WYS_OPTIONS_VERSION}, Bytes(WYS_OPTIONS_SIZE - 4));
  const Case cases[] = {
      // The credential override needs the caller's command-mode session.
      {"override without a session", WYS_API_OVERRIDE_USER_CREDENTIALS, Bytes(528), 24, 0, WYS_STATUS_INVALID_INPUT, 0},
      {"override in a stat session", WYS_API_OVERRIDE_USER_CREDENTIALS, Bytes(528), 24, stat, WYS_STATUS_INVALID_INPUT,
       0},
      {"override, short", WYS_API_OVERRIDE_USER_CREDENTIALS, Bytes(527), 24, command, WYS_STATUS_INVALID_INPUT, 0},
      {"override passes its gates", WYS_API_OVERRIDE_USER_CREDENTIALS, Bytes(528), 24, command, kPassed, 0},
      {"override reset without a session", WYS_API_RESET_USER_CREDENTIALS, {}, 24, 0, WYS_STATUS_INVALID_INPUT, 0},
      // Record versions.
      {"profile of version 7", WYS_API_SET_PROFILE, profile7, 24, 0, WYS_STATUS_INVALID_INPUT, 0},
      {"profile one byte short", WYS_API_SET_PROFILE, shortProfile8, 24, 0, WYS_STATUS_INVALID_INPUT, 0},
      {"profile of version 8 passes", WYS_API_SET_PROFILE, profile8, 24, 0, kPassed, 0},
      {"options of version 1", WYS_API_SET_OPTIONS, options1, 24, 0, WYS_STATUS_INVALID_INPUT, 0},
      {"options of version 2 pass", WYS_API_SET_OPTIONS, options2, 24, 0, kPassed, 0},
      // Sizes: short data, and the two-call size protocol with the size needed.
      {"log size without its word", WYS_API_SET_LOG_SIZE, Bytes(3), 24, 0, WYS_STATUS_INVALID_INPUT, 0},
      {"log size into 27 bytes", WYS_API_GET_LOG_SIZE, {}, 27, 0, WYS_STATUS_BUFFER_TOO_SMALL, 28},
      {"session into 24 bytes", WYS_API_OPEN_SESSION, dtest::SessionRecord(0, 1, u"x"), 24, 0,
       WYS_STATUS_BUFFER_TOO_SMALL, 28},
      {"profile into its data size", WYS_API_GET_PROFILE, Bytes(212), 2264, 0, WYS_STATUS_BUFFER_TOO_SMALL, 2288},
      {"options into 299 bytes", WYS_API_GET_OPTIONS, {}, 299, 0, WYS_STATUS_BUFFER_TOO_SMALL, 300},
      // Numbers without a function.
      {"unassigned 15", 15, {}, 24, 0, WYS_STATUS_NOT_SUPPORTED, 0},
      {"reserved 65", 65, {}, 24, 0, WYS_STATUS_NO_RESOURCES, 0},
      {"reserved 72", 72, {}, 24, 0, WYS_STATUS_NO_RESOURCES, 0},
      {"78", WYS_API_GET_VERSION_EX, {}, 24, 0, WYS_STATUS_NOT_SUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Api(h, c.function, c.data, c.output, c.session);
    if (c.status == kPassed) {
      // Past the gates the function's handler answers; until it is built, "not supported".
      if (!WysApiEntryOf(c.function)->Handler) {
        EXPECT_EQ(r.status, WYS_STATUS_NOT_SUPPORTED);
      }
      continue;
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.bytes, c.bytes);
    // A refused call leaves the caller's buffer as it was.
    EXPECT_EQ(r.answer, Bytes(c.output, 0xEE));
  }
  // Only the refusals naming a session of the caller wrote lines: the two overrides refused.
  auto lines = ApiLines(log.Take());
  auto expected = RefusalLines(u"Input Buffer Invalid", stat, u"Stats");
  for (auto& l : RefusalLines(u"Input Buffer Invalid", command, u"Commander")) expected.push_back(l);
  ASSERT_GE(lines.size(), expected.size());
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);

  // With the session, the reserved numbers write nothing and the others their text.
  EXPECT_EQ(Api(h, 65, {}, 24, command).status, WYS_STATUS_NO_RESOURCES);
  EXPECT_TRUE(ApiLines(log.Take()).empty());
  EXPECT_EQ(Api(h, WYS_API_GET_LOG_SIZE, {}, 24, command).status, WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(ApiLines(log.Take()), RefusalLines(u"Output Buffer Too Short", command, u"Commander"));
  EXPECT_EQ(Api(h, 16, {}, 24, command).status, WYS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(ApiLines(log.Take()), RefusalLines(u"OID Not Supported", command, u"Commander"));
}

TEST_F(ApiGateTest, MalformedRequestsAreRefused) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A data length beyond what was sent.
  Bytes request = Words({0, WYS_API_SET_LOG_SIZE, 0, 0, 100}, Words({131072}));
  auto r = dtest::ApiRaw(h, request, 28, 24);
  EXPECT_EQ(r.status, WYS_STATUS_INVALID_INPUT);
  // A header that did not arrive whole.
  r = dtest::ApiRaw(h, request, 16, 24);
  EXPECT_EQ(r.status, WYS_STATUS_INVALID_INPUT);
  // No buffer at all.
  auto o = wystest::Control(h, IOCTL_WYS_API_CALL, nullptr, 0, nullptr, 0);
  EXPECT_EQ(o.error, WYS_STATUS_INVALID_INPUT);
  // None of them changed the log size.
  EXPECT_EQ(Api(h, WYS_API_GET_LOG_SIZE, {}, 28).DataWord(0), 65536u);
}

TEST_F(ApiGateTest, EveryNumberWithoutAHandlerAnswersNotSupported) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD command = dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Sweeper");
  ASSERT_NE(command, 0u);
  size_t count = 0;
  const WysApiEntry* table = WysApiTable(&count);
  ASSERT_EQ(count, size_t(WYS_API_FUNCTION_COUNT));
  for (size_t i = 0; i < count; ++i) {
    const WysApiEntry& row = table[i];
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Function, DWORD(i));
    if (row.Handler) continue;
    // A request that passes every gate of the row.
    Bytes data(row.MinData, 0);
    if (row.Version) data = Words({row.Version}, Bytes(row.MinData > 4 ? row.MinData - 4 : 0));
    DWORD output = row.MinOutput ? row.MinOutput : 24;
    auto r = Api(h, row.Function, data, output, row.Session == WysSessionGate::Command ? command : 0);
    EXPECT_EQ(r.status, row.Reserved ? WYS_STATUS_NO_RESOURCES : WYS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(r.bytes, 0u);
  }
}

}  // namespace
