/*
 * Runs a device host with the test driver around each shim test, checks afterwards that only the
 * statistics' own open remains, and offers the check that a call was accepted as pending.
 */
#include "shim_fixture.h"

namespace shimtest {

void ShimTest::SetUp() {
  kvtest::HostOptions options;
  options.entries = {TestDriverEntry()};
  std::string error;
  ASSERT_TRUE(host_.Start(options, &error)) << error;
}

void ShimTest::TearDown() {
  // TearDown also runs when SetUp failed, and then there is no host to ask for statistics.
  if (!host_.running()) return;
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
  // Clears any older ERROR_IO_PENDING, which would otherwise make a call that failed without
  // setting an error look accepted.
  SetLastError(0);
  BOOL r = CEDeviceIoControl(h, code, const_cast<void*>(in), inLen, out, outLen, nullptr, &call.ov);
  DWORD error = GetLastError();
  if (r || error != ERROR_IO_PENDING)
    return ::testing::AssertionFailure() << "result " << r << ", last error " << error;
  return ::testing::AssertionSuccess();
}

}  // namespace shimtest
