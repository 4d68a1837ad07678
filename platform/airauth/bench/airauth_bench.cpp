// One PEAP/MS-CHAPv2 exchange between the server and the reference peer (TLS 1.2 on
// OpenSSL, the inner MS-CHAPv2 conversation, both MSKs), beside the bare MS-CHAPv2 response
// computation that a station makes in it, and the bare TLS handshake of OpenSSL alone.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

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

// The bare TLS 1.2 handshake of OpenSSL's own client and server in one process, through
// memory BIOs, with the same chain and key and the client checking the chain against the
// same root: what the exchange above adds to TLS is the ratio of the two.
X509* Cert(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

void Pump(BIO* from, BIO* to) {
  char buffer[16384];
  int n;
  while ((n = BIO_read(from, buffer, sizeof buffer)) > 0) BIO_write(to, buffer, n);
}

void OpenSslHandshakeAlone(benchmark::State& state) {
  const airtest::TestPki& pki = airtest::Pki();
  SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  X509* leaf = Cert(pki.server);
  X509* mid = Cert(pki.intermediate);
  X509* root = Cert(pki.root);
  SSL_CTX_use_certificate(serverCtx, leaf);
  SSL_CTX_add1_chain_cert(serverCtx, mid);
  SSL_CTX_use_PrivateKey(serverCtx, kvcerts::TestKey(42, 2048));
  X509_STORE_add_cert(SSL_CTX_get_cert_store(clientCtx), root);
  SSL_CTX_set_verify(clientCtx, SSL_VERIFY_PEER, nullptr);
  for (SSL_CTX* c : {serverCtx, clientCtx}) {
    SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  }
  for (auto _ : state) {
    SSL* server = SSL_new(serverCtx);
    SSL* client = SSL_new(clientCtx);
    BIO *sin = BIO_new(BIO_s_mem()), *sout = BIO_new(BIO_s_mem());
    BIO *cin = BIO_new(BIO_s_mem()), *cout = BIO_new(BIO_s_mem());
    SSL_set_bio(server, sin, sout);
    SSL_set_bio(client, cin, cout);
    SSL_set_accept_state(server);
    SSL_set_connect_state(client);
    int done = 0;
    for (int round = 0; round < 10 && done != 2; ++round) {
      done = SSL_do_handshake(client) == 1 ? 1 : 0;
      Pump(cout, sin);
      done += SSL_do_handshake(server) == 1;
      Pump(sout, cin);
    }
    if (SSL_do_handshake(client) != 1) state.SkipWithError("handshake failed");
    SSL_free(server);
    SSL_free(client);
  }
  X509_free(leaf);
  X509_free(mid);
  X509_free(root);
  SSL_CTX_free(serverCtx);
  SSL_CTX_free(clientCtx);
}
BENCHMARK(OpenSslHandshakeAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
