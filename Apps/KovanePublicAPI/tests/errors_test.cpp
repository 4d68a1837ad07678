// The last-error texts and the mappings of service statuses and PAC-store errors onto them.
#include <gtest/gtest.h>

#include <string>

#include "kapi/errors.h"
#include "wys/api_request.h"

namespace {

using namespace kapi;

// Makes an owned string, so that EXPECT_EQ compares characters and not addresses.
std::u16string Text(DWORD index) { return ErrorText(index); }

TEST(ErrorTexts, EverySlotHoldsATerminatedText) {
  size_t longest = 0;
  DWORD longestIndex = 0;
  for (DWORD i = 0; i < kErrorTextCount; ++i) {
    SCOPED_TRACE(i);
    std::u16string t = Text(i);
    EXPECT_FALSE(t.empty());
    // The strict comparison keeps the lowest index among texts of equal length.
    if (t.size() > longest) longest = t.size(), longestIndex = i;
  }
  // The longest text fits the 256-byte minimum output with its terminator.
  EXPECT_EQ(longestIndex, 32u);
  // Index and length are both pinned, so a new or edited text that becomes the longest shows up
  // here.
  EXPECT_EQ(longest, 97u);
  // (97 + 1) * 2 = 196 bytes. The limit of 256 would be reached by a text of 127 units.
  EXPECT_LE((longest + 1) * sizeof(WCHAR), 256u);
  EXPECT_EQ(Text(0), u"Kovane API Operation Success");
  EXPECT_EQ(Text(3), u"Kovane API Stat Mode Linit Crossed");
  EXPECT_EQ(Text(63), u"PS PAC File Invalid/Corrupt");
  // Outside the table: the general failure's text.
  EXPECT_EQ(Text(64), u"Kovane Failure");
}

TEST(ErrorTexts, ServiceStatusesMapToTheirIndexes) {
  struct Case {
    DWORD status, index;
    const char16_t* text;
  };
  // The indexes do not follow the statuses by a fixed step: 5211 gives 14 but 5212 gives 27. A
  // status inside the range can also lack an index of its own, as 5217 and 5219 do, so a new one
  // needs its own row.
  const Case cases[] = {
      {0, 0, u"Kovane API Operation Success"},
      {5207, 19, u"Adapter Not Available"},
      {5208, 2, u"Kovane API Command Mode Already in Use"},
      {5209, 3, u"Kovane API Stat Mode Linit Crossed"},
      {5210, 13, u"Log Size Provided is Too Big"},
      {5211, 14, u"Log Size Provided is Lower than Existing Value"},
      {5212, 27, u"Profile Database Changed - User has stale data"},
      {5213, 8, u"Invalid Profile GUID Provided"},
      {5214, 41, u"Authentication Failed"},
      {5215, 12, u"Invalid Profile Data Provided"},
      {5216, 9, u"No Profile Configured"},
      {5218, 7, u"Specified Path Not Found"},
      {5220, 10, u"Incorrect File Format"},
      {5221, 33, u"No Valid Files Found"},
      {5222, 34, u"DHCP Renew Failed to Get Valid IP Address"},
      {5223, 40, u"NIC Not Associated to AP"},
      {5224, 59, u"File version not supported"},
      {5225, 60, u"Incorrect file signature"},
      {0xC0000023, 25, u"Output Buffer Too Short"},
      {0xC000009A, 4, u"Memory Allocation Failure"},
      {0xC00000BB, 18, u"Specified OID Not Allowed"},
      {0xC0010015, 26, u"Input Buffer Too Short"},
      // Everything else is the general failure: the service disabled, the services API's
      // own codes, a time-out, statuses the service does not use.
      {5206, 6, u"Kovane Failure"},
      {5217, 6, u"Kovane Failure"},
      {5219, 6, u"Kovane Failure"},
      {5290, 6, u"Kovane Failure"},
      {5291, 6, u"Kovane Failure"},
      {5292, 6, u"Kovane Failure"},
      {5293, 6, u"Kovane Failure"},
      {258, 6, u"Kovane Failure"},
      {0xC0000001, 6, u"Kovane Failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The index is checked besides the text, because the general failure's text also answers for
    // an index outside the table and would hide a wrong number.
    EXPECT_EQ(MapServiceStatus(c.status), c.index);
    EXPECT_EQ(Text(MapServiceStatus(c.status)), c.text);
  }
}

TEST(ErrorTexts, PacStoreErrorsMapToTheirIndexes) {
  const char16_t* const texts[] = {u"PS Not Ready.",
                                   u"PS Bad Store Version.",
                                   u"PS Bad PAC File Version.",
                                   u"PS PAC_Store Full.",
                                   u"PS Could Not Open File.",
                                   u"PS Could Not Close File.",
                                   u"PS File Write Failed.",
                                   u"PS File Bad Name.",
                                   u"PS File Corrupt.",
                                   u"PS Bad Parameter.",
                                   u"PS Parameter Exception.",
                                   u"PS No Iteration Context Available.",
                                   u"PS Bad Context.",
                                   u"PS Buffer Too Short.",
                                   u"PS Not Found.",
                                   u"PS No More.",
                                   u"PS PAC Already Exists.",
                                   u"PS PAC File Password is Invalid",
                                   u"PS PAC File Invalid/Corrupt"};
  // Store errors count from 1 and the array from 0, hence error - 1. The loop checks the texts;
  // the lines after it pin the indexes themselves.
  for (DWORD error = 1; error <= 19; ++error) {
    SCOPED_TRACE(error);
    EXPECT_EQ(Text(MapPacStoreError(error)), texts[error - 1]);
  }
  EXPECT_EQ(MapPacStoreError(1), 42u);
  // The indexes run in two blocks: 1 and 16 lie 41 below theirs (42 and 57), while 17 and 19 lie
  // 44 below (61 and 63). The gap holds 59 and 60, which belong to service statuses, so one offset
  // for all the errors would give wrong texts from 17 on.
  EXPECT_EQ(MapPacStoreError(16), 57u);
  EXPECT_EQ(MapPacStoreError(17), 61u);
  EXPECT_EQ(MapPacStoreError(19), 63u);
  // Zero is no success here, unlike service status 0, which maps to index 0. The values sit just
  // outside 1 to 19 and at the top of the range: without a range check, 0 + 41 would give 41, the
  // authentication failure, and 0xFFFFFFFF + 41 would wrap round to 40.
  for (DWORD other : {0u, 20u, 0xFFFFFFFFu}) EXPECT_EQ(MapPacStoreError(other), 6u) << other;
}

}  // namespace
