// TLS 1.2 on OpenSSL through memory BIOs.
#include "tls_engine.h"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "bytes.h"

namespace plat::airauth {

namespace {

// One ex-data slot for the whole process, reserved on first use. The function-local static makes
// this happen once even when several threads make engines together.
int EngineIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The way back from OpenSSL's C callbacks to the engine. It is null for a connection the
// constructor has not tagged, so callers check it.
TlsEngine* EngineOf(const SSL* ssl) { return static_cast<TlsEngine*>(SSL_get_ex_data(ssl, EngineIndex())); }

// i2d_X509 allocates the buffer because der starts as null. A certificate that cannot be encoded
// gives empty bytes.
Bytes Der(X509* x) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  Bytes out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The other end's chain goes to the method's own judge (roots, names, accounts); OpenSSL's
// default verification is not used, so nothing is accepted only because it parses.
int VerifyCallback(X509_STORE_CTX* store, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TlsEngine* engine = ssl ? EngineOf(ssl) : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!engine || !leaf) return 0;
  std::vector<Bytes> chain{Der(leaf)};
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store))
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      // The untrusted list can contain the leaf again, so it is skipped to keep it once, at the
      // front. The others stay in the order they were sent, which the judge must not take for a
      // verified path.
      X509* x = sk_X509_value(sent, i);
      if (X509_cmp(x, leaf) != 0) chain.push_back(Der(x));
    }
  if (engine->VerifyChain(chain)) return 1;
  // OpenSSL chooses the alert for the other end from this error code.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// For alerts, value holds the level in the high byte and the description in the low one: 0x0228 is
// a fatal alert (2) with description 40, handshake_failure. Only the description is kept.
void InfoCallback(const SSL* ssl, int where, int value) {
  if (!(where & SSL_CB_ALERT)) return;
  if (TlsEngine* engine = EngineOf(ssl)) engine->NoteAlert((where & SSL_CB_READ) != 0, value & 0xff);
}

// The PAC's master secret (EAP-FAST): from the engine's callback, with both randoms.
int SessionSecretCallback(SSL* ssl, void* secret, int* length, STACK_OF(SSL_CIPHER)*, const SSL_CIPHER**, void*) {
  // Returning 0 means no secret was supplied, and a full handshake follows. The secret must be
  // exactly 48 bytes, so any other size is refused before the copy, and the local copy is wiped on
  // both paths.
  TlsEngine* engine = EngineOf(ssl);
  uint8_t client[SSL3_RANDOM_SIZE], server[SSL3_RANDOM_SIZE];
  if (!engine || !length || *length < SSL3_MASTER_SECRET_SIZE ||
      SSL_get_client_random(ssl, client, sizeof client) != sizeof client ||
      SSL_get_server_random(ssl, server, sizeof server) != sizeof server)
    return 0;
  Bytes master;
  if (!engine->SessionSecret(client, server, master) || master.size() != SSL3_MASTER_SECRET_SIZE) {
    Wipe(master);
    return 0;
  }
  std::memcpy(secret, master.data(), master.size());
  *length = SSL3_MASTER_SECRET_SIZE;
  Wipe(master);
  return 1;
}

// Only passes the extension's bytes on. It returns 1 even when there is nothing to pass, because 0
// would abort the handshake.
int TicketCallback(SSL* ssl, const unsigned char* data, int length, void*) {
  if (TlsEngine* engine = EngineOf(ssl); engine && data && length > 0)
    engine->NoteTicket(ByteView(data, static_cast<size_t>(length)));
  return 1;
}

// Accepts exactly one certificate: d2i_X509 moves p past what it parsed, so bytes left over after
// it make the result null. The caller owns the result.
X509* ParseCert(ByteView der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x && p != der.data() + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

namespace {

// A context for one end; nullptr when our certificate or key cannot be used.
SSL_CTX* MakeContext(const TlsSettings& settings, bool withCertificate) {
  SSL_CTX* ctx = SSL_CTX_new(settings.server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  // Minimum and maximum are both TLS 1.2. KeyBlockTail and the PAC's master secret depend on that
  // version's key schedule, so allowing TLS 1.3 would break them.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // With the cache off and tickets disabled, OpenSSL does not resume sessions by itself. The
  // constructor turns tickets on again only for a client that brings its own ticket.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  bool ok = true;
  if (withCertificate && !settings.chain.empty()) {
    X509* leaf = ParseCert(settings.chain[0]);
    // The context takes its own reference to the certificate, as it does for the chain below, so
    // ours is released at once; X509_free accepts null.
    ok = leaf && SSL_CTX_use_certificate(ctx, leaf) == 1;
    X509_free(leaf);
    for (size_t i = 1; ok && i < settings.chain.size(); ++i) {
      X509* x = ParseCert(settings.chain[i]);
      ok = x && SSL_CTX_add1_chain_cert(ctx, x) == 1;
      X509_free(x);
    }
    // The key goes in after the leaf, so that the two can be checked as a pair. A missing key
    // fails the context just as a mismatched one does.
    auto* key = static_cast<EVP_PKEY*>(settings.key.get());
    ok = ok && key && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  }
  if (!settings.ciphers.empty()) {
    ok = ok && SSL_CTX_set_cipher_list(ctx, settings.ciphers.c_str()) == 1;
    if (settings.server) SSL_CTX_set_dh_auto(ctx, 1);  // DHE and anonymous DH suites
  }
  // Every chain goes through the engine's judge; without one nothing is accepted. (Each
  // engine sets its own verification mode on its connection.)
  SSL_CTX_set_cert_verify_callback(ctx, VerifyCallback, nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Errors are queued per thread and SSL_get_error looks at that queue, so leftovers from here
  // could make a later handshake step look failed.
  ERR_clear_error();
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

std::shared_ptr<void> Shared(SSL_CTX* ctx) {
  if (!ctx) return {};
  return std::shared_ptr<void>(ctx, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
}

}  // namespace

// Unlike the constructor's fallback for clients, this gives an empty pointer when the certificate
// or key is unusable.
std::shared_ptr<void> MakeTlsContext(const TlsSettings& settings) { return Shared(MakeContext(settings, true)); }

TlsEngine::TlsEngine(const TlsSettings& settings)
    : verify_(settings.verify), ticket_(settings.ticket), sessionSecret_(settings.sessionSecret) {
  // Chooses a context in order: the caller's, the shared bare client one, a new one with the
  // certificate, and for a client only, a new one without it. Each early return leaves ssl_ null,
  // which is how ready() reports failure.
  std::shared_ptr<void> context = settings.context;
  // A client without a certificate or suites of its own shares the process's context.
  if (!context && !settings.server && settings.chain.empty() && settings.ciphers.empty()) {
    // Built from the first such client's settings. That is sound because the condition above has
    // fixed every setting MakeContext reads.
    static const std::shared_ptr<void> bareClient = Shared(MakeContext(settings, false));
    context = bareClient;
  }
  if (!context) context = MakeTlsContext(settings);
  if (!context && !settings.server) context = Shared(MakeContext(settings, false));
  if (!context) return;
  context_ = std::move(context);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_.get()));
  if (!ssl) return;
  int mode = SSL_VERIFY_PEER;
  // A server asks for a certificate only when one is required, and then a client that sends none
  // is refused. A client always checks the server's chain.
  if (settings.server) mode = settings.requireClientCert ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_NONE;
  SSL_set_verify(ssl, mode, nullptr);
  // Callbacks find the engine through this raw pointer, so the engine must stay at its address
  // while the connection lives; copying is deleted for that reason.
  SSL_set_ex_data(ssl, EngineIndex(), this);
  SSL_set_info_callback(ssl, InfoCallback);
  if (!settings.server && !settings.sessionTicket.empty()) {
    SSL_clear_options(ssl, SSL_OP_NO_TICKET);  // the extension is sent only with tickets on
    SSL_set_session_ticket_ext(ssl, const_cast<uint8_t*>(settings.sessionTicket.data()), static_cast<int>(settings.sessionTicket.size()));
  }
  if (settings.server && settings.ticket) SSL_set_session_ticket_ext_cb(ssl, TicketCallback, nullptr);
  if (settings.sessionSecret) SSL_set_session_secret_cb(ssl, SessionSecretCallback, nullptr);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // An empty input BIO now reports "try again" instead of end of file. Without this, waiting for
  // the next EAP packet would count as a broken connection.
  BIO_set_mem_eof_return(in, -1);
  // The connection owns both BIOs from here on; in_ and out_ are plain aliases that must not be
  // freed.
  SSL_set_bio(ssl, in, out);
  if (settings.server)
    SSL_set_accept_state(ssl);
  else
    SSL_set_connect_state(ssl);
  ssl_ = ssl;
  in_ = in;
  out_ = out;
}

TlsEngine::~TlsEngine() {
  SSL_free(static_cast<SSL*>(ssl_));  // frees both BIOs
  Wipe(received_);
}

// Empties the output BIO, so each record is handed out once. The caller has to send what it gets.
Bytes TlsEngine::Drain() {
  BIO* bio = static_cast<BIO*>(out_);
  Bytes out(BIO_ctrl_pending(bio));
  if (!out.empty()) {
    const int n = BIO_read(bio, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  return out;
}

// Moves the connection as far as the input allows. Handshake and reading are separate ifs because
// the last handshake flight may arrive together with application data, which is then read in the
// same call.
void TlsEngine::Step() {
  SSL* ssl = static_cast<SSL*>(ssl_);
  if (status_ == Status::InProgress) {
    const int r = SSL_do_handshake(ssl);
    if (r == 1) {
      status_ = Status::Established;
    } else {
      const int e = SSL_get_error(ssl, r);
      // Wanting more input is the normal state between packets. Any other error is final, since
      // nothing sets the status back.
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) status_ = Status::Failed;
    }
  }
  if (status_ == Status::Established) {
    uint8_t buffer[4096];
    for (;;) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) {
        received_.insert(received_.end(), buffer, buffer + n);
        continue;
      }
      const int e = SSL_get_error(ssl, n);
      // A close_notify also ends here, so a connection the other end closed becomes Failed. Data
      // read before it stays in received_.
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) status_ = Status::Failed;
      break;
    }
    // The buffer held decrypted data, possibly inner credentials, so it is cleared in a way the
    // compiler may not drop.
    OPENSSL_cleanse(buffer, sizeof buffer);
  }
  ERR_clear_error();
}

Bytes TlsEngine::Start() {
  if (!ssl_) return {};
  Step();
  return Drain();
}

Bytes TlsEngine::Feed(ByteView records) {
  // Once failed, further records are ignored. The call that causes the failure still drains, so
  // its alert reaches the other end.
  if (!ssl_ || status_ == Status::Failed) return {};
  if (!records.empty()) BIO_write(static_cast<BIO*>(in_), records.data(), static_cast<int>(records.size()));
  Step();
  return Drain();
}

// Works only once established. Empty data skips SSL_write, whose behaviour for zero bytes is
// undefined, and just returns what is pending.
Bytes TlsEngine::Write(ByteView data) {
  if (!ssl_ || status_ != Status::Established) return {};
  if (!data.empty() && SSL_write(static_cast<SSL*>(ssl_), data.data(), static_cast<int>(data.size())) <= 0) {
    ERR_clear_error();
    status_ = Status::Failed;
    return {};
  }
  return Drain();
}

// Hands over everything gathered since the last take, which may span several Feed() calls, and
// leaves the store empty.
Bytes TlsEngine::TakeReceived() {
  Bytes out;
  out.swap(received_);
  return out;
}

// Empty bytes mean failure, so check the size before using the result as a key. The final 0 says
// that no context is used, which in TLS 1.2 differs from an empty one.
Bytes TlsEngine::Export(std::string_view label, size_t length) const {
  Bytes out(length);
  if (!ssl_ || status_ != Status::Established ||
      SSL_export_keying_material(static_cast<SSL*>(ssl_), out.data(), length, label.data(), label.size(), nullptr, 0,
                                 0) != 1) {
    ERR_clear_error();
    return {};
  }
  return out;
}

// Recomputes the key block from the master secret, because OpenSSL does not hand it out, and
// returns the part after the record keys. With AES128-SHA the record keys take 2 * (20 + 16 + 16)
// = 104 bytes, so a length of 40 derives 144 bytes and returns the last 40.
Bytes TlsEngine::KeyBlockTail(size_t length) const {
  SSL* ssl = static_cast<SSL*>(ssl_);
  if (!ssl || status_ != Status::Established) return {};
  const SSL_CIPHER* suite = SSL_get_current_cipher(ssl);
  const EVP_CIPHER* cipher = suite ? EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(suite)) : nullptr;
  const EVP_MD* mac = suite ? EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(suite)) : nullptr;
  const EVP_MD* prf = suite ? SSL_CIPHER_get_handshake_digest(suite) : nullptr;
  // TLS 1.2's PRF is SHA-256 for the suites older versions ran on MD5 and SHA-1.
  if (prf && SSL_version(ssl) >= TLS1_2_VERSION && EVP_MD_get_type(prf) == NID_md5_sha1) prf = EVP_sha256();
  if (!cipher || !prf) return {};
  // Two MAC keys, two cipher keys, two IVs (the layout the key block had before explicit IVs).
  const size_t keys = 2 * (size_t(mac ? EVP_MD_get_size(mac) : 0) + size_t(EVP_CIPHER_get_key_length(cipher)) +
                           size_t(EVP_CIPHER_get_iv_length(cipher)));
  Bytes master(SSL_MAX_MASTER_KEY_LENGTH);
  master.resize(SSL_SESSION_get_master_key(SSL_get_session(ssl), master.data(), master.size()));
  Bytes seed(SSL3_RANDOM_SIZE * 2);
  // Server random first, the reverse of the order used for the master secret and the exporter.
  // Swapping them gives different bytes from the other end's.
  SSL_get_server_random(ssl, seed.data(), SSL3_RANDOM_SIZE);
  SSL_get_client_random(ssl, seed.data() + SSL3_RANDOM_SIZE, SSL3_RANDOM_SIZE);
  Bytes block(keys + length);
  static const char kLabel[] = "key expansion";
  EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_TLS1_PRF, nullptr);
  size_t outLength = block.size();
  const bool ok = kdf && EVP_PKEY_derive_init(kdf) == 1 && EVP_PKEY_CTX_set_tls1_prf_md(kdf, prf) == 1 &&
                  EVP_PKEY_CTX_set1_tls1_prf_secret(kdf, master.data(), int(master.size())) == 1 &&
                  EVP_PKEY_CTX_add1_tls1_prf_seed(kdf, reinterpret_cast<const unsigned char*>(kLabel),
                                                  int(sizeof kLabel - 1)) == 1 &&
                  EVP_PKEY_CTX_add1_tls1_prf_seed(kdf, seed.data(), int(seed.size())) == 1 &&
                  EVP_PKEY_derive(kdf, block.data(), &outLength) == 1 && outLength == block.size();
  EVP_PKEY_CTX_free(kdf);
  Wipe(master);
  ERR_clear_error();
  Bytes out;
  if (ok) out.assign(block.begin() + static_cast<ptrdiff_t>(keys), block.end());
  // The block begins with the connection's record keys, so it is wiped even though only its tail
  // leaves.
  Wipe(block);
  return out;
}

// Also false before a suite has been agreed on, so ask after the handshake.
bool TlsEngine::anonymous() const {
  const SSL_CIPHER* suite = ssl_ ? SSL_get_current_cipher(static_cast<SSL*>(ssl_)) : nullptr;
  return suite && SSL_CIPHER_get_auth_nid(suite) == NID_auth_null;
}

bool TlsEngine::resumed() const { return ssl_ && SSL_session_reused(static_cast<SSL*>(ssl_)) == 1; }

}  // namespace plat::airauth
