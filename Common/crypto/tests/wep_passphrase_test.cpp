// The WEP pass-phrase block and the never-restarted digest chain, against OpenSSL's MD5 of
// the growing message the chain stands for.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvcrypto/wep_passphrase.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the pass-phrase block and the digest chain against a model that hashes from scratch.
// Block expands a phrase, and WepKeyChain takes the result on each NextKey call and keeps its
// state between calls, so the keys match only when drawn in order from a fresh chain. OpensslMd5
// keeps no state; the chain test rebuilds the complete message for it every time.
Bytes OpensslMd5(const Bytes& message) {
  Bytes out(16);
  unsigned int n = 0;
  EVP_Digest(message.data(), message.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

Bytes Block(const std::string& phrase) {
  Bytes block(kvcrypto::kWepPassphraseBlockSize);
  kvcrypto::WepPassphraseBlock(reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size(), block.data());
  return block;
}

TEST(WepPassphrase, TheBlockAlternatesThePhraseAndItsReverse) {
  struct Case {
    std::string phrase;
    std::string block;
    size_t fill;
  };
  // Even pieces are the phrase, odd ones its reverse. For "hello" the 12 pieces make 60 bytes and
  // end reversed, and the last 4 bytes come from the reverse again. The expected fill is the
  // offset where the last piece starts: 60 here, 48 for 16 characters, 32 for 32.
  auto repeat = [](const std::string& a, const std::string& b, int pieces) {
    std::string s;
    for (int i = 0; i < pieces; ++i) s += i % 2 ? b : a;
    return s;
  };
  const std::string p32 = "abcdefghijklmnopqrstuvwxyz012345";
  const std::string r32(p32.rbegin(), p32.rend());
  const std::string p16 = "0123456789ABCDEF", r16 = "FEDCBA9876543210";
  const std::vector<Case> cases = {
      {"abcd", repeat("abcd", "dcba", 15) + "dcba", 60},
      {"hello", repeat("hello", "olleh", 12) + "olle", 60},
      {p16, p16 + r16 + p16 + r16, 48},
      {p32, p32 + r32, 32},
  };
  for (const auto& c : cases) {
    Bytes block(kvcrypto::kWepPassphraseBlockSize);
    EXPECT_EQ(kvcrypto::WepPassphraseBlock(reinterpret_cast<const uint8_t*>(c.phrase.data()), c.phrase.size(),
                                           block.data()),
              c.fill)
        << c.phrase;
    EXPECT_EQ(std::string(block.begin(), block.end()), c.block) << c.phrase;
  }
  // A phrase of 33 characters and a null phrase both give 0, and the 0x5A pattern shows that the
  // block is not written.
  Bytes untouched(kvcrypto::kWepPassphraseBlockSize, 0x5A);
  const std::string p33 = p32 + "6";
  EXPECT_EQ(kvcrypto::WepPassphraseBlock(reinterpret_cast<const uint8_t*>(p33.data()), 33, untouched.data()), 0u);
  EXPECT_EQ(kvcrypto::WepPassphraseBlock(nullptr, 4, untouched.data()), 0u);
  EXPECT_EQ(untouched, Bytes(kvcrypto::kWepPassphraseBlockSize, 0x5A));
}

TEST(WepPassphrase, TheChainIsMd5OfTheGrowingMessage) {
  for (const std::string phrase : {"abcd", "hello", "a much longer pass phrase of 32c"}) {
    const Bytes block = Block(phrase);
    kvcrypto::WepKeyChain chain;
    // Declared outside the key loop because each digest covers everything before it, padding
    // included.
    Bytes message;
    for (int k = 0; k < 6; ++k) {
      Bytes expected;
      // Each round appends MD5's own padding after hashing: 0x80, zeros and the bit count, low
      // byte first. The message is a multiple of 64 bytes, so this is a whole block; for the first
      // 64 bytes the count is 512, which puts 2 in pad[57]. A digest starting with two zero bytes
      // is passed over, but its block and padding stay in the message.
      do {
        message.insert(message.end(), block.begin(), block.end());
        expected = OpensslMd5(message);
        Bytes pad(64, 0);
        pad[0] = 0x80;
        const uint64_t bits = uint64_t(message.size()) * 8;
        for (int i = 0; i < 8; ++i) pad[56 + i] = uint8_t(bits >> (8 * i));
        message.insert(message.end(), pad.begin(), pad.end());
      } while (expected[0] == 0 && expected[1] == 0);
      Bytes got(16);
      chain.NextKey(block.data(), got.data());
      EXPECT_EQ(got, expected) << phrase << " key " << k;
    }
  }
}

TEST(WepPassphrase, PublishedKeysOfShortPhrases) {
  // The first 13 bytes of the first four digests of "abcd".
  const char* expected[] = {"804DB11F3425157F48185C80A1", "B64848923BD40AE9BF155AC307", "CF766EF035806A941DA57B0041",
                            "A51735FE16357FB8890AAD2314"};
  const Bytes block = Block("abcd");
  kvcrypto::WepKeyChain chain;
  for (const char* key : expected) {
    uint8_t digest[16];
    chain.NextKey(block.data(), digest);
    // Holds 26 digits and a NUL; each snprintf also writes a terminator, which the next one
    // overwrites.
    char hex[27];
    for (int i = 0; i < 13; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    EXPECT_STREQ(hex, key);
  }
}

}  // namespace
