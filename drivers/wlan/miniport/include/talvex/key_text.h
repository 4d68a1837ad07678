// The registry's default WEP key texts turned into keys: hexadecimal key text, the two
// pass-phrase methods (13-byte keys from MD5, 5-byte keys from a linear congruential
// generator), and the scrambled texts of the driver's own ('l' and 'm' marked), written with a
// 16-letter alphabet and unscrambled with five rounds of RC4 over the radio's tables.
#pragma once

#include <cstddef>
#include <cstdint>

// The alphabet of scrambled texts: a byte is the letter of its high nibble, then the letter of
// its low nibble.
extern const char16_t kKeyTextAlphabet[16];
// The driver's table of 'm' texts: its first 6 bytes are the key table, all 12 the vector table.
extern const uint8_t kKeyTextTableM[12];

constexpr size_t kScrambledBytes = 60;    // bytes decoded from a text
constexpr size_t kUnscrambledBytes = 56;  // bytes written back (the first 52 carry the text)
constexpr size_t kUnscrambledData = 52;

// The letter's value 0-15; a character not in the alphabet gives 0.
int AlphabetIndex(char16_t c);
// Decodes letter pairs from the UTF-16 (little-endian) text of textChars characters into out,
// stopping at a NUL in either position of a pair, at the text's end or at capacity bytes.
// Answers the bytes written.
size_t AlphabetDecode(const uint8_t* text, size_t textChars, uint8_t* out, size_t capacity);
// Unscrambles the text at the start of buffer (bufferBytes, at least 120) in place with the
// key table (6 bytes) and vector table (12 bytes), through the RC4 cache rc4Cache. 1 on
// success (56 bytes written), 0 when no letter could be decoded (buffer unchanged).
int ScrambleKeyText(void* rc4Cache, const uint8_t keyTable[6], const uint8_t vectorTable[12], uint8_t* buffer,
                    size_t bufferBytes);

// Pairs of hexadecimal digits to bytes (any other character counts as 0): chars / 2 bytes, at
// most capacity. Answers the bytes written.
size_t HexKeyText(const uint8_t* text, size_t chars, uint8_t* out, size_t capacity);
// The 13-byte key of a pass phrase (length at least 1): MD5 of the phrase repeated to 64 bytes,
// its first 13 bytes.
void PassPhraseKey13(const uint8_t* phrase, size_t length, uint8_t key[13]);
// The four 5-byte keys of a pass phrase (length at least 1): the phrase folded into a 32-bit
// seed, then 20 bytes of the generator x = x * 214013 + 2531011 (bits 16-23 of each x).
void PassPhraseKeys5(const uint8_t* phrase, size_t length, uint8_t keys[4][5]);
