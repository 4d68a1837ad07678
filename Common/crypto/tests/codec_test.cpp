// Hex and base64 text: exact formats, round trips, malformed input, and agreement with
// OpenSSL's base64 once the line breaks are removed.
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "kvcrypto/codec.h"
#include "test_util.h"

namespace {

using namespace kvcrypto;

// Checks the narrow, wide and string forms of the encoder on the same three bytes. The array has
// room for six digits and the terminator.
TEST(Hex, UpperCaseWithNulInBothWidths) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  char text[7];
  // Filling with 'x' makes a missing terminator show up in the string comparison.
  std::memset(text, 'x', sizeof(text));
  HexEncodeUpper(bytes, 3, text);
  EXPECT_STREQ(text, "00AB7F");
  char16_t wide[7];
  HexEncodeUpper(bytes, 3, wide);
  EXPECT_EQ(std::u16string(wide), u"00AB7F");
  EXPECT_EQ(ToHex(bytes, 3, false), "00ab7f");
  // Zero input bytes still write the terminator, so even an empty result needs room for one
  // character.
  char empty[1] = {'x'};
  HexEncodeUpper(bytes, 0, empty);
  EXPECT_EQ(empty[0], '\0');
}

TEST(Hex, DecodeAcceptsEitherCaseAndRefusesAnythingElse) {
  uint8_t out[3] = {1, 2, 3};
  EXPECT_TRUE(HexDecode("00aB7f", out, 3));
  EXPECT_EQ(out[1], 0xAB);
  // The rejected texts are too short, too long, hold a non-hex letter, a leading space or a 0x
  // prefix, or are empty. "00AG7F" starts with a valid pair, so it also shows that nothing is
  // stored before the whole text is accepted.
  for (const char* bad : {"00AB7", "00AB7F0", "00AG7F", " 0AB7F", "0xAB7F", ""}) {
    uint8_t keep[3] = {9, 9, 9};
    EXPECT_FALSE(HexDecode(bad, keep, 3)) << bad;
    EXPECT_EQ(keep[0], 9) << "output touched for " << bad;
  }
}

std::string Encode(size_t n, uint8_t fill = 0x41) {
  std::vector<uint8_t> data(n, fill);
  return Base64LinesEncode(data.data(), n);
}

TEST(Base64, LineLayoutAndSizes) {
  struct Case {
    size_t n;
    size_t size;
  };
  // Every 48 input bytes make a line of 64 characters plus CR LF, and the last line ends in CR LF
  // too. So 48 bytes give 66 characters, 49 give 66 + 4 + 2 = 72, and no bytes give just the line
  // break.
  for (Case c : {Case{0, 2}, Case{1, 6}, Case{2, 6}, Case{3, 6}, Case{48, 66}, Case{49, 72},
                 Case{96, 132}, Case{97, 138}}) {
    const std::string s = Encode(c.n);
    EXPECT_EQ(Base64LinesSize(c.n), c.size) << c.n;
    EXPECT_EQ(s.size(), c.size) << c.n;
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
  }
  EXPECT_EQ(Encode(0), "\r\n");
  EXPECT_EQ(Encode(1), "QQ==\r\n");
  EXPECT_EQ(Encode(2), "QUE=\r\n");
  const std::string s49 = Encode(49);
  EXPECT_EQ(s49.substr(64, 2), "\r\n");
  EXPECT_EQ(s49.substr(66), "QQ==\r\n");
  EXPECT_EQ(s49.find('\r'), 64u);
}

TEST(Base64, MatchesOpenSslWithoutLineBreaks) {
  std::mt19937 rng(11);
  for (size_t n = 0; n < 400; ++n) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = uint8_t(rng());
    std::string ours = Base64LinesEncode(data.data(), n);
    std::string flat;
    for (char c : ours) {
      if (c != '\r' && c != '\n') flat += c;
    }
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra character. Its return value
    // leaves the NUL out, so the resize drops it.
    std::string theirs(4 * ((n + 2) / 3) + 1, '\0');
    theirs.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()), data.data(), int(n))));
    ASSERT_EQ(flat, theirs) << n;
    std::vector<uint8_t> back;
    // The decoder gets the text with its line breaks still in it, so this also covers skipping
    // them.
    ASSERT_TRUE(Base64Decode(ours, &back)) << n;
    ASSERT_EQ(back, data) << n;
  }
}

// One input for Base64Scan with the expected result. For rejected text, count and hex are
// placeholders, because the loop moves on before reading them.
struct ScanCase {
  const char* text;
  bool ok;
  size_t count;     // alphabet characters of the data
  const char* hex;  // decoded bytes
};

// Follows the two-step decode: Base64Scan checks the text and counts its characters, and that
// count sizes the buffer and drives Base64DecodeScanned. The cases fix where data may end and
// which leftovers are refused.
TEST(Base64, ScanEndsAndMalformedText) {
  const ScanCase cases[] = {
      {"QUJD", true, 4, "414243"},
      {"QUJD\r\n-----END-----", true, 4, "414243"},   // data ends at the dash
      {"QU JD\tQU\r\nJD", true, 8, "414243414243"},    // white space inside
      {"QQ==", true, 2, "41"},
      {"QUI=", true, 3, "4142"},
      {"QQ===\r\n===", true, 2, "41"},
      {"QUJD=", true, 4, "414243"},
      {"QQ", true, 2, "41"},                            // end of length, remainder 2
      {"", true, 0, ""},
      {"   \r\n", true, 0, ""},
      {"-QUJD", false, 0, nullptr},                      // nothing before the first other char
      {"=", false, 0, nullptr},
      {"Q", false, 0, nullptr},                          // remainder 1 at the end
      {"QUJDQ=", false, 0, nullptr},                     // remainder 1 before "="
      {"QQ-", false, 0, nullptr},                        // remainder 2 ended by other than "="
      {"QUI.", false, 0, nullptr},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that matches no case, so a scan that succeeds without setting the count is noticed.
    size_t count = 999;
    const size_t len = std::strlen(c.text);
    ASSERT_EQ(Base64Scan(c.text, len, &count), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(count, c.count);
    std::vector<uint8_t> out(Base64DecodedSize(count));
    out.resize(Base64DecodeScanned(c.text, len, count, out.data()));
    EXPECT_EQ(kvcrypto_test::ToHex(out), c.hex);
  }
  // Starts non-empty to show that a failed decode clears the vector instead of leaving old
  // contents.
  std::vector<uint8_t> out = {1};
  EXPECT_FALSE(Base64Decode("-QUJD", &out));
  EXPECT_TRUE(out.empty());
}

TEST(Base64, EscapeForForm) {
  // Each escaped character becomes three, so six input characters need at most 18.
  char out[18];
  // The three special characters grow to nine and the three letters stay, giving 12. Line breaks
  // pass through unchanged in the next case.
  EXPECT_EQ(EscapeBase64ForForm("a+b/c=", 6, out), 12u);
  EXPECT_EQ(std::string(out, 12), "a%2Bb%2Fc%3D");
  EXPECT_EQ(EscapeBase64ForForm("ab\r\n", 4, out), 4u);
  EXPECT_EQ(std::string(out, 4), "ab\r\n");
  // With a null output the function just returns the length needed.
  EXPECT_EQ(EscapeBase64ForForm("+++", 3, nullptr), 9u);
}

}  // namespace
