// Requests whose caller stopped waiting: dropped by the service on cancel, freed by their
// late completion, or by the end of their open, and never answered into another call.
#include <signal.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "plat/device.h"
#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimReclaimTest : public ShimTest {};

TEST_F(ShimReclaimTest, ACancelledRequestIsDroppedAndItsRecordIsFreeAtOnce) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::unique_ptr<Call>> calls;
  DWORD answers[9] = {};
  for (DWORD i = 0; i < 8; ++i) {
    calls.push_back(std::make_unique<Call>());
    DWORD tag = 10 + i;
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answers[i], 4, *calls.back()));
  }
  const DWORD cancelledRef = calls[3]->ov.Irp;
  ASSERT_TRUE(CECancelIo(h, &calls[3]->ov));
  EXPECT_EQ(calls[3]->ov.Irp, 0u);
  ShtStats s = Stats();
  EXPECT_EQ(s.cancelRequests, 1u);
  EXPECT_EQ(s.cancelRoutines, 1u);
  EXPECT_EQ(s.pended, 7u);
  // Its record is free again: the next call gets it.
  Call next;
  DWORD tag = 99;
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answers[8], 4, next));
  EXPECT_EQ(next.ov.Irp, cancelledRef);
  // A cancelled request cannot be collected or cancelled again.
  EXPECT_FALSE(CEGetOverlappedResult(h, &calls[3]->ov, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(CECancelIo(h, &calls[3]->ov));

  EXPECT_EQ(Release(0), 8u);
  for (DWORD i = 0; i < 8; ++i) {
    if (i == 3) continue;
    ASSERT_TRUE(CEGetOverlappedResult(h, &calls[i]->ov, nullptr, TRUE));
    EXPECT_EQ(answers[i], ~(10 + i));
  }
  ASSERT_TRUE(CEGetOverlappedResult(h, &next.ov, nullptr, TRUE));
  EXPECT_EQ(answers[8], ~99u);
  EXPECT_EQ(answers[3], 0u) << "a dropped request answers nothing";
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimReclaimTest, ALateCompletionAfterTheCallerGaveUpLandsInNoOtherCall) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The caller waits, gives up (258) and cancels; this request ignores cancels.
  Call gaveUp;
  DWORD lostAnswer = 0, tag = 0xA;
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND_STUBBORN, &tag, 4, &lostAnswer, 4, gaveUp));
  EXPECT_FALSE(CEGetOverlappedResult(h, &gaveUp.ov, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(WAIT_TIMEOUT));
  const DWORD abandonedRef = gaveUp.ov.Irp;
  ASSERT_TRUE(CECancelIo(h, &gaveUp.ov));
  EXPECT_EQ(Stats().cancelRoutines, 0u);

  // While the service still holds it, its record is not handed out again.
  std::vector<std::unique_ptr<Call>> calls;
  DWORD answers[8] = {};
  for (DWORD i = 0; i < 7; ++i) {
    calls.push_back(std::make_unique<Call>());
    tag = 0xB0 + i;
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answers[i], 4, *calls.back()));
    EXPECT_NE(calls.back()->ov.Irp, abandonedRef);
  }
  Call refused;
  SetLastError(0);
  EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_PEND, &tag, 4, &answers[7], 4, nullptr, &refused.ov));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INSUFFICIENT_RESOURCES);

  // The late completion (the oldest pended request) frees it; the record then serves a new
  // call, which gets its own answer.
  EXPECT_EQ(Release(1), 1u);
  Call fresh;
  tag = 0x99;
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answers[7], 4, fresh));
  EXPECT_EQ(fresh.ov.Irp, abandonedRef);
  EXPECT_EQ(Release(0), 8u);
  ASSERT_TRUE(CEGetOverlappedResult(h, &fresh.ov, nullptr, TRUE));
  EXPECT_EQ(answers[7], ~0x99u);
  for (DWORD i = 0; i < 7; ++i) {
    ASSERT_TRUE(CEGetOverlappedResult(h, &calls[i]->ov, nullptr, TRUE));
    EXPECT_EQ(answers[i], ~(0xB0 + i));
  }
  EXPECT_EQ(lostAnswer, 0u) << "the abandoned caller's buffer is never written";
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimReclaimTest, CancelRacingTheCompletionAlwaysGivesTheRecordBack) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (int round = 0; round < 25; ++round) {
    Call call;
    DWORD tag = DWORD(round), answer = 0;
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answer, 4, call));
    std::thread releaser([] { Release(0); });
    EXPECT_TRUE(CECancelIo(h, &call.ov));
    releaser.join();
  }
  // Every record is usable again.
  std::vector<std::unique_ptr<Call>> calls;
  DWORD answers[8];
  for (DWORD i = 0; i < 8; ++i) {
    calls.push_back(std::make_unique<Call>());
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &i, 4, &answers[i], 4, *calls.back())) << i;
  }
  EXPECT_EQ(Release(0), 8u);
  for (auto& c : calls) EXPECT_TRUE(CEGetOverlappedResult(h, &c->ov, nullptr, TRUE));
  EXPECT_TRUE(CECloseHandle(h));
}

// A client that opens the device, leaves requests with the service and is killed.
KV_CHILD(dying_client) {
  HANDLE h = OpenShim();
  if (h == INVALID_HANDLE_VALUE) return 10;
  std::ofstream(plat::DeviceRoot() / "dying_client.handle") << HandleToUlong(h) << " " << PoolTagOf(h) << std::endl;
  static Call calls[7];
  static DWORD answers[7];
  static char buffer[16];
  for (DWORD i = 0; i < 6; ++i) {
    DWORD code = i < 4 ? IOCTL_SHT_PEND : IOCTL_SHT_PEND_STUBBORN;
    if (CEDeviceIoControl(h, code, &i, 4, &answers[i], 4, nullptr, &calls[i].ov) || GetLastError() != ERROR_IO_PENDING)
      return 11;
  }
  if (CEReadFile(h, buffer, sizeof buffer, nullptr, &calls[6].ov) || GetLastError() != ERROR_IO_PENDING) return 12;
  for (;;) ::pause();
}

TEST_F(ShimReclaimTest, AClientThatDiesWithCallsInFlightLeavesNothingBehind) {
  kvtest::Child child = kvtest::StartChild("dying_client");
  ASSERT_TRUE(kvtest::WaitUntil([] { return Stats().pended == 7; })) << "the child did not get its calls in";
  DWORD handle = 0;
  ULONGLONG tag = 0;
  std::ifstream(plat::DeviceRoot() / "dying_client.handle") >> handle >> tag;
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(Stats().heldRecords, 7u);
  child.kill(SIGKILL);  // and reaped

  // The host closes the open; the service drops what it held and lets the pools go.
  ASSERT_TRUE(kvtest::WaitUntil([] {
    ShtStats s = Stats();
    return s.liveOpens == 1 && s.heldRecords == 0 && s.attachments == 1;
  }));
  ShtStats s = Stats();
  EXPECT_EQ(s.pended, 0u);
  EXPECT_EQ(s.mappedPools, 0u);
  EXPECT_EQ(s.cancelRoutines, 5u) << "four cancellable requests and the read";
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, PoolName(SHIM_IRP_POOL_FORMAT, handle, tag).c_str()), nullptr)
      << "the pools are gone";
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, PoolName(SHIM_BUFFER_POOL_FORMAT, handle, tag).c_str()), nullptr);
}

}  // namespace
