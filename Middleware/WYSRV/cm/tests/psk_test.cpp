// The pre-shared key of pass-phrase profiles: the published IEEE 802.11i vectors, OpenSSL's
// PBKDF2 over other inputs, the lengths that give no key, and what reaches the kit.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "wysrv/kit_psk.h"

namespace {

using cmtest::Bytes;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

WYS_Profile PskProfile(const std::string& passphrase, const std::string& ssid, DWORD encryption) {
  WYS_Profile p = cmtest::NewProfile(u"psk", Wide(ssid));
  p.dwAuthentication = WYS_AUTH_NONE;
  p.dwEncryption = encryption;
  p.dwSecurityMode = encryption == WYS_ENCRYPTION_AES ? WYS_SECURITY_WPA2_PSK : WYS_SECURITY_WPA_PSK;
  std::memset(p.pszPassphrase, 0, sizeof(p.pszPassphrase));
  for (size_t i = 0; i < passphrase.size() && i + 1 < WYS_PASSPHRASE_LEN; ++i) p.pszPassphrase[i] = passphrase[i];
  return p;
}

struct Vector {
  std::string passphrase, ssid, psk;
};

// IEEE 802.11i, the pass-phrase-to-PSK mapping's test vectors.
const Vector kIeeeVectors[] = {
    {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
    {"ThisIsAPassword", "ThisIsASSID", "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
    {std::string(32, 'a'), std::string(32, 'Z'), "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
};

TEST(Psk, IeeeVectorsFromTheProfile) {
  for (const Vector& v : kIeeeVectors) {
    SCOPED_TRACE(v.ssid);
    for (DWORD encryption : {WYS_ENCRYPTION_TKIP, WYS_ENCRYPTION_AES}) {
      const WYS_Profile p = PskProfile(v.passphrase, v.ssid, encryption);
      Bytes key(40, 0xEE);
      DWORD length = DWORD(key.size());
      ASSERT_EQ(PskFromProfile(&p, key.data(), &length), 0);
      EXPECT_EQ(length, 32u);
      EXPECT_EQ(Bytes(key.begin(), key.begin() + 32), FromHex(v.psk));
      EXPECT_EQ(key[32], 0xEE) << "nothing written past the key";
    }
  }
}

TEST(Psk, AgreesWithOpenSslAtTheLengthLimits) {
  const std::pair<std::string, std::string> inputs[] = {
      {std::string(8, 'x'), ""},
      {std::string(63, '~'), std::string(32, 's')},
      {"pass phrase with blanks", "net-\xE9t\xE9"},  // Windows-1252 letters in the SSID
  };
  for (const auto& [phrase, ssid] : inputs) {
    SCOPED_TRACE(phrase);
    BYTE expected[40];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(phrase.data(), int(phrase.size()), reinterpret_cast<const BYTE*>(ssid.data()),
                                     int(ssid.size()), 4096, 40, expected),
              1);
    BYTE derived[40];
    EXPECT_EQ(Pbkdf2Sha1(phrase.c_str(), reinterpret_cast<const BYTE*>(ssid.data()), DWORD(ssid.size()), derived), 0);
    EXPECT_EQ(0, std::memcmp(derived, expected, 40));
    // The UTF-16 road: the SSID's units become its Windows-1252 bytes.
    std::u16string wideSsid;
    for (unsigned char c : ssid) wideSsid.push_back(char16_t(c));
    BYTE key[32];
    EXPECT_EQ(DerivePsk(Wide(phrase).c_str(), wideSsid.c_str(), key), 0);
    EXPECT_EQ(0, std::memcmp(key, expected, 32));
  }
}

// The key kept from the last derivation is taken only for the very bytes it came from: each
// step's key is compared with OpenSSL's derivation of its own pass phrase and SSID.
TEST(Psk, TheKeptKeyServesOnlyItsOwnPassPhraseAndSsid) {
  const std::pair<std::string, std::string> steps[] = {
      {"password", "IEEE"},
      {"password", "IEEE"},    // the same network again
      {"password", "IEEEE"},   // an SSID one byte longer
      {"password", "IEEF"},    // an SSID of the same length
      {"passwordX", "IEEF"},   // a pass phrase that starts with the kept one
      {"passwor", "IEEF"},     // a pass phrase too short: refused, whatever is kept
      {"password", "IEEF"},    // the kept one shortened
      {"password", ""},        // no SSID
      {"password", "IEEE"},
  };
  for (int forgotten = 0; forgotten < 2; ++forgotten) {
    for (const auto& [phrase, ssid] : steps) {
      SCOPED_TRACE(phrase + " / " + ssid);
      BYTE key[32];
      std::memset(key, 0xEE, sizeof key);
      if (phrase.size() < 8) {
        EXPECT_EQ(DerivePsk(Wide(phrase).c_str(), Wide(ssid).c_str(), key), 1);
        EXPECT_EQ(Bytes(key, key + 32), Bytes(32, 0));
        continue;
      }
      BYTE expected[32];
      ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(phrase.data(), int(phrase.size()), reinterpret_cast<const BYTE*>(ssid.data()),
                                       int(ssid.size()), 4096, 32, expected),
                1);
      ASSERT_EQ(DerivePsk(Wide(phrase).c_str(), Wide(ssid).c_str(), key), 0);
      EXPECT_EQ(0, std::memcmp(key, expected, 32));
    }
    WysForgetDerivedKey();  // the second round starts with nothing kept
  }
}

TEST(Psk, RefusalsGiveNoKey) {
  struct Case {
    const char* name;
    WYS_Profile profile;
    DWORD room;
    int result;
  };
  WYS_Profile wep = PskProfile("password", "IEEE", WYS_ENCRYPTION_WEP40);
  WYS_Profile eap = PskProfile("password", "IEEE", WYS_ENCRYPTION_AES);
  eap.dwAuthentication = WYS_AUTH_PEAP;
  const Case cases[] = {
      {"7 characters", PskProfile("1234567", "IEEE", WYS_ENCRYPTION_AES), 32, WYS_KIT_FAILED},
      {"64 characters", PskProfile(std::string(64, 'k'), "IEEE", WYS_ENCRYPTION_TKIP), 32, WYS_KIT_FAILED},
      {"empty pass phrase", PskProfile("", "IEEE", WYS_ENCRYPTION_AES), 32, WYS_KIT_FAILED},
      {"WEP profile", wep, 32, WYS_KIT_NO_SUCH_ITEM},
      {"802.1X profile", eap, 32, WYS_KIT_NO_SUCH_ITEM},
      {"buffer of 31 bytes", PskProfile("password", "IEEE", WYS_ENCRYPTION_AES), 31, WYS_KIT_BUFFER_TOO_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes key(32, 0xEE);
    DWORD length = c.room;
    EXPECT_EQ(PskFromProfile(&c.profile, key.data(), &length), c.result);
    EXPECT_EQ(length, 0u);
    if (c.result == WYS_KIT_FAILED) {
      EXPECT_EQ(key, Bytes(32, 0)) << "a failed derivation leaves no key bytes";
    }
  }
  BYTE out[40];
  EXPECT_EQ(Pbkdf2Sha1("password", reinterpret_cast<const BYTE*>(std::string(33, 's').data()), 33, out), 1)
      << "an SSID over 32 bytes";
}

// ---- The hand-over to the kit ----------------------------------------------------------------

struct KitLog {
  std::vector<Bytes> created;
  std::vector<AC_CREDENTIAL> attached;
  std::vector<AC_CREDENTIAL> freed;
  int createResult = 0;
  int attachResult = 0;
};
KitLog g_kit;
int g_credential = 0;
AC_CREDENTIAL Credential() { return reinterpret_cast<AC_CREDENTIAL>(&g_credential); }

int CreatePsk(const BYTE* key, DWORD length, AC_CREDENTIAL* credential) {
  g_kit.created.emplace_back(key, key + length);
  *credential = Credential();
  return g_kit.createResult;
}
int PortSetCredential(AC_PORT, AC_CREDENTIAL credential) {
  g_kit.attached.push_back(credential);
  return g_kit.attachResult;
}
int FreePsk(AC_CREDENTIAL* credential) {
  g_kit.freed.push_back(*credential);
  *credential = nullptr;
  return 0;
}

const WysKitPskOps kKitOps = {CreatePsk, PortSetCredential, FreePsk};

class KitPsk : public ::testing::Test {
 protected:
  void SetUp() override {
    g_kit = KitLog{};
    WysSetKitPskOps(&kKitOps);
  }
  void TearDown() override { WysSetKitPskOps(nullptr); }
  AC_PORT port = 7;
};

TEST_F(KitPsk, TheKitGetsTheDerivedKeyOnceAndFreesIt) {
  const WYS_Profile p = PskProfile("password", "IEEE", WYS_ENCRYPTION_AES);
  EXPECT_EQ(SetKitPsk(port, &p), 0);
  ASSERT_EQ(g_kit.created.size(), 1u);
  EXPECT_EQ(g_kit.created[0], FromHex(kIeeeVectors[0].psk));
  EXPECT_EQ(g_kit.attached, std::vector<AC_CREDENTIAL>{Credential()});
  EXPECT_EQ(g_kit.freed, std::vector<AC_CREDENTIAL>{Credential()});

  // The attach's result is the answer; freeing still happens.
  g_kit = KitLog{};
  g_kit.attachResult = -15;
  EXPECT_EQ(SetKitPsk(port, &p), -15);
  EXPECT_EQ(g_kit.freed.size(), 1u);

  // A creation that fails is the answer; nothing is attached.
  g_kit = KitLog{};
  g_kit.createResult = -8;
  EXPECT_EQ(SetKitPsk(port, &p), -8);
  EXPECT_TRUE(g_kit.attached.empty());
}

TEST_F(KitPsk, PassPhrasesOf7And64CharactersNeverReachTheKit) {
  for (const std::string& phrase : {std::string(7, 'p'), std::string(64, 'p')}) {
    SCOPED_TRACE(phrase.size());
    const WYS_Profile p = PskProfile(phrase, "IEEE", WYS_ENCRYPTION_TKIP);
    EXPECT_EQ(SetKitPsk(port, &p), WYS_KIT_FAILED);
  }
  const WYS_Profile wep = PskProfile("password", "IEEE", WYS_ENCRYPTION_WEP104);
  EXPECT_EQ(SetKitPsk(port, &wep), WYS_KIT_NO_SUCH_ITEM);
  EXPECT_TRUE(g_kit.created.empty());
  EXPECT_TRUE(g_kit.attached.empty());
}

TEST_F(KitPsk, WithoutAPortNothingIsAttached) {
  const WYS_Profile p = PskProfile("password", "IEEE", WYS_ENCRYPTION_AES);
  EXPECT_EQ(SetKitPsk(0, &p), WYS_KIT_FAILED);
  EXPECT_TRUE(g_kit.created.empty());
}

// The kit's own operations: a port that does not exist refuses the key, and the
// credential is freed all the same.
TEST(KitPskOnTheKit, AnUnknownPortRefusesTheKey) {
  WysSetKitPskOps(nullptr);
  const WYS_Profile p = PskProfile("password", "IEEE", WYS_ENCRYPTION_AES);
  EXPECT_EQ(SetKitPsk(12345, &p), AC_ERR_NO_ITEM);
}

}  // namespace
