// FormatMessageW: system texts, wrapped HRESULTs, unknown codes and short buffers.
#include <gtest/gtest.h>

#include <string>

#include "plat/errors.h"
#include "plat/message.h"

namespace {

// Fetches system message texts by code and checks their line ending, two full texts and the error
// codes of failed calls. This helper returns the text by the length the call reports, so a failed
// lookup gives an empty string.
std::u16string Text(DWORD code) {
  WCHAR buf[256] = {};
  DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 256, nullptr);
  return std::u16string(buf, n);
}

TEST(FormatMessage, SystemTexts) {
  for (DWORD code : {0u, 2u, 5u, 87u, 1223u, 12029u, 12150u, 0x80092005u, 0x8009000Du}) {
    SCOPED_TRACE(code);
    std::u16string t = Text(code);
    // Keeps size() - 2 below from wrapping round on an empty text.
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.substr(t.size() - 2), u"\r\n");
  }
  EXPECT_EQ(Text(0x80070005u), Text(5));  // a wrapped system error
  EXPECT_EQ(Text(1223), u"The operation was cancelled by the user.\r\n");
}

TEST(FormatMessage, Failures) {
  WCHAR buf[8];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, buf, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // Code 87 does have a text, but it does not fit 8 units; the call fails instead of cutting it
  // short.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 87, 0, buf, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 87, 0, buf, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
