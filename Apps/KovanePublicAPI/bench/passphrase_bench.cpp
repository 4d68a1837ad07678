// PassPhraseGenerateKey beside its baselines in the same run: mode 4 (the WPA key as text)
// against OpenSSL's PBKDF2-HMAC-SHA1 with the same hex formatting, and the WEP generator
// against four one-shot MD5 digests of its 64-byte block (the least any MD5 chain of four
// keys costs).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

#include "KovanePublicAPI.h"
#include "kvtest/bench.h"

namespace {

void BM_PassPhraseWpa(benchmark::State& state) {
  char16_t out[KAPI_PSK_KEY_TEXT_UNITS];
  for (auto _ : state) {
    PassPhraseGenerateKey(KAPI_PASSPHRASE_MODE_WPA, u"IEEE", u"password", out);
    benchmark::DoNotOptimize(out);
  }
}
KV_BENCHMARK(BM_PassPhraseWpa)->Unit(benchmark::kMicrosecond);

void BM_OpenSslPskText(benchmark::State& state) {
  char16_t out[KAPI_PSK_KEY_TEXT_UNITS];
  static const char16_t kHex[] = u"0123456789abcdef";
  for (auto _ : state) {
    unsigned char key[32];
    PKCS5_PBKDF2_HMAC_SHA1("password", 8, reinterpret_cast<const unsigned char*>("IEEE"), 4, 4096, 32, key);
    for (int i = 0; i < 32; ++i) out[2 * i] = kHex[key[i] >> 4], out[2 * i + 1] = kHex[key[i] & 15];
    out[64] = out[65] = 0;
    benchmark::DoNotOptimize(out);
  }
}
KV_BENCHMARK(BM_OpenSslPskText)->Unit(benchmark::kMicrosecond);

void BM_PassPhraseWep(benchmark::State& state) {
  char16_t out[KAPI_WEP_KEYS_TEXT_UNITS];
  for (auto _ : state) {
    PassPhraseGenerateKey(2, nullptr, u"Kovane WLAN 13", out);
    benchmark::DoNotOptimize(out);
  }
}
KV_BENCHMARK(BM_PassPhraseWep);

void BM_OpenSslMd5FourBlocks(benchmark::State& state) {
  unsigned char block[64];
  std::memset(block, 0x4B, sizeof block);
  unsigned char digest[16];
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      EVP_Digest(block, sizeof block, digest, nullptr, EVP_md5(), nullptr);
      benchmark::DoNotOptimize(digest);
    }
  }
}
KV_BENCHMARK(BM_OpenSslMd5FourBlocks);

}  // namespace

BENCHMARK_MAIN();
