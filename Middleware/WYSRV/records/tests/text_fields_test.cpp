// Whether the texts of a profile or of the options end within their fields: each field
// filled to its whole width makes the record one that is refused.
#include <gtest/gtest.h>

#include "records_test_support.h"
#include "wys/options.h"
#include "wys/profile.h"

namespace {

// Checks that a text field filled to its last unit, with no room left for a terminating zero,
// makes the termination check refuse the record. Both tests start from a default record that
// passes, spoil one field in a fresh copy and check that copy, so a failure points at a single
// field. FillWhole takes the width from the array's own type, so it follows a field whose size
// changes.
template <size_t N>
void FillWhole(WCHAR (&field)[N]) {
  for (WCHAR& u : field) u = u'x';
}

// The fields are arrays of differing widths and so of different types; a function per field hides
// that from the loop, where one member pointer type could not cover them all.
struct ProfileField {
  const char* name;
  void (*fill)(WYS_Profile&);
};

// The table is kept by hand: a text added to WYS_Profile is tested only once it has a row here.
const ProfileField kProfileFields[] = {
    {"guid", [](WYS_Profile& p) { FillWhole(p.pszProfileID); }},
    {"name", [](WYS_Profile& p) { FillWhole(p.pszName); }},
    {"ssid", [](WYS_Profile& p) { FillWhole(p.pszSSID); }},
    {"wep key 1", [](WYS_Profile& p) { FillWhole(p.pszWEPKey[0]); }},
    {"wep key 2", [](WYS_Profile& p) { FillWhole(p.pszWEPKey[1]); }},
    {"wep key 3", [](WYS_Profile& p) { FillWhole(p.pszWEPKey[2]); }},
    {"wep key 4", [](WYS_Profile& p) { FillWhole(p.pszWEPKey[3]); }},
    {"pass phrase", [](WYS_Profile& p) { FillWhole(p.pszPassphrase); }},
    {"address", [](WYS_Profile& p) { FillWhole(p.pszIPV4Address); }},
    {"mask", [](WYS_Profile& p) { FillWhole(p.pszIPV4SubnetMask); }},
    {"gateway", [](WYS_Profile& p) { FillWhole(p.pszIPV4Gateway); }},
    {"gateway 2", [](WYS_Profile& p) { FillWhole(p.pszIPV4Gateway2); }},
    {"dns 1", [](WYS_Profile& p) { FillWhole(p.pszIPV4DNS1); }},
    {"dns 2", [](WYS_Profile& p) { FillWhole(p.pszIPV4DNS2); }},
    {"wins 1", [](WYS_Profile& p) { FillWhole(p.pszIPV4WINS1); }},
    {"wins 2", [](WYS_Profile& p) { FillWhole(p.pszIPV4WINS2); }},
    {"country", [](WYS_Profile& p) { FillWhole(p.pszCountryCode); }},
    {"802.1x identity", [](WYS_Profile& p) { FillWhole(p.psz802_1xUserIdentity); }},
    {"802.1x domain", [](WYS_Profile& p) { FillWhole(p.psz802_1xDomain); }},
    {"identity", [](WYS_Profile& p) { FillWhole(p.pszIdentity); }},
    {"domain", [](WYS_Profile& p) { FillWhole(p.pszDomain); }},
    {"password", [](WYS_Profile& p) { FillWhole(p.pszUserPwd); }},
    {"user certificate", [](WYS_Profile& p) { FillWhole(p.pszUserCertHash); }},
    {"server certificate", [](WYS_Profile& p) { FillWhole(p.pszServerCertHash); }},
    {"server name", [](WYS_Profile& p) { FillWhole(p.pszServerName); }},
};

class TextFields : public records_test::DeviceTest {};

TEST_F(TextFields, AProfileWithATextThatFillsItsFieldIsNotTerminated) {
  WYS_Profile p{};
  ASSERT_TRUE(wys::FillDefaultProfile(&p, 0));
  // Without this a default that is already refused would make each EXPECT_FALSE below pass for the
  // wrong reason.
  ASSERT_TRUE(wys::ProfileTextsTerminated(p));
  for (const ProfileField& f : kProfileFields) {
    SCOPED_TRACE(f.name);
    // A new copy each time, since a field left full from the previous row would hide that the
    // present one is not looked at.
    WYS_Profile full = p;
    f.fill(full);
    EXPECT_FALSE(wys::ProfileTextsTerminated(full));
  }
  // One unit short of the width is a whole text.
  WYS_Profile longest = p;
  // The other side of the boundary: this fails if the check refuses a text for being long rather
  // than for lacking its zero.
  records_test::SetText(longest.pszServerName, std::u16string(WYS_SERVER_NAME_LEN - 1, u's'));
  EXPECT_TRUE(wys::ProfileTextsTerminated(longest));
}

TEST_F(TextFields, OptionsWithATextThatFillsItsFieldAreNotTerminated) {
  WYS_Options o{};
  wys::FillDefaultOptions(&o);
  ASSERT_TRUE(wys::OptionsTextsTerminated(o));
  WYS_Options password = o;
  FillWhole(password.pszLockPassword);
  EXPECT_FALSE(wys::OptionsTextsTerminated(password));
  // Taken from o, not from password, whose full lock password would already have the record
  // refused.
  WYS_Options country = o;
  FillWhole(country.pszCountryCode);
  EXPECT_FALSE(wys::OptionsTextsTerminated(country));
}

}  // namespace
