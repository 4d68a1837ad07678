#include "shim_fixture.h"

#include <chrono>
#include <thread>

namespace shimtest {

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ShimTest::SetUp() {
  ASSERT_TRUE(RegisterTestDriver());
  std::string error;
  ASSERT_TRUE(host_.Start(kvtest::BuiltProgram("kvhost"), &error)) << error;
}

void ShimTest::TearDown() {
  if (host_.pid() <= 0) return;
  // The statistics' own open is the only one left.
  ShtStats s = Stats();
  EXPECT_EQ(s.liveOpens, 1u);
  EXPECT_EQ(s.attachments, 1u);
  EXPECT_EQ(s.mappedPools, 0u);
  EXPECT_EQ(s.heldRecords, 0u);
  EXPECT_EQ(s.pended, 0u);
  EXPECT_TRUE(host_.Stop()) << "the device host did not end cleanly";
}

::testing::AssertionResult Accepted(HANDLE h, DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                                    Call& call) {
  SetLastError(0);
  BOOL r = CEDeviceIoControl(h, code, const_cast<void*>(in), inLen, out, outLen, nullptr, &call.ov);
  DWORD error = GetLastError();
  if (r || error != ERROR_IO_PENDING)
    return ::testing::AssertionFailure() << "result " << r << ", last error " << error;
  return ::testing::AssertionSuccess();
}

}  // namespace shimtest
