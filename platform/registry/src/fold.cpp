// The case fold under which registry names compare.
#include "plat/registry.h"

namespace plat {

char16_t RegFoldChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c < 0x100) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    return c;
  }
  if (c <= 0x17F) {
    if (c == 0x131) return c;  // dotless i has no capital of its own here
    // Latin Extended-A: case pairs with the capital first, on even code points up to U+0137,
    // on odd ones from U+0139 to U+0148, even again from U+014A to U+0177, odd from U+0179.
    if (c <= 0x137 || (c >= 0x14A && c <= 0x177)) return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? static_cast<char16_t>(0x3A3) : static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

std::u16string RegFoldName(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) c = RegFoldChar(c);
  return out;
}

bool RegNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (RegFoldChar(a[i]) != RegFoldChar(b[i])) return false;
  return true;
}

}  // namespace plat
