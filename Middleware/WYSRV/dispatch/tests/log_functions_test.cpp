// API functions 50 to 52 from a client, with a second process reading the shared log
// across a resize and a clear.
#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch_test_support.h"
#include "plat/sync.h"
#include "wyslog/log_reader.h"

namespace {

using dtest::Api;
using dtest::Bytes;
using dtest::Words;

constexpr const char16_t kReady[] = u"WysDispatchTestReaderReady";
constexpr const char16_t kResized[] = u"WysDispatchTestResized";
constexpr const char16_t kChecked[] = u"WysDispatchTestReaderChecked";
constexpr const char16_t kCleared[] = u"WysDispatchTestCleared";

HANDLE Event(const char16_t* name) { return CreateEventW(nullptr, TRUE, FALSE, name); }

std::vector<std::u16string> Texts(const std::vector<WysLogLine>& lines) {
  std::vector<std::u16string> out;
  for (auto& l : lines) out.push_back(l.text.size() >= 10 ? l.text.substr(10) : l.text);
  return out;
}

// Child: keeps the service's log open across the parent's resize and clear and reads it
// after each. Exit status 0 when every read showed what it should.
KV_CHILD(log_reader) {
  HANDLE ready = Event(kReady), resized = Event(kResized), checked = Event(kChecked), cleared = Event(kCleared);
  WysLogReader reader;
  if (!reader.Open()) return 10;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  if (!reader.ReadAll(&lines, &next)) return 11;
  auto before = Texts(lines);
  if (std::find(before.begin(), before.end(), u"Friendly Name = Marker") == before.end()) return 12;
  SetEvent(ready);

  if (WaitForSingleObject(resized, 20000) != WAIT_OBJECT_0) return 20;
  if (!reader.ReadAll(&lines, &next)) return 21;
  auto after = Texts(lines);
  // The lines of before, then the new log's first line.
  if (after.size() != before.size() + 1) return 22;
  if (!std::equal(before.begin(), before.end(), after.begin())) return 23;
  if (after.back() != u"Log Initialized") return 24;
  SetEvent(checked);

  if (WaitForSingleObject(cleared, 20000) != WAIT_OBJECT_0) return 30;
  if (!reader.ReadAll(&lines, &next)) return 31;
  if (Texts(lines) != std::vector<std::u16string>{u"Log Initialized"}) return 32;
  return 0;
}

class LogFunctionTest : public dtest::ServiceTest {};

TEST_F(LogFunctionTest, SizeResizeAndClearWithASecondProcessReading) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE ready = Event(kReady), resized = Event(kResized), checked = Event(kChecked), cleared = Event(kCleared);

  auto size = Api(h, WYS_API_GET_LOG_SIZE, {}, 28);
  ASSERT_EQ(size.status, 0u);
  EXPECT_EQ(size.bytes, 52u);
  EXPECT_EQ(size.Function(), WYS_API_GET_LOG_SIZE);
  EXPECT_EQ(size.TotalLength(), 28u);
  EXPECT_EQ(size.DataLength(), 4u);
  EXPECT_EQ(size.DataWord(0), 65536u);

  // Refused sizes change nothing.
  EXPECT_EQ(Api(h, WYS_API_SET_LOG_SIZE, Words({524289})).status, WYS_ERROR_LOG_SIZE_TOO_BIG);
  EXPECT_EQ(Api(h, WYS_API_SET_LOG_SIZE, Words({65535})).status, WYS_ERROR_LOG_SIZE_TOO_SMALL);
  EXPECT_EQ(Api(h, WYS_API_GET_LOG_SIZE, {}, 28).DataWord(0), 65536u);

  // Lines the reader looks for, then the reader starts.
  DWORD marker = dtest::OpenSession(h, WYS_SESSION_MODE_STAT, u"Marker");
  ASSERT_NE(marker, 0u);
  kvtest::Child child = kvtest::StartChild("log_reader");
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);

  auto set = Api(h, WYS_API_SET_LOG_SIZE, Words({131072}));
  EXPECT_EQ(set.status, 0u);
  EXPECT_EQ(set.bytes, 24u);
  EXPECT_EQ(Api(h, WYS_API_GET_LOG_SIZE, {}, 28).DataWord(0), 131072u);
  SetEvent(resized);
  ASSERT_EQ(WaitForSingleObject(checked, 20000), WAIT_OBJECT_0) << "reader ended with " << child.waitFor(0);

  auto clear = Api(h, WYS_API_CLEAR_LOG);
  EXPECT_EQ(clear.status, 0u);
  EXPECT_EQ(clear.bytes, 24u);
  SetEvent(cleared);
  EXPECT_EQ(child.wait(), 0);

  // The largest size is accepted; a smaller one afterwards is not.
  EXPECT_EQ(Api(h, WYS_API_SET_LOG_SIZE, Words({524288})).status, 0u);
  EXPECT_EQ(Api(h, WYS_API_SET_LOG_SIZE, Words({131072})).status, WYS_ERROR_LOG_SIZE_TOO_SMALL);
  EXPECT_EQ(Api(h, WYS_API_GET_LOG_SIZE, {}, 28).DataWord(0), 524288u);
  for (HANDLE e : {ready, resized, checked, cleared}) CloseHandle(e);
}

}  // namespace
