// The services host: a service loaded from HKEY_LOCAL_MACHINE\Services with its "Context"
// value, started by the host when "ServiceStart" says so, and controlled by clients with
// the IOCTL_SERVICE_* codes through its device.
#include "fixture.h"
#include "plat/service.h"

namespace {

using namespace devtest;

class ServicesTest : public HostsTest {};

TsvCounts serviceCounts(HANDLE h) {
  TsvCounts c{};
  DWORD got = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TSV_COUNTS, nullptr, 0, &c, sizeof c, &got, nullptr));
  return c;
}

DWORD status(HANDLE h) {
  DWORD state = 0xDEAD, got = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_SERVICE_STATUS, nullptr, 0, &state, sizeof state, &got, nullptr));
  EXPECT_EQ(got, 4u);
  return state;
}

TEST_F(ServicesTest, LoadedWithItsContextAndStartedByTheHost) {
  HANDLE h = Open(u"TSV1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD id = HandleToUlong(h);
  EXPECT_GE(id, 0x60000000u);  // the services host's share of the device-wide ids
  EXPECT_LE(id, 0x7FFFFFFFu);
  TsvCounts c = serviceCounts(h);
  EXPECT_EQ(c.initContext, 1u);  // the "Context" value, not a registry path
  EXPECT_EQ(c.starts, 1u);       // ServiceStart: the host sent IOCTL_SERVICE_START once
  EXPECT_EQ(status(h), SERVICE_STATE_ON);
  CloseHandle(h);
}

TEST_F(ServicesTest, ControlCodesAnswerThroughTheLastError) {
  HANDLE h = Open(u"TSV1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Step {
    DWORD code;
    BOOL result;
    DWORD error;
    DWORD state;
  };
  const Step steps[] = {
      {IOCTL_SERVICE_START, FALSE, ERROR_SERVICE_ALREADY_RUNNING, SERVICE_STATE_ON},
      {IOCTL_SERVICE_STOP, TRUE, 0, SERVICE_STATE_SHUTTING_DOWN},
      {IOCTL_SERVICE_STOP, FALSE, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STATE_SHUTTING_DOWN},
      {IOCTL_SERVICE_START, FALSE, ERROR_SERVICE_ALREADY_RUNNING, SERVICE_STATE_SHUTTING_DOWN},
      {IOCTL_SERVICE_REFRESH, FALSE, ERROR_CALL_NOT_IMPLEMENTED, SERVICE_STATE_SHUTTING_DOWN},
  };
  for (const auto& s : steps) {
    SetLastError(0xFFFF);
    EXPECT_EQ(DeviceIoControl(h, s.code, nullptr, 0, nullptr, 0, nullptr, nullptr), s.result) << std::hex << s.code;
    EXPECT_EQ(GetLastError(), s.error) << std::hex << s.code;
    EXPECT_EQ(status(h), s.state) << std::hex << s.code;
  }
  // A status with too small a buffer fails and writes nothing.
  uint8_t small[3] = {7, 7, 7};
  DWORD got = 0;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_SERVICE_STATUS, nullptr, 0, small, sizeof small, &got, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(small[0], 7);
  CloseHandle(h);
}

}  // namespace
