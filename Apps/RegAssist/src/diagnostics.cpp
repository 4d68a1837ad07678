// Debug output of the library.
#include "diagnostics.h"

#include <string>

#include "plat/device.h"

namespace regassist {

void DebugNote(std::u16string_view text) {
  std::u16string line = u"RegAssist: ";
  line += text;
  OutputDebugStringW(line.c_str());
}

std::u16string DecimalText(DWORD value) {
  std::u16string text;
  // The test comes after the digit, so 0 gives "0". Digits arrive lowest first and go in front:
  // 305 grows as "5", "05", "305".
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value);
  return text;
}

}  // namespace regassist
