// Reading REGEDIT4 text: the header, logical lines, value lines and hex data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reg_text.h"

namespace {

using wys::detail::ParseRegFile;
using wys::detail::RegFile;

// The parser takes raw bytes; the terminating zero of the literal is not part of them.
std::vector<BYTE> Bytes(std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); }

// Letter case, blank lines, indentation and comments before or after the header do not matter, nor
// does a missing final line break. Any other first line, or none, makes the whole parse fail.
TEST(RegFileHeader, FirstLineMustBeRegedit4) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"REGEDIT4\n", true},
      {"regedit4", true},
      {"\r\n\r\n  ReGeDiT4 ; written by hand\r\n", true},
      {"; a comment line\nREGEDIT4\n", true},
      {"Windows Registry Editor Version 5.00\n", false},
      {"REGEDIT5\n", false},
      {"[HKEY_LOCAL_MACHINE\\X]\nREGEDIT4\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    RegFile file;
    EXPECT_EQ(ParseRegFile(Bytes(c.text), &file), c.ok) << c.text;
  }
}

// One value line after the header, parsed on its own.
wys::detail::RegFileValue ParseOne(const std::string& line) {
  // The header and the section [K] are put around the line so that its value lands in sections[0].
  RegFile file;
  EXPECT_TRUE(ParseRegFile(Bytes("REGEDIT4\n[K]\n" + line + "\n"), &file));
  EXPECT_EQ(file.sections.size(), 1u);
  // Records a failure and answers an empty value, so a table row that goes wrong does not index an
  // empty vector and the remaining rows still run.
  if (file.sections.empty() || file.sections[0].values.size() != 1) {
    ADD_FAILURE() << "no single value for: " << line;
    return {};
  }
  return file.sections[0].values[0];
}

// A malformed line is still listed, with `valid` false. `hex` and `data` are filled only for plain
// hex: values; other accepted types such as dword: or hex(7): are valid with no data. Bytes are
// judged by value, not digit count: "00f" gives 0x0F, while "100" is above 255 and spoils the
// line.
TEST(RegFileValues, ValueLines) {
  struct Case {
    const char* line;
    bool valid;
    bool hex;
    std::vector<BYTE> data;
  } cases[] = {
      {"\"a\"=hex:0a,1B", true, true, {0x0A, 0x1B}},
      {"\"a\"=HEX:ff,0,00f", true, true, {0xFF, 0x00, 0x0F}},
      {"\"a\" = hex: 01 , 02 ", true, true, {1, 2}},
      {"\"a\"=hex:01 ; a comment", true, true, {1}},
      {"@=hex:07", true, true, {7}},
      {"\"a\"=hex:100", false, false, {}},
      {"\"a\"=hex:0g", false, false, {}},
      {"\"a\"=hex:01,,02", false, false, {}},
      {"\"a\"=hex:", false, false, {}},
      {"\"a\"=multi_sz:", true, false, {}},
      {"\"a\"=dword:00000001", true, false, {}},
      {"\"a\"=dword:", false, false, {}},
      {"\"a\"=string:text", true, false, {}},
      {"\"a\"=\"text ; not a comment\" ; a comment", true, false, {}},
      {"\"a\"=\"unterminated", false, false, {}},
      {"\"a\"=\"text\" junk", false, false, {}},
      {"\"a\"=hex(7):61,00,00,00", true, false, {}},
      {"\"a\"=hex(2):61,00", false, false, {}},
      {"\"a\"=foo:01", false, false, {}},
      {"\"a\"hex:01", false, false, {}},
      {"a=hex:01", false, false, {}},
      {"\"a", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto v = ParseOne(c.line);
    EXPECT_EQ(v.valid, c.valid);
    EXPECT_EQ(v.hex, c.hex);
    EXPECT_EQ(v.data, c.data);
  }
  EXPECT_EQ(ParseOne("\"ProfileInformation0\"=hex:01").name, u"ProfileInformation0");
  // The key's default value, written as @, has an empty name.
  EXPECT_EQ(ParseOne("@=hex:01").name, u"");
}

TEST(RegFileValues, NameLengthLimit) {
  // 254 characters are the longest accepted name. One more still yields a listed value, but an
  // invalid one.
  EXPECT_TRUE(ParseOne("\"" + std::string(254, 'n') + "\"=hex:01").valid);
  EXPECT_FALSE(ParseOne("\"" + std::string(255, 'n') + "\"=hex:01").valid);
}

TEST(RegFileLines, ContinuationsCommentsAndLimits) {
  RegFile file;
  // The text mixes both kinds of line ending and both ways of continuing: a trailing backslash for
  // "a" and a bare trailing comma for "b".
  std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\\\Doubled\\Single]\r\n"
      "; a comment line\r\n"
      "\"a\"=hex:\\\r\n"
      "      01,02,\\\r\n"
      "      03\r\n"
      "\t \"b\"=hex:04,\n"
      "05,\n"
      "  06\n"
      "\"c\"=hex:07,\n"
      "\"d\"=hex:08\n";
  ASSERT_TRUE(ParseRegFile(Bytes(text), &file));
  ASSERT_EQ(file.sections.size(), 1u);
  // Doubled and single backslashes both come out as one separator.
  EXPECT_EQ(file.sections[0].key, u"HKEY_LOCAL_MACHINE\\Doubled\\Single");
  const auto& v = file.sections[0].values;
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(v[1].data, (std::vector<BYTE>{4, 5, 6}));   // data ending after a comma goes on
  EXPECT_EQ(v[2].data, (std::vector<BYTE>{7}));         // ... but not into the next value
  EXPECT_EQ(v[3].data, (std::vector<BYTE>{8}));
}

TEST(RegFileLines, LongLogicalLinesAreSkippedAndValuesAreLimited) {
  // A logical line of 2048 characters is skipped (not an invalid value).
  std::string longLine = "\"long\"=hex:01";
  // Spaces fill the line up to 2048 characters and ",02" takes it to 2051. A line that was cut
  // instead of skipped would show up as a second value.
  longLine += std::string(2048 - longLine.size(), ' ');
  longLine += ",02";
  RegFile file;
  ASSERT_TRUE(ParseRegFile(Bytes("REGEDIT4\n[K]\n" + longLine + "\n\"short\"=hex:03\n"), &file));
  ASSERT_EQ(file.sections[0].values.size(), 1u);
  EXPECT_EQ(file.sections[0].values[0].name, u"short");

  // Hex data of 4096 bytes is taken, 4097 makes the line invalid.
  auto value = [](size_t bytes) {
    std::string text = "REGEDIT4\n[K]\n\"v\"=hex:";
    for (size_t i = 0; i < bytes; ++i) {
      text += "AB";
      // A break after every 500 bytes keeps a physical line near 1500 characters, below the length
      // at which lines are skipped. The last byte gets no comma.
      if (i + 1 < bytes) text += (i % 500 == 499) ? ",\n" : ",";
    }
    return text + "\n";
  };
  // The same RegFile is used again, so a new parse must replace the earlier sections; otherwise
  // sections[0] would still hold "short".
  ASSERT_TRUE(ParseRegFile(Bytes(value(4096)), &file));
  EXPECT_TRUE(file.sections[0].values[0].valid);
  EXPECT_EQ(file.sections[0].values[0].data.size(), 4096u);
  // Too much data spoils only its own value; the parse as a whole still succeeds.
  ASSERT_TRUE(ParseRegFile(Bytes(value(4097)), &file));
  EXPECT_FALSE(file.sections[0].values[0].valid);
}

TEST(RegFileLines, PreambleAndSections) {
  RegFile file;
  // A value ahead of any section goes to the preamble, not to [A]. The empty [B] keeps its place,
  // which puts [C] at index 2.
  ASSERT_TRUE(ParseRegFile(Bytes("REGEDIT4\n\"early\"=hex:01\n[A]\n\"x\"=hex:02\n[B]\n[C]\n\"y\"=hex:03\n"),
                           &file));
  ASSERT_EQ(file.preamble.values.size(), 1u);
  ASSERT_EQ(file.sections.size(), 3u);
  EXPECT_EQ(file.sections[0].key, u"A");
  EXPECT_TRUE(file.sections[1].values.empty());
  EXPECT_EQ(file.sections[2].values[0].data, (std::vector<BYTE>{3}));
}

TEST(RegFilePieces, PieceNumbers) {
  using wys::detail::PieceNumber;
  // The prefix must match from the start, in any letter case, and be followed by a decimal number.
  // Anything else answers -1, so that 0 stays a real piece number.
  EXPECT_EQ(PieceNumber(u"ProfileInformation0", u"ProfileInformation"), 0);
  EXPECT_EQ(PieceNumber(u"profileinformation12", u"ProfileInformation"), 12);
  EXPECT_EQ(PieceNumber(u"ProfileInformation", u"ProfileInformation"), -1);
  EXPECT_EQ(PieceNumber(u"ProfileInformationX", u"ProfileInformation"), -1);
  EXPECT_EQ(PieceNumber(u"StagedProfileInformation0", u"ProfileInformation"), -1);
  EXPECT_EQ(PieceNumber(u"OptionsInformation0", u"ProfileInformation"), -1);
}

}  // namespace
