// Layout of the records that cross processes and files: sizes and offsets are checked at
// compile time beside each record; this file adds the stored header and the constants
// that stored data depends on, and the list rows built from a profile.
#include <gtest/gtest.h>

#include <cstring>

#include "records_test_support.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wys/scrambler.h"
#include "wys/stored_record.h"
#include "wys/stored_tags.h"

// Both values are part of the stored format. Adding, removing or widening a member stops the build
// here, before records already written could be misread.
static_assert(sizeof(WYS_Profile) == 2264 && alignof(WYS_Profile) == 4);
static_assert(sizeof(WYS_ProfileId) == 212);
static_assert(sizeof(WYS_Options) == 276);
static_assert(sizeof(WYS_LoginProfileRow) == 596);
static_assert(sizeof(WYS_StoredRecordHeader) == WYS_STORED_HEADER_SIZE);
// 54 bytes are 27 UTF-16 units for each key: 26 hex digits and the terminator.
static_assert(sizeof(WYS_Profile::pszWEPKey) == 4 * 54);
static_assert(sizeof(WYS_Profile::pszServerName) == 320);
static_assert(sizeof(WYS_Options::pszLockPassword) == 128);
// A scrambled field of the older stored profiles is 1034 bytes.
static_assert(2 * WYS_SCRAMBLED_FIELD_LEN == 1034);
// The longest scrambled text comes to one unit less than WYS_SCRAMBLED_MAX_CHARS, so the two
// limits have to be changed together.
static_assert(wys::ScrambledTextUnits(WYS_SCRAMBLED_MAX_BYTES) == WYS_SCRAMBLED_MAX_CHARS - 2 + 1);

namespace {

using records_test::SetText;
using records_test::Text;

// The ranges are spelled out so that the result does not depend on a locale. A tag that is too
// short fails at its own terminator, before anything behind it is read, and one that is too long
// fails the final test.
bool IsTagText(const char16_t* tag) {
  for (size_t i = 0; i < wys::kRecordTagChars; ++i) {
    char16_t c = tag[i];
    bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
              c == u'-';
    if (!ok) return false;
  }
  return tag[wys::kRecordTagChars] == 0;
}

TEST(StoredConstants, TagsAreFortyLettersDigitsOrHyphensAndDiffer) {
  const char16_t* tags[] = {wys::kProfileRecordTag, wys::kProfileSetRecordTag,
                            wys::kOptionsRecordTag};
  for (const char16_t* t : tags) EXPECT_TRUE(IsTagText(t));
  // Compares each pair once: 0 with 1, 0 with 2 and 1 with 2. The 80 bytes are forty two-byte
  // characters.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      EXPECT_NE(std::memcmp(tags[i], tags[j], 80), 0) << i << " " << j;
}

TEST(ProfileRows, RowFlagsShowNotUsableBitOnlyWhenAsked) {
  WYS_Profile p{};
  SetText(p.pszName, u"Office");
  SetText(p.pszProfileID, u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // Bit 0x8 of a row comes from the argument alone. 0x7 with TRUE gives 0xF, while 0x9 with FALSE
  // gives 0x1, so a bit already present in the profile is masked out before the row's own is
  // added.
  struct Case {
    DWORD flags;
    BOOL notUsable;
    DWORD row;
  } cases[] = {
      {0x1, FALSE, 0x1}, {0x1, TRUE, 0x9}, {0x9, FALSE, 0x1}, {0x7, TRUE, 0xF}, {0x0, TRUE, 0x8},
  };
  for (const Case& c : cases) {
    p.dwFlags = c.flags;
    WYS_ProfileId row;
    std::memset(&row, 0xCC, sizeof row);
    wys::FillProfileIdRow(p, c.notUsable, &row);
    EXPECT_EQ(row.dwFlags, c.row) << c.flags << " " << c.notUsable;
    EXPECT_EQ(Text(row.pszName), u"Office");
    EXPECT_EQ(Text(row.pszProfileID), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(p.dwFlags, c.flags);  // the profile itself never takes the row bit
  }
}

TEST(ProfileRows, LoginRowHasFlagsGuidNameAndZeroTail) {
  WYS_Profile p{};
  p.dwFlags = 0x5;
  SetText(p.pszName, u"Lab");
  SetText(p.pszProfileID, u"{00000000-0000-0000-0000-000000000001}");
  WYS_LoginProfileRow row;
  std::memset(&row, 0xAB, sizeof row);
  wys::FillLoginProfileRow(p, TRUE, &row);
  // 0x5 with the not-usable bit 0x8 added is 0xD.
  EXPECT_EQ(row.dwFlags, 0xDu);
  EXPECT_EQ(Text(row.pszName), u"Lab");
  EXPECT_EQ(Text(row.pszProfileID), u"{00000000-0000-0000-0000-000000000001}");
  // The row began as 0xAB throughout, so zeros here prove that the tail is cleared and no old
  // memory of the caller travels with the row.
  for (BYTE b : row.Reserved) ASSERT_EQ(b, 0);
}

TEST(ProfileRows, RowTextsAreTerminatedEvenWhenTheProfileFieldIsNot) {
  WYS_Profile p{};
  // Fills both source fields to the last unit, leaving no zero to stop at. A copy that looked for
  // the terminator would run on into the members that follow.
  for (WCHAR& c : p.pszName) c = u'N';
  for (WCHAR& c : p.pszProfileID) c = u'G';
  WYS_ProfileId row{};
  wys::FillProfileIdRow(p, FALSE, &row);
  // The last unit is given up for the terminator, so one character fewer than the field's width
  // survives.
  EXPECT_EQ(Text(row.pszName).size(), WYS_PROFILE_NAME_LEN - 1);
  EXPECT_EQ(Text(row.pszProfileID).size(), WYS_GUID_TEXT_LEN - 1);
}

}  // namespace
