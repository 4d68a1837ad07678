// Default WEP keys from the registry: hexadecimal key texts, pass phrases by both methods, the
// scrambled texts of ProfileID, and what the restore of a configuration sends to the card.
#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "plat/radio_hostif.h"
#include "privacy_fixture.h"
#include "privacy_text_encoder.h"
#include "talvex/key_text.h"
#include "talvex/privacy.h"

namespace privacytest {
namespace {

constexpr uint8_t kCardMac[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};  // the simulated card's address

Bytes md5Key(const std::string& phrase) { return Md5PhraseKey(phrase); }

// ProfileID whose characters from the 65th on are the scrambled text of plain.
std::u16string profileWith(const Bytes& plain, char marker, const uint8_t* fixedBlock) {
  const uint8_t* keyTable = marker == 'l' ? kCardMac : kKeyTextTableM;
  const uint8_t* vectorTable = marker == 'l' ? fixedBlock : kKeyTextTableM;
  Bytes letters = ScrambledText(plain, keyTable, vectorTable);
  std::u16string text(64, u'{');
  for (size_t i = 0; i + 1 < letters.size(); i += 2) {
    char16_t c = char16_t(letters[i] | letters[i + 1] << 8);
    // Skips the NUL that ends the letters, so the parameter text holds no NUL of its own.
    if (c) text += c;
  }
  return text;
}

// One set of registry values and the state expected after the restore. defaultKeyId counts from 1
// as in the registry, while defaultIndex counts from 0 as the card does.
struct Case {
  const char* what;
  DWORD wepReq;
  DWORD defaultKeyId;  // 1-4
  std::u16string phrase, keyText;
  std::optional<Bytes> profilePlain;  // scrambled into ProfileID under the text's marker
  std::array<Bytes, 4> keys;          // empty: the slot holds no key
  ULONG defaultIndex;
};

// Found by GoogleTest through the argument's namespace, so a failing case prints its description
// and not its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

Bytes bytesOf(const char* s, size_t n) { return Bytes(s, s + n); }

// The 12-byte block of the card, the vector table of 'l' texts.
const uint8_t kFixedBlock[12] = {0x54, 0x56, 0x58, 0x31, 0x30, 0x02, 0x0D, 0x19, 0x00, 0x1C, 0x7A, 0x0B};

// The default index follows the key text's DefaultKeyId less one, but a pass phrase overrides it:
// "Kovane radio" with id 3 gives index 0, and "abcd" gives 'a' & 3, which is 0x61 & 3 = 1. When
// the unscrambled phrase turns out empty, id 3 stays in force as index 2.
std::vector<Case> registryCases() {
  Bytes listed(kUnscrambledData);
  for (size_t i = 0; i < listed.size(); ++i) listed[i] = uint8_t(0xA0 + i);
  // Thirteen letters followed by zeros: the phrase has to end at the first NUL, or the MD5 key
  // would cover the padding too.
  Bytes phraseText(kUnscrambledData, 0);
  std::memcpy(phraseText.data(), "secret phrase", 13);
  // A key text too short for four keys still fills the remaining slots: ten digits give one 5-byte
  // key, and the other three slots hold zero keys that count as present. In the opposite
  // direction, the long text of 53 bytes yields 4 * 13 = 52 and its last byte is dropped.
  const Bytes zero5(5, 0);
  return {
      {"13-byte keys from a pass phrase",
       6,
       3,
       u"Kovane radio",
       u"",
       {},
       {md5Key("Kovane radio"), md5Key("Kovane radio"), md5Key("Kovane radio"), md5Key("Kovane radio")},
       0},
      {"5-byte keys from a pass phrase",
       2,
       1,
       u"abcd",
       u"",
       {},
       {Bytes{0x41, 0x19, 0x2B, 0x54, 0x2A}, Bytes{0x64, 0x73, 0x46, 0x3A, 0xC1}, Bytes{0xF3, 0x3A, 0x3D, 0x5A, 0x83},
        Bytes{0xBD, 0x5C, 0x45, 0x2E, 0xBD}},
       'a' & 3},
      {"ten hexadecimal digits",
       2,
       2,
       u"",
       u"0123456789",
       {},
       {Bytes{0x01, 0x23, 0x45, 0x67, 0x89}, zero5, zero5, zero5},
       1},
      {"a one-letter phrase is passed over for the key text",
       6,
       4,
       u"x",
       u"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F3031323334",
       {},
       {bytesOf("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 13),
        bytesOf("\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 13),
        bytesOf("\x1A\x1B\x1C\x1D\x1E\x1F\x20\x21\x22\x23\x24\x25\x26", 13),
        bytesOf("\x27\x28\x29\x2A\x2B\x2C\x2D\x2E\x2F\x30\x31\x32\x33", 13)},
       3},
      {"an 'l' key text under the card's tables",
       2,
       1,
       u"",
       u"l",
       listed,
       {Bytes(listed.begin(), listed.begin() + 5), Bytes(listed.begin() + 5, listed.begin() + 10),
        Bytes(listed.begin() + 10, listed.begin() + 15), Bytes(listed.begin() + 15, listed.begin() + 20)},
       0},
      {"an 'm' pass phrase under the driver's table",
       6,
       2,
       u"m+",
       u"",
       phraseText,
       {md5Key("secret phrase"), md5Key("secret phrase"), md5Key("secret phrase"), md5Key("secret phrase")},
       0},
      {"an 'l' text without letters: the marker is the key",
       0,
       1,
       u"",
       u"l",
       std::nullopt,
       {Bytes{'l', 0, 0, 0, 0}, zero5, zero5, zero5},
       0},
      {"an empty phrase after unscrambling gives no keys",
       6,
       3,
       u"mm",
       u"",
       Bytes(kUnscrambledData, 0),
       {Bytes{}, Bytes{}, Bytes{}, Bytes{}},
       2},
  };
}

class RegistryKeys : public PrivacyTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RegistryKeys, TextsBecomeTheDefaultKeysThatTheRestoreSends) {
  const Case& c = GetParam();
  {
    // The parameters are set before up(), because the adapter takes them in while it is brought
    // up.
    setParm(u"WepReq", c.wepReq);
    setParm(u"DefaultKeyId", c.defaultKeyId);
    setParmText(u"EsarHpsSap", c.phrase);
    setParmText(u"DefaultKeys", c.keyText);
    // A phrase of two or more characters supplies the marker, otherwise the key text does; this
    // mirrors the rule that a one-letter phrase is passed over. Indexing an empty key text is
    // valid and gives NUL.
    const char marker = char(!c.phrase.empty() && c.phrase.size() >= 2 ? c.phrase[0] : c.keyText[0]);
    setParmText(u"ProfileID", c.profilePlain ? profileWith(*c.profilePlain, marker, kFixedBlock) : u"{short}");
    up();
    CardContext* k = card();
    // The 'l' texts were scrambled with this block, so a different one in the adapter would make
    // the later key comparisons meaningless.
    ASSERT_EQ(std::memcmp(k->FixedBlock, kFixedBlock, 12), 0);
    std::memcpy(k->PermanentMac, kCardMac, 6);  // as the configuration reads it from the radio

    k->Configuring = 1;  // the restore is a step of the configuration
    EXPECT_EQ(run([&](CardCompletion done, void* ctx) { return WepKeyRestore(k, done, ctx); }), NDIS_STATUS_SUCCESS);
    k->Configuring = 0;
    // The order matters as much as the content: the default key id, then the keys by rising slot,
    // then the three privacy sets. Empty slots send nothing.
    std::vector<Sent> expected = {{DOT11_OID_DEFAULT_KEY_ID, U32(c.defaultIndex)}};
    for (ULONG i = 0; i < 4; ++i) {
      EXPECT_EQ(k->Keys[i].Present, c.keys[i].empty() ? 0 : 1) << i;
      EXPECT_EQ(Bytes(k->Keys[i].Material, k->Keys[i].Material + k->Keys[i].Length), c.keys[i]) << i;
      if (!c.keys[i].empty()) expected.push_back({DOT11_OID_DEFAULT_KEY + i, WepRecord(c.keys[i])});
    }
    EXPECT_EQ(k->DefaultKeyIndex, c.defaultIndex);
    // WepReq 2 and 6 both turn privacy on with the value 1; they differ in key length, 5 or 13
    // bytes. With 0 the keys are still sent, but privacy stays off.
    const uint32_t on = c.wepReq ? 1 : 0;
    expected.push_back({DOT11_OID_PRIVACY_FLAG, U32(0)});
    expected.push_back({DOT11_OID_PRIVACY_INVOKED, U32(on)});
    expected.push_back({DOT11_OID_EXCLUDE_UNENCRYPTED, U32(on)});
    const std::vector<Sent> got = sent();
    EXPECT_EQ(got, expected) << Describe(got);

    // The texts are gone once the keys are made.
    EXPECT_EQ(k->Parms.EsarHpsSap.Length, 0);
    EXPECT_EQ(k->Parms.DefaultKeys.Length, 0);
    const auto* phrase = static_cast<const uint8_t*>(k->Parms.EsarHpsSap.Buffer);
    if (phrase) {
      // Compares the whole allocation with zeros, since a Length of 0 alone would not show that
      // the characters were wiped.
      EXPECT_EQ(Bytes(phrase, phrase + k->Parms.EsarHpsSap.Allocated), Bytes(k->Parms.EsarHpsSap.Allocated, 0));
    }
    EXPECT_EQ(Bytes(k->Derived.KeyTextWork, k->Derived.KeyTextWork + 540), Bytes(540, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, RegistryKeys, ::testing::ValuesIn(registryCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names may hold letters, digits and underscores, so the index is
                           // used and the description, with its spaces and quotes, is left to
                           // PrintTo.
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace privacytest
