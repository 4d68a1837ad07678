// One PEAP/MS-CHAPv2 exchange between the server and the reference peer (tunnel with the
// server's RSA key, sealed inner phase, both MSKs), beside the bare MS-CHAPv2 response
// computation that a station makes in it, and the RSA key transport of the tunnel alone.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "airauth_fixture.h"

namespace {

using namespace plat::airauth;

void PeapMsChapV2Exchange(benchmark::State& state) {
  AuthServer server(airtest::ServerConfig());
  for (auto _ : state) {
    auto session = server.Open();
    EapPeer peer(airtest::PeerFor(EAP_TYPE_PEAP));
    auto r = airtest::Relay(*session, peer);
    if (r.last.outcome != AuthOutcome::Success) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(r.last.pmk.data());
  }
}
BENCHMARK(PeapMsChapV2Exchange)->Unit(benchmark::kMicrosecond);

void MsChapV2ResponseAlone(benchmark::State& state) {
  const Bytes auth(16, 0x5B), peer(16, 0x21);
  for (auto _ : state) {
    auto nt = MsChapV2NtResponse(auth, peer, "alice", "Secret-1");
    benchmark::DoNotOptimize(nt.data());
  }
}
BENCHMARK(MsChapV2ResponseAlone)->Unit(benchmark::kMicrosecond);

// The public-key work of the tunnel alone: the station's RSA-OAEP encryption of the
// pre-master secret and the server's decryption, with OpenSSL and the same 1024-bit key.
void RsaKeyTransportAlone(benchmark::State& state) {
  EVP_PKEY* key = kvcerts::TestKey(42);
  const Bytes secret(48, 0x42);
  for (auto _ : state) {
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 256;
    unsigned char out[256], back[256];
    EVP_PKEY_encrypt_init(enc);
    EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_encrypt(enc, out, &n, secret.data(), secret.size());
    EVP_PKEY_CTX_free(enc);
    EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(key, nullptr);
    size_t m = sizeof back;
    EVP_PKEY_decrypt_init(dec);
    EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_decrypt(dec, back, &m, out, n);
    EVP_PKEY_CTX_free(dec);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(RsaKeyTransportAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
