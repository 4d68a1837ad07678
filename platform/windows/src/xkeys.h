// X keyboard input as a keyboard of the platform gives it: the virtual key of an X key and
// the characters it types.
#pragma once

#include <string>

namespace plat::win {

// The Unicode character an X keysym stands for (0 for none): Latin-1 keysyms are their own
// code points, keysyms 0x01000000 + U are U, the keypad's digits and operators are their
// characters, and the other keysyms with a character of their own are looked up in the
// table made from the X headers (keysym_table.inc).
char32_t KeysymCharacter(unsigned long keysym);

// A key press that types: the virtual key and the characters (UTF-16) it makes. `keysym` is
// the keysym the key gives with the modifiers held (shift, caps lock and the keypad's Num
// Lock applied, as XLookupString answers it), `base` the key's first keysym (what it says
// without modifiers), `control` whether Control is held (a letter then makes its control
// character). vk is 0 for a character whose key has no virtual key here (the character then
// comes alone); both empty for a key that types nothing.
struct TypedKey {
  int vk = 0;
  std::u16string chars;
};
TypedKey TranslateTypingKey(unsigned long keysym, unsigned long base, bool control);

}  // namespace plat::win
