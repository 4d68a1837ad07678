// GUID creation and the braced text form.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "plat/guid.h"

namespace {

// Checks GUIDs against their braced text in both directions, then the COM parsers and the creation
// of new values. This sample is the common reference: tests compare parsed results with it, and
// refused input must leave a copy of it unchanged. Its Data4 bytes are split in the text, B3 1D
// forming the fourth group and the other six the last.
constexpr GUID kSample = {0x6B29FC40, 0xCA47, 0x101B, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

TEST(Guid, TextFormAndBufferSizes) {
  WCHAR buf[40];
  // The result counts the NUL: 32 digits, 4 hyphens and 2 braces make 38, and the NUL 39. A buffer
  // of 38 is therefore refused below.
  EXPECT_EQ(StringFromGUID2(kSample, buf, 40), 39);
  EXPECT_EQ(std::u16string(buf), u"{6B29FC40-CA47-101B-B31D-00DD010662DA}");
  EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
  WCHAR small[38] = u"untouched";
  EXPECT_EQ(StringFromGUID2(kSample, small, 38), 0);
  EXPECT_EQ(std::u16string(small), u"untouched");
  EXPECT_EQ(StringFromGUID2(kSample, nullptr, 40), 0);
  EXPECT_EQ(plat::GuidToString(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsingAcceptsOnlyTheBracedForm) {
  GUID g{};
  ASSERT_TRUE(plat::GuidFromString(u"{6b29fc40-ca47-101b-b31d-00dd010662da}", &g));
  EXPECT_TRUE(IsEqualGUID(g, kSample));
  ASSERT_TRUE(plat::GuidFromString(u"{6B29FC40-CA47-101B-B31D-00DD010662DA}", &g));
  EXPECT_TRUE(IsEqualGUID(g, kSample));

  // Each entry breaks one rule of the form, such as a missing brace, a space outside, a shifted
  // hyphen or a sign in place of a digit.
  const char16_t* bad[] = {
      u"",
      u"6B29FC40-CA47-101B-B31D-00DD010662DA",
      u"{6B29FC40-CA47-101B-B31D-00DD010662DA",
      u"{6B29FC40-CA47-101B-B31D-00DD010662DA}x",
      u"{6B29FC40-CA47-101B-B31D-00DD010662DA} ",
      u" {6B29FC40-CA47-101B-B31D-00DD010662DA}",
      u"(6B29FC40-CA47-101B-B31D-00DD010662DA)",
      u"{6B29FC40-CA47-101B-B31D00DD-010662DA}",
      u"{6B29FC40ACA47-101B-B31D-00DD010662DA}",
      u"{6B29FC4G-CA47-101B-B31D-00DD010662DA}",
      u"{6B29FC40-CA47-101B-B31D-00DD010662D }",
      u"{+B29FC40-CA47-101B-B31D-00DD010662DA}",
      u"{6B29FC40-CA47-101B-B31D-00DD010662DA}}",
  };
  for (const char16_t* text : bad) {
    // Starts as the sample so that a partial write by a failed parse would show.
    GUID out = kSample;
    EXPECT_FALSE(plat::GuidFromString(text, &out)) << std::string(text, text + std::char_traits<char16_t>::length(text));
    EXPECT_TRUE(IsEqualGUID(out, kSample)) << "left untouched";
  }
  EXPECT_FALSE(plat::GuidFromString(static_cast<LPCWSTR>(nullptr), &g));
  EXPECT_FALSE(plat::GuidFromString(u"{6B29FC40-CA47-101B-B31D-00DD010662DA}", nullptr));
}

TEST(Guid, ClsidAndIidParsers) {
  GUID g{};
  EXPECT_EQ(CLSIDFromString(u"{6B29FC40-CA47-101B-B31D-00DD010662DA}", &g), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, kSample));
  // The two parsers report bad text differently: CO_E_CLASSSTRING here, E_INVALIDARG from
  // IIDFromString.
  EXPECT_EQ(CLSIDFromString(u"nonsense", &g), CO_E_CLASSSTRING);
  EXPECT_EQ(IIDFromString(u"{6B29FC40-CA47-101B-B31D-00DD010662DA}", &g), S_OK);
  EXPECT_EQ(IIDFromString(u"{6B29FC40}", &g), E_INVALIDARG);
  EXPECT_EQ(IIDFromString(u"{6B29FC40-CA47-101B-B31D-00DD010662DA}", nullptr), E_INVALIDARG);
}

TEST(Guid, CreatedGuidsAreVersion4AndDistinct) {
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
  std::set<std::u16string> seen;
  for (int i = 0; i < 1000; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version, 4 for random GUIDs.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The top two bits of Data4[0] hold the variant and must be binary 10.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    std::u16string text = plat::GuidToString(g);
    GUID back;
    ASSERT_TRUE(plat::GuidFromString(text, &back));
    EXPECT_TRUE(IsEqualGUID(back, g));
    seen.insert(text);
  }
  // A repeated GUID would be dropped by the set and leave it below 1000.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
