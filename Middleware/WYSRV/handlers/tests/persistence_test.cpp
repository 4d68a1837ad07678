// Connection persistence across the command session: a cancellation made by selecting a
// profile lasts until the caller turns persistence on again (function 34 or a select that
// keeps it) or the command session ends; the end of the session undoes only a cancellation
// still in force.
#include <gtest/gtest.h>

#include <cstring>

#include "handler_test_support.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::Bytes;
using htest::BytesOf;
using htest::GuidOf;

Bytes SelectRecord(const std::u16string& guid, DWORD persistence) {
  Bytes r(WYS_SELECT_REQUEST_SIZE, 0);
  std::memcpy(r.data() + WYS_SELECT_GUID_OFFSET, guid.data(), guid.size() * 2);
  std::memcpy(r.data() + WYS_SELECT_PERSISTENCE_OFFSET, &persistence, 4);
  return r;
}

class PersistenceTest : public htest::HandlerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  }
  WYS_Options Options() { return Api(h_, WYS_API_GET_OPTIONS, {}, 300).DataAs<WYS_Options>(); }
  DWORD Roaming() { return Options().dwProfileRoaming & WYS_OPTIONS_PROFILE_ROAMING; }
  // The caller's own choice through function 3.
  void SetRoaming(bool on) {
    WYS_Options o = Options();
    if (on)
      o.dwProfileRoaming |= WYS_OPTIONS_PROFILE_ROAMING;
    else
      o.dwProfileRoaming &= ~WYS_OPTIONS_PROFILE_ROAMING;
    ASSERT_EQ(Api(h_, WYS_API_SET_OPTIONS, BytesOf(o)).status, 0u);
  }
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// What ends a cancellation before the command session closes: after it, the caller turns
// persistence off through function 3, and the close leaves that choice alone.
TEST_F(PersistenceTest, ACancellationEndedByTheCallerIsNotUndoneByTheSessionEnd) {
  WYS_Profile p = AddProfile(h_, u"Desk", u"desk");
  struct EndCase {
    const char* name;
    Bytes request;
    DWORD function;
  };
  const EndCase cases[] = {
      {"select keeping persistence", SelectRecord(GuidOf(p), 0), WYS_API_SELECT_PROFILE},
      {"cancel persistence", {}, WYS_API_CANCEL_PERSISTENCE},
  };
  HANDLE other = Open();
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD command = htest::OpenSession(other, WYS_SESSION_MODE_COMMAND, u"Pinned");
    ASSERT_NE(command, 0u);
    ASSERT_EQ(Roaming(), 1u);
    ASSERT_EQ(Api(h_, WYS_API_SELECT_PROFILE, SelectRecord(GuidOf(p), 1)).status, 0u);
    ASSERT_EQ(Roaming(), 0u);
    ASSERT_EQ(Api(h_, c.function, c.request).status, 0u);
    EXPECT_EQ(Roaming(), 1u);
    ASSERT_NO_FATAL_FAILURE(SetRoaming(false));
    EXPECT_EQ(htest::CloseSession(other, command, WYS_SESSION_MODE_COMMAND, u"Pinned"), 0u);
    EXPECT_EQ(Roaming(), 0u);
    ASSERT_NO_FATAL_FAILURE(SetRoaming(true));
  }
}

}  // namespace
