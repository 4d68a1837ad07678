// The key-text coding on its own: hexadecimal texts, the two pass-phrase methods against
// independent computations (OpenSSL's MD5, the generator worked out by hand), the alphabet and
// the scrambler against an encoder built on the crypto library's RC4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvcrypto/rc4.h"
#include "privacy_text_encoder.h"
#include "talvex/crypto.h"
#include "talvex/key_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(KeyText, HexTextsGiveTheirBytes) {
  struct Case {
    const char* text;
    size_t capacity;
    Bytes expected;
  } cases[] = {
      {"0123456789", 540, {0x01, 0x23, 0x45, 0x67, 0x89}},
      {"aBcDeF", 540, {0xAB, 0xCD, 0xEF}},
      {"zz1G", 540, {0x00, 0x10}},  // any other character counts as 0
      {"123", 540, {0x12}},         // an odd digit is dropped
      {"11223344", 2, {0x11, 0x22}},
      {"", 540, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[540] = {};
    const size_t n = HexKeyText(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), out, c.capacity);
    EXPECT_EQ(Bytes(out, out + n), c.expected);
  }
}

TEST(KeyText, PassPhraseOf13ByteKeysIsMd5OfThePhraseRepeatedTo64Bytes) {
  const std::string phrases[] = {"Kovane radio", "x", std::string(70, 'q'),
                                 "exactly sixty-four bytes long phrase for the md5 key method!!!!!"};
  for (const std::string& phrase : phrases) {
    SCOPED_TRACE(phrase);
    uint8_t key[13];
    PassPhraseKey13(reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size(), key);
    EXPECT_EQ(Bytes(key, key + 13), privacytest::Md5PhraseKey(phrase));
  }
}

TEST(KeyText, PassPhraseOf5ByteKeysRunsTheGeneratorFromTheFoldedPhrase) {
  struct Case {
    const char* phrase;
    Bytes keys;  // the 20 generator bytes
  } cases[] = {
      // Four bytes: the seed is "abcd" read little-endian, 0x64636261.
      {"abcd", {0x41, 0x19, 0x2B, 0x54, 0x2A, 0x64, 0x73, 0x46, 0x3A, 0xC1,
                0xF3, 0x3A, 0x3D, 0x5A, 0x83, 0xBD, 0x5C, 0x45, 0x2E, 0xBD}},
      // Twelve bytes fold three times into the seed.
      {"Kovane radio", {0x7E, 0x1E, 0x59, 0xC8, 0xC8, 0xCF, 0xD3, 0xF1, 0xC8, 0xA3,
                        0x21, 0xE8, 0x80, 0xDC, 0x8D, 0x9C, 0xB9, 0x74, 0x38, 0x7D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    uint8_t keys[4][5];
    PassPhraseKeys5(reinterpret_cast<const uint8_t*>(c.phrase), std::strlen(c.phrase), keys);
    EXPECT_EQ(Bytes(&keys[0][0], &keys[0][0] + 20), c.keys);
  }
}

TEST(KeyText, AlphabetLettersDecodeInPairsUpToANul) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(AlphabetIndex(kKeyTextAlphabet[i]), i);
  EXPECT_EQ(AlphabetIndex(u'#'), 0);

  const Bytes plain = {0x00, 0x5A, 0xFF, 0x13};
  Bytes text = privacytest::LettersOf(plain);  // UTF-16 letters, NUL-terminated
  uint8_t out[8] = {};
  EXPECT_EQ(AlphabetDecode(text.data(), text.size() / 2, out, sizeof out), 4u);
  EXPECT_EQ(Bytes(out, out + 4), plain);
  EXPECT_EQ(AlphabetDecode(text.data(), text.size() / 2, out, 2), 2u) << "stops at the capacity";
  text[6] = text[7] = 0;  // a NUL in the low letter of the second pair
  EXPECT_EQ(AlphabetDecode(text.data(), text.size() / 2, out, sizeof out), 1u);
}

TEST(KeyText, ScrambledTextsComeBackUnderTheirTables) {
  const uint8_t mac[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};
  const uint8_t block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    const char* what;
    const uint8_t* keyTable;
    const uint8_t* vectorTable;
  } cases[] = {{"'l' tables", mac, block}, {"'m' table", kKeyTextTableM, kKeyTextTableM}};
  alignas(8) static uint8_t cache[kRc4CacheCardBytes];
  ASSERT_EQ(Rc4CacheInit(cache, sizeof cache), 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes plain(kUnscrambledData);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 37 + 5);
    Bytes buffer = privacytest::ScrambledText(plain, c.keyTable, c.vectorTable);
    buffer.resize(540, 0);
    ASSERT_EQ(ScrambleKeyText(cache, c.keyTable, c.vectorTable, buffer.data(), buffer.size()), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kUnscrambledData), plain);
  }
  // No letter at all: nothing decoded, the buffer left as it was.
  Bytes none(540, 0);
  EXPECT_EQ(ScrambleKeyText(cache, mac, block, none.data(), none.size()), 0);
  EXPECT_EQ(none, Bytes(540, 0));
}

}  // namespace
