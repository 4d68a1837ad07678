// What the dispatcher's tests share: the service in a device host (wystest::DeviceHost), API
// calls made from this process through the request shim, and the shared log read with the
// client's log reader.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/words.h"
#include "log_watch.h"
#include "plat/types.h"
#include "wys/api_request.h"

namespace dtest {

using Bytes = std::vector<BYTE>;

// Little-endian u32 words, then a tail of bytes; the word at a byte offset (0 past the end).
using kvtest::Words;
using kvtest::WordAt;

// The outcome of one API call and the answer the caller got back.
struct ApiResult {
  DWORD status = 0;  // 0 or the failure status (the call's last error)
  DWORD bytes = 0;   // the information word
  Bytes answer;      // the output buffer after the call (output length bytes)
  DWORD Function() const { return WordAt(answer, WYS_API_FUNCTION_OFFSET); }
  DWORD TotalLength() const { return WordAt(answer, WYS_API_TOTAL_LENGTH_OFFSET); }
  DWORD DataLength() const { return WordAt(answer, WYS_API_DATA_LENGTH_OFFSET); }
  DWORD DataWord(size_t offset) const { return WordAt(answer, WYS_API_DATA_OFFSET + offset); }
};

// Sends WYS_ApiRequest {session, function, 0, 0, data length} + data with an input length of
// data + 24 (as the services API does) and the given output length (the answer's room,
// header included).
ApiResult Api(HANDLE h, DWORD function, const Bytes& data = {}, DWORD outputLength = WYS_API_REQUEST_OVERHEAD,
              DWORD session = 0);
// The same with the raw request bytes and input length as given.
ApiResult ApiRaw(HANDLE h, const Bytes& request, DWORD inputLength, DWORD outputLength);

// The 208-byte WYS_SessionOpen: handle, process id word, mode, friendly name.
Bytes SessionRecord(DWORD handle, DWORD mode, const std::u16string& name, DWORD processId = 0);
// Opens a session (function 46); the handle, or 0 with *status set.
DWORD OpenSession(HANDLE h, DWORD mode, const std::u16string& name, DWORD* status = nullptr);
// Closes one (function 47); the status.
DWORD CloseSession(HANDLE h, DWORD handle, DWORD mode, const std::u16string& name);

using wyslogtest::AllLogLines;
using wyslogtest::LogWatch;
// Every line of the log, oldest first, without the time.
std::vector<std::u16string> AllLogTexts();
// The whole line checks the time prefix "hh:mm:ss  ".
bool HasTimePrefix(const std::u16string& line);

// A test with the service running in a device host.
class ServiceTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Starts the host; with the radio it waits for the binding, and with storeLoaded for the
  // profile store to open the API's profile calls.
  void Start(const wystest::HostOptions& options = {}, bool waitForStore = true);
  // An open of "WYS1:" through the request shim, closed at the end of the test.
  HANDLE Open();

  kvtest::TempDevice device_;
  wystest::DeviceHost host_;
  std::vector<HANDLE> opens_;
};

}  // namespace dtest
