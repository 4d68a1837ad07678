// The authentication server of an 802.1X network of the simulated air. It runs the EAP
// conversation of plat/air_eap.h with each station and judges what the method proves
// against its accounts, its trusted certificate authorities and the PACs it provisioned.
//
// The access point relays: it opens a session per station, sends what Start() returns,
// and feeds every EAP packet of the station to the session; each call answers the packets
// to send back and the outcome so far.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/air_eap.h"
#include "plat/visibility.h"

namespace plat::airauth {

// What an account may use. The tunnel methods (TLS, PEAP, TTLS, FAST) name the outer
// method; the inner methods (PAP, CHAP, MS-CHAP, MS-CHAPv2, GTC, MD5, and TLS for a
// certificate inside PEAP or FAST) must be allowed as well.
enum class AuthMethod : uint8_t { Md5, Gtc, Tls, Leap, Ttls, Peap, MsChapV2, Fast, Pap, Chap, MsChap };

struct Account {
  std::string user;
  std::string password;
  std::string domain;       // empty: none
  std::string certSubject;  // the client certificate's subject (RFC 2253 text) or its common name
  Bytes certThumbprint;     // or its SHA-1 thumbprint (20 bytes)
  std::vector<AuthMethod> methods;
  // Further identities that name the account, each whole (compared ignoring case).
  std::vector<std::string> identities = {};
  // The password must be changed: MS-CHAPv2 answers a right response with "password
  // expired" and takes the new password from the station's change-password packet.
  bool passwordExpired = false;
};

struct PacSettings {
  Bytes aid;            // A-ID, 1..31 bytes
  std::string aidInfo;  // A-ID-Info
  uint64_t lifetimeSeconds = 90ull * 24 * 3600;
  uint16_t type = 1;  // 1 tunnel PAC, 2 machine authentication
};

struct AuthServerConfig {
  std::vector<Account> accounts;
  std::vector<Bytes> chain;        // the server's certificates (DER), leaf first
  Bytes serverKey;                 // the leaf's private key (PKCS#8 DER, RSA); parsed once, no copy of the bytes kept
  std::vector<Bytes> clientRoots;  // authorities whose client certificates are trusted
  // Their CRLs (DER). With any, a client's chain is checked against them, and a chain whose
  // authority published none is refused, as OpenSSL's CRL check does.
  std::vector<Bytes> clientCrls;
  PacSettings pac;
  Bytes pacSealKey;                    // 32 bytes that protect PAC-Opaques; empty: random
  std::string serverName = "AirAuth";  // the name in MD5, LEAP and MS-CHAPv2 requests
  int msChapV2Retries = 1;             // failed MS-CHAPv2 responses answered with a new challenge
  std::function<uint64_t()> clock;     // seconds, for PAC lifetimes; empty: always 0
  size_t fragmentSize = 1024;          // TLS-based methods: TLS bytes per EAP packet
};

enum class AuthOutcome { Pending, Success, Failure };

enum class AuthFailure {
  None,
  UnknownIdentity,     // no account has the identity
  MethodRejected,      // the account may not use the method, or the station offered none
  BadCredentials,      // wrong password or response
  PasswordExpired,     // the password must be changed and the station did not change it
  ClientCertRejected,  // no certificate, an untrusted one, a bad proof or another subject
  ServerCertRejected,  // the station refused the server's certificate
  InvalidPac,          // unknown, damaged or expired PAC-Opaque, or another identity
  Provisioned,         // EAP-FAST provisioned a PAC; the station authenticates again with it
  Protocol,            // a message the method does not allow here
};

KV_EXPORT const char* AuthFailureName(AuthFailure failure);

struct AuthStep {
  std::vector<Bytes> packets;  // EAP packets for the station, in order
  AuthOutcome outcome = AuthOutcome::Pending;
  AuthFailure failure = AuthFailure::None;
  Bytes msk;             // on success, 64 bytes
  Bytes pmk;             // on success: the MSK's first 32 bytes
  Bytes emsk;            // on success of EAP-TLS, PEAP or TTLS, 64 bytes
  std::string identity;  // the identity judged (the inner one in tunnels)
};

struct ServerState;
class AuthConversation;

// One station's conversation. Not thread-safe: the access point feeds it from one thread.
class KV_EXPORT AuthSession {
 public:
  explicit AuthSession(std::shared_ptr<ServerState> server);
  ~AuthSession();
  AuthSession(const AuthSession&) = delete;
  AuthSession& operator=(const AuthSession&) = delete;

  // The first packet: EAP-Request/Identity.
  AuthStep Start();
  // One packet from the station. A packet that is malformed or not the answer to the last
  // request is dropped (no packets, outcome unchanged); after an outcome nothing more is sent.
  AuthStep Feed(ByteView eapPacket);
  AuthOutcome outcome() const { return outcome_; }

 private:
  std::shared_ptr<ServerState> server_;
  std::unique_ptr<AuthConversation> conversation_;
  AuthOutcome outcome_ = AuthOutcome::Pending;
};

class KV_EXPORT AuthServer {
 public:
  explicit AuthServer(AuthServerConfig config);
  ~AuthServer();
  // Replaces the accounts; sessions already open keep the ones they started with.
  void SetAccounts(std::vector<Account> accounts);
  // The accounts now (a changed password included).
  std::vector<Account> accounts() const;
  std::unique_ptr<AuthSession> Open();
  // The fault hook: while off, every session drops what it is fed and answers nothing.
  void SetAnswering(bool on);
  bool answering() const;
  // The server's certificates as configured (leaf first).
  std::vector<Bytes> chain() const;

 private:
  std::shared_ptr<ServerState> state_;
};

}  // namespace plat::airauth
