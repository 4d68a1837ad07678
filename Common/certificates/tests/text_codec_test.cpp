// Hex and base64 in the certificate library's convention: exact texts, the size protocol,
// and clear failures for malformed text and short buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm/protect.h"
#include "plat/errors.h"

namespace {

TEST(HexText, UpperCaseDigitsAndNul) {
  const BYTE bytes[] = {0x00, 0xAB, 0x7F};
  char text[8];
  std::memset(text, '#', sizeof(text));
  BytesToHex(3, bytes, text);
  // Both strings are built with an explicit length of 7, so the comparison takes in the terminator
  // after the six digits.
  EXPECT_EQ(std::string(text, 7), std::string("00AB7F\0", 7));
  WCHAR wide[8];
  BytesToHexW(3, bytes, wide);
  EXPECT_EQ(std::u16string(wide), u"00AB7F");
  // A SHA-1 thumbprint gives the 40-digit file name form.
  BYTE thumb[20];
  for (int i = 0; i < 20; ++i) thumb[i] = BYTE(0xF0 + i % 16);
  // Two digits for each of the 20 bytes and one place for the terminator.
  WCHAR name[41];
  BytesToHexW(20, thumb, name);
  EXPECT_EQ(std::u16string(name).size(), 40u);
  EXPECT_EQ(std::u16string(name).substr(0, 6), u"F0F1F2");
}

// Encodes in the two steps a caller uses: a null buffer asks for the size, then a buffer of just
// that size is filled. The size has no terminator in it.
std::string Encode(const std::vector<BYTE>& data) {
  DWORD size = 0;
  EXPECT_EQ(Base64Encode(data.data(), DWORD(data.size()), nullptr, &size), 0u);
  std::string text(size, '\0');
  DWORD cap = size;
  EXPECT_EQ(Base64Encode(data.data(), DWORD(data.size()), text.data(), &cap), 0u);
  EXPECT_EQ(cap, size) << "the size query must be exact";
  return text;
}

TEST(Base64Text, EncodeLayoutAndSizeQuery) {
  struct Case {
    size_t n;
    DWORD size;
  };
  // A line takes 48 bytes as 64 characters and ends with CR LF. 100 bytes make two full lines of
  // 66 and a rest of 4 bytes, 8 characters and the line end: 66 + 66 + 10 = 142. No data still
  // gives one line end, hence 2.
  for (Case c : {Case{0, 2}, Case{1, 6}, Case{48, 66}, Case{49, 72}, Case{100, 142}}) {
    std::vector<BYTE> data(c.n, 0xFF);
    DWORD size = 12345;
    ASSERT_EQ(Base64Encode(data.data(), DWORD(c.n), nullptr, &size), 0u);
    EXPECT_EQ(size, c.size) << c.n;
  }
  EXPECT_EQ(Encode({}), "\r\n");
  EXPECT_EQ(Encode({0x41}), "QQ==\r\n");
  const std::string t48 = Encode(std::vector<BYTE>(48, 0));
  EXPECT_EQ(t48, std::string(64, 'A') + "\r\n");
  const std::string t49 = Encode(std::vector<BYTE>(49, 0));
  EXPECT_EQ(t49, std::string(64, 'A') + "\r\nAA==\r\n");
}

TEST(Base64Text, EncodeRefusesShortBufferAndBadArguments) {
  std::vector<BYTE> data(49, 1);
  char text[80];
  std::memset(text, '#', sizeof(text));
  // One less than the 72 needed. The call has to answer the full size in cap and leave the text
  // untouched.
  DWORD cap = 71;
  EXPECT_EQ(Base64Encode(data.data(), 49, text, &cap), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(cap, 72u);
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(Base64Encode(data.data(), 49, text, nullptr), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Base64Encode(nullptr, 3, nullptr, &cap), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Base64Text, DecodeRoundTripsAndStopsAtTheFirstDash) {
  std::vector<BYTE> data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i * 7);
  const std::string text = Encode(data) + "-----END CERTIFICATE-----\r\n";
  DWORD bound = 0;
  ASSERT_EQ(Base64Decode(text.data(), DWORD(text.size()), nullptr, &bound), 0u);
  // The 200 bytes fill four lines of 64 characters, and the last 8 bytes give 11 more before the
  // padding: 256 + 11 = 267. The bound of 201 is one above the real size, so the output is cut to
  // the size the second call answers.
  EXPECT_EQ(bound, 3u * 67u);  // 267 characters of data: 3 x ceil(267 / 4)
  std::vector<BYTE> out(bound);
  DWORD size = bound;
  ASSERT_EQ(Base64Decode(text.data(), DWORD(text.size()), out.data(), &size), 0u);
  out.resize(size);
  EXPECT_EQ(out, data);
}

TEST(Base64Text, DecodeFailures) {
  struct Case {
    const char* text;
    DWORD status;
  };
  // The first text has no data before its dash, "QUJDQ" ends in a lone character that cannot make
  // a byte, and "QQ-" lacks its padding. "QUJD" is complete before the dashes, so what follows
  // them does not matter.
  for (Case c : {Case{"-----BEGIN", ERROR_INVALID_DATA}, Case{"QUJDQ", ERROR_INVALID_DATA},
                 Case{"QQ-", ERROR_INVALID_DATA}, Case{"QUJD\r\n----", 0},
                 Case{"QQ==\r\n", 0}}) {
    SCOPED_TRACE(c.text);
    BYTE out[8] = {};
    DWORD size = sizeof(out);
    EXPECT_EQ(Base64Decode(c.text, DWORD(std::strlen(c.text)), out, &size), c.status);
    if (c.status != 0) {
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(GetLastError(), c.status);
    }
    // The size query has to give the same status as the real decoding, so malformed text is
    // refused before a caller allocates anything.
    size = 0;
    EXPECT_EQ(Base64Decode(c.text, DWORD(std::strlen(c.text)), nullptr, &size), c.status);
  }
  // A buffer smaller than the data: refused, nothing written, the size needed answered.
  BYTE small[2] = {0xEE, 0xEE};
  DWORD size = 2;
  EXPECT_EQ(Base64Decode("QUJD", 4, small, &size), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(Base64Decode("QUJD", 4, small, nullptr), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Base64Text, EscapeForForm) {
  char out[32];
  // Each escaped character grows from one to three: 6 + 3 * 2 = 12. Below, two padding signs give
  // 6 + 2 * 2 = 10, and the line end passes through unchanged.
  EXPECT_EQ(EscapeBase64ForForm("a+b/c=", 6, out), 12u);
  EXPECT_EQ(std::string(out, 12), "a%2Bb%2Fc%3D");
  EXPECT_EQ(EscapeBase64ForForm("QQ==\r\n", 6, out), 10u);
  EXPECT_EQ(std::string(out, 10), "QQ%3D%3D\r\n");
}

}  // namespace
