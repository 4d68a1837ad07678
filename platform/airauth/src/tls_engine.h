// One end of a TLS 1.2 connection on OpenSSL through memory BIOs, for the TLS-based EAP
// methods: bytes from the other end go in, bytes for the other end come out, and the EAP
// method carries them in its fragments.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/air_eap.h"

namespace plat::airauth {

struct TlsSettings {
  bool server = false;
  std::vector<Bytes> chain;  // our certificates (DER), leaf first; empty: none
  std::shared_ptr<void> key;  // the leaf's private key (certs.h ParsedKey)
  bool requireClientCert = false;  // server: ask for a certificate and refuse a handshake without one
  // Decides on the other end's chain (leaf first); false aborts the handshake with an alert.
  std::function<bool(const std::vector<Bytes>& chain)> verify;
  // A context made once by MakeTlsContext for the same role, chain and key, shared by the
  // engines of many sessions (loading certificates and keys is most of a context's cost).
  // Empty: a client without a certificate or suites of its own shares the process's one;
  // others make their own.
  std::shared_ptr<void> context;
  // EAP-FAST: the cipher suites (OpenSSL's list syntax; empty: the default), the client's
  // SessionTicket extension (a PAC-Opaque), the server's reader of that extension, and the
  // master secret both ends take from a PAC instead of a key exchange (false: none, a full
  // handshake follows).
  std::string ciphers;
  Bytes sessionTicket;
  std::function<void(ByteView ticket)> ticket;
  std::function<bool(ByteView clientRandom, ByteView serverRandom, Bytes& master)> sessionSecret;
};

// An OpenSSL context (SSL_CTX) for the role, chain and key of the settings (requireClientCert
// and verify are the engine's own); empty when the certificate or key cannot be used.
std::shared_ptr<void> MakeTlsContext(const TlsSettings& settings);

class TlsEngine {
 public:
  enum class Status { InProgress, Established, Failed };

  explicit TlsEngine(const TlsSettings& settings);
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  // False when the settings could not be applied: a server's key that does not match its
  // certificate, a certificate that does not parse. A client whose certificate cannot be
  // used goes on without one (the server then refuses it).
  bool ready() const { return ssl_ != nullptr; }
  // The client's first flight (ClientHello); a server answers only.
  Bytes Start();
  // Records from the other end; returns the records for it (handshake messages, an alert).
  Bytes Feed(ByteView records);
  Status status() const { return status_; }
  // The description of an alert received from the other end, or -1.
  int receivedAlert() const { return receivedAlert_; }
  int sentAlert() const { return sentAlert_; }
  // Application data: seal for the other end, and what arrived with the last Feed().
  Bytes Write(ByteView data);
  Bytes TakeReceived();
  // The keying material exporter without context (for TLS 1.2: PRF(master secret, label,
  // client random, server random)).
  Bytes Export(std::string_view label, size_t length) const;
  // The key block's bytes after the record keys (PRF(master secret, "key expansion", server
  // random + client random)), `length` of them; empty before the handshake ends.
  Bytes KeyBlockTail(size_t length) const;
  // Whether the handshake was abbreviated (a master secret from sessionSecret).
  bool resumed() const;
  // Whether the suite agreed on authenticates no server (anonymous Diffie-Hellman).
  bool anonymous() const;

 private:
  Bytes Drain();
  void Step();

  std::shared_ptr<void> context_;  // SSL_CTX
  void* ssl_ = nullptr;  // SSL
  void* in_ = nullptr;   // BIO the records come in through
  void* out_ = nullptr;  // BIO the records go out through
  Status status_ = Status::InProgress;
  int receivedAlert_ = -1;
  int sentAlert_ = -1;
  Bytes received_;
  std::function<bool(const std::vector<Bytes>&)> verify_;
  std::function<void(ByteView)> ticket_;
  std::function<bool(ByteView, ByteView, Bytes&)> sessionSecret_;

 public:
  // For OpenSSL's callbacks.
  void NoteAlert(bool read, int description) { (read ? receivedAlert_ : sentAlert_) = description; }
  bool VerifyChain(const std::vector<Bytes>& chain) const { return verify_ ? verify_(chain) : false; }
  void NoteTicket(ByteView ticket) const {
    if (ticket_) ticket_(ticket);
  }
  bool SessionSecret(ByteView clientRandom, ByteView serverRandom, Bytes& master) const {
    return sessionSecret_ && sessionSecret_(clientRandom, serverRandom, master);
  }
};

}  // namespace plat::airauth
