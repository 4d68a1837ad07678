// The baseline of the benchmarks of the TLS-based methods: the bare TLS 1.2 handshake of
// OpenSSL's own client and server in one process, through memory BIOs, with a server's chain
// and key and the client checking the chain against a root, as the methods' ends are set up
// (no session cache, no tickets).
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

namespace airbench {

class BareTlsHandshake {
 public:
  using Bytes = std::vector<uint8_t>;
  // chain: the server's certificates (DER, leaf first); key: the leaf's key (not taken).
  BareTlsHandshake(const std::vector<Bytes>& chain, EVP_PKEY* key, const Bytes& root)
      : server_(SSL_CTX_new(TLS_server_method())), client_(SSL_CTX_new(TLS_client_method())) {
    for (size_t i = 0; i < chain.size(); ++i) {
      X509* x = Cert(chain[i]);
      if (i == 0)
        SSL_CTX_use_certificate(server_, x);
      else
        SSL_CTX_add1_chain_cert(server_, x);
      X509_free(x);
    }
    SSL_CTX_use_PrivateKey(server_, key);
    X509* trusted = Cert(root);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client_), trusted);
    X509_free(trusted);
    SSL_CTX_set_verify(client_, SSL_VERIFY_PEER, nullptr);
    for (SSL_CTX* c : {server_, client_}) {
      SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
      SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
      SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
    }
  }
  ~BareTlsHandshake() {
    SSL_CTX_free(server_);
    SSL_CTX_free(client_);
  }
  BareTlsHandshake(const BareTlsHandshake&) = delete;
  BareTlsHandshake& operator=(const BareTlsHandshake&) = delete;

  // One full handshake between a new client and server; true when both finished.
  bool Run() {
    SSL* server = SSL_new(server_);
    SSL* client = SSL_new(client_);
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
    const bool ok = SSL_do_handshake(client) == 1 && SSL_is_init_finished(server);
    SSL_free(server);
    SSL_free(client);
    return ok;
  }

 private:
  static X509* Cert(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  }
  static void Pump(BIO* from, BIO* to) {
    char buffer[16384];
    int n;
    while ((n = BIO_read(from, buffer, sizeof buffer)) > 0) BIO_write(to, buffer, n);
  }

  SSL_CTX* server_;
  SSL_CTX* client_;
};

}  // namespace airbench
