// PassPhraseGenerateKey: the WPA pre-shared key against the pass-phrase-to-PSK test vectors
// of IEEE 802.11i and against OpenSSL's PBKDF2, the WEP keys against vectors derived with
// Python's hashlib (fixtures/gen_wep_vectors.py), and the output bounds.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "KovanePublicAPI.h"

namespace {

constexpr char16_t kSentinel = 0xBEEF;

// Runs the export with an output of `units` units followed by sentinels; checks that nothing
// past the documented bound was written and returns the output.
std::u16string Generate(DWORD mode, const std::u16string& ssid, const std::u16string& pass, size_t units) {
  std::vector<char16_t> out(units + 8, kSentinel);
  EXPECT_EQ(PassPhraseGenerateKey(mode, ssid.c_str(), pass.c_str(), out.data()), 0u);
  for (size_t i = units; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel) << "unit " << i << " written";
  return std::u16string(out.data(), units);
}

std::u16string Psk(const std::u16string& ssid, const std::u16string& pass) {
  std::u16string out = Generate(KAPI_PASSPHRASE_MODE_WPA, ssid, pass, KAPI_PSK_KEY_TEXT_UNITS);
  if (out[0] != 0) {
    EXPECT_EQ(out[64], 0);
    EXPECT_EQ(out[65], 0);
  }
  return out.substr(0, out.find(u'\0'));
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string OpenSslPsk(const std::string& ssid, const std::string& pass) {
  unsigned char key[32];
  EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(pass.data(), int(pass.size()), reinterpret_cast<const unsigned char*>(ssid.data()),
                                   int(ssid.size()), 4096, sizeof key, key),
            1);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : key) hex += {kHex[b >> 4], kHex[b & 15]};
  return hex;
}

TEST(PassPhraseWpa, PublishedPskVectors) {
  // The pass-phrase-to-PSK test vectors published with IEEE 802.11i.
  EXPECT_EQ(Psk(u"IEEE", u"password"), u"f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
  EXPECT_EQ(Psk(u"ThisIsASSID", u"ThisIsAPassword"),
            u"0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af");
}

TEST(PassPhraseWpa, MatchesOpenSsl) {
  struct Case {
    std::string ssid, pass;
  };
  const Case cases[] = {
      {std::string(32, 'Z'), std::string(32, 'a')},
      {"", "eightchr"},
      {"net", std::string(63, 'x')},
      {"Kovane-Test", "correct horse battery staple"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid + " / " + c.pass);
    EXPECT_EQ(Psk(Widen(c.ssid), Widen(c.pass)), Widen(OpenSslPsk(c.ssid, c.pass)));
  }
}

TEST(PassPhraseWpa, RefusedInputsLeaveTheOutputEmpty) {
  struct Case {
    const char* what;
    std::u16string ssid, pass;
  };
  const Case cases[] = {
      {"7-character pass phrase", u"IEEE", u"passwor"},
      {"64-character pass phrase", u"IEEE", std::u16string(64, u'p')},
      {"33-character SSID", std::u16string(33, u'S'), u"password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Psk(c.ssid, c.pass), u"");
  }
  // The limits themselves are accepted.
  EXPECT_EQ(Psk(std::u16string(32, u'S'), u"password").size(), 64u);
  EXPECT_EQ(Psk(u"IEEE", u"12345678").size(), 64u);
  // Missing texts fail the same way; a missing output is left alone.
  char16_t out[KAPI_PSK_KEY_TEXT_UNITS] = {u'x'};
  EXPECT_EQ(PassPhraseGenerateKey(KAPI_PASSPHRASE_MODE_WPA, u"IEEE", nullptr, out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(PassPhraseGenerateKey(KAPI_PASSPHRASE_MODE_WPA, u"IEEE", u"password", nullptr), 0u);
}

// ---- WEP ----------------------------------------------------------------------------------

struct WepVector {
  const char16_t* phrase;
  const char* block;
  const char16_t* keys[4];
};
const WepVector kWepVectors[] = {
#include "fixtures/wep_vectors.inc"
};

std::vector<std::u16string> WepKeys(DWORD mode, const std::u16string& pass) {
  std::u16string out = Generate(mode, u"ignored", pass, KAPI_WEP_KEYS_TEXT_UNITS);
  std::vector<std::u16string> keys;
  for (size_t k = 0; k < 4; ++k) {
    std::u16string slot = out.substr(k * KAPI_WEP_HEX_KEY_104_BIT_UNITS, KAPI_WEP_HEX_KEY_104_BIT_UNITS);
    keys.push_back(slot.substr(0, slot.find(u'\0')));
  }
  return keys;
}

TEST(PassPhraseWep, KeysMatchTheIndependentDerivation) {
  for (const WepVector& v : kWepVectors) {
    SCOPED_TRACE(std::string(v.block));
    std::vector<std::u16string> expected(v.keys, v.keys + 4);
    EXPECT_EQ(WepKeys(2, v.phrase), expected);
    // Modes 2 and 3 (and any other mode but 4) give the same keys.
    EXPECT_EQ(WepKeys(3, v.phrase), expected);
    EXPECT_EQ(WepKeys(0, v.phrase), expected);
  }
}

TEST(PassPhraseWep, KeysDifferAndRepeat) {
  std::vector<std::u16string> keys = WepKeys(2, u"hello");
  for (size_t k = 1; k < 4; ++k) EXPECT_NE(keys[k], keys[0]);
  EXPECT_EQ(WepKeys(2, u"hello"), keys);
}

TEST(PassPhraseWep, RefusedPassPhrasesLeaveTheFourSlotsEmpty) {
  const std::u16string refused[] = {u"abc", std::u16string(33, u'w'), u""};
  for (const std::u16string& pass : refused) {
    SCOPED_TRACE(pass.size());
    EXPECT_EQ(WepKeys(3, pass), std::vector<std::u16string>(4));
  }
  EXPECT_EQ(WepKeys(3, std::u16string(32, u'w'))[0].size(), 26u);
}

}  // namespace
