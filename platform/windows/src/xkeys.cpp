// X keysyms to the platform's virtual keys and characters (xkeys.h).
#include "xkeys.h"

#include <X11/keysym.h>

#include <algorithm>
#include <iterator>

#include "plat/windows.h"

namespace plat::win {
namespace {

struct KeysymPair {
  unsigned long keysym;
  char32_t ucs;
};
constexpr KeysymPair kKeysyms[] = {
#include "keysym_table.inc"
};
static_assert(std::is_sorted(std::begin(kKeysyms), std::end(kKeysyms),
                             [](const KeysymPair& a, const KeysymPair& b) { return a.keysym < b.keysym; }));

// The keypad's keysyms with a character (Num Lock on), and their virtual keys.
struct KeypadKey {
  unsigned long keysym;
  char32_t ucs;
  int vk;
};
constexpr KeypadKey kKeypad[] = {
    {XK_KP_Space, U' ', VK_SPACE},       {XK_KP_Equal, U'=', VK_OEM_PLUS},    {XK_KP_Multiply, U'*', VK_MULTIPLY},
    {XK_KP_Add, U'+', VK_ADD},           {XK_KP_Separator, U',', VK_SEPARATOR}, {XK_KP_Subtract, U'-', VK_SUBTRACT},
    {XK_KP_Decimal, U'.', VK_DECIMAL},   {XK_KP_Divide, U'/', VK_DIVIDE},
};

// The punctuation keys of a US keyboard by their unshifted keysym.
struct OemKey {
  unsigned long keysym;
  int vk;
};
constexpr OemKey kOem[] = {
    {XK_semicolon, VK_OEM_1},    {XK_equal, VK_OEM_PLUS},   {XK_comma, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS},    {XK_period, VK_OEM_PERIOD}, {XK_slash, VK_OEM_2},
    {XK_grave, VK_OEM_3},        {XK_bracketleft, VK_OEM_4}, {XK_backslash, VK_OEM_5},
    {XK_bracketright, VK_OEM_6}, {XK_apostrophe, VK_OEM_7},
};

void AppendUtf16(std::u16string* out, char32_t c) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// The virtual key of a key by its keysyms: letters and digits are their own (capitals), the
// keypad's by what it gives now, the punctuation keys by their unshifted keysym.
int VirtualKey(unsigned long keysym, unsigned long base) {
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return VK_NUMPAD0 + static_cast<int>(keysym - XK_KP_0);
  for (const auto& k : kKeypad)
    if (k.keysym == keysym) return k.vk;
  if (base >= XK_a && base <= XK_z) return 'A' + static_cast<int>(base - XK_a);
  if (base >= XK_A && base <= XK_Z) return 'A' + static_cast<int>(base - XK_A);
  if (base >= XK_0 && base <= XK_9) return '0' + static_cast<int>(base - XK_0);
  if (base == XK_space) return VK_SPACE;
  for (const auto& k : kOem)
    if (k.keysym == base) return k.vk;
  return 0;
}

}  // namespace

char32_t KeysymCharacter(unsigned long keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return static_cast<char32_t>(keysym);
  if ((keysym & 0xFF000000ul) == 0x01000000ul) {
    const char32_t c = static_cast<char32_t>(keysym & 0x00FFFFFFul);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    return c >= 0x20 && c <= 0x10FFFF && !surrogate && !(c >= 0x7F && c < 0xA0) ? c : 0;
  }
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return U'0' + static_cast<char32_t>(keysym - XK_KP_0);
  for (const auto& k : kKeypad)
    if (k.keysym == keysym) return k.ucs;
  auto it = std::lower_bound(std::begin(kKeysyms), std::end(kKeysyms), keysym,
                             [](const KeysymPair& p, unsigned long s) { return p.keysym < s; });
  return it != std::end(kKeysyms) && it->keysym == keysym ? it->ucs : 0;
}

TypedKey TranslateTypingKey(unsigned long keysym, unsigned long base, bool control) {
  TypedKey out;
  const char32_t c = KeysymCharacter(keysym);
  if (!c) return out;
  out.vk = VirtualKey(keysym, base);
  if (control) {
    // Control with a letter makes its control character (Ctrl+V 0x16 pastes); with anything
    // else it types nothing.
    if (out.vk >= 'A' && out.vk <= 'Z') out.chars.push_back(static_cast<char16_t>(out.vk - 'A' + 1));
    return out;
  }
  AppendUtf16(&out.chars, c);
  return out;
}

}  // namespace plat::win
