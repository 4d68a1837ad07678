// The regulatory tables and their builders: row counts and the rows the tools rely on, the
// working country list of both radio kinds, channel lists of the edge cases, full texts and
// unknown codes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "regulatory/tables.h"

namespace {

using namespace regulatory;

// Takes at most two characters, so a code field need not end in a zero. "US" gives 2 characters, a
// lone letter 1, and the empty code of an end row an empty string.
std::string Code(const char* c) { return std::string(c, c[1] ? 2 : (c[0] ? 1 : 0)); }

// The channel list text for a country, and the builder's result.
struct Built {
  DWORD status;
  std::u16string text;
};
// Hands the builder size units of a buffer one unit larger. The extra unit holds a zero, so
// reading the text back stops even if the builder ends nothing itself. The '#' fill makes
// untouched units visible: a case that expects an empty text passes only when the builder wrote a
// terminator at the front, also when it fails.
Built List(bool domain, const char16_t* code, DWORD band, DWORD flag, DWORD size = 256) {
  std::vector<WCHAR> text(size + 1, u'#');
  text[size] = 0;
  DWORD status = BuildChannelList(domain, code, band, flag, text.data(), &size);
  return {status, std::u16string(text.data())};
}

// Builds the expected text with both ends included and one blank between numbers, none at the end.
// Range(149, 165, 4) gives "149 153 157 161 165".
std::u16string Range(int first, int last, int step = 1) {
  std::u16string s;
  for (int c = first; c <= last; c += step) {
    if (!s.empty()) s += u' ';
    for (char ch : std::to_string(c)) s += char16_t(ch);
  }
  return s;
}

// Counts rows by walking to the first empty name or code, as a reader without the row constants
// would. Each table therefore needs its end row, or the walk runs past the array. A row added to
// or taken from a table changes the number here.
TEST(RegulatoryTables, RowCountsAndEndRows) {
  size_t n = 0;
  while (kCountryTable[n].name[0]) ++n;
  EXPECT_EQ(n, 108u);
  n = 0;
  while (kDomainCountryTable[n].code[0]) ++n;
  EXPECT_EQ(n, 73u);
  n = 0;
  while (kChannelTable24[n].code[0]) ++n;
  EXPECT_EQ(n, 112u);
  n = 0;
  while (kChannelTable5[n].code[0]) ++n;
  EXPECT_EQ(n, 308u);
}

TEST(RegulatoryTables, RowsKeepTheirOwnSpellings) {
  EXPECT_STREQ(kCountryTable[0].name, "USA");
  EXPECT_EQ(Code(kCountryTable[0].code), "US");
  // The code field has four bytes, and the two behind the letters must be zero.
  EXPECT_EQ(kCountryTable[0].code[2], 0);
  EXPECT_EQ(kCountryTable[0].code[3], 0);
  EXPECT_STREQ(kCountryTable[107].name, "Venezuela");
  bool india = false, belarus = false;
  for (size_t i = 0; i < kCountryRows; ++i) {
    // Both flags start false, so a missing row fails the test just as a changed spelling does.
    if (Code(kCountryTable[i].code) == "IN") india = std::string(kCountryTable[i].name) == "India ";
    if (Code(kCountryTable[i].code) == "BY") belarus = std::string(kCountryTable[i].name) == "Belarus";
  }
  EXPECT_TRUE(india) << "India carries its trailing blank";
  EXPECT_TRUE(belarus);
  EXPECT_EQ(Code(kDomainCountryTable[0].code), "IR");
  EXPECT_STREQ(kDomainCountryTable[0].name, "International");
  EXPECT_EQ(kDomainCountryTable[0].domain, 0u);
  EXPECT_EQ(kDomainCountryTable[0].highestChannel, 14u);
  std::set<std::string> spelt;
  // Joining code and name into one string checks that they stand in the same row. Belarus is BL in
  // this table but BY in kCountryTable, so a code from one table can't be looked up in the other
  // without care.
  for (size_t i = 0; i < kDomainCountryRows; ++i)
    spelt.insert(Code(kDomainCountryTable[i].code) + "=" + kDomainCountryTable[i].name);
  for (const char* row : {"BL=Belarus", "CO=Columbia", "CR=Costarica", "NZ=Newzealand", "LK=Srilanka", "US=USA",
                          "KW=Kuwait", "RU=Russian Federation", "GB=United Kingdom", "JP=Japan", "CL=Chile"})
    EXPECT_TRUE(spelt.count(row)) << row;
  EXPECT_EQ(Code(kDomainCountryTable[72].code), "VE");
}

TEST(RegulatoryTables, ChannelTablesCoverTheCountries) {
  std::set<std::string> countries, rows24, rows5;
  for (size_t i = 0; i < kCountryRows; ++i) countries.insert(Code(kCountryTable[i].code));
  for (size_t i = 0; i < kChannelRows24; ++i) {
    // Takes both bytes without looking for a zero, unlike Code. A one-letter code would keep its
    // zero byte here and break the comparison of the sets below.
    rows24.insert(std::string(kChannelTable24[i].code, 2));
    EXPECT_EQ(kChannelTable24[i].environment, kEnvironment24);
    EXPECT_EQ(kChannelTable24[i].zero, 0);
  }
  for (size_t i = 0; i < kChannelRows5; ++i) {
    rows5.insert(std::string(kChannelTable5[i].code, 2));
    EXPECT_EQ(kChannelTable5[i].environment, kEnvironment5);
  }
  // Equal sets prove both directions: each country has at least one 2.4 GHz row, and no row names
  // a country missing from kCountryTable.
  EXPECT_EQ(rows24, countries);
  for (const char* none5 : {"OM", "ID", "TN"}) {
    EXPECT_TRUE(rows24.count(none5));
    EXPECT_FALSE(rows5.count(none5)) << none5;
  }
  // These codes come from kDomainCountryTable, whose countries need not have rows in the channel
  // tables.
  for (const char* neither : {"IR", "BL", "KW"}) {
    EXPECT_FALSE(rows24.count(neither) || rows5.count(neither)) << neither;
  }
}

TEST(RegulatoryTables, WorkingCountryListFollowsTheRadio) {
  auto plain = BuildCountryList(false);
  // The list is the 108 table rows plus an end row with an empty code, which lets a reader walk it
  // without its size. The domain list has 73 rows plus one in the same way.
  ASSERT_EQ(plain.size(), 109u);
  EXPECT_STREQ(plain[0].name, "USA");
  EXPECT_EQ(Code(plain[0].code), "US");
  EXPECT_EQ(plain[108].code[0], 0);
  auto domain = BuildCountryList(true);
  ASSERT_EQ(domain.size(), 74u);
  EXPECT_STREQ(domain[0].name, "International");
  EXPECT_EQ(Code(domain[0].code), "IR");
  EXPECT_STREQ(domain[5].name, "Belarus");
  EXPECT_EQ(Code(domain[5].code), "BL");
  EXPECT_EQ(domain[73].code[0], 0);
}

TEST(RegulatoryTables, ChannelListsOfACountry) {
  struct Case {
    const char* what;
    bool domain;
    const char16_t* code;
    DWORD band, flag;
    DWORD status;
    std::u16string text;
  };
  // Without the domain flag, matching rows are joined in table order, neither sorted nor merged,
  // so FR repeats channels 1 to 13. A known country whose rows don't fit the flag succeeds with an
  // empty text, while no row in the band gives kStatusNotFound. With the domain flag, band and
  // flag play no part, so 33000 is accepted there but refused otherwise. IR has highestChannel 14
  // and yields 1 to 14.
  const std::vector<Case> cases = {
      {"US 2.4 GHz", false, u"US", kBand24GHz, 1, 0, Range(1, 11)},
      {"US 2.4 GHz ad hoc", false, u"US", kBand24GHz, 0, 0, Range(1, 11)},
      {"JP with its row for 14", false, u"JP", kBand24GHz, 1, 0, Range(1, 14)},
      {"FR with its three rows", false, u"FR", kBand24GHz, 1, 0, Range(1, 13) + u" " + Range(1, 7) + u" " + Range(8, 13)},
      {"PE twice", false, u"PE", kBand24GHz, 1, 0, Range(1, 13) + u" " + Range(1, 13)},
      {"US 5 GHz ad hoc", false, u"US", kBand5GHz, 0, 0, u"36 40 44 48 149 153 157 161"},
      {"US 5 GHz infrastructure", false, u"US", kBand5GHz, 1, 0, Range(36, 64, 4) + u" " + Range(149, 165, 4)},
      {"AU 5 GHz", false, u"AU", kBand5GHz, 1, 0,
       Range(36, 64, 4) + u" " + Range(100, 116, 4) + u" " + Range(136, 140, 4) + u" " + Range(149, 165, 4)},
      {"another flag offers nothing", false, u"US", kBand24GHz, 2, 0, u""},
      {"a country without 5 GHz rows", false, u"OM", kBand5GHz, 1, kStatusNotFound, u""},
      {"an unknown code", false, u"XX", kBand24GHz, 1, kStatusNotFound, u""},
      {"another band", false, u"US", 33000, 1, kStatusInvalidParameter, u""},
      {"domain CL", true, u"CL", kBand24GHz, 1, 0, u"1 2"},
      {"domain CL at 5 GHz", true, u"CL", kBand5GHz, 0, 0, u"1 2"},
      {"domain US, any band", true, u"US", 33000, 7, 0, Range(1, 11)},
      {"domain IR", true, u"IR", kBand24GHz, 1, 0, Range(1, 14)},
      {"domain unknown code", true, u"XX", kBand24GHz, 1, kStatusNotFound, u""},
  };
  for (const auto& c : cases) {
    Built b = List(c.domain, c.code, c.band, c.flag);
    EXPECT_EQ(b.status, c.status) << c.what;
    EXPECT_EQ(b.text, c.text) << c.what;
  }
}

TEST(RegulatoryTables, AFullTextKeepsWhatFits) {
  // "1 2 3 4 5" takes 9 units and its zero the tenth. Adding " 6" would need 12, so the builder
  // stops at a whole number and reports the cut.
  Built b = List(false, u"US", kBand24GHz, 1, 10);
  EXPECT_EQ(b.status, kStatusBufferTooSmall);
  EXPECT_EQ(b.text, u"1 2 3 4 5");
  b = List(true, u"IR", kBand24GHz, 1, 4);
  EXPECT_EQ(b.status, kStatusBufferTooSmall);
  EXPECT_EQ(b.text, u"1 2");
  // With no room even for the zero only the status counts; the empty text would come from List's
  // own extra unit.
  b = List(false, u"US", kBand24GHz, 1, 0);
  EXPECT_EQ(b.status, kStatusBufferTooSmall);

  // The size of 0 shows that a null argument is reported ahead of a buffer that is too small.
  DWORD size = 0;
  WCHAR text[8] = {};
  EXPECT_EQ(BuildChannelList(false, nullptr, kBand24GHz, 1, text, &size), kStatusInvalidParameter);
  EXPECT_EQ(BuildChannelList(false, u"US", kBand24GHz, 1, nullptr, &size), kStatusInvalidParameter);
  EXPECT_EQ(BuildChannelList(false, u"US", kBand24GHz, 1, text, nullptr), kStatusInvalidParameter);
}

TEST(RegulatoryTables, ChannelArraysStopAtTheirCapacity) {
  DWORD channels[20];
  DWORD size = 20;
  // Eight channels from 36 to 64 and five from 149 to 165 fill entries 0 to 12. The array starts
  // uninitialised, so the 0 in entry 13 must come from the builder.
  ASSERT_EQ(BuildChannelArray(false, u"US", kBand5GHz, 1, channels, &size), 0u);
  EXPECT_EQ(channels[0], 36u);
  EXPECT_EQ(channels[12], 165u);
  EXPECT_EQ(channels[13], 0u);
  size = 3;
  channels[3] = 0xFFFF;
  // A short array is no error here, unlike a short text: the first three channels are stored and
  // the status stays 0.
  ASSERT_EQ(BuildChannelArray(false, u"JP", kBand24GHz, 1, channels, &size), 0u);
  EXPECT_EQ(channels[2], 3u);
  EXPECT_EQ(channels[3], 0xFFFFu) << "nothing past the capacity";
  size = 20;
  EXPECT_EQ(BuildChannelArray(false, u"XX", kBand24GHz, 1, channels, &size), kStatusNotFound);
  EXPECT_EQ(BuildChannelArray(true, u"CL", kBand24GHz, 1, channels, &size), 0u);
  EXPECT_EQ(channels[1], 2u);
  EXPECT_EQ(BuildChannelArray(false, u"US", kBand24GHz, 1, nullptr, &size), kStatusInvalidParameter);
}

TEST(RegulatoryTables, RowLookups) {
  // Starting at 7 proves that a miss writes 0 to found. A miss still returns status 0, so callers
  // must test found and not the status alone.
  DWORD found = 7;
  EXPECT_EQ(Find24GHzRow(u"KW", &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Find5GHzRow(u"KW", &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Find24GHzRow(u"TN", &found), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(Find5GHzRow(u"TN", &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Find24GHzRow(nullptr, &found), kStatusInvalidParameter);
  EXPECT_EQ(Find5GHzRow(u"US", nullptr), kStatusInvalidParameter);

  // The search goes on from the index it is given: France's three rows, then the end row.
  DWORD index = 0;
  std::vector<int> firsts;
  for (;;) {
    ASSERT_EQ(FindChannelRow(u"FR", &found, kChannelTable24, &index), 0u);
    if (!found) break;
    firsts.push_back(kChannelTable24[index].first);
    // The search includes the row it starts at, so without this step the same row would be found
    // forever.
    ++index;
  }
  EXPECT_EQ(firsts, (std::vector<int>{1, 1, 8}));
  EXPECT_EQ(index, kChannelRows24);
  // A start index beyond the table must be brought back to kChannelRows24 without reading a row
  // there.
  index = 5000;
  EXPECT_EQ(FindChannelRow(u"US", &found, kChannelTable24, &index), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(index, kChannelRows24);
  EXPECT_EQ(FindChannelRow(u"US", &found, nullptr, &index), kStatusInvalidParameter);
}

TEST(RegulatoryTables, AppendChannelText) {
  // The buffer must begin as an empty string, since the first number goes in without a blank
  // before it.
  WCHAR text[6] = {};
  DWORD size = 6;
  EXPECT_EQ(AppendChannelText(text, &size, 36), 0u);
  EXPECT_EQ(std::u16string(text), u"36");
  EXPECT_EQ(AppendChannelText(text, &size, 4), 0u);
  EXPECT_EQ(std::u16string(text), u"36 4");
  // "36 4 9" needs 7 units with its zero and the buffer has 6. The text must stay as it was, with
  // no half-written number or stray blank.
  EXPECT_EQ(AppendChannelText(text, &size, 9), kStatusBufferTooSmall);
  EXPECT_EQ(std::u16string(text), u"36 4");
  EXPECT_EQ(AppendChannelText(nullptr, &size, 1), kStatusInvalidParameter);
  EXPECT_EQ(AppendChannelText(text, nullptr, 1), kStatusInvalidParameter);
}

}  // namespace
