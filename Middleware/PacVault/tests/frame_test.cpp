// The service frame's entries called in the test's own process: contexts that are not the
// service's, the unknown start state, and a Deinit that comes while the store still loads.
#include <gtest/gtest.h>

#include "kvtest/kvtest.h"
#include "pacvault/pac_store.h"
#include "pacvault/pss_service.h"
#include "plat/errors.h"
#include "plat/service.h"

namespace {

DWORD State(DWORD_PTR context) {
  DWORD state = 0xDEAD, got = 0;
  EXPECT_TRUE(PSS_IOControl(context, IOCTL_SERVICE_STATUS, nullptr, 0, reinterpret_cast<PBYTE>(&state), 4, &got));
  return state;
}

TEST(PssFrame, ForeignContextsAreRefused) {
  kvtest::TempDevice device;
  DWORD notAContext[8] = {23};
  const DWORD_PTR foreign = reinterpret_cast<DWORD_PTR>(notAContext);
  EXPECT_EQ(PSS_Open(0, 0, 0), 0u);
  EXPECT_EQ(PSS_Open(foreign, 0, 0), 0u);
  EXPECT_FALSE(PSS_Close(0));
  EXPECT_FALSE(PSS_Close(foreign));
  EXPECT_FALSE(PSS_IOControl(foreign, IOCTL_SERVICE_STATUS, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(notAContext[0], 23u);
  EXPECT_TRUE(PSS_Deinit(0));
  EXPECT_TRUE(PSS_Deinit(foreign));
}

// A context value other than 0 and 1 leaves the state unknown; a start loads the store.
TEST(PssFrame, UnknownStateStartsAndLoads) {
  kvtest::TempDevice device;
  const DWORD_PTR context = PSS_Init(7);
  ASSERT_NE(context, 0u);
  EXPECT_EQ(State(context), SERVICE_STATE_UNKNOWN);
  EXPECT_TRUE(PssStoreLoading());
  const DWORD_PTR open = PSS_Open(context, 0, 0);
  EXPECT_EQ(open, context);
  EXPECT_TRUE(PSS_IOControl(open, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(State(context), SERVICE_STATE_ON);
  EXPECT_FALSE(PssStoreLoading());
  EXPECT_TRUE(PSS_Close(open));
  EXPECT_TRUE(PSS_Close(open));  // the count stays at 0
  EXPECT_TRUE(PSS_Deinit(context));
}

// Deinit right after Init waits for the loading thread (a sanitizer would report a thread
// that used the freed context).
TEST(PssFrame, DeinitJoinsTheLoadingThread) {
  kvtest::TempDevice device;
  for (int i = 0; i < 5; ++i) {
    const DWORD_PTR context = PSS_Init(0);
    ASSERT_NE(context, 0u);
    EXPECT_TRUE(PSS_Deinit(context));
  }
}

}  // namespace
